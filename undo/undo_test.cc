#include "undo/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/path.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/crash_state_env.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"
#include "undo/journaling_env.h"

namespace kestrava::undo {
namespace {

using platform::FileTime;
using platform::testing::FaultInjectionEnv;
using platform::testing::MemoryEnv;

// Every file of the card with its bytes and time: what an undo must give back exactly.
struct Entry {
  std::string bytes;
  FileTime time;
  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace

void PrintTo(const LeftFile& left, std::ostream* out) {
  *out << left.name << ": " << describe(left.reason);
}

namespace {

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.bytes.size() << " bytes, " << entry.time.seconds << "." << entry.time.nanoseconds;
}

// Every byte string of `state` is in some file of the card, under whatever name.
void expectBytesKept(const MemoryEnv& card, const std::map<std::string, Entry>& state) {
  std::set<std::string> held;
  for (const std::string& path : card.paths()) {
    held.insert(card.contents(path).value_or(""));
  }
  for (const auto& [path, entry] : state) {
    EXPECT_EQ(held.count(entry.bytes), 1u) << "the bytes of " << path << " are gone";
  }
}

std::map<std::string, Entry> stateOf(const MemoryEnv& card) {
  std::map<std::string, Entry> state;
  for (const std::string& path : card.paths()) {
    state[path] = Entry{card.contents(path).value_or(""), card.lastWriteTime(path).value_or(FileTime{})};
  }
  return state;
}

// The camera's name of the file that `card` now holds under `name` as well, by its bytes and time.
std::string ownNameOf(const std::map<std::string, Entry>& camera, const MemoryEnv& card,
                      const std::string& name) {
  const std::map<std::string, Entry> now = stateOf(card);
  for (const auto& [path, entry] : camera) {
    if (path != "/card/" + name && entry == now.at("/card/" + name)) {
      return path.substr(path.rfind('/') + 1);
    }
  }
  return "";
}

// A card folder as a camera and an earlier run leave it: two photos of one second (the second gets a
// letter), an old backup with other bytes, a Japanese name, a file without a date, a read-only one.
class UndoTest : public ::testing::Test {
 protected:
  UndoTest() : card(platform::PathRules{platform::PathStyle::Posix, 4095}) {
    card.putFile("/card/IMG_0001.JPG", engine::testing::exifJpeg("2005:08:27 16:42:08", 300),
                 {1000000001, 1});
    card.putFile("/card/IMG_0002.JPG", engine::testing::exifJpeg("2005:08:27 16:42:08", 400),
                 {1000000002, 2});
    card.putFile("/card/IMG_0001.bak", "an older backup", {1000000003, 3});
    card.putFile("/card/\xe5\x86\x99\xe7\x9c\x9f.JPG", engine::testing::exifJpeg("2006:01:02 03:04:05"),
                 {1000000004, 4});
    card.putFile("/card/NODATE.JPG", std::string(100, 'x'), {1000000005, 5});
    card.putFile("/card/RO.JPG", engine::testing::exifJpeg("2007:07:07 07:07:07"), {1000000006, 6}, 0444);
  }

  // Every file of the folder, in name order, converted through a journal; the journal's lines.
  std::vector<JournalLine> run(const engine::ProcessingOptions& options) {
    MemorySink sink;
    JournalingEnv journaled(card, sink);
    engine::FixedOptions fixed(options);
    engine::Converter converter(journaled, fixed, messages);
    for (const std::string& path : card.paths()) {
      if (!path.ends_with(".bak")) {
        (void)converter.file_syori(path);
      }
    }
    return sink.lines;
  }

  // The card exactly as `state` says, the read-only file read-only again.
  void restore(const std::map<std::string, Entry>& state) {
    card = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
    for (const auto& [path, entry] : state) {
      card.putFile(path, entry.bytes, entry.time, path.ends_with("RO.JPG") ? 0444 : 0644);
    }
  }

  UndoOutcome undo(const std::vector<JournalLine>& lines, UndoProgress* progress = nullptr) {
    std::unique_ptr<platform::Directory> folder;
    EXPECT_TRUE(card.openDirectory("/card/", &folder));
    MemoryProgress fresh;
    return undoChanges(*folder, lines, progress != nullptr ? *progress : fresh);
  }

 public:
  // The undo's own journal, in memory: `stopAt` begins lets a kill come, before the step's line is
  // written (`afterLine` false) or after it, before the step (true).
  struct MemoryProgress final : UndoProgress {
    bool begun(std::size_t index) const override { return lines.count(index) != 0; }
    platform::Status begin(std::size_t index) override {
      if (stopAt >= 0 && static_cast<int>(lines.size()) >= stopAt) {
        if (afterLine) {
          lines.insert(index);
        }
        return platform::Status::error(EIO, "killed");
      }
      lines.insert(index);
      return platform::Status::ok();
    }
    // As the journal store reads it back: a step left is taken afresh.
    platform::Status leave(std::size_t index) override {
      lines.erase(index);
      return platform::Status::ok();
    }
    std::set<std::size_t> lines;
    int stopAt = -1;
    bool afterLine = false;
  };

