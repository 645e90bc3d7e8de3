/*
 * Checks the batch run over one folder whose contents a ListingEnv serves from memory, driving it
 * through RunUnderTest, which records the paths its converter receives, the observer's events and
 * the message box's texts. Each test sets a listing and per-path converter results, runs with a
 * chosen path, scope and type filter, then compares events, folders listed and locked, path-list
 * allocation sizes and the final report. In folder scope the events read "started", one "pass" per
 * file mask with its match count, a running "count" after each file handed over, then "ended" with
 * the total or "stopped"; a chosen file alone gets no pass events.
 */
#include "batch/batch_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "batch/test_support.h"
#include "engine/conversion.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/listing_env.h"
#include "platform/testing/recording_message_box.h"

// The run over folders listed in memory. Runs over real folders and the folder's lock are tested on the
// POSIX host (batch_run_posix_test.cc).
namespace kestrava::batch {
namespace {

using engine::ConversionResult;
using engine::TypeFilter;
using platform::DirEntry;
using platform::EntryType;
using platform::testing::ListingEnv;
using platform::testing::RecordingMessageBox;
using ::testing::ElementsAre;
using testing::inDirectory;
using ::testing::IsEmpty;
using testing::kChosenFile;
using testing::kDirectory;
using testing::RecordingConverter;
using testing::RecordingObserver;
using testing::reportText;
using testing::RunUnderTest;

// Wraps a name as a regular-file entry, so that listings need only names.
DirEntry file(const std::string& name) {
  return DirEntry{name, EntryType::RegularFile};
}

// Keeps the given order, so a test can list files unsorted and expect the run to order them within
// each pass.
std::vector<DirEntry> files(const std::vector<std::string>& names) {
  std::vector<DirEntry> entries;
  for (const std::string& name : names) {
    entries.push_back(file(name));
  }
  return entries;
}

// The expected failure text for a refused path-list allocation, with the refused size in bytes
// between its fixed phrases.
std::string outOfMemoryText(long bytes) {
  return "ﾌｧｲﾙ処理のため，\n\n" + std::to_string(bytes) +
         " Byte ﾒﾓﾘｰ 確保しようとしましたが，\n\nメモリ 不足の為 処理できませんでした\n\n処理を中止します";
}

TEST(BatchRunTest, ReportsEachPassWithItsCountAndTheRunningTotal) {
  ListingEnv env;
  env.listings["/card/"] = files({"c.avi", "b.jpg", "a.jpg", "d.txt", "e.jpe"});
  RunUnderTest run;
  // b.jpg is skipped, so the count stays at 1 after it; d.txt, though chosen, matches no mask and
  // is never handed over, and the passes run jpg, jpe, avi whatever the listing's order.
  run.converter.results["/card/b.jpg"] = ConversionResult::Skipped;
  run(env, "/card/d.txt", kDirectory, TypeFilter::JpgJpeAvi);
  EXPECT_THAT(run.observer.events,
              ElementsAre("started", "pass *.jpg 2", "count 1", "count 1", "pass *.jpe 1", "count 2",
                          "pass *.avi 1", "count 3", "ended 3"));
  // One listing serves the count and the files of every pass.
  EXPECT_THAT(env.listed, ElementsAre("/card/"));
  // Each pass asks for (matches + 2) × 280 bytes: the jpg pass with 2 files gives 4 × 280, the jpe
  // and avi passes with 1 each give 3 × 280.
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
    // Stop ends the run inside its pass, and the stopping file is handed over but not counted:
    // stopping at c.jpg after a and b leaves a total of 2, and stopping at f.jpe, first of the jpe
    // pass, leaves the 5 jpg files.
    run.converter.results["/card/" + c.stopAt] = ConversionResult::Stop;
    const BatchOutcome outcome = run(env, "/card/a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
    EXPECT_EQ(run.converter.paths, inDirectory("/card/", c.converted));
    EXPECT_EQ(run.observer.events, c.events);
    // A stopped run shows no report, unlike one that ends.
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
    // Refuses the allocation request of that index. With 0 the jpg pass announces its 1 file, is
    // refused 3 × 280 bytes and converts nothing; with 1, a.jpg is done and the jpe pass of 7
    // files is refused 9 × 280.
    env.refusedAllocations = {c.refusedRequest};
    RunUnderTest run;
    const BatchOutcome outcome = run(env, "/card/a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
    EXPECT_EQ(run.converter.paths, inDirectory("/card/", c.converted));
    EXPECT_EQ(run.observer.events, c.events);
    EXPECT_THAT(run.messages.texts, ElementsAre(outOfMemoryText(c.reportedBytes)));
    EXPECT_THAT(run.messages.kinds, ElementsAre(platform::MessageKind::Failure));
    // The refused request is still recorded, so the last allocation is the size the message names.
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
    // d.txt matches no mask of the Avi filter, yet as the chosen file it is the one path handed
    // over; only Counted makes the report show 1.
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
    // A listing with no match ("e.jpg.txt" does not end in .jpg) and a folder that can't be listed
    // give the same three empty passes, each still asking for 2 × 280 = 560 bytes.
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
  // The *.* mask hands over backups and other files alike; the converter's Skipped for a.bak keeps
  // the first count at 0.
  run(env, "/card/a.jpg", kDirectory, TypeFilter::All);
  // The expected order puts Kestrava.cnf after b.jpg, so names are not ordered by raw byte value.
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
    // After each file handed over, the converter replaces the listing; the run must not read it
    // again.
    run.converter.action = [&](const std::string&) { env.listings["/card/"] = files(c.afterFirstFile); };
    run(env, "/card/b.jpg", kDirectory, TypeFilter::JpgJpe);
    // b.jpg and d.jpg are handed over in both cases, d.jpg even after it leaves the listing, and
    // files added later are never handed over, so the jpe pass still counts 0.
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
  // Sixteen bytes admit "/card/a.jpg" (11 bytes) but not "/card/very_long_name.jpg" (24).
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
  // Both files fail, so every count event stays at 0, yet each file still gets one.
  EXPECT_THAT(observer.events,
              ElementsAre("started", "pass *.jpg 2", "count 0", "count 0", "pass *.jpe 0", "ended 0"));
  EXPECT_EQ(outcome.total, 0);

  reasons.lines.clear();
  RecordingObserver alone;
  // The same converter and message box serve a second run, now choosing the too-long file alone.
  runBatch(BatchRequest{"/card/very_long_name.jpg", kChosenFile, TypeFilter::JpgJpeAvi}, converter, env,
           messages, alone);
  EXPECT_THAT(reasons.lines, ElementsAre("/card/very_long_name.jpg: path too long"));
  // The message box is shared by both runs, so it holds each run's report of 0.
  EXPECT_THAT(messages.texts, ElementsAre(reportText(0), reportText(0)));
}

TEST(BatchRunTest, DirectoryIsTheChosenPathsUnderTheHostsRules) {
  ListingEnv env;
  env.rules = platform::PathRules::windows();
  // The second byte of this double-byte character is "\", which must not end the directory.
  const std::string kanji = "\x95\x5C";
  env.listings["C:\\PHOTO\\"] = files({"a.jpg", kanji + ".jpg"});
  RunUnderTest run;
  // The directory must end at the last real separator, "C:\PHOTO\", and not at the trail byte
  // inside the double-byte character.
  run(env, "C:\\PHOTO\\" + kanji + ".jpg", kDirectory, TypeFilter::JpgJpe);
  EXPECT_THAT(env.listed, ElementsAre("C:\\PHOTO\\"));
  EXPECT_THAT(run.converter.paths, ElementsAre("C:\\PHOTO\\a.jpg", "C:\\PHOTO\\" + kanji + ".jpg"));
}

// The run holds the chosen file's folder; a lock the folder refuses (not a file system without locks,
// whose lock holds nothing and succeeds) stops the run before it converts anything, naming the folder.
TEST(BatchRunTest, LocksTheChosenFilesFolderAndStopsWhereTheLockIsRefused) {
  ListingEnv listing;
  listing.listings["/card/"] = files({"a.jpg"});
  // A bare name has the empty string as its folder, so this listing serves the run started from
  // "a.jpg".
  listing.listings[""] = files({"a.jpg"});
  RunUnderTest inCard;
  inCard(listing, "/card/a.jpg", kChosenFile, TypeFilter::JpgJpeAvi);
  inCard(listing, "/card/a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
  RunUnderTest here;
  here(listing, "a.jpg", kDirectory, TypeFilter::JpgJpeAvi);
  // Both scopes lock the chosen file's folder, and the run from a bare name locks "".
  EXPECT_THAT(listing.locked, ElementsAre("/card/", "/card/", ""));

  for (const engine::Scope scope : {kChosenFile, kDirectory}) {
    platform::testing::FaultInjectionEnv refusing(listing);
    // Fails the next lock call with EACCES; the log's first entry shows the lock is the run's
    // first operation, before any listing or conversion.
    refusing.failNext(platform::testing::FaultInjectionEnv::Op::LockDirectory, EACCES);
    RunUnderTest refused;
    const BatchOutcome outcome = refused(refusing, "/card/a.jpg", scope, TypeFilter::JpgJpeAvi);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.total, 0);
    EXPECT_THAT(refused.converter.paths, IsEmpty());
    EXPECT_EQ(refusing.log().front(), "lockDirectory /card/");
    ASSERT_EQ(refused.messages.texts.size(), 1u);
    // The single message names the folder ahead of its fixed refusal phrase.
    EXPECT_NE(refused.messages.texts[0].find("/card/ ﾌｫﾙﾀﾞ の 排他処理に失敗しました"), std::string::npos)
        << refused.messages.texts[0];
  }
}

}  // namespace
}  // namespace kestrava::batch
