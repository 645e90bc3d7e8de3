// The journal of a grouped run says what each file is as the disk holds it when the line is written,
// however many files the run has seen: a name that the run frees and gives again within a group (an
// original gone to its backup and a rewrite under its name, a date name taken back by another picture,
// a backup letter) is the file it now names, not the one the journal saw under it before. The undo
// trusts those lines to tell a file of the run from one it must leave alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/test_support.h"
#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"
#include "undo/folder_undo.h"
#include "undo/journal_store.h"
#include "undo/journaling_env.h"

namespace kestrava::batch {
namespace {

using platform::FileTime;
using platform::testing::MemoryEnv;
using Kind = undo::JournalLine::Kind;

const std::string kStore = "/state/kestrava/";

std::uint64_t digestOf(const std::string& bytes) {
  undo::Digest digest;
  digest.add(bytes.data(), bytes.size());
  return digest.value();
}

// Passes each line on to the run's journal after comparing it with the disk: a line about a file that
// is there describes the file under its name at that moment.
class DiskCheckingSink final : public undo::JournalSink {
 public:
  DiskCheckingSink(const MemoryEnv& disk, undo::JournalSink& target) : disk_(disk), target_(target) {}

  platform::Status start() override { return target_.start(); }
  void finish() override { target_.finish(); }

  platform::Status append(const undo::JournalLine& line) override {
    check(line);
    return target_.append(line);
  }

  int checked = 0;

 private:
  void check(const undo::JournalLine& line) {
    if (line.kind == Kind::Folder) {
      folder_ = line.name;
      return;
    }
    if (line.kind != Kind::Rename && line.kind != Kind::Time && line.kind != Kind::Made &&
        line.kind != Kind::Remove) {
      return;
    }
    const std::string path = folder_ + line.name;
    const std::optional<std::string> bytes = disk_.contents(path);
    ASSERT_TRUE(bytes.has_value()) << "a line about " << path << ", which is not there";
    ++checked;
    const FileTime time = disk_.lastWriteTime(path).value_or(FileTime{});
    EXPECT_EQ(line.length, bytes->size()) << "the length of " << line.name << " -> " << line.target;
    if (line.kind == Kind::Time) {
      EXPECT_EQ(line.oldTime, time) << "the old time of " << line.name;
    } else {
      EXPECT_EQ(line.time, time) << "the time of " << line.name << " -> " << line.target;
    }
    if (line.kind == Kind::Made || line.kind == Kind::Remove) {
      EXPECT_EQ(line.digest, digestOf(*bytes)) << "the digest of " << line.name;
    }
  }

  const MemoryEnv& disk_;
  undo::JournalSink& target_;
  std::string folder_;
};

std::string pictureName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%04d.JPG", number);
  return name;
}

// A card whose names a run frees and gives again within one group: every picture's date is that of the
// one before it but one second, so each date name but the first is another picture's date-named twin;
// pictures in pairs of one second take collision letters; some have a backup already (a letter for
// theirs), and some are named already after another picture's date.
MemoryEnv cardWithNamesGivenAgain(int pictures) {
  MemoryEnv host(platform::PathRules{platform::PathStyle::Posix, 4095});
  for (int i = 1; i <= pictures; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2005:08:27 %02d:%02d:%02d", 10 + i / 60 % 10, i / 2 % 60,
                  (i / 2 * 7) % 60);
    // Every fifth picture is already named after the date of the picture four before it, as a rerun
    // over part of a card finds it: that picture's rewrite takes the name this one gives up.
    char taken[32];
    const int earlier = i > 4 ? i - 4 : i;
    std::snprintf(taken, sizeof taken, "050827_%02d%02d%02d.JPG", 10 + earlier / 60 % 10, earlier / 2 % 60,
                  (earlier / 2 * 7) % 60);
    const std::string name = i % 5 == 0 ? std::string(taken) : pictureName(i);
    if (host.contents("/card/" + name)) {
      continue;
    }
    host.putFile("/card/" + name,
                 engine::testing::exifJpeg(date, 400 + static_cast<std::size_t>(i) * 7) + name,
                 {1000000000 + i, i});
    if (i % 7 == 0) {
      host.putFile("/card/" + name.substr(0, name.size() - 4) + ".bak", "an older backup " + name,
                   {900000000 + i, 0});
    }
  }
  return host;
}

engine::ProcessingOptions strippedWithDateNames() {
  engine::ProcessingOptions options;
  options.stripExif = true;
  options.renamePattern = engine::RenamePattern::DateTime;
  return options;
}

// A run of the card's folder, its rewrites made durable in groups of `groupFiles`.
BatchRequest cardRunInGroupsOf(int groupFiles) {
  BatchRequest request;
  request.chosenPath = "/card/";
  request.scope = engine::Scope::Directory;
  request.groupBound = engine::GroupBound{groupFiles, 1 << 30};
  return request;
}

// Runs the card's folder with a journal checked against the disk, in groups of `groupFiles`.
void runChecked(MemoryEnv& host, int groupFiles, int* checkedLines) {
  engine::FixedOptions fixed(strippedWithDateNames());
  const BatchRequest request = cardRunInGroupsOf(groupFiles);
  platform::testing::RecordingMessageBox messages;
  testing::RecordingObserver progress;
  undo::JournalStore store(host, kStore);
  const std::unique_ptr<undo::JournalSink> journal = store.newRun(FileTime{1700000000, 0});
  DiskCheckingSink checking(host, *journal);
  ASSERT_TRUE(checking.start());
  {
    undo::JournalingEnv journaled(host, checking);
    engine::Converter converter(journaled, fixed, messages);
    const BatchOutcome outcome = runBatch(request, converter, journaled, messages, progress);
    EXPECT_TRUE(outcome.completed) << (messages.texts.empty() ? "" : messages.texts.back());
    EXPECT_TRUE(journaled.journalFailure());
  }
  checking.finish();
  *checkedLines += checking.checked;
}