 protected:
  MemoryEnv card;
  platform::testing::RecordingMessageBox messages;
};

engine::ProcessingOptions renameOnly() {
  engine::ProcessingOptions options;
  options.keepBackup = false;
  return options;
}

engine::ProcessingOptions stripWithPattern6() {
  engine::ProcessingOptions options;
  options.stripExif = true;
  options.renamePattern = engine::RenamePattern::FullYearDateTime;
  return options;
}

TEST_F(UndoTest, EachKindOfRunIsUndoneToTheNanosecond) {
  for (const engine::ProcessingOptions& options :
       {renameOnly(), engine::ProcessingOptions{}, stripWithPattern6()}) {
    SCOPED_TRACE(static_cast<int>(options.renamePattern) * 10 + options.keepBackup + 2 * options.stripExif);
    const std::map<std::string, Entry> before = stateOf(card);
    const std::vector<JournalLine> lines = run(options);
    ASSERT_NE(stateOf(card), before);
    const UndoOutcome outcome = undo(lines);
    EXPECT_THAT(outcome.left, ::testing::IsEmpty());
    EXPECT_GT(outcome.undone, 0);
    EXPECT_EQ(stateOf(card), before);
  }
}

// Two runs, the second over the first's result, and two undos, newest first: the camera's folder again.
TEST_F(UndoTest, TwoRunsAreUndoneNewestFirst) {
  const std::map<std::string, Entry> before = stateOf(card);
  const std::vector<JournalLine> first = run(engine::ProcessingOptions{});
  const std::vector<JournalLine> second = run(stripWithPattern6());
  EXPECT_THAT(undo(second).left, ::testing::IsEmpty());
  EXPECT_THAT(undo(first).left, ::testing::IsEmpty());
  EXPECT_EQ(stateOf(card), before);
}

// An undo killed at any step, before or after its step's line, is finished by the next: the camera's folder.
TEST_F(UndoTest, AnUndoKilledAtAnyStepIsFinishedByTheNext) {
  const std::map<std::string, Entry> camera = stateOf(card);
  const std::vector<JournalLine> firstRun = run(engine::ProcessingOptions{});
  const std::map<std::string, Entry> afterRun = stateOf(card);
  const std::vector<JournalLine> lines = run(stripWithPattern6());
  const std::map<std::string, Entry> afterBothRuns = stateOf(card);
  for (const bool afterLine : {false, true}) {
    for (int stopAt = 0;; ++stopAt) {
      SCOPED_TRACE(std::to_string(stopAt) + (afterLine ? " after the line" : " before the line"));
      MemoryProgress progress;
      progress.stopAt = stopAt;
      progress.afterLine = afterLine;
      const bool stopped = !undo(lines, &progress).completed;
      progress.stopAt = -1;
      const UndoOutcome finished = undo(lines, &progress);
      EXPECT_TRUE(finished.completed);
      EXPECT_THAT(finished.left, ::testing::IsEmpty());
      EXPECT_EQ(stateOf(card), afterRun);
      restore(afterBothRuns);  // the second run's changes made again, for the next cut
      if (!stopped) {
        break;
      }
    }
  }
  // And the first run undone after it.
  EXPECT_THAT(undo(lines).left, ::testing::IsEmpty());
  EXPECT_THAT(undo(firstRun).left, ::testing::IsEmpty());
  EXPECT_EQ(stateOf(card), camera);
}

// A file edited after the run, a file removed after it and an old name taken since are left as they are,
// each with its reason; every other file is back.
TEST_F(UndoTest, WhatChangedSinceTheRunIsLeftWithItsReasonAndTheRestIsUndone) {
  const std::map<std::string, Entry> before = stateOf(card);
  const std::vector<JournalLine> lines = run(renameOnly());
  card.putFile("/card/050827_164208.JPG", "edited by someone", {1700000000, 0});
  (void)card.contents("/card/050827_164208a.JPG");
  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(card.openDirectory("/card/", &folder));
  ASSERT_TRUE(folder->removeFile("050827_164208a.JPG"));
  card.putFile("/card/\xe5\x86\x99\xe7\x9c\x9f.JPG", "a new file under the old name", {1700000001, 0});

  const UndoOutcome outcome = undo(lines);
  EXPECT_THAT(outcome.left,
              ::testing::UnorderedElementsAre(LeftFile{"050827_164208.JPG", LeftReason::Changed},
                                              LeftFile{"050827_164208a.JPG", LeftReason::Gone},
                                              LeftFile{"060102_030405.JPG", LeftReason::OldNameTaken}));
  const std::map<std::string, Entry> after = stateOf(card);
  EXPECT_EQ(after.at("/card/NODATE.JPG"), before.at("/card/NODATE.JPG"));
  EXPECT_EQ(after.at("/card/RO.JPG"), before.at("/card/RO.JPG"));
  EXPECT_EQ(after.at("/card/050827_164208.JPG").bytes, "edited by someone");
  EXPECT_TRUE(after.count("/card/060102_030405.JPG"));
}

// Each call of an undo, in turn, is refused; and, apart, the undo stops for good at that call as a kill
// would. Nothing is lost either way, and the next undo finishes: the folder as the run found it.
TEST_F(UndoTest, EveryCallOfAnUndoRefusedOrCrashedLosesNothingAndTheNextUndoFinishes) {
  (void)run(engine::ProcessingOptions{});
  const std::map<std::string, Entry> afterFirstRun = stateOf(card);
  const std::vector<JournalLine> lines = run(stripWithPattern6());
  const std::map<std::string, Entry> afterBothRuns = stateOf(card);
  for (const bool crash : {false, true}) {
    for (int call = 0;; ++call) {
      SCOPED_TRACE((crash ? "crash at call " : "refused call ") + std::to_string(call));
      restore(afterBothRuns);
      MemoryProgress progress;
      int calls = 0;
      {
        FaultInjectionEnv faulty(card);
        std::unique_ptr<platform::Directory> folder;
        ASSERT_TRUE(faulty.openDirectory("/card/", &folder));
        const int before = faulty.callCount();
        if (crash) {
          faulty.crashAfter(call);
        } else {
          faulty.failCallAfter(call, EIO);
        }
        const UndoOutcome stopped = undoChanges(*folder, lines, progress);
        calls = faulty.callCount() - before;
        EXPECT_EQ(stopped.completed, calls <= call);
      }
      expectBytesKept(card, afterFirstRun);
      const UndoOutcome finished = undo(lines, &progress);
      EXPECT_TRUE(finished.completed) << finished.failure;
      EXPECT_THAT(finished.left, ::testing::IsEmpty());
      EXPECT_EQ(stateOf(card), afterFirstRun);
      if (calls <= call || HasFailure()) {
        break;  // the fault came after the undo's last call, or one broken row tells enough
      }
    }
  }
}

// A power cut at each call of an undo on a card, in turn: in every state the card may then hold, each
// picture's bytes are under a visible name, no visible file is empty, partial or listed over clusters the
// card counts as free (the removal of a rewrite is two writes there), and the next undo, its own journal
// kept as the cut left it, gives the card back as the camera left it. On a card writing a rename's two
// halves in either order, a cut right after a rename may leave that file under no name, whatever a
// program does: such states are passed over, as they are for a run.
TEST_F(UndoTest, APowerCutAtEveryCallOfAnUndoOnACardLosesNothingAndTheNextUndoFinishes) {
  using platform::testing::CrashStateEnv;
  if (platform::PathRules::host().style == platform::PathStyle::Windows) {
    GTEST_SKIP() << "the card models are Linux's drivers, which free a removed file's clusters at its last "
                    "close; a Windows host removes a file plainly";
  }
  const std::map<std::string, Entry> camera = stateOf(card);
  const std::vector<JournalLine> lines = run(engine::ProcessingOptions{});
  const std::map<std::string, Entry> afterRun = stateOf(card);
  std::set<std::string> allowed;  // what a visible file may hold: a file of the camera's or of the run's
  for (const auto& [path, entry] : camera) {
    allowed.insert(entry.bytes);
  }
  for (const auto& [path, entry] : afterRun) {
    allowed.insert(entry.bytes);
  }
  for (const CrashStateEnv::Model model :
       {CrashStateEnv::Model::Fat, CrashStateEnv::Model::FatEitherHalfFirst}) {
    std::size_t statesTried = 0;
    std::size_t secondNamesLeft = 0;
    for (int cut = 0;; ++cut) {
      SCOPED_TRACE("model " + std::to_string(static_cast<int>(model)) + ", cut after " + std::to_string(cut) +
                   " calls");
      restore(afterRun);
      CrashStateEnv disk(card, model);
      MemoryProgress progress;
      int calls = 0;
      std::string lastCall = "none";
      {
        FaultInjectionEnv stopping(disk);
        std::unique_ptr<platform::Directory> folder;
        ASSERT_TRUE(stopping.openDirectory("/card/", &folder));
        const int before = stopping.callCount();
        stopping.crashAfter(cut);
        disk.cutPowerWhen([&stopping, before, cut] { return stopping.callCount() - before > cut; });
        (void)undoChanges(*folder, lines, progress);
        calls = stopping.callCount() - before;
        if (cut > 0 && static_cast<std::size_t>(cut) <= stopping.log().size()) {
          lastCall = stopping.log()[static_cast<std::size_t>(cut) - 1];
        }
        disk.cutPowerWhen([] { return true; });
      }
      const std::vector<CrashStateEnv::State> states = disk.crashStates(static_cast<std::uint32_t>(cut) + 1);
      for (std::size_t k = 0; k < states.size(); ++k) {
        SCOPED_TRACE("state " + std::to_string(k) + " after " + lastCall);
        if (states[k].tornRenames == 1 && states[k].newestRenameTorn && lastCall.starts_with("rename ")) {
          continue;
        }
        std::set<std::string> visible;
        for (const auto& [name, image] : states[k].folders.at("/card/")) {
          if (name[0] != '.') {
            EXPECT_FALSE(image.bytesFreed) << name << " is listed over free clusters";
            EXPECT_EQ(allowed.count(image.bytes), 1u) << name << " is empty or partial";
            visible.insert(image.bytes);
          }
        }
        for (const auto& [path, entry] : camera) {
          EXPECT_EQ(visible.count(entry.bytes), 1u)
              << "the bytes of " << path << " are under no visible name";
        }
        const platform::Status restored = disk.restore(states[k]);
        ASSERT_TRUE(restored) << restored.toString();
        MemoryProgress next = progress;
        std::unique_ptr<platform::Directory> folder;
        ASSERT_TRUE(disk.openDirectory("/card/", &folder));
        const UndoOutcome finished = undoChanges(*folder, lines, next);
        EXPECT_TRUE(finished.completed) << finished.failure;
        // A cut between the two writes of a rename back leaves the picture under both names, sharing its
        // clusters: the next undo leaves the second name with its reason, since removing either would free
        // the other's clusters, and the card's checker mends it. Every other file is as the camera left it.
        std::map<std::string, Entry> now = stateOf(card);
        for (const LeftFile& left : finished.left) {
          EXPECT_EQ(left.reason, LeftReason::SameBytesUnderBothNames) << left.name;
          const auto second = now.find("/card/" + left.name);
          ASSERT_NE(second, now.end()) << left.name;
          EXPECT_TRUE(std::any_of(camera.begin(), camera.end(),
                                  [&](const auto& file) { return file.second == second->second; }))
              << left.name << " is no second name of a picture";
          now.erase(second);
          ++secondNamesLeft;
        }
        EXPECT_EQ(now, camera);
        if (!finished.left.empty()) {
          // The checker gives the shared clusters to one of the two names and takes the other away; the
          // one kept is the run's name in every other such state and the picture's own in the rest. The
          // undo after that finishes.
          ASSERT_TRUE(disk.openDirectory("/card/", &folder));
          for (const LeftFile& left : finished.left) {
            const std::string taken =
                secondNamesLeft % 2 == 0 ? left.name : ownNameOf(camera, card, left.name);
            ASSERT_TRUE(folder->removeFile(taken)) << taken;
          }
          const UndoOutcome afterCheck = undoChanges(*folder, lines, next);
          EXPECT_TRUE(afterCheck.completed) << afterCheck.failure;
          EXPECT_THAT(afterCheck.left, ::testing::IsEmpty());
          EXPECT_EQ(stateOf(card), camera);
        }
        ++statesTried;
        if (HasFailure()) {
          return;  // one broken state tells enough
        }
      }
      if (calls <= cut) {
        break;  // the cut came after the undo's last call
      }
    }
    EXPECT_GT(statesTried, 20u);
    EXPECT_GT(secondNamesLeft, 0u);  // the window is among the states
  }
}

// A run stopped for good at any call, as a kill stops it, is undone for the files it reached: the folder
// as the camera left it, without the half-written copy of the file it was rewriting.
TEST_F(UndoTest, ARunKilledAtAnyCallIsUndoneToTheFolderItFound) {
  const std::map<std::string, Entry> camera = stateOf(card);
  for (int call = 0;; ++call) {
    SCOPED_TRACE("run killed at call " + std::to_string(call));
    restore(camera);
    MemorySink sink;
    int calls = 0;
    {
      FaultInjectionEnv faulty(card);
      faulty.crashAfter(call);
      JournalingEnv journaled(faulty, sink);
      engine::FixedOptions fixed(stripWithPattern6());
      engine::Converter converter(journaled, fixed, messages);
      for (const auto& [path, entry] : camera) {
        if (!path.ends_with(".bak")) {
          (void)converter.file_syori(path);
        }
      }
      calls = faulty.callCount();
    }
    const UndoOutcome outcome = undo(sink.lines);
    EXPECT_TRUE(outcome.completed) << outcome.failure;
    EXPECT_THAT(outcome.left, ::testing::IsEmpty());
    EXPECT_EQ(stateOf(card), camera);
    if (calls <= call || HasFailure()) {
      break;
    }
  }
}

// On a card whose names fold letter case, names that differ only in case want one name: the run gives
// letters, and its undo gives every name back in its own spelling.
TEST_F(UndoTest, OnACardThatFoldsCaseARunIsUndoneToItsSpellings) {
  card.putFile("/card/b.jpg", engine::testing::exifJpeg("2005:08:27 16:42:08", 500), {1000000007, 7});
  card.putFile("/card/c.Jpg", engine::testing::exifJpeg("2005:08:27 16:42:08", 600), {1000000008, 8});
  card.putFile("/card/img_0001.BAK", "another old backup", {1000000009, 9});
  const std::map<std::string, Entry> before = stateOf(card);
  platform::testing::CaseFoldingEnv folding(card);
  MemorySink sink;
  {
    JournalingEnv journaled(folding, sink);
    engine::FixedOptions fixed(engine::ProcessingOptions{});
    engine::Converter converter(journaled, fixed, messages);
    for (const auto& [path, entry] : before) {
      if (!path.ends_with(".bak") && !path.ends_with(".BAK")) {
        (void)converter.file_syori(path);
      }
    }
  }
  const std::map<std::string, Entry> afterRun = stateOf(card);
  ASSERT_EQ(afterRun.count("/card/050827_164208b.jpg"), 1u);  // a, b and c took one name and two letters
  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(folding.openDirectory("/card/", &folder));
  MemoryProgress progress;
  const UndoOutcome outcome = undoChanges(*folder, sink.lines, progress);
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  EXPECT_THAT(outcome.left, ::testing::IsEmpty());
  EXPECT_EQ(stateOf(card), before);
}

// On a card (no journal of its own) each rename back is written out before the next change, as a run's
// are: the file under its name, then the folder; on a journaling disk only the whole disk at the end.
TEST_F(UndoTest, RenamesBackReachACardInTheOrderThatKeepsEveryPicture) {
  const std::map<std::string, Entry> camera = stateOf(card);
  const std::vector<JournalLine> lines = run(renameOnly());
  const std::map<std::string, Entry> afterRun = stateOf(card);
  for (const bool inOrder : {false, true}) {
    SCOPED_TRACE(inOrder ? "a journaling disk" : "a card");
    restore(afterRun);
    FaultInjectionEnv recording(card);
    recording.answerKeepsRenamesInOrder(inOrder);
    std::unique_ptr<platform::Directory> folder;
    ASSERT_TRUE(recording.openDirectory("/card/", &folder));
    MemoryProgress progress;
    ASSERT_TRUE(undoChanges(*folder, lines, progress).completed);
    EXPECT_EQ(stateOf(card), camera);
    std::vector<std::string> writes;
    for (const std::string& call : recording.log()) {
      if (call.starts_with("rename") || call.starts_with("sync") || call.starts_with("setTime")) {
        writes.push_back(call);
      }
    }
    const std::vector<std::string> renameBack = {"rename /card/050827_164208.JPG -> /card/IMG_0001.JPG"};
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "syncAll /card/");
    const auto rename = std::find(writes.begin(), writes.end(), renameBack[0]);
    ASSERT_NE(rename, writes.end());
    if (inOrder) {
      EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                              [](const std::string& call) {
                                return call.starts_with("sync ") || call.starts_with("syncDirectory");
                              }),
                0);
    } else {
      ASSERT_GE(writes.end() - rename, 3);
      EXPECT_EQ(rename[1], "sync /card/IMG_0001.JPG");
      EXPECT_EQ(rename[2], "syncDirectory /card/");
    }
  }
}

