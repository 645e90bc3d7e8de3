// A directory run asks the allocator nothing per file once it is under way: the content buffer, the
// open files and the texts of one file serve the next. Counted here by replacing the global operator
// new of this test program; the counts of two folders that differ only in their number of files differ
// by what the folder's listing needs, not by anything per file.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "batch/batch_run.h"
#include "engine/conversion.h"
#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"

namespace {

std::atomic<long> allocationCount{0};

}  // namespace

// GCC sees free() meet a pointer from operator new once these are inlined, though this operator new
// is malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

void operator delete[](void* block) noexcept {
  std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

#pragma GCC diagnostic pop

namespace kestrava::batch {
namespace {

using engine::testing::exifJpeg;

struct Mode {
  const char* what;
  bool keepBackup;
  bool stripExif;
  engine::RenamePattern renamePattern;
};

void PrintTo(const Mode& mode, std::ostream* os) {
  *os << mode.what;
}

class AllocationTest : public ::testing::TestWithParam<Mode> {
 protected:
  // The allocations of one directory run over `files` pictures of one size, each of its own second.
  long allocationsOfRun(int files) {
    platform::testing::TempDir dir;
    for (int i = 0; i < files; ++i) {
      char name[32];
      char date[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      std::snprintf(date, sizeof date, "2005:08:27 %02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
      dir.write(name, exifJpeg(date, 3000));
    }
    engine::ProcessingOptions options;
    options.keepBackup = GetParam().keepBackup;
    options.stripExif = GetParam().stripExif;
    options.renamePattern = GetParam().renamePattern;
    engine::FixedOptions fixed(options);
    platform::testing::RecordingMessageBox messages;
    engine::Converter converter(*posix_, fixed, messages);
    BatchObserver observer;
    // A group of rewrites synced together keeps a conversion per file up to its bound (256 in a real run,
    // 8 here), used again by every later group: past the bound, more files cost nothing.
    BatchRequest request{dir.file("IMG_0000.JPG"), engine::Scope::Directory, engine::TypeFilter::JpgJpeAvi};
    request.groupBound.files = 8;
    const long before = allocationCount.load();
    const BatchOutcome outcome = runBatch(request, converter, *posix_, messages, observer);
    const long allocations = allocationCount.load() - before;
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.total, files);
    EXPECT_EQ(dir.names().size(), static_cast<std::size_t>(options.keepBackup ? 2 * files : files));
    return allocations;
  }

  engine::testing::ScopedTimeZone zone_{"Asia/Tokyo"};
  std::unique_ptr<platform::Env> posix_ = platform::newPosixEnv();
};

TEST_P(AllocationTest, MoreFilesAskTheAllocatorForNothingPerFile) {
  const long few = allocationsOfRun(64);
  const long many = allocationsOfRun(128);
  EXPECT_GT(few, 0);  // the count sees the run at all: its listing alone allocates
  // 64 more files: the listing's vectors grow a few times; one allocation per file would be 64 more.
  EXPECT_LT(many - few, 16) << "64 files: " << few << ", 128 files: " << many;
}

const Mode kModes[] = {
    {"stamp and rename", false, false, engine::RenamePattern::DateTime},
    {"backup rewrite and rename", true, false, engine::RenamePattern::DateTime},
    {"without Exif", true, true, engine::RenamePattern::DateTime},
    {"backup and keep the name", true, false, engine::RenamePattern::None},
    {"pattern six", false, false, engine::RenamePattern::FullYearDateTime},
};

INSTANTIATE_TEST_SUITE_P(Modes, AllocationTest, ::testing::ValuesIn(kModes), [](const auto& row) {
  std::string name = row.param.what;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
});

}  // namespace
}  // namespace kestrava::batch
