// Runs on real disks, undone: a rewrite cloned on btrfs and XFS (loop-mounted images), and a sparse clip
// rewritten with its holes, whose journaled digest must count the holes' zeros as the undo reads them.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/loop_mount.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"
#include "undo/journaling_env.h"
#include "undo/undo.h"

namespace kestrava::undo {
namespace {

using platform::testing::LoopMount;

struct Progress final : UndoProgress {
  bool begun(std::size_t index) const override { return lines.count(index) != 0; }
  platform::Status begin(std::size_t index) override {
    lines.insert(index);
    return platform::Status::ok();
  }
  std::set<std::size_t> lines;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A clip of 5 MB that no block repeats.
std::string clip() {
  std::string bytes = engine::testing::exifJpeg("2005:08:27 16:42:08", 0);
  for (std::size_t i = 0; i < 5'000'000; ++i) {
    bytes += static_cast<char>((i * 7919 + i / 4093) % 251);
  }
  return bytes;
}

// The folder's file IMG.JPG converted (a backup, a rewrite, the new name) through a journal; its lines.
std::vector<JournalLine> runInFolder(platform::Env& host, const std::string& folder) {
  MemorySink sink;
  JournalingEnv journaled(host, sink);
  engine::FixedOptions options;
  platform::testing::RecordingMessageBox messages;
  engine::Converter converter(journaled, options, messages);
  EXPECT_EQ(converter.file_syori(folder + "IMG.JPG"), engine::ConversionResult::Counted);
  EXPECT_TRUE(messages.texts.empty());
  return sink.lines;
}

UndoOutcome undoInFolder(platform::Env& host, const std::string& folder,
                         const std::vector<JournalLine>& lines) {
  std::unique_ptr<platform::Directory> directory;
  EXPECT_TRUE(host.openDirectory(folder, &directory));
  Progress progress;
  return undoChanges(*directory, lines, progress);
}

class CloneUndoPosixTest : public ::testing::TestWithParam<LoopMount::Kind> {};

// The rewrite shares the original's blocks; the undo gives the original back under its name, and leaves
// a rewrite edited since.
TEST_P(CloneUndoPosixTest, ACloneOnTheDiskIsUndoneAndAnEditedOneIsLeft) {
  if (const std::string reason = LoopMount::unavailableReason(GetParam()); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const std::string original = clip();
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited since" : "untouched");
    LoopMount disk(GetParam());
    writeFile(disk.path() + "IMG.JPG", original);
    std::unique_ptr<platform::Env> host = platform::newPosixEnv();
    const std::vector<JournalLine> lines = runInFolder(*host, disk.path());
    const std::string rewrite = disk.path() + "050827_164208.JPG";
    ASSERT_TRUE(readFile(rewrite) == original);
    EXPECT_GE(LoopMount::sharedBlocks(rewrite), 1000) << "the rewrite is a copy, not a clone";
    if (edited) {
      const int fd = ::open(rewrite.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "X", 1, 4'000'000), 1);
      ASSERT_EQ(::close(fd), 0);
    }

    const UndoOutcome outcome = undoInFolder(*host, disk.path(), lines);
    if (edited) {
      EXPECT_THAT(outcome.left, ::testing::ElementsAre(LeftFile{"050827_164208.JPG", LeftReason::Changed}));
      EXPECT_TRUE(readFile(disk.path() + "IMG.JPG") == original) << "the backup is back under its name";
    } else {
      EXPECT_THAT(outcome.left, ::testing::IsEmpty());
      EXPECT_TRUE(readFile(disk.path() + "IMG.JPG") == original);
      EXPECT_NE(::access(rewrite.c_str(), F_OK), 0);
      EXPECT_NE(::access((disk.path() + "IMG.bak").c_str(), F_OK), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, CloneUndoPosixTest,
                         ::testing::Values(LoopMount::Kind::Btrfs, LoopMount::Kind::Xfs),
                         [](const auto& row) { return std::string(LoopMount::nameOf(row.param)); });

// A sparse clip keeps its holes in the rewrite; the undo reads them back as zeros, as the journal counted
// them, and so takes the rewrite back.
TEST(SparseUndoPosixTest, ASparseRewriteIsUndone) {
  platform::testing::TempDir dir;
  std::string head = engine::testing::exifJpeg("2005:08:27 16:42:08");
  head.resize((1 << 20) + 5000, 'd');
  dir.write("IMG.JPG", head);
  const int fd = ::open(dir.file("IMG.JPG").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "middle", 6, 9 << 20), 6);
  ASSERT_EQ(::ftruncate(fd, (20 << 20) + 7), 0);
  ASSERT_EQ(::close(fd), 0);
  const std::string original = readFile(dir.file("IMG.JPG"));
  std::unique_ptr<platform::Env> host = platform::newPosixEnv();

  const std::vector<JournalLine> lines = runInFolder(*host, dir.path());
  ASSERT_TRUE(readFile(dir.file("050827_164208.JPG")) == original);
  const UndoOutcome outcome = undoInFolder(*host, dir.path(), lines);
  EXPECT_THAT(outcome.left, ::testing::IsEmpty());
  EXPECT_TRUE(readFile(dir.file("IMG.JPG")) == original);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"IMG.JPG"});
}

}  // namespace
}  // namespace kestrava::undo