// A backup the run removed (it held the very bytes of the new one) is made again as a run makes a rewrite:
// its copy written whole, on a card the folder synced before the copy itself, and only then named.
TEST_F(UndoTest, ARemovedBackupIsMadeAgainDurableBeforeItTakesItsName) {
  card.putFile("/card/IMG_0001.bak", *card.contents("/card/IMG_0001.JPG"), {1000000003, 3});
  const std::map<std::string, Entry> camera = stateOf(card);
  engine::ProcessingOptions options;
  options.renamePattern = engine::RenamePattern::None;
  const std::vector<JournalLine> lines = run(options);
  const std::map<std::string, Entry> afterRun = stateOf(card);
  for (const bool inOrder : {false, true}) {
    SCOPED_TRACE(inOrder ? "a journaling disk" : "a card");
    restore(afterRun);
    FaultInjectionEnv recording(card);
    recording.answerKeepsRenamesInOrder(inOrder);
    std::unique_ptr<platform::Directory> folder;
    ASSERT_TRUE(recording.openDirectory("/card/", &folder));
    MemoryProgress progress;
    ASSERT_TRUE(undoChanges(*folder, lines, progress).completed);
    EXPECT_EQ(stateOf(card), camera);
    std::vector<std::string> copyCalls;
    bool copying = false;
    for (const std::string& call : recording.log()) {
      copying = copying || call.starts_with("createTemporary");
      if (copying && (call.starts_with("write") || call.starts_with("sync") || call.starts_with("rename") ||
                      call.starts_with("close"))) {
        copyCalls.push_back(call.starts_with("rename") ? call.substr(call.find(" -> "))
                                                       : call.substr(0, call.find(' ')));
      }
    }
    const std::vector<std::string> expected =
        inOrder
            ? std::vector<std::string>{"write", "sync", "close", " -> /card/IMG_0001.bak", "syncAll"}
            : std::vector<std::string>{"write", "syncDirectory", "sync",   "close", " -> /card/IMG_0001.bak",
                                       "sync",  "syncDirectory", "syncAll"};
    EXPECT_EQ(copyCalls, expected);
  }
}