void undoNewestRun(MemoryEnv& host) {
  undo::JournalStore store(host, kStore);
  undo::FolderUndoRequest request;
  request.folder = "/card/";
  const undo::FolderUndo undone = undo::undoNewestRun(host, host, store, request);
  EXPECT_EQ(undone.result, undo::FolderUndo::Result::Undone);
  EXPECT_TRUE(undone.outcome.completed) << undone.outcome.failure;
  EXPECT_TRUE(undone.outcome.left.empty());
}

// Two runs over the card (the second takes back the names the first gave), in groups of one file, of a
// few and of the whole card: every line matches the disk, and undoing both gives the card back exactly.
TEST(JournalExactnessTest, AGroupedRunJournalsEachFileAsTheDiskHoldsItAndIsUndoneExactly) {
  constexpr int kPictures = 300;
  for (const int groupFiles : {1, 3, 256}) {
    SCOPED_TRACE("groups of " + std::to_string(groupFiles));
    MemoryEnv host = cardWithNamesGivenAgain(kPictures);
    const auto camera = testing::cardOf(host);
    int checkedLines = 0;
    runChecked(host, groupFiles, &checkedLines);
    const auto afterFirst = testing::cardOf(host);
    ASSERT_NE(afterFirst, camera);
    runChecked(host, groupFiles, &checkedLines);
    EXPECT_GT(checkedLines, 4 * kPictures);  // both renames of every rewrite, twice
    if (HasFailure()) {
      return;
    }
    undoNewestRun(host);
    EXPECT_EQ(testing::cardOf(host), afterFirst);
    undoNewestRun(host);
    EXPECT_EQ(testing::cardOf(host), camera);
  }
}

// Keeps the lines of the run and, at the first rename to a name that a file holds already, what the
// folder and the journal hold then: the moment a kill between that line and its "refused" line leaves.
class CutAtTakenName final : public undo::JournalSink {
 public:
  explicit CutAtTakenName(const MemoryEnv& disk) : disk_(disk) {}

  platform::Status append(const undo::JournalLine& line) override {
    lines.push_back(line);
    if (line.kind == Kind::Folder) {
      folder_ = line.name;
    }
    if (!cut && line.kind == Kind::Rename && disk_.contents(folder_ + line.target)) {
      cut = true;
      linesAtCut = lines;
      cardAtCut = testing::cardOf(disk_);
    }
    return platform::Status::ok();
  }

  std::vector<undo::JournalLine> lines;
  bool cut = false;
  std::vector<undo::JournalLine> linesAtCut;
  std::map<std::string, std::pair<std::string, FileTime>> cardAtCut;

 private:
  const MemoryEnv& disk_;
  std::string folder_;
};

// A run killed right after journaling the rename of a rewrite to a date name that the rewrite of the
// picture of the same second holds (the rename is refused, and its "refused" line never written): the
// undo takes that rewrite for neither file's and gives the card back as the camera left it.
TEST(JournalExactnessTest, ARunKilledBeforeItsRefusedLineIsUndoneExactly) {
  for (const int groupFiles : {1, 256}) {
    SCOPED_TRACE("groups of " + std::to_string(groupFiles));
    MemoryEnv host(platform::PathRules{platform::PathStyle::Posix, 4095});
    for (int i = 1; i <= 6; ++i) {  // pictures in pairs of one second
      host.putFile("/card/" + pictureName(i),
                   engine::testing::exifJpeg(i / 2 % 2 == 0 ? "2005:08:27 16:42:08" : "2005:08:27 16:42:09",
                                             300 + static_cast<std::size_t>(i)) +
                       pictureName(i),
                   {1000000000 + i, i});
    }
    const auto camera = testing::cardOf(host);
    engine::FixedOptions fixed(strippedWithDateNames());
    const BatchRequest request = cardRunInGroupsOf(groupFiles);
    platform::testing::RecordingMessageBox messages;
    testing::RecordingObserver progress;
    CutAtTakenName sink(host);
    {
      undo::JournalingEnv journaled(host, sink);
      engine::Converter converter(journaled, fixed, messages);
      ASSERT_TRUE(runBatch(request, converter, journaled, messages, progress).completed);
    }
    ASSERT_TRUE(sink.cut) << "no rename to a taken name";

    MemoryEnv killed(platform::PathRules{platform::PathStyle::Posix, 4095});
    for (const auto& [path, file] : sink.cardAtCut) {
      killed.putFile(path, file.first, file.second);
    }
    {
      undo::JournalStore store(killed, kStore);
      const std::unique_ptr<undo::JournalSink> journal = store.newRun(FileTime{1700000000, 0});
      ASSERT_TRUE(journal->start());
      for (const undo::JournalLine& line : sink.linesAtCut) {
        ASSERT_TRUE(journal->append(line));
      }
    }
    undoNewestRun(killed);
    // The rewrite whose rename was refused is still under its temporary name, hidden: the next run
    // settles it, as after any kill between a rewrite's making and its rename.
    auto undone = testing::cardOf(killed);
    std::erase_if(undone, [](const auto& entry) { return entry.first.starts_with("/card/."); });
    EXPECT_EQ(undone, camera);
  }
}

}  // namespace
}  // namespace kestrava::batch
