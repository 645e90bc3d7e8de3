#include "undo/folder_undo.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "platform/temporary_name.h"

namespace kestrava::undo {
namespace {

using platform::Status;

// A dry run keeps its steps to itself.
class StepsInMemory final : public UndoProgress {
 public:
  explicit StepsInMemory(std::set<std::size_t> begun) : steps_(std::move(begun)) {}
  bool begun(std::size_t index) const override { return steps_.count(index) != 0; }
  Status begin(std::size_t index) override {
    steps_.insert(index);
    return Status::ok();
  }

 private:
  std::set<std::size_t> steps_;
};

// Waits for any run or undo of the folder and holds it. A file system without locks leaves the undo to go
// on without one, as a run does; a lock that can't be taken (a lock file another user made unreadable)
// stops it.
Status holdFolder(platform::Directory& folder, const FolderUndoRequest& request,
                  std::unique_ptr<platform::DirectoryLock>* held) {
  std::unique_ptr<platform::DirectoryLock>& lock = *held;
  bool waited = false;
  const Status status = folder.lock(
      [&] {
        waited = true;
        if (request.waiting) {
          request.waiting();
        }
      },
      &lock);
  if (waited && request.waitEnded) {
    request.waitEnded();
  }
  return status;
}

bool namesAVolume(const std::string& identity) {
  return identity.starts_with("volume:");
}

// Whether the run may have changed this folder: some file it left, under the name it gave it, is here.
// A run an undo already began here is the folder's: that undo found it so, or was told to go on, and
// once its last steps are taken (an undo killed just before it marked the run undone) no file of the run
// is left to tell. A rename back an earlier undo left is the folder's too while its old name is here: on
// a card the picture was under both names, and the card's checker may have taken the run's name away.
bool leftAFileIn(platform::Directory& folder, const RunJournal& run) {
  using Kind = JournalLine::Kind;
  if (!run.stepsBegun.empty()) {
    return true;
  }
  bool anyPending = false;
  for (std::size_t index = 0; index < run.lines.size(); ++index) {
    const JournalLine& line = run.lines[index];
    if (run.stepsBegun.count(index) != 0) {
      continue;
    }
    const std::string* left = line.kind == Kind::Rename                            ? &line.target
                              : line.kind == Kind::Time || line.kind == Kind::Made ? &line.name
                                                                                   : nullptr;
    // A rewrite still under its temporary name was never given a name: it changed nothing the user sees
    // (a later run settles it), and it says nothing of whose the folder is.
    if (left == nullptr || (line.kind == Kind::Made && platform::isTemporaryName(line.name))) {
      continue;
    }
    anyPending = true;
    // The last line may be a change the run was cut before making: its file then still has its old name.
    const bool last = index + 1 == run.lines.size();
    if (folder.exists(*left) || (last && line.kind == Kind::Rename && folder.exists(line.name)) ||
        (line.kind == Kind::Rename && run.stepsLeft.count(index) != 0 && folder.exists(line.name))) {
      return true;
    }
  }
  return !anyPending;
}

FolderUndo::Mark markOf(const UndoOutcome& outcome, bool force) {
  if (!outcome.completed) {
    return FolderUndo::Mark::NotMarked;
  }
  if (outcome.left.empty()) {
    return FolderUndo::Mark::Undone;
  }
  return force ? FolderUndo::Mark::UndoneWithLeft : FolderUndo::Mark::NotMarked;
}

}  // namespace

bool isRunOf(const RunJournal& run, platform::Env& disk, const std::string& folder,
             const std::string& identity) {
  if (!run.identity.empty() && !identity.empty()) {
    if (run.identity == identity) {
      return true;
    }
    if (namesAVolume(run.identity) && namesAVolume(identity)) {
      return false;
    }
  }
  // A journal keeps the folder as one spelling of it; one of an earlier version kept it as it was given
  // ("D/./", a link), and is found by that path's folder now.
  return run.folder == folder || disk.canonicalFolder(run.folder) == folder;
}

FolderUndo undoNewestRun(platform::Env& disk, platform::Env& changes, JournalStore& store,
                         const FolderUndoRequest& request) {
  FolderUndo result;
  std::unique_ptr<platform::Directory> locked;
  if (Status status = disk.openDirectory(request.folder, &locked); !status) {
    result.result = FolderUndo::Result::FolderUnreadable;
    result.failure = status;
    return result;
  }
  std::unique_ptr<platform::DirectoryLock> lock;
  if (Status status = holdFolder(*locked, request, &lock); !status) {
    result.result = FolderUndo::Result::FolderUnreadable;
    result.failure = status;
    result.lockRefused = true;
    return result;
  }
  std::vector<RunJournal> runs;
  if (Status status = store.runs(&runs); !status) {
    result.result = FolderUndo::Result::StoreUnreadable;
    result.failure = status;
    return result;
  }
  const std::string identity = disk.folderIdentity(request.folder);
  const auto run = std::find_if(runs.rbegin(), runs.rend(), [&](const RunJournal& candidate) {
    return !candidate.undone && isRunOf(candidate, disk, request.folder, identity);
  });
  if (run == runs.rend()) {
    result.everyRunUndone = std::any_of(runs.begin(), runs.end(), [&](const RunJournal& candidate) {
      return isRunOf(candidate, disk, request.folder, identity);
    });
    const auto newest = std::find_if(runs.rbegin(), runs.rend(),
                                     [](const RunJournal& candidate) { return !candidate.undone; });
    if (newest != runs.rend()) {
      result.newestRunFolder = newest->folder;
    }
    return result;
  }
  result.runId = run->id;
  if (!request.runId.empty() && request.runId != run->id) {
    result.result = FolderUndo::Result::NotThePlannedRun;
    return result;
  }
  result.damage = run->damage;
  result.tornLastLine = run->tornLastLine;
  if (!run->damage.empty() && !request.force) {
    result.result = FolderUndo::Result::Damaged;
    return result;
  }
  // The folder as it is reached now: a card put back elsewhere is no longer where the run found it.
  std::unique_ptr<platform::Directory> folder;
  if (Status status = changes.openDirectory(request.folder, &folder); !status) {
    result.result = FolderUndo::Result::FolderUnreadable;
    result.failure = status;
    return result;
  }
  if (!request.force && !leftAFileIn(*folder, *run)) {
    result.otherFoldersRun = true;
    result.otherRun = run->id;
    result.otherRunFolder = run->folder;
    result.runId.clear();
    result.damage.clear();
    result.tornLastLine = false;
    return result;
  }
  std::unique_ptr<RunProgress> journal;
  StepsInMemory inMemory(run->stepsBegun);
  UndoProgress* progress = &inMemory;
  if (!request.dryRun) {
    journal = store.progressOf(*run);
    progress = journal.get();
  }
  result.result = FolderUndo::Result::Undone;
  result.outcome = undoChanges(*folder, run->lines, *progress);
  result.mark = markOf(result.outcome, request.force);
  if (journal && result.mark != FolderUndo::Mark::NotMarked) {
    if (Status status = journal->markUndone(); !status) {
      result.mark = FolderUndo::Mark::NotMarked;
      result.result = FolderUndo::Result::JournalUnwritable;
      result.failure = status;
    }
  }
  return result;
}

}  // namespace kestrava::undo