// What a user (or a new card) does to a folder between a run and its undo.
enum class Meddling {
  BakRemoved,
  BakTouched,
  BakEdited,
  NameRetaken,
  RewriteEdited,
  BakRemovedAndNameRetaken
};

struct MeddlingCase {
  const char* label;
  Meddling meddling;
  bool keepBackup;
  bool stripExif;
};

void PrintTo(const MeddlingCase& row, std::ostream* out) {
  *out << row.label;
}

class UndoAfterMeddlingTest : public ::testing::TestWithParam<MeddlingCase> {};

std::string editedKeepingLength(std::string bytes) {
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  return bytes;
}

// Whatever was done to the folder since the run, its undo never removes, replaces or hides the last copy
// of any bytes: every file's bytes are still in the folder after it, visible, but for a rewrite the run
// made whose original is back under its name; and a file left under a name the run gave it is named with
// its reason.
TEST_P(UndoAfterMeddlingTest, NoBytesAreLostOrHiddenAndEveryFileLeftHasItsReason) {
  const MeddlingCase& row = GetParam();
  MemoryEnv card(platform::PathRules{platform::PathStyle::Posix, 4095});
  const std::string original = engine::testing::exifJpeg("2005:08:27 16:42:08", 300);
  const std::string other = engine::testing::exifJpeg("2006:01:02 03:04:05", 200);
  card.putFile("/card/IMG_0001.JPG", original, {1000000001, 1});
  card.putFile("/card/IMG_0002.JPG", other, {1000000002, 2});
  engine::ProcessingOptions options;
  options.keepBackup = row.keepBackup;
  options.stripExif = row.stripExif;
  MemorySink sink;
  {
    platform::testing::RecordingMessageBox messages;
    JournalingEnv journaled(card, sink);
    engine::FixedOptions fixed(options);
    engine::Converter converter(journaled, fixed, messages);
    ASSERT_EQ(converter.file_syori("/card/IMG_0001.JPG"), engine::ConversionResult::Counted);
    ASSERT_EQ(converter.file_syori("/card/IMG_0002.JPG"), engine::ConversionResult::Counted);
  }
  const std::string renamed = "/card/050827_164208.JPG";
  const std::string bak = "/card/IMG_0001.bak";
  const std::string rewrite = card.contents(renamed).value_or("");
  ASSERT_FALSE(rewrite.empty());
  const std::string otherRewrite = card.contents("/card/060102_030405.JPG").value_or("");
  ASSERT_EQ(card.contents(bak).has_value(), row.keepBackup);

  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(card.openDirectory("/card/", &folder));
  const FileTime bakTime = card.lastWriteTime(bak).value_or(FileTime{});
  const FileTime renamedTime = card.lastWriteTime(renamed).value_or(FileTime{});
  switch (row.meddling) {
    case Meddling::BakRemoved:
      ASSERT_TRUE(folder->removeFile("IMG_0001.bak"));
      break;
    case Meddling::BakTouched:
      card.putFile(bak, original, {1700000000, 0});
      break;
    case Meddling::BakEdited:
      card.putFile(bak, editedKeepingLength(original), bakTime);
      break;
    case Meddling::NameRetaken:
      card.putFile("/card/IMG_0001.JPG", "a new card's picture 2005:09:01 10:00:00", {1700000001, 0});
      break;
    case Meddling::RewriteEdited:
      card.putFile(renamed, editedKeepingLength(rewrite), renamedTime);
      break;
    case Meddling::BakRemovedAndNameRetaken:
      ASSERT_TRUE(folder->removeFile("IMG_0001.bak"));
      card.putFile("/card/IMG_0001.JPG", "a new card's picture 2005:09:01 10:00:00", {1700000001, 0});
      break;
  }
  const std::map<std::string, Entry> meddled = stateOf(card);

  UndoTest::MemoryProgress progress;
  const UndoOutcome outcome = undoChanges(*folder, sink.lines, progress);
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  const std::map<std::string, Entry> after = stateOf(card);

  std::set<std::string> held;
  for (const auto& [path, entry] : after) {
    held.insert(entry.bytes);
    EXPECT_FALSE(path.starts_with("/card/.")) << path << " is hidden";
  }
  const auto back = [&](const std::string& path, const std::string& bytes) {
    return after.count(path) != 0 && after.at(path).bytes == bytes;
  };
  for (const auto& [path, entry] : meddled) {
    const bool rewriteWithItsOriginalBack =
        row.keepBackup && ((entry.bytes == rewrite && back("/card/IMG_0001.JPG", original)) ||
                           (entry.bytes == otherRewrite && back("/card/IMG_0002.JPG", other)));
    EXPECT_TRUE(held.count(entry.bytes) != 0 || rewriteWithItsOriginalBack)
        << "the bytes of " << path << " are gone";
  }
  for (const std::string& name : {std::string("050827_164208.JPG"), std::string("IMG_0001.bak")}) {
    if (after.count("/card/" + name) != 0 &&
        !(name.ends_with(".bak") && meddled.count("/card/IMG_0001.bak") == 0)) {
      const bool explained = std::any_of(outcome.left.begin(), outcome.left.end(), [&](const LeftFile& left) {
        return left.name == name || (name == "IMG_0001.bak" && left.name == "050827_164208.JPG");
      });
      EXPECT_TRUE(explained) << name << " stays without a reason";
    }
  }
  // The file nobody touched is back as the camera left it.
  EXPECT_EQ(after.at("/card/IMG_0002.JPG"), (Entry{other, {1000000002, 2}}));
}

