#include "undo/undo_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/time_zone.h"
#include "undo/journaling_env.h"

namespace kestrava::undo {
namespace {

using platform::FileTime;
using platform::testing::FaultInjectionEnv;
using platform::testing::MemoryEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kStore = "/home/u/.local/state/kestrava/";
const FileTime kCameraTime{1125128528, 0};
const FileTime kFirstRun{1765600000, 0};  // 2025-12-13 04:26:40 UTC

FileTime minutesAfterFirstRun(int minutes) {
  return {kFirstRun.seconds + 60 * minutes, 0};
}

std::string idOfRunAt(const FileTime& start) {
  return runIdOf({start.seconds * 1000000 + start.nanoseconds / 1000, 1});
}

UndoRequest ask(const std::string& path, bool force = false) {
  UndoRequest request;
  request.path = path;
  request.force = force;
  return request;
}

struct Entry {
  std::string bytes;
  FileTime time;
  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace

// A left file as undo_test.cc prints it, in this same test program.
void PrintTo(const LeftFile& left, std::ostream* out);

namespace {

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.bytes.size() << " bytes, " << entry.time.seconds << "." << entry.time.nanoseconds;
}

// The photo folders and the journals in memory, with the service over them. The journals are kept through
// a double that refuses the calls a test chooses.
struct World {
  World()
      : host(platform::PathRules{platform::PathStyle::Posix, 4095}),
        storeDisk(host),
        store(storeDisk, kStore) {}

  void putPhoto(const std::string& path, const std::string& dateText) {
    host.putFile(path, engine::testing::exifJpeg(dateText), kCameraTime);
  }

  // One run over every picture of `folder` (.bak files left out), journaled as a front end's run is.
  void runOver(const std::string& folder, const FileTime& start,
               const engine::ProcessingOptions& options = {}) {
    std::unique_ptr<JournalSink> sink = store.newRun(start);
    {
      JournalingEnv journaled(host, *sink);
      engine::FixedOptions fixed(options);
      engine::Converter converter(journaled, fixed, messages);
      for (const std::string& path : host.paths()) {
        const std::string name = path.substr(folder.size());
        if (path.starts_with(folder) && name.find('/') == std::string::npos && !name.ends_with(".bak")) {
          (void)converter.file_syori(path);
        }
      }
    }
    sink->finish();
  }

  // Every file, the journals included, with its bytes and time.
  std::map<std::string, Entry> everything() const {
    std::map<std::string, Entry> files;
    for (const std::string& path : host.paths()) {
      files[path] = {*host.contents(path), *host.lastWriteTime(path)};
    }
    return files;
  }

  std::map<std::string, Entry> folder(const std::string& folder) const {
    std::map<std::string, Entry> files = everything();
    std::erase_if(files, [&](const auto& file) { return !file.first.starts_with(folder); });
    return files;
  }

  // Inserts a line no journal holds after the journal's folder line.
  void damageJournalOf(const FileTime& start) {
    const std::string path = kStore + idOfRunAt(start) + ".journal";
    std::string journal = host.contents(path).value();
    const std::size_t afterFolderLine = journal.find('\n', journal.find("\nfolder ") + 1) + 1;
    journal.insert(afterFolderLine, "rename only-a-name\n");
    host.putFile(path, journal, kCameraTime, 0600);
  }

