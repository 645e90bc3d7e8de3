// Whatever stops a run (a refused call, a crash at any call), every file's original bytes stay in its
// folder, under its name, its new name or a backup, and the next run leaves every picture under a
// visible name and no temporary file behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "engine/backup.h"
#include "engine/conversion.h"
#include "engine/messages.h"
#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/temporary_name.h"
#include "platform/testing/by_path.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::batch {
namespace {

using engine::testing::exifJpeg;
using engine::testing::withoutExifSegment;
using kestrava::platform::testing::byPath;
using platform::testing::FaultInjectionEnv;
using platform::testing::RecordingMessageBox;
using platform::testing::TempDir;

bool isHiddenName(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

bool isBackupName(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".bak") == 0;
}

// A folder of pictures as a card holds them, with what the checks need to know of it.
struct Folder {
  TempDir dir;
  std::map<std::string, std::string> originals;  // every file's bytes at the start, by name
  std::set<std::string> pictures;                // the originals that are pictures, not backups
  std::set<std::string> allowedBytes;            // what a visible file may hold: an original or its rewrite

  void add(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    originals[name] = bytes;
    allowedBytes.insert(bytes);
    if (!isBackupName(name)) {
      pictures.insert(bytes);
      allowedBytes.insert(bytes.size() >= 10 && engine::startsWithExifSegment(bytes.data())
                              ? withoutExifSegment(bytes)
                              : bytes);
    }
  }

  // The bytes of every visible file, by name.
  std::map<std::string, std::string> visibleFiles() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.names()) {
      if (!isHiddenName(name)) {
        files[name] = dir.read(name);
      }
    }
    return files;
  }

  // Every original is still there under a visible name, and no visible file holds anything but an
  // original or a complete rewrite of one.
  void expectNothingLost() const {
    const std::map<std::string, std::string> files = visibleFiles();
    std::multiset<std::string> present;
    for (const auto& [name, bytes] : files) {
      present.insert(bytes);
      EXPECT_EQ(allowedBytes.count(bytes), 1u) << name << " holds a partial or unknown file";
    }
    for (const auto& [name, bytes] : originals) {
      EXPECT_GE(present.count(bytes), 1u) << "the original of " << name << " is gone";
    }
  }

  // After a complete run: every picture under a visible name that is no backup, no temporary file.
  void expectSettled() const {
    std::set<std::string> underPictureNames;
    for (const auto& [name, bytes] : visibleFiles()) {
      if (!isBackupName(name)) {
        underPictureNames.insert(bytes);
      }
    }
    for (const std::string& picture : pictures) {
      const bool visible =
          underPictureNames.count(picture) != 0 || underPictureNames.count(withoutExifSegment(picture)) != 0;
      EXPECT_TRUE(visible) << "a picture is under no visible name";
    }
    for (const std::string& name : dir.names()) {
      EXPECT_FALSE(isHiddenName(name)) << name << " is left behind";
    }
  }
};

engine::ProcessingOptions rewritingOptions() {
  engine::ProcessingOptions options;
  options.keepBackup = true;
  options.stripExif = true;
  options.renamePattern = engine::RenamePattern::DateTime;
  options.scope = engine::Scope::Directory;
  return options;
}

BatchOutcome runDirectory(platform::Env& env, const Folder& folder, const engine::ProcessingOptions& options,
                          const std::string& chosen, engine::Scope scope = engine::Scope::Directory,
                          engine::GroupBound group = {}) {
  engine::FixedOptions fixed(options);
  RecordingMessageBox messages;
  engine::Converter converter(env, fixed, messages);
  BatchObserver observer;
  BatchRequest request{folder.dir.file(chosen), scope, engine::TypeFilter::JpgJpeAvi};
  request.groupBound = group;
  return runBatch(request, converter, env, messages, observer);
}

// Two pictures of one second (the second gets a letter), one whose old backup holds other bytes and
// stays, one whose old backup holds the same bytes and gives way, and a clip of the first one's stem.
void fillCard(Folder& folder) {
  const std::string first = exifJpeg("2005:08:27 16:42:08", 300);
  const std::string second = exifJpeg("2005:08:27 16:42:08", 500);
  folder.add("IMG_0001.JPG", first);
  folder.add("IMG_0001.bak", "an older backup of another picture");
  folder.add("IMG_0002.JPG", second);
  folder.add("IMG_0002.bak", second);
  folder.add("IMG_0001.AVI", std::string("RIFF....AVI 2005:08:27 16:42:10") + std::string(100, 'v'));
}

