#pragma once

#include <optional>
#include <string>

#include "cli/cli.h"
#include "engine/date_plan.h"
#include "engine/options.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/printable_name.h"
#include "undo/undo_service.h"

// The commands of kestrava-cli, one unit each: the run (run_command.cc), the undo (undo_command.cc) and
// the history (history_command.cc). execute() reads the command line and hands each command what it was
// given; each writes its own lines and returns the exit status.
namespace kestrava::cli {

// Where a backslash separates (Windows), printed paths keep it as it is.
inline platform::Backslash backslashOf(const platform::PathRules& rules) {
  return rules.style == platform::PathStyle::Windows ? platform::Backslash::Separator
                                                     : platform::Backslash::Escaped;
}

struct RunArguments {
  engine::ProcessingOptions options;
  std::string file;  // FILE, or with --dir also DIRECTORY
  bool dryRun = false;
  bool verbose = false;
  engine::DateAdjustments adjustments = {};   // videoTime is taken from `options` when the run starts
  std::optional<std::string> shiftFrom = {};  // the picture of a clock, with `clock` the time it showed
  std::optional<std::string> clock = {};
};

// The run over `disk`; a real one keeps its journal in `journalFolder` (none where it is empty).
int runCommand(const RunArguments& run, Streams& streams, platform::Env& disk,
               const std::string& journalFolder);

struct UndoArguments {
  std::string path;  // the folder, or a file in it
  bool dryRun = false;
  bool force = false;
};

// The undo of the folder's newest run not undone, or with dryRun its plan.
int undoCommand(const UndoArguments& arguments, Streams& streams, undo::UndoService& service);

struct HistoryArguments {
  std::optional<std::string> path;  // the runs of this folder (or a file's) alone
};

// One line per run kept, oldest first.
int historyCommand(const HistoryArguments& arguments, Streams& streams, undo::UndoService& service);

}  // namespace kestrava::cli