constexpr MeddlingCase kMeddlingCases[] = {
    {"BakRemovedBackup", Meddling::BakRemoved, true, false},
    {"BakRemovedStrip", Meddling::BakRemoved, true, true},
    {"BakTouchedBackup", Meddling::BakTouched, true, false},
    {"BakTouchedStrip", Meddling::BakTouched, true, true},
    {"BakEditedBackup", Meddling::BakEdited, true, false},
    {"BakEditedStrip", Meddling::BakEdited, true, true},
    {"NameRetakenBackup", Meddling::NameRetaken, true, false},
    {"NameRetakenStrip", Meddling::NameRetaken, true, true},
    {"NameRetakenNoBackup", Meddling::NameRetaken, false, false},
    {"RewriteEditedBackup", Meddling::RewriteEdited, true, false},
    {"RewriteEditedStrip", Meddling::RewriteEdited, true, true},
    {"RenamedEditedNoBackup", Meddling::RewriteEdited, false, false},
    {"BothBackup", Meddling::BakRemovedAndNameRetaken, true, false},
    {"BothStrip", Meddling::BakRemovedAndNameRetaken, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, UndoAfterMeddlingTest, ::testing::ValuesIn(kMeddlingCases),
                         [](const auto& row) { return std::string(row.param.label); });

// An old name taken by a file holding the very bytes that would go back is, on a card, the picture under
// both names after a cut in a rename back: the undo leaves both, since they may share one chain of
// clusters, and says so; once the card's checker took the second name away, the next undo finishes. On a
// disk that keeps renames in order they are two files, the second one the user's, and the name is only
// taken. Either way both files stay as they are. A file of the same length but other bytes is no copy,
// even with the original's time.
TEST_F(UndoTest, AnOldNameHoldingTheBytesThatGoBackIsSaidToBeABothNamesCaseOnlyOnACard) {
  enum class Under { SameBytes, OtherBytes, SameLengthOtherBytes };
  struct Row {
    const char* label;
    bool rewrite;  // a backup run: the backup name goes back, checked against the journaled digest
    Under under;
    bool inOrder;
    LeftReason reason;
  };
  const Row rows[] = {
      {"rename, same bytes, card", false, Under::SameBytes, false, LeftReason::SameBytesUnderBothNames},
      {"rename, same bytes, journaled", false, Under::SameBytes, true, LeftReason::OldNameTaken},
      {"rename, other bytes, card", false, Under::OtherBytes, false, LeftReason::OldNameTaken},
      {"rename, other bytes, journaled", false, Under::OtherBytes, true, LeftReason::OldNameTaken},
      {"rename, same length, card", false, Under::SameLengthOtherBytes, false, LeftReason::OldNameTaken},
      {"rename, same length, journaled", false, Under::SameLengthOtherBytes, true, LeftReason::OldNameTaken},
      {"backup, same bytes, card", true, Under::SameBytes, false, LeftReason::SameBytesUnderBothNames},
      {"backup, same bytes, journaled", true, Under::SameBytes, true, LeftReason::OldNameTaken},
      {"backup, same length, card", true, Under::SameLengthOtherBytes, false, LeftReason::OldNameTaken},
  };
  const std::map<std::string, Entry> camera = stateOf(card);
  const Entry picture = camera.at("/card/IMG_0002.JPG");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    restore(camera);
    const std::vector<JournalLine> lines = run(row.rewrite ? engine::ProcessingOptions{} : renameOnly());
    const std::string left = row.rewrite ? "IMG_0002.bak" : "050827_164208a.JPG";
    const Entry leftBefore = stateOf(card).at("/card/" + left);
    ASSERT_EQ(leftBefore.bytes, picture.bytes);
    const std::string taking = row.under == Under::SameBytes              ? picture.bytes
                               : row.under == Under::SameLengthOtherBytes ? editedKeepingLength(picture.bytes)
                                                                          : std::string("another file");
    card.putFile("/card/IMG_0002.JPG", taking, leftBefore.time);  // both names of a card carry one time

    MemoryProgress progress;
    UndoOutcome outcome;
    {
      FaultInjectionEnv disk(card);
      disk.answerKeepsRenamesInOrder(row.inOrder);
      std::unique_ptr<platform::Directory> folder;
      ASSERT_TRUE(disk.openDirectory("/card/", &folder));
      outcome = undoChanges(*folder, lines, progress);
    }
    EXPECT_TRUE(outcome.completed) << outcome.failure;
    EXPECT_THAT(outcome.left, ::testing::Contains(LeftFile{left, row.reason}));
    EXPECT_EQ(card.contents("/card/IMG_0002.JPG"), taking);
    EXPECT_EQ(stateOf(card).at("/card/" + left), leftBefore);
    std::map<std::string, Entry> kept = camera;
    kept["/card/taking"] = Entry{taking, {}};
    expectBytesKept(card, kept);

    if (row.reason != LeftReason::SameBytesUnderBothNames) {
      continue;
    }
    // The card's checker gives the clusters to one name and removes the other, or empties it (fsck.fat
    // truncates the second of two names sharing clusters, whichever of the two that is). An empty name
    // holds nothing of anyone's: the next undo removes it, says so, and finishes.
    const std::map<std::string, Entry> bothNames = stateOf(card);
    const MemoryProgress bothNamesProgress = progress;
    enum class Checker { RemovesRunsName, EmptiesRunsName, EmptiesOldName };
    for (const Checker checker :
         {Checker::RemovesRunsName, Checker::EmptiesRunsName, Checker::EmptiesOldName}) {
      SCOPED_TRACE("checker " + std::to_string(static_cast<int>(checker)));
      restore(bothNames);
      progress = bothNamesProgress;
      const std::string emptied = checker == Checker::EmptiesOldName ? "IMG_0002.JPG" : left;
      if (checker == Checker::RemovesRunsName) {
        std::unique_ptr<platform::Directory> folder;
        ASSERT_TRUE(card.openDirectory("/card/", &folder));
        ASSERT_TRUE(folder->removeFile(left));
      } else {
        card.putFile("/card/" + emptied, "", leftBefore.time);
      }
      UndoOutcome next;
      {
        FaultInjectionEnv disk(card);
        disk.answerKeepsRenamesInOrder(false);
        std::unique_ptr<platform::Directory> folder;
        ASSERT_TRUE(disk.openDirectory("/card/", &folder));
        next = undoChanges(*folder, lines, progress);
      }
      EXPECT_TRUE(next.completed) << next.failure;
      EXPECT_THAT(next.left, ::testing::IsEmpty());
      EXPECT_EQ(stateOf(card), camera);
      const bool removesEmpty = checker != Checker::RemovesRunsName;
      EXPECT_EQ(std::count_if(next.steps.begin(), next.steps.end(),
                              [&](const UndoStep& step) {
                                return step.kind == UndoStep::Kind::RemovedEmpty && step.name == emptied;
                              }),
                removesEmpty ? 1 : 0);
    }
  }
}

