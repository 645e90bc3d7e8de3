#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "undo/journal_store.h"
#include "undo/undo.h"

// The undo of the newest run not yet undone in a folder, as every front end takes it: under the folder's
// lock, the one a run holds, so that an undo never overlaps a run or another undo of that folder (the
// second waits, as a second run does), and with the runs read only once the lock is held, so that two
// undos one after the other take two runs, newest first.
namespace kestrava::undo {

struct FolderUndoRequest {
  std::string folder;   // absolute, with its separator
  bool dryRun = false;  // the steps are taken on `changes`, which keeps them to itself
  // Undo what a damaged journal still tells; mark the run undone even where files are left; take a run
  // none of whose files is in the folder.
  bool force = false;
  std::function<void()> waiting;  // called when another run or undo holds the folder, before waiting
  std::function<void()> waitEnded;
  // Set: the undo is of this run only, the one a plan showed the user; where the folder's newest run not
  // undone is another by the time the lock is held (a run ended since), nothing is undone.
  std::string runId = {};
};

struct FolderUndo {
  enum class Result {
    Undone,            // the run's undo ended; `outcome` tells what was left and whether it stopped
    NoRun,             // no run of the folder waits to be undone
    Damaged,           // the run's journal is damaged (`damage`) and the undo was not forced: nothing changed
    StoreUnreadable,   // the journals can't be read (`failure`)
    FolderUnreadable,  // the folder can't be opened (`failure`)
    JournalUnwritable,  // the undo's own journal can't be written (`failure`): the run is not marked undone
    NotThePlannedRun,   // the newest run not undone (`runId`) is not the one asked for: nothing changed
  };
  Result result = Result::NoRun;
  std::string runId;
  std::vector<std::string> damage;  // what of the run's journal could not be read (skipped when forced)
  UndoOutcome outcome;
  platform::Status failure;
  // With NoRun: the folder of the newest run not undone anywhere, when there is one.
  std::string newestRunFolder;
  // With NoRun: the folder has runs kept, every one of them undone.
  bool everyRunUndone = false;
  // With NoRun: the newest run found for the folder is not its own: none of the files it left (and no
  // undo has put back) is in the folder (another folder on a volume that can't tell its folders apart, or one
  // made where a renamed folder was). Nothing was changed or marked; `otherRun` is that run, `otherRunFolder`
  // where it was made.
  bool otherFoldersRun = false;
  std::string otherRun;
  std::string otherRunFolder;

  // With Undone: whether the run is marked undone now (for a plan: would be). A run whose undo left files
  // stays the newest to undo, so that the undo takes it again once they are mended and never reaches an
  // older run before it; forced, it is marked undone with what is left.
  enum class Mark {
    NotMarked,       // the undo stopped, or it left files (`outcome.left`) and was not forced
    Undone,          // every change undone (or undone before)
    UndoneWithLeft,  // forced: marked undone with the files `outcome.left` as they are
  };
  Mark mark = Mark::NotMarked;
  // With FolderUnreadable: the folder's lock could not be taken (`failure` names what refused it, the
  // folder or its shared lock file): nothing was undone rather than undo without it.
  bool lockRefused = false;
  // The run's journal ends in a torn line (the run was cut off as it wrote it); that line is left out.
  bool tornLastLine = false;
};

// Whether `run` changed the folder `folder` (absolute, with its separator), whose identity on `disk` is
// `identity` (Env::folderIdentity): where both the run's journal and the host tell the folder's identity,
// by it, so that a card put back at another mount point finds its runs, and another card at the same mount
// point finds none of the first card's; by the folder's path where either can't tell, or where one of them
// knows only the device and file number, which a remount changes.
bool isRunOf(const RunJournal& run, platform::Env& disk, const std::string& folder,
             const std::string& identity);

// `disk` holds the folder and its lock; `changes` is the host the steps are taken on (the disk itself, or
// for a dry run an overlay of it).
FolderUndo undoNewestRun(platform::Env& disk, platform::Env& changes, JournalStore& store,
                         const FolderUndoRequest& request);

}  // namespace kestrava::undo
