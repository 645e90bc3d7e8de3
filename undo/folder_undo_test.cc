#include "undo/folder_undo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"
#include "undo/journaling_env.h"

namespace kestrava::undo {
namespace {

using platform::FileTime;
using platform::testing::MemoryEnv;

const FileTime kOldTime{1000000000, 123};
const FileTime kNow{1765600000, 0};
const std::string kStore = "/state/kestrava/";

// A card's folder after its card has been taken out and put back, or another card put in: the runs of
// the folder are found by the card's own id and the folder's path on it, wherever the card is mounted.
class FolderIdentityTest : public ::testing::Test {
 protected:
  FolderIdentityTest() : memory(platform::PathRules{platform::PathStyle::Posix, 4095}) {}

  // One journaled run over one file (backup kept, renamed after its date).
  void runOver(const std::string& path) {
    std::unique_ptr<JournalSink> sink = store.newRun(kNow);
    {
      JournalingEnv journaled(memory, *sink);
      engine::ProcessingOptions options;
      engine::FixedOptions fixed(options);
      platform::testing::RecordingMessageBox messages;
      engine::Converter converter(journaled, fixed, messages);
      ASSERT_EQ(converter.file_syori(path), engine::ConversionResult::Counted);
    }
    sink->finish();
  }

  FolderUndo undoIn(const std::string& folder) {
    FolderUndoRequest request;
    request.folder = folder;
    return undoNewestRun(memory, memory, store, request);
  }

  // Every file with its bytes and time.
  std::map<std::string, std::pair<std::string, FileTime>> files() const {
    std::map<std::string, std::pair<std::string, FileTime>> all;
    for (const std::string& path : memory.paths()) {
      if (!path.starts_with(kStore)) {
        all[path] = {*memory.contents(path), *memory.lastWriteTime(path)};
      }
    }
    return all;
  }