// A run killed between making a rewrite's temporary file and its first line about it leaves the file
// empty, of a picture its journal never names: the undo removes every empty temporary file of the folder
// and nothing else, a temporary file with bytes in it least of all.
TEST_F(UndoTest, EveryEmptyTemporaryFileGoesWithTheUndoAndNoOtherFile) {
  const std::map<std::string, Entry> camera = stateOf(card);
  const std::vector<JournalLine> lines = run(renameOnly());
  card.putFile("/card/.IMG_0009.JPG.kestrava-AbCdEf", "");  // of a picture the run never named
  card.putFile("/card/.IMG_0001.JPG.kestrava-GhIjKl", "");
  card.putFile("/card/.IMG_0002.JPG.kestrava-MnOpQr", "bytes of a rewrite cut short");
  card.putFile("/card/.notes.kestrava", "");  // no temporary name of the program's
  const UndoOutcome outcome = undo(lines);
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  EXPECT_THAT(outcome.left, ::testing::IsEmpty());
  std::map<std::string, Entry> expected = camera;
  expected["/card/.IMG_0002.JPG.kestrava-MnOpQr"] = stateOf(card).at("/card/.IMG_0002.JPG.kestrava-MnOpQr");
  expected["/card/.notes.kestrava"] = stateOf(card).at("/card/.notes.kestrava");
  EXPECT_EQ(stateOf(card), expected);
}

