#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/by_path.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"
#include "undo/journaling_env.h"
#include "undo/undo_service.h"

// The service on real folders: their locks, held by another run, and the spellings of a folder.
namespace kestrava::undo {
namespace {

using platform::FileTime;
using platform::testing::byPath;
using platform::testing::TempDir;

const FileTime kCameraTime{981140706, 123456789};

class UndoServicePosixTest : public ::testing::Test {
 protected:
  UndoServicePosixTest() : env(platform::newPosixEnv()), store(*env, state.path()), service(*env, store) {
    card.write("IMG_0001.JPG", engine::testing::exifJpeg("2005:08:27 16:42:08"));
    card.setLastWriteTime("IMG_0001.JPG", kCameraTime);
  }

  // A run over the card's one picture, journaled as a front end's run is.
  void runOverTheCard() {
    std::unique_ptr<JournalSink> sink = store.newRun({1765600000, 0});
    {
      JournalingEnv journaled(*env, *sink);
      engine::FixedOptions options(engine::ProcessingOptions{});
      engine::Converter converter(journaled, options, messages);
      ASSERT_EQ(converter.file_syori(card.file("IMG_0001.JPG")), engine::ConversionResult::Counted);
    }
    sink->finish();
  }

  std::map<std::string, std::string> cardFiles() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : card.names()) {
      files[name] = card.read(name);
    }
    return files;
  }

  TempDir card;
  TempDir state;
  std::unique_ptr<platform::Env> env;
  JournalStore store;
  UndoService service;
  platform::testing::RecordingMessageBox messages;
};

// While another run holds the folder, the plan and the undo say that they wait, with the folder, and
// change nothing; once it lets go they go on, and say that the wait is over.
TEST_F(UndoServicePosixTest, ThePlanAndTheUndoWaitForAnotherHolderAndSaySo) {
  const auto camera = cardFiles();
  runOverTheCard();
  const auto afterRun = cardFiles();
  ASSERT_NE(afterRun, camera);
  struct Case {
    const char* what;
    UndoReport (UndoService::*call)(const UndoRequest&) const;
    std::map<std::string, std::string> cardAfter;
  };
  for (const Case& c :
       std::vector<Case>{{"plan", &UndoService::plan, afterRun}, {"undo", &UndoService::undo, camera}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<platform::DirectoryLock> anotherRun;
    ASSERT_TRUE(byPath(*env).lockDirectory(card.path(), {}, &anotherRun));
    std::promise<std::string> waiting;
    std::atomic<bool> waitEnded = false;
    UndoRequest request;
    request.path = card.path();
    request.waiting = [&](const std::string& folder) { waiting.set_value(folder); };
    request.waitEnded = [&] { waitEnded = true; };
    std::future<UndoReport> report =
        std::async(std::launch::async, [&] { return (service.*c.call)(request); });

    std::future<std::string> waitingFor = waiting.get_future();
    const bool saidSo = waitingFor.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(saidSo);
    if (saidSo) {
      EXPECT_EQ(waitingFor.get(), service.folderOf(card.path()));
    }
    EXPECT_EQ(report.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(waitEnded);
    EXPECT_EQ(cardFiles(), afterRun);
    anotherRun.reset();  // also after a failure above, so that the call ends

    const UndoReport done = report.get();
    EXPECT_TRUE(waitEnded);
    EXPECT_TRUE(done.undoneWhole());
    EXPECT_EQ(cardFiles(), c.cardAfter);
  }
}

// A folder's runs are found by any path to it, and the plan of each takes the same run.
TEST_F(UndoServicePosixTest, AFoldersRunsAreFoundByAnyPathToIt) {
  runOverTheCard();
  card.makeSymlink(card.path(), "link");
  const std::string folder = service.folderOf(card.path());
  const std::vector<std::pair<const char*, std::string>> paths = {
      {"the folder", card.path()},
      {"without its separator", card.path().substr(0, card.path().size() - 1)},
      {"a file in it", card.file("050827_164208.JPG")},
      {"a link to it", card.file("link")},
      {"a file through the link", card.file("link/050827_164208.JPG")},
  };
  for (const auto& [what, path] : paths) {
    SCOPED_TRACE(what);
    EXPECT_EQ(service.folderOf(path), folder);
    const RunList list = service.runsOf(path);
    ASSERT_EQ(list.runs.size(), 1u);
    EXPECT_EQ(list.runs[0].folder, folder);
    UndoRequest request;
    request.path = path;
    const UndoReport plan = service.plan(request);
    EXPECT_EQ(plan.folder, folder);
    EXPECT_EQ(plan.undo.runId, list.runs[0].id);
    EXPECT_TRUE(plan.undoneWhole());
  }
  EXPECT_TRUE(service.runsOf(state.path()).runs.empty());
}

}  // namespace
}  // namespace kestrava::undo
