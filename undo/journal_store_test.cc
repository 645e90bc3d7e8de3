#include "undo/journal_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"

namespace kestrava::undo {
namespace {

using platform::FileTime;
using platform::testing::MemoryEnv;

const FileTime kRunTime{1765600000, 0};  // 2025-12-13 04:26:40 UTC
const std::string kStore = "/home/u/.local/state/kestrava/";

class JournalStoreTest : public ::testing::Test {
 protected:
  JournalStoreTest() : host(platform::PathRules{platform::PathStyle::Posix, 4095}), store(host, kStore) {
    host.putFile("/card/IMG_0001.JPG", engine::testing::exifJpeg("2005:08:27 16:42:08"), {1000000001, 1});
  }

  // One real run over /card/IMG_0001.JPG, journaled into the store.
  void run(const engine::ProcessingOptions& options) {
    std::unique_ptr<JournalSink> sink = store.newRun(kRunTime);
    JournalingEnv journaled(host, *sink);
    engine::FixedOptions fixed(options);
    engine::Converter converter(journaled, fixed, messages);
    for (const std::string& path : host.paths()) {
      if (path.starts_with("/card/") && !path.ends_with(".bak")) {
        (void)converter.file_syori(path);
      }
    }
  }

  std::vector<RunJournal> kept() {
    std::vector<RunJournal> runs;
    EXPECT_TRUE(store.runs(&runs));
    return runs;
  }

  MemoryEnv host;
  JournalStore store;
  platform::testing::RecordingMessageBox messages;
};

TEST_F(JournalStoreTest, ARunIsKeptUnderItsStartAndUndoneFromTheStore) {
  const std::vector<std::string> before = host.paths();
  run(engine::ProcessingOptions{});
  const std::vector<RunJournal> runs = kept();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, "20251213T042640.000000Z-1");
  EXPECT_EQ(runs[0].folder, "/card/");
  EXPECT_FALSE(runs[0].undone);
  EXPECT_FALSE(runs[0].lines.empty());
  std::unique_ptr<platform::File> journal;
  platform::FileInfo info;
  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(host.openDirectory(kStore, &folder));
  ASSERT_TRUE(folder->openForReading("20251213T042640.000000Z-1.journal", &journal));
  ASSERT_TRUE(journal->info(&info));
  EXPECT_EQ(info.permissions, 0600u);

  std::unique_ptr<platform::Directory> card;
  ASSERT_TRUE(host.openDirectory(runs[0].folder, &card));
  std::unique_ptr<RunProgress> progress = store.progressOf(runs[0]);
  const UndoOutcome outcome = undoChanges(*card, runs[0].lines, *progress);
  EXPECT_THAT(outcome.left, ::testing::IsEmpty());
  ASSERT_TRUE(progress->markUndone());
  EXPECT_TRUE(kept()[0].undone);
  std::vector<std::string> after = host.paths();
  std::erase_if(after, [](const std::string& path) { return path.starts_with(kStore); });
  EXPECT_EQ(after, before);
}

TEST_F(JournalStoreTest, TwoRunsOfOneSecondAreKeptApartInOrder) {
  run(engine::ProcessingOptions{});
  engine::ProcessingOptions strip;
  strip.stripExif = true;
  run(strip);
  const std::vector<RunJournal> runs = kept();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, "20251213T042640.000000Z-1");
  EXPECT_EQ(runs[1].id, "20251213T042640.000000Z-2");
}

