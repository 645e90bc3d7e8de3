#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/local_time.h"
#include "platform/status.h"
#include "undo/folder_undo.h"
#include "undo/journal_store.h"
#include "undo/undo.h"

// What every front end (the command line, the Qt window, the Win32 window) asks of the undo: the runs kept
// for a folder, the newest of them not yet undone, the plan of undoing it and its undo. The policy lives
// here once: which run an undo takes (the newest not undone of the folder, never an older one out of
// order), that it waits for any run or undo of the folder, that a damaged journal is refused unless forced.
// Each front end only says the result in its own words.
//
// Texts meant to be shown (a folder, a plan line) are single lines whose control bytes are escaped as the
// command line prints names (platform/printable_name.h); on a host where a backslash separates it stays.
namespace kestrava::undo {

// One run kept, as a list shows it.
struct RunSummary {
  std::string id;
  platform::FileTime start;      // when the run began
  std::string localStart;        // that time in local time, "YYYY-MM-DD HH:MM:SS"
  std::size_t filesChanged = 0;  // files the run changed (renamed, stamped or rewritten)
  // Its journal is damaged: filesChanged counts the files its readable lines name, and the run may have
  // changed more. Every list says "at least" then.
  bool filesChangedAtLeast = false;
  bool undone = false;
  // Not undone, but an undo took it and left these many of its changes as they were: once they are mended
  // the next undo takes it again (or, forced, marks it undone with them left).
  std::size_t changesLeft = 0;
  std::vector<std::string> damage;  // what of its journal can't be read; empty for a sound journal
  std::string folder;               // the folder it changed, with its separator, as its journal keeps it
  std::string shownFolder;          // that folder as a line of text
};

struct RunList {
  platform::Status status;       // a failure: the journals can't be read, and `runs` is empty
  std::vector<RunSummary> runs;  // newest first
};

// An undo (or its plan) of the newest run not yet undone of a folder.
struct UndoRequest {
  std::string path;    // the folder, or a file in it; any spelling of it (relative, ".", a link)
  bool force = false;  // undo what a damaged journal still tells
  // Called when another run or undo holds the folder, before waiting for it; its argument is the folder.
  std::function<void(const std::string& folder)> waiting;
  std::function<void()> waitEnded;  // the wait above is over; the undo goes on
  // Set (to a plan's undo.runId): undo that run only; another run ended since the plan refuses the undo
  // (NotThePlannedRun), so that what is undone is always what the user was shown.
  std::string runId = {};
};

// A step of an undo with the line that shows it: "<path> -> <old name>", "<path> -> time <local time>",
// "<path> -> removed", "<path> -> copied to <name>".
struct ShownStep {
  UndoStep step;  // names in the folder, as undoChanges gives them
  std::string line;
};

// What an undo did, or what its plan would do. `undo` is the folder undo's own result: which run
// (`undo.runId`), `undo.result` (Undone, NoRun, Damaged with `undo.damage`, StoreUnreadable,
// FolderUnreadable, JournalUnwritable with `undo.failure`), the steps and the files left with their
// reasons (`undo.outcome`), and for NoRun the folder of the newest runs not undone anywhere
// (`undo.newestRunFolder`, for a folder renamed or moved since).
struct UndoReport {
  std::string folder;  // the folder asked about, as found (its one spelling), with its separator
  bool dryRun = false;
  FolderUndo undo;
  std::vector<ShownStep> steps;  // undo.outcome.steps, in the order taken

  FolderUndo::Result result() const { return undo.result; }
  // Every change of the run is undone (or would be): nothing left, nothing skipped, nothing stopped it.
  bool undoneWhole() const;
};

class UndoService {
 public:
  // `disk` holds the photo folders and their locks; `store` the journals of the runs.
  UndoService(platform::Env& disk, JournalStore& store);

  // The folder a path stands for: itself when it is one, else the folder it is in; its one spelling
  // (links and "." resolved), with its separator.
  std::string folderOf(const std::string& path) const;
  // Whether the path is there (a folder, or an entry of one, or the name of a file a run of its folder
  // changed, which the run may have renamed away): ENOENT where it is not, so that a mistyped name never
  // stands for the folder it would be in. The undo and its plan refuse such a path with FolderUnreadable
  // and this status.
  platform::Status reach(const std::string& path) const;

  // The runs kept for the folder of `path` (found as an undo finds them), newest first.
  RunList runsOf(const std::string& path) const;
  // Every run kept, of every folder, newest first (for a front end that has no folder yet).
  RunList runsOfEveryFolder() const;

  // The run an undo of the folder of `path` takes now: its newest run not undone. None when there is
  // none, or the journals can't be read.
  std::optional<RunSummary> newestToUndo(const std::string& path) const;

  // The plan: the undo taken on a view of the folder that keeps every change in memory. Nothing changes on
  // disk or in the journals. It waits for the folder as the undo does.
  UndoReport plan(const UndoRequest& request) const;
  // The undo itself, under the folder's lock.
  UndoReport undo(const UndoRequest& request) const;

  // A name or path as a line of text, as the lists and plan lines show them.
  std::string shown(std::string_view name) const;

  const JournalStore& store() const { return store_; }

 private:
  UndoReport undoOrPlan(const UndoRequest& request, bool dryRun) const;
  bool aRunChanged(const std::string& folder, const std::string& name) const;

  platform::Env& disk_;
  JournalStore& store_;
};

// A time in local time as lists show it, "YYYY-MM-DD HH:MM:SS"; "@<seconds>" where the calendar can't say.
std::string localTimeText(const platform::FileTime& time);

}  // namespace kestrava::undo