TEST(SafetyTest, ACompleteRunKeepsEveryOriginalAndLeavesNoTemporaryFile) {
  Folder folder;
  fillCard(folder);
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  const BatchOutcome outcome = runDirectory(*posix, folder, rewritingOptions(), "IMG_0001.JPG");
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.total, 3);
  folder.expectNothingLost();
  folder.expectSettled();
  // The old backup of other bytes stayed; the picture's backup and then the clip's took letters.
  EXPECT_EQ(folder.dir.read("IMG_0001.bak"), folder.originals["IMG_0001.bak"]);
  EXPECT_EQ(folder.dir.read("IMG_0001a.bak"), folder.originals["IMG_0001.JPG"]);
  EXPECT_EQ(folder.dir.read("IMG_0001b.bak"), folder.originals["IMG_0001.AVI"]);
  EXPECT_EQ(folder.dir.read("IMG_0002.bak"), folder.originals["IMG_0002.JPG"]);
}

// Each call of a run, in turn, is refused; and, apart, the run stops for good at that call as a crash
// would. After each, nothing is lost; a fresh run of the same folder then settles everything. The table
// runs the sequence of a card (a sync after each rename, no old backup given way, each rewrite synced on
// its own) and of a journaling disk (no sync per rename, an identical old backup removed, the rewrites
// of a group synced together), there with groups of one file and of a whole pass.
struct SweepRow {
  const char* what;
  bool inOrder;
  engine::GroupBound group;
};

const SweepRow kSweepRows[] = {
    {"a card", false, {}},
    {"a journaling disk, a group per pass", true, {}},
    {"a journaling disk, a group per file", true, {1, 64 * 1024 * 1024}},
};

