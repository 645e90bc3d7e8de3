#include "batch/batch_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch/test_support.h"
#include "dryrun/overlay.h"
#include "engine/conversion.h"
#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/by_path.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/lock_probe.h"
#include "platform/testing/read_through.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"

// The run over real folders of the POSIX host, and the folder's lock between runs.
namespace kestrava::batch {
namespace {

using engine::TypeFilter;
using kestrava::platform::testing::byPath;
using platform::FileTime;
using platform::Status;
using platform::testing::FileSeen;
using platform::testing::filesSeen;
using platform::testing::lockedByAnotherHolder;
using platform::testing::RecordingMessageBox;
using platform::testing::TempDir;
using ::testing::ElementsAre;
using testing::inDirectory;
using testing::kChosenFile;
using testing::kDirectory;
using testing::RecordingConverter;
using testing::RecordingObserver;
using testing::reportText;
using testing::RunUnderTest;

// The directory of the camera card in the examples: three camera files, a text, a subdirectory, a hidden
// file and a link whose names fit the masks.
struct PassCase {
  const char* what;
  TypeFilter filter;
  std::vector<std::string> names;  // the files handed over, in order
};

void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.what;
}

class PassTableTest : public ::testing::TestWithParam<PassCase> {
 protected:
  void SetUp() override {
    for (const char* name : {"a.jpg", "b.JPE", "c.avi", "d.txt", ".e.jpg"}) {
      dir_.write(name, "bytes");
    }
    dir_.makeDirectory("x.jpg");
    dir_.makeSymlink(dir_.file("a.jpg"), "f.jpg");
  }

  TempDir dir_;
  std::unique_ptr<platform::Env> env_ = platform::newPosixEnv();
};

TEST_P(PassTableTest, HandsOverThePassesFilesInOrderAndCountsEach) {
  const std::vector<std::string>& expectedNames = GetParam().names;
  RunUnderTest run;
  const BatchOutcome outcome = run(*env_, dir_.file("d.txt"), kDirectory, GetParam().filter);

  EXPECT_EQ(run.converter.paths, inDirectory(dir_.path(), expectedNames));
  const int total = static_cast<int>(expectedNames.size());
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.total, total);
  EXPECT_THAT(run.messages.texts, ElementsAre(reportText(total)));
  EXPECT_THAT(run.messages.kinds, ElementsAre(platform::MessageKind::Information));
  std::vector<std::string> counts;
  for (const std::string& event : run.observer.events) {
    if (event.starts_with("count ")) {
      counts.push_back(event);
    }
  }
  std::vector<std::string> expectedCounts;
  for (int shown = 1; shown <= total; ++shown) {
    expectedCounts.push_back("count " + std::to_string(shown));
  }
  EXPECT_EQ(counts, expectedCounts);
  EXPECT_EQ(run.observer.events.back(), "ended " + std::to_string(total));
}

// A value cast from a stray number behaves as the first type.
INSTANTIATE_TEST_SUITE_P(
    TypeFilters, PassTableTest,
    ::testing::Values(PassCase{"jpgJpeAvi", TypeFilter::JpgJpeAvi, {"a.jpg", "b.JPE", "c.avi"}},
                      PassCase{"jpgJpe", TypeFilter::JpgJpe, {"a.jpg", "b.JPE"}},
                      PassCase{"avi", TypeFilter::Avi, {"c.avi"}},
                      PassCase{"all", TypeFilter::All, {"a.jpg", "b.JPE", "c.avi", "d.txt"}},
                      PassCase{"strayBelow", static_cast<TypeFilter>(-1), {"a.jpg", "b.JPE", "c.avi"}},
                      PassCase{"media", TypeFilter::Media, {"a.jpg", "b.JPE", "c.avi", "d.txt"}},
                      PassCase{"strayAbove", static_cast<TypeFilter>(5), {"a.jpg", "b.JPE", "c.avi"}}),
    [](const ::testing::TestParamInfo<PassCase>& row) { return std::string(row.param.what); });

TEST(BatchRunOnDiskTest, FileRenamedDuringItsPassIsNotMetAgain) {
  TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    dir.write(name, "bytes");
  }
  const std::unique_ptr<platform::Env> env = platform::newPosixEnv();
  RunUnderTest run;
  run.converter.action = [&](const std::string& path) {
    ASSERT_TRUE(
        byPath(*env).renameNoReplace(path, dir.file("z_" + platform::namePart(path, env->pathRules()))));
  };
  const BatchOutcome outcome = run(*env, dir.file("a.jpg"), kDirectory, TypeFilter::JpgJpe);
  EXPECT_EQ(run.converter.paths, inDirectory(dir.path(), {"a.jpg", "b.jpg"}));
  EXPECT_THAT(dir.names(), ElementsAre("z_a.jpg", "z_b.jpg"));
  EXPECT_EQ(outcome.total, 2);
}

