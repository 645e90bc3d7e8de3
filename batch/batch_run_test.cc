#include "batch/batch_run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>

#include "dryrun/overlay.h"
#include "engine/conversion.h"
#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/by_path.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/listing_env.h"
#include "platform/testing/lock_probe.h"
#include "platform/testing/read_through.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::batch {
namespace {

using engine::ConversionResult;
using kestrava::platform::testing::byPath;
using platform::DirEntry;
using platform::EntryType;
using platform::FileTime;
using platform::Status;
using platform::testing::FileSeen;
using platform::testing::filesSeen;
using platform::testing::ListingEnv;
using platform::testing::lockedByAnotherHolder;
using platform::testing::RecordingMessageBox;
using platform::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

DirEntry file(const std::string& name) {
  return DirEntry{name, EntryType::RegularFile};
}

std::vector<DirEntry> files(const std::vector<std::string>& names) {
  std::vector<DirEntry> entries;
  for (const std::string& name : names) {
    entries.push_back(file(name));
  }
  return entries;
}

// Remembers every path it is given and answers Counted unless told otherwise for that path.
class RecordingConverter final : public engine::FileConverter {
 public:
  std::vector<std::string> paths;
  std::map<std::string, ConversionResult> results;
  std::function<void(const std::string&)> action;

  ConversionResult file_syori(const std::string& path) override {
    paths.push_back(path);
    if (action) {
      action(path);
    }
    const auto found = results.find(path);
    return found == results.end() ? ConversionResult::Counted : found->second;
  }
};

class RecordingObserver final : public BatchObserver {
 public:
  std::vector<std::string> events;

  void runStarted() override { events.push_back("started"); }
  void passStarted(const std::string& mask, int fileCount) override {
    events.push_back("pass " + mask + " " + std::to_string(fileCount));
  }
  void countChanged(int total) override { events.push_back("count " + std::to_string(total)); }
  void runEnded(int total) override { events.push_back("ended " + std::to_string(total)); }
  void runStopped() override { events.push_back("stopped"); }
  void waitingForOtherRun(const std::string& directory) override {
    events.push_back("waiting " + directory);
    if (onWaiting) {
      onWaiting();
    }
  }
  void waitEnded() override { events.push_back("wait ended"); }

  std::function<void()> onWaiting;
};

std::string reportText(int total) {
  return std::to_string(total) + " 件 処理しました";
}

std::string outOfMemoryText(long bytes) {
  return "ﾌｧｲﾙ処理のため，\n\n" + std::to_string(bytes) +
         " Byte ﾒﾓﾘｰ 確保しようとしましたが，\n\nメモリ 不足の為 処理できませんでした\n\n処理を中止します";
}

using engine::TypeFilter;
constexpr engine::Scope kChosenFile = engine::Scope::ChosenFile;
constexpr engine::Scope kDirectory = engine::Scope::Directory;

// A converter, an observer and a message box for one run.
struct RunUnderTest {
  RecordingConverter converter;
  RecordingObserver observer;
  RecordingMessageBox messages;

  BatchOutcome operator()(platform::Env& env, const std::string& chosenPath, engine::Scope scope,
                          TypeFilter filter) {
    return runBatch(BatchRequest{chosenPath, scope, filter}, converter, env, messages, observer);
  }
};

std::vector<std::string> inDirectory(const std::string& directory, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(directory + name);
  }
  return paths;
}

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
                      PassCase{"strayAbove", static_cast<TypeFilter>(4), {"a.jpg", "b.JPE", "c.avi"}}),
    [](const ::testing::TestParamInfo<PassCase>& row) { return std::string(row.param.what); });