  MemoryEnv host;
  FaultInjectionEnv storeDisk;
  JournalStore store;
  UndoService service{host, store};
  platform::testing::RecordingMessageBox messages;
};

// Three runs over two folders, the newest undone: each folder lists its own runs newest first, with their
// counts and undone marks, and the undo takes the newest not yet undone, never an older one.
TEST(UndoServiceTest, AFoldersRunsAreListedNewestFirstWithTheirCountsAndMarks) {
  World world;
  world.putPhoto("/card/A/IMG_0001.JPG", "2005:08:27 16:42:08");
  world.putPhoto("/card/A/IMG_0002.JPG", "2006:01:02 03:04:05");
  world.putPhoto("/card/B/IMG_0003.JPG", "2007:03:04 05:06:07");
  const FileTime first = kFirstRun;
  const FileTime second = minutesAfterFirstRun(1);
  const FileTime third = minutesAfterFirstRun(2);
  world.runOver("/card/A/", first);
  world.runOver("/card/B/", second);
  world.putPhoto("/card/A/IMG_0004.JPG", "2008:04:05 06:07:08");
  // Renaming alone: the pictures named before keep their names, and the new one is the run's one change.
  engine::ProcessingOptions renameOnly;
  renameOnly.keepBackup = false;
  renameOnly.timestampMode = engine::TimestampMode::Keep;
  world.runOver("/card/A/", third, renameOnly);
  ASSERT_EQ(world.service.undo(ask("/card/A/")).undo.runId, idOfRunAt(third));

  struct Listed {
    FileTime start;
    std::size_t files;
    bool undone;
    std::string folder;
  };
  struct Case {
    const char* what;
    std::optional<std::string> path;  // none: every folder
    std::vector<Listed> runs;
    std::optional<FileTime> newestToUndo;
  };
  const std::vector<Case> cases = {
      {"a folder with two runs",
       "/card/A/",
       {{third, 1, true, "/card/A/"}, {first, 2, false, "/card/A/"}},
       first},
      {"the same folder without its separator",
       "/card/A",
       {{third, 1, true, "/card/A/"}, {first, 2, false, "/card/A/"}},
       first},
      {"a folder with one run", "/card/B/", {{second, 1, false, "/card/B/"}}, second},
      {"a folder without runs", "/card/C/", {}, std::nullopt},
      {"every folder",
       std::nullopt,
       {{third, 1, true, "/card/A/"}, {second, 1, false, "/card/B/"}, {first, 2, false, "/card/A/"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunList list = c.path ? world.service.runsOf(*c.path) : world.service.runsOfEveryFolder();
    ASSERT_TRUE(list.status);
    ASSERT_EQ(list.runs.size(), c.runs.size());
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list.runs[i].id, idOfRunAt(c.runs[i].start));
      EXPECT_EQ(list.runs[i].start, c.runs[i].start);
      EXPECT_EQ(list.runs[i].filesChanged, c.runs[i].files);
      EXPECT_EQ(list.runs[i].undone, c.runs[i].undone);
      EXPECT_EQ(list.runs[i].folder, c.runs[i].folder);
      EXPECT_EQ(list.runs[i].shownFolder, c.runs[i].folder);
      EXPECT_THAT(list.runs[i].damage, IsEmpty());
      EXPECT_FALSE(list.runs[i].filesChangedAtLeast);
    }
    if (!c.path) {
      continue;
    }
    const std::optional<RunSummary> newest = world.service.newestToUndo(*c.path);
    ASSERT_EQ(newest.has_value(), c.newestToUndo.has_value());
    if (newest) {
      EXPECT_EQ(newest->id, idOfRunAt(*c.newestToUndo));
      EXPECT_EQ(world.service.plan(ask(*c.path)).undo.runId, newest->id);
    }
  }
}

// Lists show a run's start in local time, and a folder with control bytes in its name escaped, on one line.
TEST(UndoServiceTest, ListsShowLocalTimeAndOneLineFolders) {
  platform::testing::ScopedTimeZone zone("Asia/Tokyo");
  if (!zone.installed()) {
    GTEST_SKIP() << zone.missing();
  }
  World world;
  world.putPhoto("/card/new\nline/IMG_0001.JPG", "2005:08:27 16:42:08");
  world.runOver("/card/new\nline/", {kFirstRun.seconds, 999999000});
  const RunList list = world.service.runsOfEveryFolder();
  ASSERT_EQ(list.runs.size(), 1u);
  EXPECT_EQ(list.runs[0].localStart, "2025-12-13 13:26:40");
  EXPECT_EQ(list.runs[0].folder, "/card/new\nline/");
  EXPECT_EQ(list.runs[0].shownFolder, "/card/new\\nline/");
  EXPECT_EQ(localTimeText({std::numeric_limits<std::int64_t>::max(), 0}), "@9223372036854775807");
}

// What the user did to the folder after the run, before the plan and the undo.
struct SinceTheRun {
  const char* what;
  std::function<void(MemoryEnv&)> change;
  std::vector<LeftFile> left;
};

// The plan changes nothing, on the card or in the journals, and names the very steps the undo then takes,
// with the same files left for the same reasons.
TEST(UndoServiceTest, ThePlanIsWhatTheUndoThenDoes) {
  const std::vector<SinceTheRun> cases = {
      {"nothing", [](MemoryEnv&) {}, {}},
      {"a renamed file changed",
       [](MemoryEnv& card) {
         card.putFile("/card/050827_164208.JPG", "edited", {7, 0});
       },
       {{"050827_164208.JPG", LeftReason::Changed}}},
      {"an old name taken again",
       [](MemoryEnv& card) {
         card.putFile("/card/IMG_0002.JPG", "a new picture", {7, 0});
       },
       {{"IMG_0002.bak", LeftReason::OldNameTaken}, {"060102_030405.JPG", LeftReason::OriginalNotBack}}},
  };
  for (const SinceTheRun& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.putPhoto("/card/IMG_0001.JPG", "2005:08:27 16:42:08");
    world.putPhoto("/card/IMG_0002.JPG", "2006:01:02 03:04:05");
    world.runOver("/card/", kFirstRun);
    c.change(world.host);
    const auto before = world.everything();

    const UndoReport plan = world.service.plan(ask("/card/"));
    EXPECT_EQ(world.everything(), before);
    EXPECT_TRUE(plan.dryRun);
    EXPECT_FALSE(world.service.runsOf("/card/").runs.at(0).undone);

    const UndoReport undone = world.service.undo(ask("/card/"));
    EXPECT_FALSE(undone.dryRun);
    EXPECT_EQ(plan.result(), FolderUndo::Result::Undone);
    EXPECT_EQ(undone.result(), FolderUndo::Result::Undone);
    EXPECT_EQ(plan.undo.runId, idOfRunAt(kFirstRun));
    EXPECT_EQ(undone.undo.runId, plan.undo.runId);
    EXPECT_EQ(plan.folder, "/card/");
    EXPECT_FALSE(plan.steps.empty());
    ASSERT_EQ(plan.steps.size(), undone.steps.size());
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      EXPECT_EQ(plan.steps[i].line, undone.steps[i].line);
      EXPECT_EQ(plan.steps[i].step.kind, undone.steps[i].step.kind);
    }
    EXPECT_EQ(plan.undo.outcome.undone, undone.undo.outcome.undone);
    EXPECT_EQ(plan.undo.outcome.left, c.left);
    EXPECT_EQ(undone.undo.outcome.left, c.left);
    EXPECT_EQ(undone.undoneWhole(), c.left.empty());
    // A run whose undo left files stays the one to undo, with what was left counted.
    const RunSummary after = world.service.runsOf("/card/").runs.at(0);
    EXPECT_EQ(after.undone, c.left.empty());
    EXPECT_EQ(after.changesLeft, c.left.size());
    EXPECT_EQ(plan.undo.mark, undone.undo.mark);
    if (c.left.empty()) {
      EXPECT_FALSE(world.host.contents("/card/050827_164208.JPG"));
      EXPECT_EQ(world.host.contents("/card/IMG_0001.JPG"), engine::testing::exifJpeg("2005:08:27 16:42:08"));
    }
  }
}

// A run that ends between the plan and the undo is not undone in the plan's place: an undo asked for the
// planned run refuses, and changes nothing, once another run is the newest; asked for that one, it undoes it.
TEST(UndoServiceTest, AnUndoPinnedToItsPlanRefusesARunEndedSince) {
  World world;
  world.putPhoto("/card/IMG_0001.JPG", "2005:08:27 16:42:08");
  world.runOver("/card/", kFirstRun);
  const UndoReport plan = world.service.plan(ask("/card/"));
  ASSERT_EQ(plan.undo.runId, idOfRunAt(kFirstRun));

  world.putPhoto("/card/IMG_0002.JPG", "2006:01:02 03:04:05");
  world.runOver("/card/", minutesAfterFirstRun(1));
  const auto before = world.folder("/card/");
  UndoRequest pinned = ask("/card/");
  pinned.runId = plan.undo.runId;
  const UndoReport refused = world.service.undo(pinned);
  EXPECT_EQ(refused.result(), FolderUndo::Result::NotThePlannedRun);
  EXPECT_EQ(refused.undo.runId, idOfRunAt(minutesAfterFirstRun(1)));
  EXPECT_EQ(world.folder("/card/"), before);
  EXPECT_FALSE(world.service.runsOf("/card/").runs.at(0).undone);

  pinned.runId = idOfRunAt(minutesAfterFirstRun(1));
  const UndoReport undone = world.service.undo(pinned);
  EXPECT_EQ(undone.result(), FolderUndo::Result::Undone);
  EXPECT_TRUE(undone.undoneWhole());
  EXPECT_TRUE(world.host.contents("/card/IMG_0002.JPG"));
  EXPECT_FALSE(world.host.contents("/card/IMG_0002.bak"));
}

// A plan line names each change by the files the user sees: the path, then the old name, the old time,
// "removed" or "copied to".
TEST(UndoServiceTest, PlanLinesNameTheFilesAsTheUserSeesThem) {
  platform::testing::ScopedTimeZone zone("Asia/Tokyo");
  if (!zone.installed()) {
    GTEST_SKIP() << zone.missing();
  }
  World world;
  world.host.putFile("/card/IMG_0001.JPG", engine::testing::exifJpeg("2005:08:27 16:42:08"), {1000000000, 0});
  engine::ProcessingOptions renameAndStamp;
  renameAndStamp.keepBackup = false;
  world.runOver("/card/", kFirstRun, renameAndStamp);
  const UndoReport plan = world.service.plan(ask("/card/"));
  std::vector<std::string> lines;
  for (const ShownStep& step : plan.steps) {
    lines.push_back(step.line);
  }
  EXPECT_THAT(lines, ElementsAre("/card/050827_164208.JPG -> IMG_0001.JPG",
                                 "/card/IMG_0001.JPG -> time 2001-09-09 10:46:40"));
}

// What an undo refuses or can't do says why, and changes nothing it should not.
TEST(UndoServiceTest, RefusalsSayWhyAndChangeNothing) {
  using Result = FolderUndo::Result;
  using Op = FaultInjectionEnv::Op;
  const auto journalsUnreadable = [](FaultInjectionEnv& disk) {
    disk.failNext(Op::ListDirectory, EIO, kStore, 0, -1);
  };
  const auto undoJournalUnwritable = [](FaultInjectionEnv& disk) {
    disk.failNext(Op::Write, ENOSPC, ".undo", 0, -1);
  };
  struct Case {
    const char* what;
    std::function<void(FaultInjectionEnv&)> faults;  // of the journals' disk, once the run is kept
    bool runInA;
    bool damage;
    std::string asked;
    bool force;
    Result result;
    std::string newestRunFolder;
    bool planWhole;              // the plan would undo every change
    bool cardAsTheCameraLeftIt;  // after the undo; else as the run left it
  };
  const std::vector<Case> cases = {
      {"no run kept", nullptr, false, false, "/card/A/", false, Result::NoRun, "", false, true},
      {"runs only in another folder (this one moved)", nullptr, true, false, "/card/E/", false, Result::NoRun,
       "/card/A/", false, false},
      {"a damaged journal", nullptr, true, true, "/card/A/", false, Result::Damaged, "", false, false},
      {"a damaged journal, forced", nullptr, true, true, "/card/A/", true, Result::Undone, "", false, true},
      {"journals that can't be read", journalsUnreadable, true, false, "/card/A/", false,
       Result::StoreUnreadable, "", false, false},
      {"an undo journal that can't be written", undoJournalUnwritable, true, false, "/card/A/", false,
       Result::Undone, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.putPhoto("/card/A/IMG_0001.JPG", "2005:08:27 16:42:08");
    const auto camera = world.folder("/card/");
    if (c.runInA) {
      world.runOver("/card/A/", kFirstRun);
      ASSERT_NE(world.folder("/card/"), camera);
    }
    if (c.damage) {
      world.damageJournalOf(kFirstRun);
    }
    if (c.faults) {
      c.faults(world.storeDisk);
    }
    const auto afterRun = world.folder("/card/");

    const UndoReport plan = world.service.plan(ask(c.asked, c.force));
    EXPECT_EQ(world.folder("/card/"), afterRun);
    const UndoReport undone = world.service.undo(ask(c.asked, c.force));
    for (const UndoReport* report : {&plan, &undone}) {
      SCOPED_TRACE(report->dryRun ? "plan" : "undo");
      EXPECT_EQ(report->result(), c.result);
      EXPECT_EQ(report->undo.newestRunFolder, c.newestRunFolder);
      EXPECT_EQ(report->undo.damage.empty(), !c.damage);
    }
    EXPECT_EQ(plan.undoneWhole(), c.planWhole);
    EXPECT_FALSE(undone.undoneWhole());
    // An undo that can't keep its steps stops before its first one, and says that its journal stopped it.
    EXPECT_EQ(undone.undo.outcome.journalFailed, c.faults == nullptr ? false : c.result == Result::Undone);
    EXPECT_EQ(world.folder("/card/"), c.cardAsTheCameraLeftIt ? camera : afterRun);
    EXPECT_EQ(static_cast<bool>(world.service.runsOf(c.asked).status), c.result != Result::StoreUnreadable);
    if (c.damage) {
      ASSERT_EQ(world.service.runsOf("/card/A/").runs.size(), 1u);
      EXPECT_THAT(world.service.runsOf("/card/A/").runs[0].damage, ::testing::Not(IsEmpty()));
      EXPECT_TRUE(world.service.runsOf("/card/A/").runs[0].filesChangedAtLeast);
      EXPECT_EQ(world.service.runsOf("/card/A/").runs[0].undone, c.force);
    }
  }
}

}  // namespace
}  // namespace kestrava::undo