// The dry run's configuration: the run over an overlay, with a converter that renames each file to one
// name and takes the next letter when it is taken, as the renaming step does.
TEST(BatchRunOnDiskTest, DryRunMeetsItsOwnRenamesAndLeavesTheDiskAlone) {
  TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    dir.write(name, name);
  }
  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  dryrun::OverlayEnv overlay(*disk);
  std::vector<std::string> newNames;
  RunUnderTest run;
  run.converter.action = [&](const std::string& path) {
    for (const std::string suffix : {"", "a", "b", "c"}) {
      const Status renamed = byPath(overlay).renameNoReplace(path, dir.file("photo" + suffix + ".jpg"));
      if (renamed) {
        newNames.push_back("photo" + suffix + ".jpg");
        return;
      }
      ASSERT_EQ(renamed.errorNumber(), EEXIST);
    }
  };
  run(overlay, dir.file("a.jpg"), kDirectory, TypeFilter::JpgJpeAvi);
  EXPECT_EQ(run.converter.paths, inDirectory(dir.path(), {"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_THAT(newNames, ElementsAre("photo.jpg", "photoa.jpg", "photob.jpg"));
  EXPECT_THAT(dir.names(), ElementsAre("a.jpg", "b.jpg", "c.jpg"));
  EXPECT_EQ(dir.read("b.jpg"), "b.jpg");
}

// What one directory holds, as far as a conversion can change it.
// The real conversion, run once for real and once dry over a copy of the same directory: the dry run's
// view must be the directory the real run leaves, collision letters and backups included.
// The calls a dry run makes of the disk, for a folder of `files` pictures of distinct seconds, each beside
// an old backup of other bytes (whose names the plan must then letter), by kind.
std::map<std::string, int> diskCallsOfDryRun(int files) {
  engine::testing::ScopedTimeZone zone("Asia/Tokyo");
  TempDir dir;
  for (int i = 0; i < files; ++i) {
    char stem[16];
    char date[32];
    std::snprintf(stem, sizeof stem, "IMG_%04d", i);
    std::snprintf(date, sizeof date, "2005:08:27 %02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
    dir.write(std::string(stem) + ".JPG", engine::testing::exifJpeg(date));
    dir.write(std::string(stem) + ".bak", "an older backup");
  }
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  platform::testing::FaultInjectionEnv disk(*posix);
  dryrun::OverlayEnv overlay(disk);
  engine::FixedOptions options;
  RecordingMessageBox messages;
  engine::Converter converter(overlay, options, messages);
  BatchObserver observer;
  const BatchOutcome outcome =
      runBatch(BatchRequest{dir.file("IMG_0000.JPG"), kDirectory, TypeFilter::JpgJpeAvi}, converter, overlay,
               messages, observer);
  EXPECT_EQ(outcome.total, files);
  EXPECT_EQ(dir.names().size(), static_cast<std::size_t>(2 * files));  // nothing written
  std::map<std::string, int> calls;
  for (const std::string& line : disk.log()) {
    ++calls[line.substr(0, line.find(' '))];
  }
  return calls;
}

// The dry run answers "is this name taken?" from its one listing and its own plan: it lists the folder
// once, and every further file costs the disk the same calls as the one before.
TEST(BatchRunOnDiskTest, ADryRunListsOnceAndCostsTheDiskTheSameForEveryFile) {
  const std::map<std::string, int> ten = diskCallsOfDryRun(10);
  const std::map<std::string, int> twenty = diskCallsOfDryRun(20);
  const std::map<std::string, int> forty = diskCallsOfDryRun(40);
  for (const auto* calls : {&ten, &twenty, &forty}) {
    EXPECT_EQ(calls->at("listDirectory"), 1);
  }
  for (const auto& [kind, count] : forty) {
    const int perTenFiles = twenty.at(kind) - ten.at(kind);
    EXPECT_EQ(count - twenty.at(kind), 2 * perTenFiles) << kind;
  }
}

TEST(BatchRunOnDiskTest, DryRunViewIsWhatTheRealRunLeaves) {
  const std::string exifStart(
      "\xFF\xD8\xFF\xE1\x00\x20"
      "Exif",
      10);
  const std::map<std::string, std::string> photos = {
      {"IMG_0001.JPG", exifStart + "2005:08:27 16:42:08 first"},
      {"IMG_0002.JPG", exifStart + "2005:08:27 16:42:08 second, same second"},
      {"IMG_0003.jpg", exifStart + "2006:01:02 03:04:05 third"},
      {"clip.avi", "RIFF....AVI 2005:08:27 16:42:08 clip"},
  };
  TempDir real;
  TempDir dry;
  for (const auto& [name, bytes] : photos) {
    for (const TempDir* dir : {&real, &dry}) {
      dir->write(name, bytes);
      dir->setLastWriteTime(name, FileTime{1100000000, 5000});
    }
  }
  const std::vector<std::string> dryNamesBefore = dry.names();

  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  dryrun::OverlayEnv overlay(*disk);
  engine::FixedOptions options;
  std::map<platform::Env*, std::pair<BatchOutcome, std::vector<std::string>>> results;
  for (platform::Env* env : {disk.get(), static_cast<platform::Env*>(&overlay)}) {
    const TempDir& dir = env == disk.get() ? real : dry;
    RecordingMessageBox messages;
    RecordingObserver observer;
    engine::Converter converter(*env, options, messages);
    const BatchOutcome outcome =
        runBatch(BatchRequest{dir.file("IMG_0001.JPG"), kDirectory, TypeFilter::JpgJpeAvi}, converter, *env,
                 messages, observer);
    results[env] = {outcome, messages.texts};
  }

  EXPECT_TRUE(results[disk.get()].first.completed);
  EXPECT_EQ(results[disk.get()].first.total, 4);
  EXPECT_EQ(results[&overlay].first.total, results[disk.get()].first.total);
  EXPECT_EQ(results[&overlay].second, results[disk.get()].second);
  const std::vector<FileSeen> left = filesSeen(*disk, real.path());
  EXPECT_EQ(left.size(), 2 * photos.size());
  EXPECT_EQ(filesSeen(overlay, dry.path()), left);
  EXPECT_EQ(dry.names(), dryNamesBefore);
  for (const auto& [name, bytes] : photos) {
    EXPECT_EQ(dry.read(name), bytes);
  }
}

// --- One run at a time in a folder -------------------------------------------------------------------

struct WaitCase {
  const char* what;
  engine::Scope scope;
  std::vector<std::string> events;  // after "started" and the wait
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.what;
}

class SecondRunTest : public ::testing::TestWithParam<WaitCase> {};

// Deterministically: the test holds the folder as a first run would, the run under test starts and
// says it waits, stays waiting while the folder is held, and converts once it is released.
TEST_P(SecondRunTest, WaitsForTheFolderThenConverts) {
  TempDir dir;
  dir.write("a.jpg", "bytes");
  const std::unique_ptr<platform::Env> env = platform::newPosixEnv();
  std::unique_ptr<platform::DirectoryLock> firstRun;
  ASSERT_TRUE(byPath(*env).lockDirectory(dir.path(), {}, &firstRun));

  RunUnderTest second;
  std::promise<void> waiting;
  second.observer.onWaiting = [&] { waiting.set_value(); };
  std::future<BatchOutcome> outcome = std::async(std::launch::async, [&] {
    return second(*env, dir.file("a.jpg"), GetParam().scope, TypeFilter::JpgJpeAvi);
  });
  const bool sawTheWait =
      waiting.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(sawTheWait);
  EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  firstRun.reset();  // also after a failure above, so that the run ends

  EXPECT_EQ(outcome.get().total, 1);
  std::vector<std::string> expected = {"started", "waiting " + dir.path(), "wait ended"};
  expected.insert(expected.end(), GetParam().events.begin(), GetParam().events.end());
  EXPECT_EQ(second.observer.events, expected);
  EXPECT_THAT(second.converter.paths, ElementsAre(dir.file("a.jpg")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondRunTest,
    ::testing::Values(WaitCase{"chosenFile", kChosenFile, {"ended 1"}},
                      WaitCase{"directory",
                               kDirectory,
                               {"pass *.jpg 1", "count 1", "pass *.jpe 0", "pass *.avi 0", "ended 1"}}),
    [](const ::testing::TestParamInfo<WaitCase>& row) { return std::string(row.param.what); });

// The files are converted under the lock; the report, a modal box in the window, is not, so that a
// waiting run does not wait for the user to close it.
TEST(BatchRunTest, HoldsTheFolderWhileConvertingAndReleasesItBeforeTheReport) {
  class LockProbe final : public platform::MessageBox {
   public:
    explicit LockProbe(std::string directory) : directory_(std::move(directory)) {}
    void show(const std::string&, platform::MessageKind) override {
      lockedAtReport.push_back(lockedByAnotherHolder(directory_));
    }
    std::vector<bool> lockedAtReport;

   private:
    std::string directory_;
  };
  TempDir dir;
  dir.write("a.jpg", "bytes");
  dir.write("b.jpg", "bytes");
  const std::unique_ptr<platform::Env> env = platform::newPosixEnv();
  for (const engine::Scope scope : {kChosenFile, kDirectory}) {
    RecordingConverter converter;
    std::vector<bool> lockedWhileConverting;
    converter.action = [&](const std::string&) {
      lockedWhileConverting.push_back(lockedByAnotherHolder(dir.path()));
    };
    RecordingObserver observer;
    LockProbe messages(dir.path());
    SCOPED_TRACE(scope == kDirectory ? "directory" : "chosen file");
    runBatch(BatchRequest{dir.file("a.jpg"), scope, TypeFilter::JpgJpeAvi}, converter, *env, messages,
             observer);
    EXPECT_THAT(lockedWhileConverting, ::testing::Each(true));
    EXPECT_EQ(lockedWhileConverting.size(), scope == kDirectory ? 2u : 1u);
    EXPECT_THAT(messages.lockedAtReport, ElementsAre(false));
  }
  EXPECT_FALSE(lockedByAnotherHolder(dir.path()));
}

}  // namespace
}  // namespace kestrava::batch
