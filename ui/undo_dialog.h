#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "ui/form_design.h"
#include "undo/undo_service.h"

// The undo dialog without a toolkit: which runs a folder keeps, the plan of undoing the newest not yet
// undone, and the texts a window shows for them. Each window (Qt, Win32) draws the dialog from
// undoDialogDesign() and works it through an UndoDialogSession; the form opens it (Ctrl+Z, the window's
// menu) and carries the undo out.
namespace kestrava::ui {

// What one opening of the dialog shows, and the user's pick among every folder's runs.
class UndoDialogSession {
 public:
  // `folder` empty: the newest runs of every folder are listed, and picking one offers its folder.
  UndoDialogSession(const undo::UndoService& service, std::string folder);

  bool everyFolder() const { return everyFolder_; }
  const std::string& runsCaption() const;
  // One line per run, newest first.
  const std::vector<std::string>& runLines() const { return runLines_; }
  // Listing every folder: the row picked (-1: none yet). Picking offers the newest run not yet undone of
  // that row's folder, whichever run the row shows.
  int pickedRun() const { return picked_; }
  void pickRun(int row);

  // The folder offered (empty: none yet).
  const std::string& folder() const { return folder_; }
  // The plan's lines as the command line's dry run prints them ("<path> -> <old name>"), then each file
  // it would leave with its reason; or the one line that says why nothing can be undone.
  const std::vector<std::string>& planLines() const { return planLines_; }
  const undo::UndoReport& plan() const { return plan_; }
  bool canUndo() const { return canUndo_; }

 private:
  void offer(const std::string& folder);

  const undo::UndoService& service_;
  bool everyFolder_;
  std::string folder_;
  std::vector<undo::RunSummary> runs_;
  std::vector<std::string> runLines_;
  std::vector<std::string> planLines_;
  undo::UndoReport plan_;
  int picked_ = -1;
  bool canUndo_ = false;
};

// A window's modal dialog over a session; true when the user asked for the undo of session.folder().
// Escape and Cancel answer false.
class UndoDialog {
 public:
  virtual ~UndoDialog() = default;
  virtual bool execute(UndoDialogSession& session) = 0;
};

// ---- The texts, written once ------------------------------------------------------------------------

extern const char kUndoMenuItem[];  // the window menu's item, also reached with Ctrl+Z

// A run's line: its local start, its number of files, and whether it is undone; with `withFolder`, its
// folder after them.
std::string runLine(const undo::RunSummary& run, bool withFolder);
// Why a file was left as it is.
const char* leftReasonText(undo::LeftReason reason);
// The box after an undo, or after one refused: the count given back, each file left with its reason, and
// what stopped it. `failure` is set when the box is one of failure.
std::string undoReportText(const undo::UndoReport& done, const undo::UndoService& service, bool* failure);

// ---- The design -------------------------------------------------------------------------------------

enum class UndoControl { RunsCaption, Runs, PlanCaption, Plan, UndoButton, CancelButton };
enum class UndoControlKind { Label, List, Button };

struct UndoControlDesign {
  UndoControl id;
  const char* name;
  UndoControlKind kind;
  Bounds bounds;
  std::string caption;
  int tabOrder = -1;  // -1: not reached by Tab
};

struct UndoDialogDesign {
  std::string caption;
  int clientWidth;
  int clientHeight;
  FontDesign font;
  std::vector<UndoControlDesign> controls;
  UndoControl defaultButton;  // Enter
  UndoControl cancelButton;   // Escape
};

const UndoDialogDesign& undoDialogDesign();
const UndoControlDesign& undoControlDesign(UndoControl id);

}  // namespace kestrava::ui