// An empty file where a picture goes back is removed only where it is what a card's checker leaves: on a
// card, with the picture's time. On a disk that keeps renames in order, or with another time (a file
// another program has just made, and may be about to write), it stays and the name is taken.
TEST_F(UndoTest, OnlyACardsEmptiedNameWithThePicturesTimeIsRemoved) {
  const struct {
    const char* label;
    bool inOrder;
    bool picturesTime;
    bool removed;
  } rows[] = {
      {"card, the picture's time", false, true, true},
      {"card, another time", false, false, false},
      {"journaled disk, the picture's time", true, true, false},
  };
  const std::map<std::string, Entry> camera = stateOf(card);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    restore(camera);
    const std::vector<JournalLine> lines = run(renameOnly());
    const Entry renamed = stateOf(card).at("/card/050827_164208a.JPG");
    const platform::FileTime emptyTime = row.picturesTime ? renamed.time : platform::FileTime{1765600000, 0};
    card.putFile("/card/IMG_0002.JPG", "", emptyTime);
    UndoOutcome outcome;
    {
      FaultInjectionEnv disk(card);
      disk.answerKeepsRenamesInOrder(row.inOrder);
      std::unique_ptr<platform::Directory> folder;
      ASSERT_TRUE(disk.openDirectory("/card/", &folder));
      MemoryProgress progress;
      outcome = undoChanges(*folder, lines, progress);
    }
    EXPECT_TRUE(outcome.completed) << outcome.failure;
    if (row.removed) {
      EXPECT_THAT(outcome.left, ::testing::IsEmpty());
      EXPECT_EQ(stateOf(card), camera);
      continue;
    }
    EXPECT_THAT(outcome.left, ::testing::Contains(LeftFile{"050827_164208a.JPG", LeftReason::OldNameTaken}));
    EXPECT_EQ(card.contents("/card/IMG_0002.JPG"), "");
    EXPECT_EQ(stateOf(card).at("/card/050827_164208a.JPG"), renamed);
  }
}

}  // namespace
}  // namespace kestrava::undo