  MemoryEnv memory;
  JournalStore store{memory, kStore};
  const std::string photo = engine::testing::exifJpeg("2005:08:27 16:42:08");
};

TEST_F(FolderIdentityTest, ACardPutBackAnywhereFindsItsRunsAndAnotherCardFindsNone) {
  struct Case {
    const char* what;
    const char* putBackAt;    // where the card is mounted for the undo
    const char* otherCardAt;  // another card (another id) mounted there too; null for none
    const char* undoIn;       // the folder the undo is asked for
    bool found;               // whether the run is found and undone
  } cases[] = {
      {"put back at the same mount point", "/media/user/CARD/", nullptr, "/media/user/CARD/DCIM/", true},
      {"put back at another mount point", "/mnt/x/", nullptr, "/mnt/x/DCIM/", true},
      {"another card where the first was", "/mnt/x/", "/media/user/CARD/", "/media/user/CARD/DCIM/", false},
      {"another folder of the card", "/mnt/x/", nullptr, "/mnt/x/DCIM2/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memory = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
    memory.insertCard("/media/user/CARD/", "1A2B-3C4D");
    memory.putFile("/media/user/CARD/DCIM/IMG_0001.JPG", photo, kOldTime);
    memory.putFile("/media/user/CARD/DCIM2/IMG_0002.JPG", photo, kOldTime);
    runOver("/media/user/CARD/DCIM/IMG_0001.JPG");
    std::vector<RunJournal> runs;
    ASSERT_TRUE(store.runs(&runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].identity, "volume:1A2B-3C4D:/DCIM/");

    memory.remountCard("/media/user/CARD/", c.putBackAt);
    const std::string cardAt = c.putBackAt;
    if (c.otherCardAt != nullptr) {
      memory.insertCard(c.otherCardAt, "5E6F-7A8B");
      memory.putFile(std::string(c.otherCardAt) + "DCIM/IMG_0001.JPG", "another card's picture", kOldTime);
      memory.putFile(std::string(c.otherCardAt) + "DCIM/050827_164208.JPG", photo, kOldTime);
    }
    const auto before = files();
    const FolderUndo undone = undoIn(c.undoIn);
    if (!c.found) {
      EXPECT_EQ(undone.result, FolderUndo::Result::NoRun);
      EXPECT_EQ(undone.newestRunFolder, "/media/user/CARD/DCIM/");  // where the run was, to say so
      EXPECT_EQ(files(), before);
      continue;
    }
    ASSERT_EQ(undone.result, FolderUndo::Result::Undone);
    EXPECT_TRUE(undone.outcome.completed) << undone.outcome.failure;
    EXPECT_TRUE(undone.outcome.left.empty());
    const auto expected = std::map<std::string, std::pair<std::string, FileTime>>{
        {cardAt + "DCIM/IMG_0001.JPG", {photo, kOldTime}},
        {cardAt + "DCIM2/IMG_0002.JPG", {photo, kOldTime}},
    };
    EXPECT_EQ(files(), expected);
  }
}

// A folder on no card here has no identity, and its runs are found by its path, as those of journals
// written before identities were.
TEST_F(FolderIdentityTest, AFolderWithoutAnIdentityIsFoundByItsPath) {
  memory.putFile("/home/user/Pictures/IMG_0001.JPG", photo, kOldTime);
  runOver("/home/user/Pictures/IMG_0001.JPG");
  std::vector<RunJournal> runs;
  ASSERT_TRUE(store.runs(&runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].identity, "");
  EXPECT_EQ(undoIn("/home/user/Pictures/").result, FolderUndo::Result::Undone);
  EXPECT_EQ(files(), (std::map<std::string, std::pair<std::string, FileTime>>{
                         {"/home/user/Pictures/IMG_0001.JPG", {photo, kOldTime}}}));
}

// A folder that can't tell itself from another (no identity: found by its path) finds a run none of whose
// files is in it: another card's, mounted where this one is now. The undo refuses it, naming where and
// when it was made, and changes and marks nothing; forced, it takes it. A run whose files are partly here
// is the folder's own.
TEST_F(FolderIdentityTest, ARunNoneOfWhoseFilesIsInTheFolderIsRefused) {
  const struct {
    const char* what;
    bool keepOneFile;  // one file the run left is still in the folder
    bool force;
    bool refused;
  } cases[] = {
      {"another card's folder", false, false, true},
      {"another card's folder, forced", false, true, false},
      {"a folder with one file the run left", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
    memory.putFile("/mnt/card/DCIM/IMG_0001.JPG", photo, kOldTime);
    memory.putFile("/mnt/card/DCIM/IMG_0002.JPG", photo + "2", kOldTime);
    runOver("/mnt/card/DCIM/IMG_0001.JPG");
    runOver("/mnt/card/DCIM/IMG_0002.JPG");
    std::vector<RunJournal> runs;
    ASSERT_TRUE(store.runs(&runs));
    ASSERT_EQ(runs.size(), 2u);
    // The other card: the camera's first name again, none of the names the runs gave.
    memory = [&] {
      MemoryEnv other(platform::PathRules{platform::PathStyle::Posix, 4095});
      for (const std::string& path : memory.paths()) {
        const bool stays =
            path.starts_with(kStore) || (c.keepOneFile && path == "/mnt/card/DCIM/050827_164208a.JPG");
        if (stays) {
          other.putFile(path, *memory.contents(path), *memory.lastWriteTime(path));
        }
      }
      other.putFile("/mnt/card/DCIM/IMG_0001.JPG", "another card's picture", kOldTime);
      return other;
    }();
    const auto before = files();
    FolderUndoRequest request;
    request.folder = "/mnt/card/DCIM/";
    request.force = c.force;
    const FolderUndo undone = undoNewestRun(memory, memory, store, request);
    ASSERT_TRUE(store.runs(&runs));
    if (c.refused) {
      EXPECT_EQ(undone.result, FolderUndo::Result::NoRun);
      EXPECT_TRUE(undone.otherFoldersRun);
      EXPECT_EQ(undone.otherRun, runs[1].id);
      EXPECT_EQ(undone.otherRunFolder, "/mnt/card/DCIM/");
      EXPECT_EQ(files(), before);
      EXPECT_FALSE(runs[1].undone);
      continue;
    }
    EXPECT_EQ(undone.result, FolderUndo::Result::Undone);
    EXPECT_FALSE(undone.otherFoldersRun);
    EXPECT_EQ(undone.runId, runs[1].id);
    EXPECT_EQ(*memory.contents("/mnt/card/DCIM/IMG_0001.JPG"), "another card's picture");
  }
}

// An undo that left a backup because its old name held the picture again (on a card: under both names
// after a cut) is finished by the next once the backup's name is gone: the folder holds none of the names
// the run gave, yet it is the run's, since the name the left step gives back is here.
TEST_F(FolderIdentityTest, ARenameBackLeftIsTheFoldersOnceOnlyItsOldNameIsHere) {
  memory.putFile("/home/user/Pictures/IMG_0001.JPG", photo, kOldTime);
  runOver("/home/user/Pictures/IMG_0001.JPG");
  memory.putFile("/home/user/Pictures/IMG_0001.JPG", photo, kOldTime);
  const FolderUndo left = undoIn("/home/user/Pictures/");
  ASSERT_EQ(left.result, FolderUndo::Result::Undone);
  ASSERT_EQ(left.outcome.left, (std::vector<LeftFile>{{"IMG_0001.bak", LeftReason::OldNameTaken}}));
  EXPECT_EQ(left.mark, FolderUndo::Mark::NotMarked);

  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(memory.openDirectory("/home/user/Pictures/", &folder));
  ASSERT_TRUE(folder->removeFile("IMG_0001.bak"));
  const FolderUndo finished = undoIn("/home/user/Pictures/");
  EXPECT_EQ(finished.result, FolderUndo::Result::Undone);
  EXPECT_FALSE(finished.otherFoldersRun);
  EXPECT_TRUE(finished.outcome.left.empty());
  EXPECT_EQ(finished.mark, FolderUndo::Mark::Undone);
  EXPECT_EQ(files(), (std::map<std::string, std::pair<std::string, FileTime>>{
                         {"/home/user/Pictures/IMG_0001.JPG", {photo, kOldTime}}}));
}

// An undo killed at its very end (every step begun, the run not yet marked undone; or inside its last
// step, a time not yet put back) leaves no file of the run in the folder to tell whose it is: the next undo
// finishes it all the same, without --force, and marks the run undone.
TEST_F(FolderIdentityTest, AnUndoKilledAtItsEndIsFinishedByTheNext) {
  const std::string folder = "/home/user/Pictures/";
  for (const bool insideLastStep : {false, true}) {
    SCOPED_TRACE(insideLastStep ? "killed inside its last step" : "killed before marking the run undone");
    memory = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
    memory.putFile(folder + "IMG_0001.JPG", photo, kOldTime);
    memory.putFile(folder + "IMG_0002.JPG", photo + "2", kOldTime);
    const auto camera = files();
    {
      std::unique_ptr<JournalSink> sink = store.newRun(kNow);
      JournalingEnv journaled(memory, *sink);
      engine::ProcessingOptions options;
      options.keepBackup = false;
      engine::FixedOptions fixed(options);
      platform::testing::RecordingMessageBox messages;
      engine::Converter converter(journaled, fixed, messages);
      ASSERT_EQ(converter.file_syori(folder + "IMG_0001.JPG"), engine::ConversionResult::Counted);
      ASSERT_EQ(converter.file_syori(folder + "IMG_0002.JPG"), engine::ConversionResult::Counted);
      sink->finish();
    }
    const FileTime runsTime = *memory.lastWriteTime(folder + "050827_164208.JPG");
    ASSERT_EQ(undoIn(folder).mark, FolderUndo::Mark::Undone);
    ASSERT_EQ(files(), camera);

    // The kill: the progress as it was before the mark; inside the last step, its time not back yet.
    std::vector<RunJournal> runs;
    ASSERT_TRUE(store.runs(&runs));
    const std::string progress = kStore + runs.back().id + ".undo";
    std::string steps = *memory.contents(progress);
    ASSERT_TRUE(steps.ends_with("undone\n")) << steps;
    steps.resize(steps.size() - std::string("undone\n").size());
    memory.putFile(progress, steps);
    if (insideLastStep) {
      std::unique_ptr<platform::Directory> pictures;
      ASSERT_TRUE(memory.openDirectory(folder, &pictures));
      std::unique_ptr<platform::File> file;
      ASSERT_TRUE(pictures->openExisting("IMG_0001.JPG", &file));
      ASSERT_TRUE(file->setLastWriteTime(runsTime));
    }

    const FolderUndo next = undoIn(folder);
    EXPECT_EQ(next.result, FolderUndo::Result::Undone);
    EXPECT_FALSE(next.otherFoldersRun);
    EXPECT_TRUE(next.outcome.left.empty());
    EXPECT_EQ(next.mark, FolderUndo::Mark::Undone);
    EXPECT_EQ(files(), camera);
  }
}

// A folder whose lock can't be taken (its shared lock file made unreadable by another user) is not undone
// without it: the undo stops before its first step, saying why, and the run stays to undo.
TEST_F(FolderIdentityTest, AFolderThatCannotBeLockedIsNotUndone) {
  memory.putFile("/home/user/Pictures/IMG_0001.JPG", photo, kOldTime);
  runOver("/home/user/Pictures/IMG_0001.JPG");
  const auto afterRun = files();
  platform::testing::FaultInjectionEnv unlockable(memory);
  unlockable.failNext(platform::testing::FaultInjectionEnv::Op::LockDirectory, EACCES, "", 0, -1);
  FolderUndoRequest request;
  request.folder = "/home/user/Pictures/";
  const FolderUndo refused = undoNewestRun(unlockable, unlockable, store, request);
  EXPECT_EQ(refused.result, FolderUndo::Result::FolderUnreadable);
  EXPECT_TRUE(refused.lockRefused);
  EXPECT_EQ(refused.failure.errorNumber(), EACCES);
  EXPECT_EQ(files(), afterRun);
  EXPECT_EQ(undoIn("/home/user/Pictures/").result, FolderUndo::Result::Undone);
}

}  // namespace
}  // namespace kestrava::undo