// A journal read back holds every line its run wrote, as the run gave them to it: the lines that lean on
// the line before them leave nothing out. The run renames two files (one of them a second time, its first
// name taken) without a backup, and rewrites a third with its backup.
TEST_F(JournalStoreTest, AJournalReadBackHoldsEveryLineItsRunWrote) {
  // Every line goes to the store's journal and into memory.
  class BothSinks final : public JournalSink {
   public:
    BothSinks(JournalSink& file, MemorySink& memory) : file_(file), memory_(memory) {}
    platform::Status start() override { return file_.start(); }
    platform::Status append(const JournalLine& line) override {
      (void)memory_.append(line);
      return file_.append(line);
    }
    void finish() override { file_.finish(); }

   private:
    JournalSink& file_;
    MemorySink& memory_;
  };
  host.putFile("/card/IMG_0002.JPG", engine::testing::exifJpeg("2005:08:27 16:42:08"), {1000000002, 0});
  host.putFile("/card/IMG_0003.JPG", engine::testing::exifJpeg("2006:01:02 03:04:05"), {1000000003, 7});
  std::unique_ptr<JournalSink> file = store.newRun(kRunTime);
  MemorySink memory;
  BothSinks both(*file, memory);
  JournalingEnv journaled(host, both);
  engine::ProcessingOptions renameOnly;
  renameOnly.keepBackup = false;
  engine::ProcessingOptions rewrite;
  rewrite.stripExif = true;
  for (const auto& [name, options] :
       {std::pair{"IMG_0001.JPG", renameOnly}, std::pair{"IMG_0002.JPG", renameOnly},
        std::pair{"IMG_0003.JPG", rewrite}}) {
    engine::FixedOptions fixed(options);
    engine::Converter converter(journaled, fixed, messages);
    ASSERT_EQ(converter.file_syori(std::string("/card/") + name), engine::ConversionResult::Counted) << name;
  }
  both.finish();
  std::vector<JournalLine> written = memory.lines;
  std::erase_if(written, [](const JournalLine& line) { return line.kind == JournalLine::Kind::Folder; });
  using Kind = JournalLine::Kind;
  std::vector<Kind> kinds;
  for (const JournalLine& line : written) {
    kinds.push_back(line.kind);
  }
  ASSERT_THAT(kinds,
              ::testing::ElementsAre(Kind::Time, Kind::Rename, Kind::Time, Kind::Rename, Kind::Refused,
                                     Kind::Rename, Kind::Create, Kind::Made, Kind::Rename, Kind::Rename));

  const std::vector<RunJournal> runs = kept();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].damage, ::testing::IsEmpty());
  EXPECT_EQ(runs[0].lines, written);
}

// A journal as the version before wrote it (every time with its nine decimals, every rename whole) is
// read and undone: a rename-only file and a rewrite with its backup get back their names, times and bytes.
TEST_F(JournalStoreTest, AJournalOfTheVersionBeforeIsReadAndUndone) {
  const std::string photo = engine::testing::exifJpeg("2005:08:27 16:42:08");
  const std::string second = engine::testing::exifJpeg("2005:08:27 16:42:09");
  const std::string rewritten = second.substr(0, second.size() - 1) + "!";
  const auto digestOf = [](const std::string& bytes) {
    Digest digest;
    digest.add(bytes.data(), bytes.size());
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i) {
      hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[(digest.value() >> ((15 - i) * 4)) & 0xF];
    }
    return hex;
  };
  const std::string one = std::to_string(photo.size());
  const std::string two = std::to_string(second.size());
  const std::string made = std::to_string(rewritten.size());
  host.putFile(kStore + "20251213T042640.000000Z-1.journal",
               "kestrava journal 2\n"
               "folder /card/\n"
               "time IMG_0001.JPG 1000000001.000000001 1125160928.000000000 " +
                   one +
                   "\n"
                   "rename IMG_0001.JPG 050827_164208.JPG " +
                   one +
                   " 1125160928.000000000\n"
                   "create .IMG_0002.JPG.kestrava-000001 " +
                   two + " " + digestOf(second) +
                   "\n"
                   "made .IMG_0002.JPG.kestrava-000001 " +
                   made + " 1125160929.000000000 " + digestOf(rewritten) +
                   "\n"
                   "rename IMG_0002.JPG IMG_0002.bak " +
                   two +
                   " 1000000002.500000000\n"
                   "rename .IMG_0002.JPG.kestrava-000001 050827_164209.JPG " +
                   made + " 1125160929.000000000\n");
  std::unique_ptr<platform::Directory> card;
  ASSERT_TRUE(host.openDirectory("/card/", &card));
  ASSERT_TRUE(card->removeFile("IMG_0001.JPG"));
  host.putFile("/card/050827_164208.JPG", photo, {1125160928, 0});
  host.putFile("/card/IMG_0002.bak", second, {1000000002, 500000000});
  host.putFile("/card/050827_164209.JPG", rewritten, {1125160929, 0});

  const std::vector<RunJournal> runs = kept();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].damage, ::testing::IsEmpty());
  ASSERT_EQ(runs[0].lines.size(), 6u);
  EXPECT_EQ(runs[0].lines[1].time, (FileTime{1125160928, 0}));
  EXPECT_EQ(runs[0].folder, "/card/");
  std::unique_ptr<RunProgress> progress = store.progressOf(runs[0]);
  const UndoOutcome outcome = undoChanges(*card, runs[0].lines, *progress);
  EXPECT_THAT(outcome.left, ::testing::IsEmpty());
  std::vector<std::string> onCard = host.paths();
  std::erase_if(onCard, [](const std::string& path) { return path.starts_with(kStore); });
  EXPECT_THAT(onCard, ::testing::ElementsAre("/card/IMG_0001.JPG", "/card/IMG_0002.JPG"));
  EXPECT_EQ(host.contents("/card/IMG_0001.JPG"), photo);
  EXPECT_EQ(host.lastWriteTime("/card/IMG_0001.JPG"), (FileTime{1000000001, 1}));
  EXPECT_EQ(host.contents("/card/IMG_0002.JPG"), second);
  EXPECT_EQ(host.lastWriteTime("/card/IMG_0002.JPG"), (FileTime{1000000002, 500000000}));
}