TEST(BatchRunTest, ReportsEachPassWithItsCountAndTheRunningTotal) {
  ListingEnv env;
  env.listings["/card/"] = files({"c.avi", "b.jpg", "a.jpg", "d.txt", "e.jpe"});
  RunUnderTest run;
  run.converter.results["/card/b.jpg"] = ConversionResult::Skipped;
  run(env, "/card/d.txt", kDirectory, TypeFilter::JpgJpeAvi);
  EXPECT_THAT(run.observer.events,
              ElementsAre("started", "pass *.jpg 2", "count 1", "count 1", "pass *.jpe 1", "count 2",
                          "pass *.avi 1", "count 3", "ended 3"));
  // One listing serves the count and the files of every pass.
  EXPECT_THAT(env.listed, ElementsAre("/card/"));
  EXPECT_THAT(env.allocations, ElementsAre(4 * 280, 3 * 280, 3 * 280));
  EXPECT_THAT(run.messages.texts, ElementsAre(reportText(3)));
}

TEST(BatchRunTest, StopEndsTheRunAtOnceWithoutReport) {
  struct Case {
    std::string stopAt;
    std::vector<std::string> converted;
    std::vector<std::string> events;
    int totalShown;
  };
  const std::vector<Case> cases = {
      {"c.jpg", {"a.jpg", "b.jpg", "c.jpg"}, {"started", "pass *.jpg 5", "count 1", "count 2", "stopped"}, 2},
      {"f.jpe",
       {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpe"},
       {"started", "pass *.jpg 5", "count 1", "count 2", "count 3", "count 4", "count 5", "pass *.jpe 2",
        "stopped"},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stop at " + c.stopAt);
    ListingEnv env;
    env.listings["/card/"] = files({"e.jpg", "d.jpg", "c.jpg", "b.jpg", "a.jpg", "f.jpe", "g.jpe", "h.avi"});
    RunUnderTest run;
    run.converter.results["/card/" + c.stopAt] = ConversionResult::Stop;
    const BatchOutcome outcome = run(env, "/card/a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
    EXPECT_EQ(run.converter.paths, inDirectory("/card/", c.converted));
    EXPECT_EQ(run.observer.events, c.events);
    EXPECT_THAT(run.messages.texts, IsEmpty());
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.total, c.totalShown);
  }
}

TEST(BatchRunTest, RefusedPathListStopsTheRunWithItsSize) {
  struct Case {
    int refusedRequest;
    long reportedBytes;
    std::vector<std::string> converted;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {0, 3 * 280, {}, {"started", "pass *.jpg 1", "stopped"}},
      {1, 9 * 280, {"a.jpg"}, {"started", "pass *.jpg 1", "count 1", "pass *.jpe 7", "stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("refused request " + std::to_string(c.refusedRequest));
    ListingEnv env;
    env.listings["/card/"] =
        files({"a.jpg", "1.jpe", "2.jpe", "3.jpe", "4.jpe", "5.jpe", "6.jpe", "7.jpe", "c.avi"});
    env.refusedAllocations = {c.refusedRequest};
    RunUnderTest run;
    const BatchOutcome outcome = run(env, "/card/a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
    EXPECT_EQ(run.converter.paths, inDirectory("/card/", c.converted));
    EXPECT_EQ(run.observer.events, c.events);
    EXPECT_THAT(run.messages.texts, ElementsAre(outOfMemoryText(c.reportedBytes)));
    EXPECT_THAT(run.messages.kinds, ElementsAre(platform::MessageKind::Failure));
    EXPECT_EQ(env.allocations.back(), static_cast<std::size_t>(c.reportedBytes));
    EXPECT_FALSE(outcome.completed);
  }
}

TEST(BatchRunTest, ChosenFileAloneIsConvertedWhateverItsType) {
  struct Case {
    ConversionResult result;
    std::vector<std::string> messages;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {ConversionResult::Counted, {reportText(1)}, {"started", "ended 1"}},
      {ConversionResult::Skipped, {reportText(0)}, {"started", "ended 0"}},
      {ConversionResult::Stop, {}, {"started", "stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    ListingEnv env;
    env.listings["/card/"] = files({"c.avi", "d.txt"});
    RunUnderTest run;
    run.converter.results["/card/d.txt"] = c.result;
    const BatchOutcome outcome = run(env, "/card/d.txt", kChosenFile, TypeFilter::Avi);
    EXPECT_THAT(run.converter.paths, ElementsAre("/card/d.txt"));
    EXPECT_EQ(run.messages.texts, c.messages);
    EXPECT_EQ(run.observer.events, c.events);
    // One listing, to finish what an interrupted run left beside the file; no search by type.
    EXPECT_THAT(env.listed, ElementsAre("/card/"));
    EXPECT_EQ(outcome.completed, c.result != ConversionResult::Stop);
  }
}

TEST(BatchRunTest, NothingToConvertReportsZero) {
  struct Case {
    const char* what;
    std::map<std::string, std::vector<DirEntry>> listings;
  };
  const std::vector<Case> cases = {
      {"no matching file", {{"/card/", files({"d.txt", "e.jpg.txt"})}}},
      {"directory that can't be listed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListingEnv env;
    env.listings = c.listings;
    RunUnderTest run;
    const BatchOutcome outcome = run(env, "/card/d.txt", kDirectory, TypeFilter::JpgJpeAvi);
    EXPECT_THAT(run.converter.paths, IsEmpty());
    EXPECT_THAT(run.observer.events,
                ElementsAre("started", "pass *.jpg 0", "pass *.jpe 0", "pass *.avi 0", "ended 0"));
    EXPECT_THAT(env.allocations, ElementsAre(560, 560, 560));
    EXPECT_THAT(run.messages.texts, ElementsAre(reportText(0)));
    EXPECT_TRUE(outcome.completed);
  }
}

TEST(BatchRunTest, EveryFileMaskHandsOverBackupsForTheConverterToSkip) {
  ListingEnv env;
  env.listings["/card/"] = files({"b.jpg", "a.jpg", "a.bak", "Kestrava.cnf"});
  RunUnderTest run;
  run.converter.results["/card/a.bak"] = ConversionResult::Skipped;
  run(env, "/card/a.jpg", kDirectory, TypeFilter::All);
  EXPECT_EQ(run.converter.paths, inDirectory("/card/", {"a.bak", "a.jpg", "b.jpg", "Kestrava.cnf"}));
  EXPECT_THAT(run.observer.events,
              ElementsAre("started", "pass *.* 4", "count 0", "count 1", "count 2", "count 3", "ended 3"));
  EXPECT_THAT(run.messages.texts, ElementsAre(reportText(3)));
}

// The run lists its folder once, before the first file: what appears in it afterwards (another program,
// or the run itself) waits for the next run, in this pass and in the later ones; a file gone since is
// still handed over, and the converter finds it missing.
TEST(BatchRunTest, TheOneListingDecidesEveryPass) {
  struct Case {
    const char* what;
    std::vector<std::string> afterFirstFile;
    std::vector<std::string> converted;
    const char* laterPass;
  };
  const std::vector<Case> cases = {
      {"files added", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpe"}, {"b.jpg", "d.jpg"}, "pass *.jpe 0"},
      {"one file gone", {"b.jpg"}, {"b.jpg", "d.jpg"}, "pass *.jpe 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListingEnv env;
    env.listings["/card/"] = files({"d.jpg", "b.jpg"});
    RunUnderTest run;
    run.converter.action = [&](const std::string&) { env.listings["/card/"] = files(c.afterFirstFile); };
    run(env, "/card/b.jpg", kDirectory, TypeFilter::JpgJpe);
    EXPECT_EQ(run.converter.paths, inDirectory("/card/", c.converted));
    EXPECT_THAT(env.listed, ElementsAre("/card/"));
    EXPECT_EQ(env.allocations.front(), 4u * 280);
    EXPECT_EQ(run.observer.events[1], "pass *.jpg 2");
    EXPECT_EQ(run.observer.events[4], c.laterPass);
  }
}

// The run hands every path on; the converter refuses one too long for the host before any file
// operation and tells a front end why.
TEST(BatchRunTest, PathTooLongForTheHostIsPassedOverWithItsReason) {
  class SkipReasons final : public engine::ConversionObserver {
   public:
    void fileConverted(const engine::ConversionReport& report) override {
      lines.push_back(report.path + ": " + report.skipReason);
    }
    std::vector<std::string> lines;
  };
  ListingEnv env;
  env.rules.maxPathBytes = 16;
  env.listings["/card/"] = files({"a.jpg", "very_long_name.jpg"});
  engine::FixedOptions options;
  RecordingMessageBox messages;
  SkipReasons reasons;
  engine::Converter converter(env, options, messages, &reasons);

  RecordingObserver observer;
  const BatchOutcome outcome = runBatch(BatchRequest{"/card/a.jpg", kDirectory, TypeFilter::JpgJpe},
                                        converter, env, messages, observer);
  // The listing env opens nothing: a.jpg, which fits, reaches the host and is refused there.
  EXPECT_THAT(reasons.lines,
              ElementsAre("/card/a.jpg: cannot be opened", "/card/very_long_name.jpg: path too long"));
  EXPECT_THAT(observer.events,
              ElementsAre("started", "pass *.jpg 2", "count 0", "count 0", "pass *.jpe 0", "ended 0"));
  EXPECT_EQ(outcome.total, 0);

  reasons.lines.clear();
  RecordingObserver alone;
  runBatch(BatchRequest{"/card/very_long_name.jpg", kChosenFile, TypeFilter::JpgJpeAvi}, converter, env,
           messages, alone);
  EXPECT_THAT(reasons.lines, ElementsAre("/card/very_long_name.jpg: path too long"));
  EXPECT_THAT(messages.texts, ElementsAre(reportText(0), reportText(0)));
}

TEST(BatchRunTest, DirectoryIsTheChosenPathsUnderTheHostsRules) {
  ListingEnv env;
  env.rules = platform::PathRules::windows();
  // The second byte of this double-byte character is "\", which must not end the directory.
  const std::string kanji = "\x95\x5C";
  env.listings["C:\\PHOTO\\"] = files({"a.jpg", kanji + ".jpg"});
  RunUnderTest run;
  run(env, "C:\\PHOTO\\" + kanji + ".jpg", kDirectory, TypeFilter::JpgJpe);
  EXPECT_THAT(env.listed, ElementsAre("C:\\PHOTO\\"));
  EXPECT_THAT(run.converter.paths, ElementsAre("C:\\PHOTO\\a.jpg", "C:\\PHOTO\\" + kanji + ".jpg"));
}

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

TEST(BatchRunTest, LocksTheChosenFilesFolderAndGoesOnWhereItCannot) {
  ListingEnv listing;
  listing.listings["/card/"] = files({"a.jpg"});
  listing.listings[""] = files({"a.jpg"});
  RunUnderTest inCard;
  inCard(listing, "/card/a.jpg", kChosenFile, TypeFilter::JpgJpeAvi);
  inCard(listing, "/card/a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
  RunUnderTest here;
  here(listing, "a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
  EXPECT_THAT(listing.locked, ElementsAre("/card/", "/card/", ""));

  platform::testing::FaultInjectionEnv refusing(listing);
  refusing.failNext(platform::testing::FaultInjectionEnv::Op::LockDirectory, EACCES);
  RunUnderTest withoutLock;
  const BatchOutcome outcome = withoutLock(refusing, "/card/a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
  EXPECT_TRUE(outcome.completed);
  EXPECT_THAT(withoutLock.converter.paths, ElementsAre("/card/a.jpg"));
  EXPECT_EQ(refusing.log().front(), "lockDirectory /card/");
}

}  // namespace
}  // namespace kestrava::batch
