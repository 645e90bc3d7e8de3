#include "batch/front_end_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "batch/test_support.h"
#include "engine/test_support.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"
#include "undo/folder_undo.h"

namespace kestrava::batch {
namespace {

using platform::FileTime;
using platform::testing::FaultInjectionEnv;
using platform::testing::MemoryEnv;
using ::testing::HasSubstr;

const std::string kStore = "/state/kestrava/";

// Each file's name, length and time, one line each: what a failure shows.
std::string listingOf(const std::map<std::string, std::pair<std::string, FileTime>>& files) {
  std::string listing;
  for (const auto& [path, file] : files) {
    listing += path + " " + std::to_string(file.first.size()) + " " + std::to_string(file.second.seconds) +
               "." + std::to_string(file.second.nanoseconds) + "\n";
  }
  return listing;
}

// A state disk that fills up at any byte of the run's journal: before the first change the run is refused
// and changes nothing; later it stops at the end of the file it was on, with that message, and its undo
// gives the card back as the camera left it, as the undo of the run that the journal held whole does. The
// card keeps renames in order, so the rewrites are synced in groups: of every file, and of two.
TEST(FrontEndRunTest, AJournalThatCantGrowStopsTheRunCleanlyAndWhatItDidIsUndone) {
  for (const engine::GroupBound group : {engine::GroupBound{}, engine::GroupBound{2, 1 << 30}}) {
    SCOPED_TRACE("groups of " + std::to_string(group.files));
    MemoryEnv host(platform::PathRules{platform::PathStyle::Posix, 4095});
    for (int i = 1; i <= 4; ++i) {
      host.putFile("/card/IMG_000" + std::to_string(i) + ".JPG",
                   engine::testing::exifJpeg("2005:08:2" + std::to_string(i) + " 16:42:08", 300 + i),
                   {1000000000 + i, i});
    }
    const auto camera = testing::cardOf(host);
    engine::ProcessingOptions options;
    options.stripExif = true;
    engine::FixedOptions fixed(options);
    BatchRequest request;
    request.chosenPath = "/card/";
    request.scope = engine::Scope::Directory;
    request.groupBound = group;
    bool stoppedLater = false;
    for (std::uint64_t fullAt = 0;; fullAt += 40) {
      SCOPED_TRACE("the state disk full at byte " + std::to_string(fullAt));
      host = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
      for (const auto& [path, file] : camera) {
        host.putFile(path, file.first, file.second);
      }
      platform::testing::RecordingMessageBox messages;
      testing::RecordingObserver progress;
      BatchOutcome outcome;
      {
        FaultInjectionEnv stateDisk(host);
        stateDisk.failWriteAtByte(fullAt, ENOSPC);
        undo::JournalStore store(stateDisk, kStore);
        FrontEnd frontEnd{fixed, messages, progress, nullptr, &store};
        outcome = runFromFrontEnd(host, request, false, frontEnd);
      }
      for (const auto& [path, file] : testing::cardOf(host)) {
        EXPECT_EQ(path.find("/card/."), std::string::npos) << path << " is hidden";
      }
      if (outcome.completed) {
        // The journal fits before the disk is full: the whole run is undone.
        EXPECT_NE(testing::cardOf(host), camera);
        undo::JournalStore store(host, kStore);
        undo::FolderUndoRequest undoRequest;
        undoRequest.folder = "/card/";
        const undo::FolderUndo undone = undo::undoNewestRun(host, host, store, undoRequest);
        EXPECT_EQ(undone.result, undo::FolderUndo::Result::Undone);
        EXPECT_TRUE(undone.outcome.completed) << undone.outcome.failure;
        EXPECT_EQ(testing::cardOf(host), camera);
        break;
      }
      ASSERT_FALSE(messages.texts.empty());
      const std::string& said = messages.texts.back();
      EXPECT_THAT(said,
                  HasSubstr("the undo journal can't be written in " + kStore + ": " + std::strerror(ENOSPC)));
      if (said.ends_with("nothing was changed")) {
        EXPECT_EQ(testing::cardOf(host), camera);
        EXPECT_EQ(messages.texts.size(), 1u);
        continue;
      }
      stoppedLater = true;
      EXPECT_THAT(said, HasSubstr("the run stopped"));
      undo::JournalStore store(host, kStore);
      undo::FolderUndoRequest undoRequest;
      undoRequest.folder = "/card/";
      const undo::FolderUndo undone = undo::undoNewestRun(host, host, store, undoRequest);
      if (undone.result != undo::FolderUndo::Result::NoRun) {
        EXPECT_EQ(undone.result, undo::FolderUndo::Result::Undone);
        EXPECT_TRUE(undone.damage.empty());
        EXPECT_TRUE(undone.outcome.completed) << undone.outcome.failure;
        EXPECT_THAT(undone.outcome.left, ::testing::IsEmpty())
            << host.contents(kStore + undone.runId + ".journal").value_or("");
      }
      EXPECT_EQ(testing::cardOf(host), camera);
      if (HasFailure()) {
        break;
      }
    }
    EXPECT_TRUE(stoppedLater);
  }
}

// A run killed at any call, over pictures of one second (each takes a letter another had), is undone with
// the runs around it, newest first, one undo each: the card as the camera left it, nothing left, nothing
// hidden. The table kills the first run, or a rerun over a card an earlier run named; the killed run is
// undone at once, or after a run that finishes what it left.
TEST(FrontEndRunTest, ARunKilledAtAnyCallIsUndoneWithTheRunsAroundIt) {
  struct Row {
    const char* what;
    bool earlierRun;
    bool laterRun;
  };
  const Row rows[] = {
      {"the first run killed, then run again", false, true},
      {"a rerun killed, then undone", true, false},
      {"a rerun killed, then run again", true, true},
  };
  const auto cameraCard = [](MemoryEnv& host) {
    for (int i = 1; i <= 4; ++i) {
      host.putFile("/card/IMG_000" + std::to_string(i) + ".JPG",
                   engine::testing::exifJpeg("2005:08:27 16:51:00", 300 + i), {1000000000 + i, i});
    }
  };
  engine::FixedOptions fixed{engine::ProcessingOptions{}};
  BatchRequest request;
  request.chosenPath = "/card/";
  request.scope = engine::Scope::Directory;
  request.groupBound = engine::GroupBound{2, 1 << 30};
  const auto runOn = [&](platform::Env& disk, platform::Env& stateDisk) {
    platform::testing::RecordingMessageBox messages;
    testing::RecordingObserver progress;
    undo::JournalStore store(stateDisk, kStore);
    FrontEnd frontEnd{fixed, messages, progress, nullptr, &store};
    return runFromFrontEnd(disk, request, false, frontEnd);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int calls = 0;
    {
      MemoryEnv host(platform::PathRules{platform::PathStyle::Posix, 4095});
      cameraCard(host);
      if (row.earlierRun) {
        ASSERT_TRUE(runOn(host, host).completed);
      }
      FaultInjectionEnv counting(host);
      ASSERT_TRUE(runOn(counting, counting).completed);
      calls = counting.callCount();
    }
    for (int n = 0; n < calls; ++n) {
      SCOPED_TRACE("killed at call " + std::to_string(n));
      MemoryEnv host(platform::PathRules{platform::PathStyle::Posix, 4095});
      cameraCard(host);
      const auto camera = testing::cardOf(host);
      if (row.earlierRun) {
        ASSERT_TRUE(runOn(host, host).completed);
      }
      {
        FaultInjectionEnv killed(host);
        killed.crashAfter(n);
        runOn(killed, killed);
      }
      if (row.laterRun) {
        EXPECT_TRUE(runOn(host, host).completed);
      }
      undo::JournalStore store(host, kStore);
      undo::FolderUndoRequest undoRequest;
      undoRequest.folder = "/card/";
      for (int undos = 0; undos < 5; ++undos) {
        const undo::FolderUndo undone = undo::undoNewestRun(host, host, store, undoRequest);
        if (undone.result == undo::FolderUndo::Result::NoRun) {
          break;
        }
        EXPECT_EQ(undone.result, undo::FolderUndo::Result::Undone) << "undo " << undos;
        EXPECT_TRUE(undone.outcome.completed) << undone.outcome.failure;
        for (const undo::LeftFile& left : undone.outcome.left) {
          ADD_FAILURE() << "undo " << undos << " left " << left.name << ": " << undo::describe(left.reason);
        }
      }
      EXPECT_EQ(listingOf(testing::cardOf(host)), listingOf(camera));
      EXPECT_TRUE(testing::cardOf(host) == camera);
      if (HasFailure()) {
        return;  // one broken kill tells enough
      }
    }
  }
}

}  // namespace
}  // namespace kestrava::batch