// Ids order as numbers: a tenth run of one moment comes after the ninth, an old journal's whole second
// before a new one's microseconds, and the id of a run is its order written out.
TEST(RunOrderTest, IdsOrderAsTheRunsWereMade) {
  const std::vector<std::string> made = {"20251213T042640Z-2",         "20251213T042640Z-10",
                                         "20251213T042640Z-100",       "20251213T042640.000001Z-1",
                                         "20251213T042640.000001Z-12", "20251213T042641.000000Z-1",
                                         "20260101T000000.999999Z-3"};
  for (std::size_t i = 0; i + 1 < made.size(); ++i) {
    ASSERT_TRUE(orderOfRun(made[i]) && orderOfRun(made[i + 1])) << made[i];
    EXPECT_LT(*orderOfRun(made[i]), *orderOfRun(made[i + 1])) << made[i] << " " << made[i + 1];
  }
  EXPECT_EQ(runIdOf(*orderOfRun("20260101T000000.999999Z-3")), "20260101T000000.999999Z-3");
  EXPECT_EQ(runIdOf(RunOrder{kRunTime.seconds * 1000000 + 42, 7}), "20251213T042640.000042Z-7");
  for (const char* notARun : {"", "20251213T042640Z-", "20251213T042640Z", "2025121xT042640Z-1",
                              "20251213T042640.12345Z-1", "20251213T042640Z-1x"}) {
    EXPECT_FALSE(orderOfRun(notARun)) << notARun;
  }
}

// 150 runs of one moment: each has an id of its own, later than the one before; the store keeps the newest
// 100 of them, and an id dropped is never given again.
TEST_F(JournalStoreTest, ManyRunsOfOneMomentKeepTheirOrderAndTheNewest100) {
  std::vector<std::string> made;
  for (int i = 0; i < 150; ++i) {
    std::unique_ptr<JournalSink> sink = store.newRun(kRunTime);
    JournalLine line;
    line.kind = JournalLine::Kind::Create;
    line.name = "run" + std::to_string(i);
    ASSERT_TRUE(sink->append(line));
    sink->finish();
    sink.reset();
    made.push_back(kept().back().id);
    EXPECT_EQ(kept().back().lines.at(0).name, line.name);
  }
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
  std::vector<std::string> ids;
  for (const RunJournal& run : kept()) {
    ids.push_back(run.id);
  }
  EXPECT_EQ(ids, std::vector<std::string>(made.end() - kKeptRuns, made.end()));
}