TEST(SafetyTest, EveryCallRefusedOrCrashedAtLosesNothingAndTheNextRunSettles) {
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  const engine::ProcessingOptions options = rewritingOptions();
  std::set<std::string> kinds;
  for (const SweepRow& row : kSweepRows) {
    SCOPED_TRACE(row.what);
    const bool inOrder = row.inOrder;
    std::vector<std::string> calls;
    {
      Folder folder;
      fillCard(folder);
      FaultInjectionEnv recording(*posix);
      recording.answerKeepsRenamesInOrder(inOrder);
      ASSERT_TRUE(
          runDirectory(recording, folder, options, "IMG_0001.JPG", engine::Scope::Directory, row.group)
              .completed);
      calls = recording.log();
      ASSERT_EQ(static_cast<int>(calls.size()), recording.callCount());
    }
    for (const std::string& call : calls) {
      kinds.insert(call.substr(0, call.find(' ')));
    }

    for (std::size_t n = 0; n < calls.size(); ++n) {
      for (const bool crash : {false, true}) {
        SCOPED_TRACE((crash ? "crash at call " : "refused call ") + std::to_string(n) + ": " + calls[n]);
        Folder folder;
        fillCard(folder);
        {
          FaultInjectionEnv faulty(*posix);
          faulty.answerKeepsRenamesInOrder(inOrder);
          if (crash) {
            faulty.crashAfter(static_cast<int>(n));
          } else {
            faulty.failCallAfter(static_cast<int>(n), EIO);
          }
          runDirectory(faulty, folder, options, "IMG_0001.JPG", engine::Scope::Directory, row.group);
        }
        folder.expectNothingLost();
        // The next run starts where this one stopped; with the renaming done the chosen file may be
        // gone, so it is chosen by another name of the folder, as a user picks any file of it.
        EXPECT_TRUE(runDirectory(*posix, folder, options, "IMG_0002.bak").completed);
        folder.expectNothingLost();
        folder.expectSettled();
        if (HasFailure()) {
          return;  // one broken row tells enough; the rest would repeat it
        }
      }
    }
  }
  // The table covers every kind of call of the backup stage and the renaming.
  for (const char* kind :
       {"allocate", "openExisting", "read", "info", "entryInfo", "openForReading", "sameEntry",
        "createTemporary", "write", "close", "remove", "rename", "canOpenForReading", "setTime",
        "listDirectory", "sync", "syncDirectory", "syncAll"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << kind << " is never called, so never refused";
  }
}

// The order in which a run's changes reach the disk. Where the file system leaves renames unordered (a
// card), each rename is followed at once by the sync of the new name and then of the folder, before
// the next change, and a rewrite's folder is synced before the rewrite (its cluster chain before its
// entry). Everywhere, a rewrite is synced before the original gives way to it (on a journaling disk a
// directory run's rewrites with one sync of the disk for their group), and the whole card before the run
// reports its count.
struct WriteOrderCase {
  const char* what;
  bool keepBackup;
  bool inOrder;
  std::vector<std::string> expected;  // the writes, syncs and renames, the folder's path left out
};

void PrintTo(const WriteOrderCase& c, std::ostream* os) {
  *os << c.what;
}

class WriteOrderTest : public ::testing::TestWithParam<WriteOrderCase> {};

// A message box that notes how many calls the run had made when the report came.
class CallCountingMessageBox final : public platform::MessageBox {
 public:
  explicit CallCountingMessageBox(const FaultInjectionEnv& env) : env_(env) {}
  void show(const std::string& text, platform::MessageKind) override {
    texts.push_back(text);
    callsBefore.push_back(env_.log().size());
  }
  std::vector<std::string> texts;
  std::vector<std::size_t> callsBefore;

 private:
  const FaultInjectionEnv& env_;
};

TEST_P(WriteOrderTest, ChangesReachTheDiskInTheOrderThatKeepsEveryPicture) {
  const WriteOrderCase& c = GetParam();
  Folder folder;
  folder.add("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08"));
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  FaultInjectionEnv recording(*posix);
  recording.answerKeepsRenamesInOrder(c.inOrder);
  engine::ProcessingOptions options = rewritingOptions();
  options.keepBackup = c.keepBackup;
  options.stripExif = c.keepBackup;
  engine::FixedOptions fixed(options);
  CallCountingMessageBox messages(recording);
  engine::Converter converter(recording, fixed, messages);
  BatchObserver observer;
  ASSERT_TRUE(runBatch(BatchRequest{folder.dir.file("IMG_0001.JPG"), engine::Scope::Directory,
                                    engine::TypeFilter::JpgJpeAvi},
                       converter, recording, messages, observer)
                  .completed);

  std::vector<std::string> seen;
  for (std::string line : recording.log()) {
    const std::string op = line.substr(0, line.find(' '));
    if (op != "write" && op != "sync" && op != "syncDirectory" && op != "syncAll" && op != "rename") {
      continue;
    }
    for (std::size_t at; (at = line.find(folder.dir.path())) != std::string::npos;) {
      line.erase(at, folder.dir.path().size());
    }
    for (std::size_t at; (at = line.find(".IMG_0001.JPG.kestrava-")) != std::string::npos;) {
      line.replace(at,
                   line.find_first_of(" ", at) == std::string::npos ? std::string::npos
                                                                    : line.find_first_of(" ", at) - at,
                   "TEMP");
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    seen.push_back(line);
  }
  EXPECT_EQ(seen, c.expected);
  // The count is reported only after the card was synced, which is the last call of the run.
  ASSERT_EQ(messages.texts, std::vector<std::string>{"1 件 処理しました"});
  EXPECT_EQ(messages.callsBefore[0], recording.log().size());
  EXPECT_TRUE(recording.log().back().starts_with("syncAll"));
  folder.expectNothingLost();
  folder.expectSettled();
}

const WriteOrderCase kWriteOrderCases[] = {
    {"rename only on a card",
     false,
     false,
     {"rename IMG_0001.JPG -> 050827_164208.JPG", "sync 050827_164208.JPG", "syncDirectory", "syncAll"}},
    {"rename only on a journaling disk",
     false,
     true,
     {"rename IMG_0001.JPG -> 050827_164208.JPG", "syncAll"}},
    {"rewrite with a backup on a card",
     true,
     false,
     {"write TEMP", "syncDirectory", "sync TEMP", "rename IMG_0001.JPG -> IMG_0001.bak", "sync IMG_0001.bak",
      "syncDirectory", "rename TEMP -> 050827_164208.JPG", "sync 050827_164208.JPG", "syncDirectory",
      "syncAll"}},
    {"rewrite with a backup on a journaling disk",
     true,
     true,
     {"write TEMP", "syncAll", "rename IMG_0001.JPG -> IMG_0001.bak", "rename TEMP -> 050827_164208.JPG",
      "syncAll"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, WriteOrderTest, ::testing::ValuesIn(kWriteOrderCases), [](const auto& row) {
  std::string name = row.param.what;
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

// --- A group of rewrites made durable together -----------------------------------------------------

// The observer's line for each file, in the order the run tells them.
class ReportLines final : public engine::ConversionObserver {
 public:
  explicit ReportLines(const std::string& folder) : folder_(folder) {}
  void fileConverted(const engine::ConversionReport& report) override {
    std::string line = nameIn(report.path) + " " + std::to_string(static_cast<int>(report.result));
    if (report.renamedTo) {
      line += " -> " + nameIn(*report.renamedTo);
    }
    if (report.backupPath) {
      line += " backup " + nameIn(*report.backupPath);
    }
    lines.push_back(line + " " + report.skipReason);
  }
  std::vector<std::string> lines;

 private:
  std::string nameIn(const std::string& path) const {
    return path.starts_with(folder_) ? path.substr(folder_.size()) : path;
  }
  std::string folder_;
};

struct GroupedRun {
  BatchOutcome outcome;
  std::vector<std::string> messages;
  std::vector<std::string> lines;
  std::vector<std::string> calls;
};

GroupedRun runWith(FaultInjectionEnv& env, const Folder& folder, engine::TypeFilter filter,
                   engine::GroupBound group, bool renames = true) {
  engine::ProcessingOptions options = rewritingOptions();
  if (!renames) {
    options.renamePattern = engine::RenamePattern::None;
  }
  engine::FixedOptions fixed(options);
  RecordingMessageBox messages;
  ReportLines lines(folder.dir.path());
  engine::Converter converter(env, fixed, messages, &lines);
  BatchObserver observer;
  BatchRequest request{folder.dir.path(), engine::Scope::Directory, filter};
  request.groupBound = group;
  GroupedRun run;
  run.outcome = runBatch(request, converter, env, messages, observer);
  run.messages = messages.texts;
  run.lines = lines.lines;
  run.calls = env.log();
  return run;
}

// Every file of one pass: two of one second (one date name between them), a picture and a clip of one
// stem (one backup name between them, already taken by an old backup), a backup in between, which the
// group passes over.
void fillOneGroup(Folder& folder) {
  folder.add("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08", 300));
  folder.add("IMG_0001.AVI", std::string("RIFF....AVI 2005:08:27 16:42:08") + std::string(100, 'v'));
  folder.add("IMG_0001.bak", "an older backup of another picture");
  folder.add("IMG_0002.JPG", exifJpeg("2005:08:27 16:42:08", 500));
}

std::map<std::string, std::string> filesOf(const Folder& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : folder.dir.names()) {
    files[name] = folder.dir.read(name);
  }
  return files;
}

// Names are chosen after the group's sync, file by file, so that the rules of backup letters and of date
// names hold inside a group as they hold from file to file: the group leaves the folder, and tells the
// files, exactly as the sequence that syncs each rewrite on its own does.
TEST(GroupedRewriteTest, NamesInsideAGroupFollowTheRulesOfFileAfterFile) {
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  Folder grouped;
  Folder oneByOne;
  fillOneGroup(grouped);
  fillOneGroup(oneByOne);
  FaultInjectionEnv journaling(*posix);
  journaling.answerKeepsRenamesInOrder(true);
  FaultInjectionEnv card(*posix);
  card.answerKeepsRenamesInOrder(false);
  const GroupedRun inGroup = runWith(journaling, grouped, engine::TypeFilter::All, {});
  const GroupedRun fileAfterFile = runWith(card, oneByOne, engine::TypeFilter::All, {});
  ASSERT_TRUE(inGroup.outcome.completed);
  EXPECT_EQ(inGroup.outcome.total, 3);
  EXPECT_EQ(filesOf(grouped), filesOf(oneByOne));
  EXPECT_EQ(inGroup.lines, fileAfterFile.lines);
  ASSERT_EQ(inGroup.lines.size(), 4u);
  EXPECT_EQ(inGroup.messages, fileAfterFile.messages);
  grouped.expectNothingLost();
  grouped.expectSettled();
  EXPECT_EQ(grouped.dir.read("IMG_0001.bak"), grouped.originals["IMG_0001.bak"]);
  EXPECT_EQ(grouped.dir.read("050827_164208a.JPG").size() + grouped.dir.read("050827_164208.JPG").size(),
            withoutExifSegment(grouped.originals["IMG_0001.JPG"]).size() +
                withoutExifSegment(grouped.originals["IMG_0002.JPG"]).size());
  // One sync for the group, before its first rename, and none of a rewrite on its own.
  std::vector<std::string> syncs;
  std::size_t firstRename = inGroup.calls.size();
  for (std::size_t i = 0; i < inGroup.calls.size(); ++i) {
    const std::string op = inGroup.calls[i].substr(0, inGroup.calls[i].find(' '));
    if (op == "rename" && firstRename == inGroup.calls.size()) {
      firstRename = i;
    }
    if (op.starts_with("sync")) {
      syncs.push_back(op + (i < firstRename ? " before" : " after"));
    }
  }
  EXPECT_EQ(syncs, (std::vector<std::string>{"syncAll before", "syncAll after"}));
}

// Only a directory run groups: the run of one chosen file syncs its rewrite on its own before it takes a
// name, on a journaling disk too, and the disk once at the end.
TEST(GroupedRewriteTest, ARunOfOneChosenFileSyncsItsRewriteOnItsOwn) {
  Folder folder;
  folder.add("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08"));
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  FaultInjectionEnv journaling(*posix);
  journaling.answerKeepsRenamesInOrder(true);
  engine::FixedOptions fixed(rewritingOptions());
  RecordingMessageBox messages;
  engine::Converter converter(journaling, fixed, messages);
  BatchObserver observer;
  ASSERT_TRUE(runBatch(BatchRequest{folder.dir.file("IMG_0001.JPG"), engine::Scope::ChosenFile,
                                    engine::TypeFilter::JpgJpeAvi},
                       converter, journaling, messages, observer)
                  .completed);
  std::vector<std::string> syncsAndRenames;
  for (const std::string& line : journaling.log()) {
    const std::string op = line.substr(0, line.find(' '));
    if (op.starts_with("sync") || op == "rename") {
      syncsAndRenames.push_back(op == "sync" && line.find(".kestrava-") != std::string::npos ? "sync rewrite"
                                                                                             : op);
    }
  }
  EXPECT_EQ(syncsAndRenames, (std::vector<std::string>{"sync rewrite", "rename", "rename", "syncAll"}));
  folder.expectNothingLost();
  folder.expectSettled();
}

// A group whose sync fails stops the run at its first file: the groups before it are done and counted,
// its files keep their originals under their names, and the next run removes their rewrites.
TEST(GroupedRewriteTest, AGroupWhoseSyncFailsStopsAtItsFirstFileAndTheNextRunSettles) {
  struct Case {
    int groupsSynced;  // before the one that fails
    int total;
    const char* named;  // the file the message names
  };
  for (const Case& c : {Case{0, 0, "IMG_0001.JPG"}, Case{1, 2, "IMG_0003.JPG"}}) {
    SCOPED_TRACE(std::to_string(c.groupsSynced) + " groups synced first");
    Folder folder;
    for (int i = 1; i <= 3; ++i) {
      folder.add("IMG_000" + std::to_string(i) + ".JPG",
                 exifJpeg("2005:08:2" + std::to_string(i) + " 16:42:08", 300 + i));
    }
    std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
    FaultInjectionEnv faulty(*posix);
    faulty.answerKeepsRenamesInOrder(true);
    faulty.failNext(FaultInjectionEnv::Op::SyncAll, EIO, "", c.groupsSynced);
    const GroupedRun run = runWith(faulty, folder, engine::TypeFilter::JpgJpeAvi, {2, 1 << 30});
    EXPECT_FALSE(run.outcome.completed);
    EXPECT_EQ(run.outcome.total, c.total);
    EXPECT_EQ(run.messages, std::vector<std::string>{engine::formatText(
                                engine::kSyncErrorMessage, (folder.dir.path() + c.named).c_str())});
    ASSERT_EQ(run.lines.size(), static_cast<std::size_t>(c.total) + 1);
    EXPECT_EQ(run.lines.back(), std::string(c.named) + " -1 ");
    // The failed group's files, and those after it, are under their names, untouched.
    for (int i = c.total + 1; i <= 3; ++i) {
      const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
      EXPECT_EQ(folder.dir.read(name), folder.originals[name]);
    }
    folder.expectNothingLost();
    std::unique_ptr<platform::Env> next = platform::newPosixEnv();
    FaultInjectionEnv again(*next);
    again.answerKeepsRenamesInOrder(true);
    const GroupedRun settled = runWith(again, folder, engine::TypeFilter::JpgJpeAvi, {2, 1 << 30});
    EXPECT_TRUE(settled.outcome.completed);
    EXPECT_EQ(settled.outcome.total, 3);  // the files named before are converted again
    folder.expectNothingLost();
    folder.expectSettled();
  }
}

// A file of a group that fails before its rewrite is written stops the run as it always did, after the
// files before it in its group are finished: they are synced, named and counted, and the user reads
// only its failure, after their lines.
TEST(GroupedRewriteTest, AFailureInsideAGroupFinishesTheFilesBeforeIt) {
  struct Case {
    const char* what;
    FaultInjectionEnv::Op op;
    const char* message;
  };
  const Case cases[] = {
      {"its rewrite can't be made", FaultInjectionEnv::Op::CreateTemporary, engine::kCopyOpenErrorMessage},
      {"its rewrite can't be written", FaultInjectionEnv::Op::Write, engine::kCopyWriteErrorMessage},
      {"its rewrite can't be closed", FaultInjectionEnv::Op::Close, engine::kCopyWriteErrorMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    for (int i = 1; i <= 4; ++i) {
      folder.add("IMG_000" + std::to_string(i) + ".JPG",
                 exifJpeg("2005:08:2" + std::to_string(i) + " 16:42:08", 300 + i));
    }
    std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
    FaultInjectionEnv faulty(*posix);
    faulty.answerKeepsRenamesInOrder(true);
    faulty.failNext(c.op, EIO, ".IMG_0003.JPG");
    if (c.op == FaultInjectionEnv::Op::CreateTemporary) {
      faulty.clearFaults();
      faulty.failNext(c.op, EIO, "IMG_0003.JPG");
    }
    const GroupedRun run = runWith(faulty, folder, engine::TypeFilter::JpgJpeAvi, {});
    EXPECT_FALSE(run.outcome.completed);
    EXPECT_EQ(run.outcome.total, 2);
    EXPECT_EQ(run.messages, std::vector<std::string>{
                                engine::formatText(c.message, (folder.dir.path() + "IMG_0003.JPG").c_str())});
    EXPECT_EQ(run.lines, (std::vector<std::string>{"IMG_0001.JPG 1 -> 050821_164208.JPG backup IMG_0001.bak ",
                                                   "IMG_0002.JPG 1 -> 050822_164208.JPG backup IMG_0002.bak ",
                                                   "IMG_0003.JPG -1 "}));
    EXPECT_EQ(folder.dir.names(),
              (std::vector<std::string>{"050821_164208.JPG", "050822_164208.JPG", "IMG_0001.bak",
                                        "IMG_0002.bak", "IMG_0003.JPG", "IMG_0004.JPG"}));
    folder.expectNothingLost();
  }
}

// A card that can't be synced at the end (pulled, or failing) is no completed run: the failure names the
// folder, and the count is not reported, so that nobody pulls a card that may lack the run's changes.
// (On a card the run's only syncAll is its last.)
TEST(SafetyTest, ARunWhoseCardCannotBeSyncedAtTheEndSaysSoInsteadOfTheCount) {
  Folder folder;
  folder.add("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08"));
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  FaultInjectionEnv faulty(*posix);
  faulty.answerKeepsRenamesInOrder(false);
  faulty.failNext(FaultInjectionEnv::Op::SyncAll, EIO);
  engine::FixedOptions fixed(rewritingOptions());
  RecordingMessageBox messages;
  engine::Converter converter(faulty, fixed, messages);
  BatchObserver observer;
  const BatchOutcome outcome = runBatch(
      BatchRequest{folder.dir.file("IMG_0001.JPG"), engine::Scope::Directory, engine::TypeFilter::JpgJpeAvi},
      converter, faulty, messages, observer);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(outcome.total, 1);
  EXPECT_EQ(messages.texts,
            std::vector<std::string>{folder.dir.path() +
                                     " ﾌｧｲﾙ の 書込み確認中に エラー発生しました\n\n処理を中止します"});
  folder.expectNothingLost();
}

// Converting twice a file that keeps its name, with the Exif segment removed: the second backup holds
// the first rewrite, and the original stays.
TEST(SafetyTest, ASecondRunOfAFileThatKeepsItsNameKeepsTheOriginal) {
  Folder folder;
  folder.add("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08"));
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  engine::ProcessingOptions options = rewritingOptions();
  options.renamePattern = engine::RenamePattern::None;
  for (int run = 0; run < 3; ++run) {
    EXPECT_TRUE(runDirectory(*posix, folder, options, "IMG_0001.JPG", engine::Scope::ChosenFile).completed);
  }
  folder.expectNothingLost();
  EXPECT_EQ(folder.dir.names(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.bak", "IMG_0001a.bak"}));
}

// What an interrupted rewrite leaves, and what the next run makes of it. The temporary file is named
// after its target: ".IMG_0001.JPG.kestrava-abc123".
struct LeftoverCase {
  const char* what;
  std::vector<std::string> before;  // names in the folder beside the temporary file (a .bak: the original)
  bool temporaryTakesTheName;       // else: it is removed, or stays when it may be the only copy
  bool temporaryStays;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.what;
}

class LeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoverTest, TheNextRunFinishesIt) {
  const LeftoverCase& c = GetParam();
  TempDir dir;
  const std::string rewritten = "the rewritten picture";
  const std::string temporary = ".IMG_0001.JPG.kestrava-abc123";
  dir.write(temporary, rewritten);
  for (const std::string& name : c.before) {
    dir.write(name, "original of " + name);
  }
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(posix->openDirectory(dir.path(), &folder));
  std::vector<std::string> restored;
  engine::finishInterruptedRewrites(*folder, {temporary}, &restored);
  EXPECT_EQ(restored,
            c.temporaryTakesTheName ? std::vector<std::string>{"IMG_0001.JPG"} : std::vector<std::string>{});
  EXPECT_EQ(dir.exists(temporary), c.temporaryStays);
  if (c.temporaryTakesTheName) {
    EXPECT_EQ(dir.read("IMG_0001.JPG"), rewritten);
  }
  for (const std::string& name : c.before) {
    EXPECT_EQ(dir.read(name), "original of " + name);
  }
}

const LeftoverCase kLeftoverCases[] = {
    {"stopped after the original moved aside", {"IMG_0001.bak"}, true, false},
    {"original moved aside to a lettered backup", {"IMG_0001.bak", "IMG_0001c.bak"}, true, false},
    {"stopped before the original moved", {"IMG_0001.JPG"}, false, false},
    {"original and backup both there", {"IMG_0001.JPG", "IMG_0001.bak"}, false, false},
    {"no backup: maybe the only copy", {}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftoverTest, ::testing::ValuesIn(kLeftoverCases), [](const auto& row) {
  std::string name = row.param.what;
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

// Both kinds of run find the leftovers with the listing they make anyway.
TEST(SafetyTest, DirectoryAndSingleFileRunsFinishLeftoversWithTheirOneListing) {
  for (const engine::Scope scope : {engine::Scope::ChosenFile, engine::Scope::Directory}) {
    SCOPED_TRACE(scope == engine::Scope::Directory ? "directory" : "chosen file");
    Folder folder;
    const std::string original = exifJpeg("2005:08:27 16:42:08");
    folder.add("IMG_0001.bak", original);
    folder.dir.write(".IMG_0001.JPG.kestrava-Zz0099", withoutExifSegment(original));
    folder.pictures.insert(original);
    folder.allowedBytes.insert(withoutExifSegment(original));
    std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
    FaultInjectionEnv recording(*posix);
    engine::ProcessingOptions options = rewritingOptions();
    options.renamePattern = engine::RenamePattern::None;
    EXPECT_TRUE(runDirectory(recording, folder, options, "IMG_0001.JPG", scope).completed);
    EXPECT_EQ(std::count_if(recording.log().begin(), recording.log().end(),
                            [](const std::string& line) { return line.starts_with("listDirectory"); }),
              1);  // a directory run too: one listing serves its three passes
    folder.expectNothingLost();
    folder.expectSettled();
    EXPECT_EQ(folder.dir.read("IMG_0001.JPG"), withoutExifSegment(original));
  }
}

// --- On a real FAT card ----------------------------------------------------------------------------

class SafetyOnFatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = platform::testing::FatMount::unavailableReason(); !reason.empty()) {
      GTEST_SKIP() << "no FAT image can be mounted here: " << reason;
    }
    card = std::make_unique<platform::testing::FatMount>();
  }

  std::string file(const std::string& name) const { return card->path() + name; }
  void write(const std::string& name, const std::string& bytes) const { writeFileAt(file(name), bytes); }
  std::string read(const std::string& name) const {
    std::unique_ptr<platform::File> opened;
    std::string bytes;
    if (byPath(*posix).openForReading(file(name), &opened)) {
      char chunk[4096];
      std::size_t got = 0;
      while (opened->read(chunk, sizeof chunk, &got) && got > 0) {
        bytes.append(chunk, got);
      }
    }
    return bytes;
  }
  std::vector<std::string> names() const {
    std::vector<platform::DirEntry> entries;
    EXPECT_TRUE(byPath(*posix).listDirectory(card->path(), &entries));
    std::vector<std::string> found;
    for (const platform::DirEntry& entry : entries) {
      found.push_back(entry.name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  BatchOutcome run(const engine::ProcessingOptions& options, const std::string& chosen, engine::Scope scope) {
    engine::FixedOptions fixed(options);
    engine::Converter converter(*posix, fixed, messages);
    BatchObserver observer;
    return runBatch(BatchRequest{file(chosen), scope, engine::TypeFilter::JpgJpeAvi}, converter, *posix,
                    messages, observer);
  }

  static void writeFileAt(const std::string& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    EXPECT_EQ(std::fclose(out), 0);
  }

  std::unique_ptr<platform::testing::FatMount> card;
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  RecordingMessageBox messages;
};

TEST_F(SafetyOnFatTest, TheFileItselfUnderTheOtherSpellingOfItsBackupNameIsLeftAlone) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  write("IMG_0001.bak", jpeg);
  EXPECT_TRUE(run(rewritingOptions(), "IMG_0001.BAK", engine::Scope::ChosenFile).completed);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"0 件 処理しました"});
  EXPECT_EQ(names(), std::vector<std::string>{"IMG_0001.bak"});
  EXPECT_EQ(read("IMG_0001.bak"), jpeg);
}

TEST_F(SafetyOnFatTest, OldBackupsAndOneStemKeepEveryOriginalAndLettersFollowTheCard) {
  const std::string first = exifJpeg("2005:08:27 16:42:08", 300);
  const std::string second = exifJpeg("2005:08:27 16:42:08", 400);
  const std::string clip = "RIFF....AVI 2005:08:27 16:42:08" + std::string(64, 'v');
  write("IMG_0001.JPG", first);
  write("IMG_0001.AVI", clip);
  write("IMG_0002.JPG", second);
  write("IMG_0002.BAK", "an old backup from another card");
  const BatchOutcome outcome = run(rewritingOptions(), "IMG_0001.JPG", engine::Scope::Directory);
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.total, 3);
  // The card's old backup, spelled in capitals, stays; the pictures of one second take letters, and the
  // clip's backup takes a letter beside the picture's of its stem.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"050827_164208.AVI", "050827_164208.JPG", "050827_164208a.JPG",
                                      "IMG_0001.bak", "IMG_0001a.bak", "IMG_0002.BAK", "IMG_0002a.bak"}));
  EXPECT_EQ(read("IMG_0001.bak"), first);
  EXPECT_EQ(read("IMG_0001a.bak"), clip);
  EXPECT_EQ(read("IMG_0002.BAK"), "an old backup from another card");
  EXPECT_EQ(read("IMG_0002a.bak"), second);
  EXPECT_EQ(read("050827_164208.JPG"), withoutExifSegment(first));
  EXPECT_EQ(read("050827_164208a.JPG"), withoutExifSegment(second));
}

TEST_F(SafetyOnFatTest, ARunFinishesARewriteCutShortOnTheCard) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  write("IMG_0001.bak", jpeg);
  write(".IMG_0001.JPG.kestrava-Ab12Cd", withoutExifSegment(jpeg));
  write("IMG_0002.JPG", jpeg + "2");
  write(".IMG_0002.JPG.kestrava-Ef34Gh", "a rewrite that never took the name");
  engine::ProcessingOptions options = rewritingOptions();
  options.renamePattern = engine::RenamePattern::None;
  EXPECT_TRUE(run(options, "IMG_0002.JPG", engine::Scope::Directory).completed);
  EXPECT_EQ(names(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001.bak", "IMG_0001a.bak",
                                               "IMG_0002.JPG", "IMG_0002.bak"}));
  EXPECT_EQ(read("IMG_0001.bak"), jpeg);
  EXPECT_EQ(read("IMG_0001.JPG"), withoutExifSegment(jpeg));
  EXPECT_EQ(read("IMG_0002.bak"), jpeg + "2");
}

}  // namespace
}  // namespace kestrava::batch