namespace kestrava::undo {
namespace {

// A folder where the user renames `name` to `movedTo` just before the run's first rename of any file:
// between the run's rewrite of it and the run's rename.
class UserRenamesMidRun final : public platform::ForwardingDirectory {
 public:
  UserRenamesMidRun(std::unique_ptr<platform::Directory> target, std::string name, std::string movedTo)
      : ForwardingDirectory(std::move(target)), name_(std::move(name)), movedTo_(std::move(movedTo)) {}
  platform::Status renameNoReplace(const std::string& from, const std::string& to) override {
    if (!name_.empty()) {
      EXPECT_TRUE(target().renameNoReplace(name_, movedTo_));
      name_.clear();
    }
    return target().renameNoReplace(from, to);
  }

 private:
  std::string name_;
  std::string movedTo_;
};

class UserRenamesMidRunEnv final : public platform::ForwardingEnv {
 public:
  explicit UserRenamesMidRunEnv(platform::Env& target) : ForwardingEnv(target) {}
  platform::Status openDirectory(const std::string& directory,
                                 std::unique_ptr<platform::Directory>* out) override {
    return openWrapped<UserRenamesMidRun>(directory, out, "IMG_0001.JPG", "mine.JPG");
  }
};

// The user renames the picture away while the run rewrites it: the run's move of it to its backup name
// finds nothing, and the rewrite takes the free name. The undo can't tell where the original's bytes are,
// so the rewrite stays, and says why; the user's file is left as the user named it.
TEST(UndoLeftoverTest, ARewriteWhoseOriginalWasRenamedAwayDuringTheRunStaysWithItsReason) {
  const std::string original = engine::testing::exifJpeg("2005:08:27 16:42:08", 300);
  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "backup");
    MemoryEnv card(platform::PathRules{platform::PathStyle::Posix, 4095});
    card.putFile("/card/IMG_0001.JPG", original, {1000000001, 1});
    MemorySink sink;
    {
      UserRenamesMidRunEnv meddling(card);
      platform::testing::RecordingMessageBox messages;
      JournalingEnv journaled(meddling, sink);
      engine::ProcessingOptions options;
      options.stripExif = strip;
      engine::FixedOptions fixed(options);
      engine::Converter converter(journaled, fixed, messages);
      (void)converter.file_syori("/card/IMG_0001.JPG");
    }
    const std::map<std::string, Entry> afterRun = stateOf(card);
    ASSERT_EQ(afterRun.count("/card/mine.JPG"), 1u);
    ASSERT_EQ(afterRun.count("/card/IMG_0001.JPG"), 1u);
    // The rewrite holds the name (the same bytes, or the stripped ones).
    ASSERT_EQ(afterRun.at("/card/IMG_0001.JPG").bytes == original, !strip);

    std::unique_ptr<platform::Directory> folder;
    ASSERT_TRUE(card.openDirectory("/card/", &folder));
    UndoTest::MemoryProgress progress;
    const UndoOutcome outcome = undoChanges(*folder, sink.lines, progress);
    EXPECT_TRUE(outcome.completed) << outcome.failure;
    EXPECT_EQ(outcome.left, (std::vector<LeftFile>{{"IMG_0001.JPG", LeftReason::OriginalMovedAway}}));
    EXPECT_EQ(stateOf(card), afterRun);
    EXPECT_EQ(card.contents("/card/mine.JPG"), original);
  }
}

}  // namespace
}  // namespace kestrava::undo