TEST_F(JournalStoreTest, ARunThatChangesNothingLeavesNoJournal) {
  engine::ProcessingOptions nothing;
  nothing.keepBackup = false;
  nothing.renamePattern = engine::RenamePattern::None;
  nothing.timestampMode = engine::TimestampMode::Keep;
  run(nothing);
  EXPECT_THAT(kept(), ::testing::IsEmpty());

  // Nor does one whose every change was refused (a name taken 27 times over): it takes no room of the
  // runs kept.
  std::unique_ptr<JournalSink> refusedOnly = store.newRun(kRunTime);
  JournalLine folder;
  folder.kind = JournalLine::Kind::Folder;
  folder.name = "/card/";
  JournalLine rename;
  rename.kind = JournalLine::Kind::Rename;
  rename.name = "IMG_0001.JPG";
  rename.target = "050827_164208.JPG";
  JournalLine refused;
  refused.kind = JournalLine::Kind::Refused;
  for (const JournalLine* line : {&folder, &rename, &refused, &rename, &refused}) {
    ASSERT_TRUE(refusedOnly->append(*line));
  }
  refusedOnly->finish();
  EXPECT_THAT(kept(), ::testing::IsEmpty());
  EXPECT_THAT(host.paths(), ::testing::Not(::testing::Contains(::testing::StartsWith(kStore))));
}

// A killed run's last line may be torn; a killed undo's steps are kept, and the next undo writes a part
// of its own.
TEST_F(JournalStoreTest, TornLinesAreLeftOutAndAnUndoCutShortIsResumed) {
  host.putFile(
      kStore + "20251213T042640Z-1.journal",
      "kestrava journal 1\nfolder /card/\nrename IMG_0001.JPG 050827_164208.JPG 7 1.000000000\nrena");
  host.putFile(kStore + "20251213T042640Z-1.undo", "step 0\nst");
  std::vector<RunJournal> runs = kept();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].lines.size(), 1u);
  EXPECT_EQ(runs[0].lines[0].target, "050827_164208.JPG");
  EXPECT_TRUE(runs[0].tornLastLine);
  EXPECT_THAT(runs[0].damage, ::testing::IsEmpty());
  EXPECT_EQ(runs[0].stepsBegun, std::set<std::size_t>{0});
  std::unique_ptr<RunProgress> progress = store.progressOf(runs[0]);
  EXPECT_TRUE(progress->begun(0));
  ASSERT_TRUE(progress->markUndone());
  EXPECT_TRUE(host.contents(kStore + "20251213T042640Z-1.undo-2").has_value());
  EXPECT_TRUE(kept()[0].undone);
}

// A step an undo left is taken afresh by the next undo: its parts are read in the order written (part 10
// after part 9, whatever their names' order), a later "step" undoing an earlier "left".
TEST_F(JournalStoreTest, StepsAnUndoLeftAreTakenAfresh) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> parts;
    std::set<std::size_t> begun;
    std::set<std::size_t> left;
  } cases[] = {
      {"a first undo left two", {{".undo", "step 2\nleft 2\nstep 1\nstep 0\nleft 0\n"}}, {1}, {0, 2}},
      {"the next took one again",
       {{".undo", "step 2\nleft 2\nstep 1\nstep 0\nleft 0\n"}, {".undo-2", "step 2\nstep 0\nleft 0\n"}},
       {1, 2},
       {0}},
      {"part 10 comes after part 9",
       {{".undo", "step 0\nleft 0\n"}, {".undo-10", "step 0\n"}, {".undo-9", "left 0\n"}},
       {0},
       {}},
  };
  std::size_t serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "20251213T042640Z-" + std::to_string(++serial);
    host.putFile(kStore + id + ".journal",
                 "kestrava journal 2\nfolder /card/\ntime a.JPG 1.000000000 2.000000000 7\n"
                 "time b.JPG 1.000000000 2.000000000 7\ntime c.JPG 1.000000000 2.000000000 7\n");
    for (const auto& [suffix, text] : c.parts) {
      host.putFile(kStore + id + suffix, text);
    }
    const RunJournal run = kept().at(serial - 1);
    EXPECT_FALSE(run.tornLastLine);
    EXPECT_EQ(run.stepsBegun, c.begun);
    EXPECT_EQ(run.stepsLeft, c.left);
    EXPECT_FALSE(run.undone);
  }
}

// Journals left empty (a run refused on a full disk before its first line) are no runs: they are not
// listed, never count among the runs kept, and go once they are older than a run's start takes; a real
// run older than all of them stays.
TEST_F(JournalStoreTest, EmptyJournalsAreNoRunsAndGo) {
  auto idAt = [](std::int64_t seconds) { return runIdOf({seconds * 1000000, 1}); };
  const std::string real = idAt(kRunTime.seconds - 7200);
  host.putFile(kStore + real + ".journal",
               "kestrava journal 2\nfolder /card/\ntime a.JPG 1.000000000 2.000000000 7\n");
  for (int i = 0; i < static_cast<int>(kKeptRuns) + 5; ++i) {
    host.putFile(kStore + idAt(kRunTime.seconds - 3600 + i) + ".journal", "");
  }
  const std::string justBegun = kStore + idAt(kRunTime.seconds) + ".journal";
  host.putFile(justBegun, "");
  ASSERT_EQ(kept().size(), 1u);

  std::unique_ptr<JournalSink> newest = store.newRun(kRunTime);
  JournalLine line;
  line.kind = JournalLine::Kind::Create;
  line.name = "new";
  ASSERT_TRUE(newest->append(line));
  newest->finish();
  const std::vector<RunJournal> runs = kept();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, real);
  std::vector<std::string> stored;
  for (const std::string& path : host.paths()) {
    if (path.starts_with(kStore)) {
      stored.push_back(path);
    }
  }
  EXPECT_THAT(stored, ::testing::UnorderedElementsAre(kStore + real + ".journal", justBegun,
                                                      kStore + runs[1].id + ".journal"));
}

// Runs of the store, each `daysAgo` before kRunTime (several a day, an hour apart), each undone in part.
struct KeptCase {
  const char* what;
  std::vector<int> daysAgo;  // oldest first
  std::size_t kept;          // how many of the newest stay beside the new run
};

void PrintTo(const KeptCase& param, std::ostream* out) {
  *out << param.what;
}

class JournalStoreBoundsTest : public JournalStoreTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(JournalStoreBoundsTest, ANewRunDropsWhatTheBoundsNoLongerKeep) {
  const KeptCase& param = GetParam();
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < param.daysAgo.size(); ++i) {
    const std::int64_t seconds = kRunTime.seconds - std::int64_t{param.daysAgo[i]} * 86400 -
                                 static_cast<std::int64_t>(param.daysAgo.size() - i) * 3600;
    std::unique_ptr<JournalSink> sink = store.newRun(FileTime{seconds, 0});
    JournalLine line;
    line.kind = JournalLine::Kind::Create;
    line.name = "kept" + std::to_string(i);
    ASSERT_TRUE(sink->append(line));
    sink.reset();
    ids.push_back(kept().back().id);
    host.putFile(kStore + ids.back() + ".undo", "step 0\n");
  }
  std::unique_ptr<JournalSink> newest = store.newRun(kRunTime);
  JournalLine line;
  line.kind = JournalLine::Kind::Create;
  line.name = "new";
  ASSERT_TRUE(newest->append(line));
  newest->finish();  // the store is trimmed as the run ends
  std::vector<std::string> expected = {kStore + kept().back().id + ".journal"};
  for (std::size_t i = ids.size() - param.kept; i < ids.size(); ++i) {
    expected.push_back(kStore + ids[i] + ".journal");
    expected.push_back(kStore + ids[i] + ".undo");
  }
  std::vector<std::string> stored;
  for (const std::string& path : host.paths()) {
    if (path.starts_with(kStore)) {
      stored.push_back(path);
    }
  }
  EXPECT_THAT(stored, ::testing::UnorderedElementsAreArray(expected)) << param.what;
}

std::vector<int> days(std::size_t count, int daysAgo) {
  return std::vector<int>(count, daysAgo);
}

std::vector<int> joined(std::vector<int> older, const std::vector<int>& newer) {
  older.insert(older.end(), newer.begin(), newer.end());
  return older;
}

INSTANTIATE_TEST_SUITE_P(
    Store, JournalStoreBoundsTest,
    ::testing::Values(KeptCase{"a few recent runs all stay", days(12, 3), 12},
                      KeptCase{"beyond the count the oldest go", days(kKeptRuns + 5, 1), kKeptRuns - 1},
                      KeptCase{"old runs go", joined(days(30, kKeptDays + 1), days(20, kKeptDays - 1)), 20},
                      KeptCase{"the newest stay however old", days(14, 400), kAlwaysKeptRuns - 1},
                      KeptCase{"old ones fill up the newest ten", joined(days(8, 500), days(4, 2)), 9}));

}  // namespace
}  // namespace kestrava::undo
