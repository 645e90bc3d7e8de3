#include <string>

#include "cli/commands.h"

// --undo: the undo of the folder's newest run not undone, or with --dry-run its plan, one line per change
// as the user sees the files. What was left, and why, goes to standard error.
namespace kestrava::cli {
namespace {

// Why nothing was undone, for a result that undid nothing; empty for one that did.
std::string refusalOf(const undo::UndoReport& report, const undo::UndoService& service) {
  using Result = undo::FolderUndo::Result;
  const undo::FolderUndo& undone = report.undo;
  std::string text;
  switch (undone.result) {
    case Result::NoRun:
      text = "kestrava-cli: no run to undo in " + service.shown(report.folder);
      if (!undone.newestRunFolder.empty()) {
        text += "; the newest runs not undone were in " + service.shown(undone.newestRunFolder);
      }
      return text + "\n";
    case Result::StoreUnreadable:
      return "kestrava-cli: the undo journals can't be read in " + service.shown(service.store().folder()) +
             ": " + undone.failure.toString() + "\n";
    case Result::FolderUnreadable:
      return "kestrava-cli: " + service.shown(report.folder) +
             " can't be opened: " + undone.failure.toString() + "\n";
    case Result::Damaged:
      for (const std::string& damage : undone.damage) {
        text += "kestrava-cli: the journal of run " + undone.runId + " is damaged: " + damage + "\n";
      }
      return text + "kestrava-cli: nothing was undone; --undo --force undoes what the journal still tells\n";
    case Result::Undone:
    case Result::JournalUnwritable:
      break;
  }
  return text;
}

}  // namespace

int undoCommand(const UndoArguments& arguments, Streams& streams, undo::UndoService& service) {
  undo::UndoRequest request;
  request.path = arguments.path;
  request.force = arguments.force;
  request.waiting = [&](const std::string& folder) {
    streams.err << "kestrava-cli: waiting for another run or undo in " << service.shown(folder) << " ...\n"
                << std::flush;
  };
  const undo::UndoReport report = arguments.dryRun ? service.plan(request) : service.undo(request);
  if (const std::string refusal = refusalOf(report, service); !refusal.empty()) {
    streams.err << refusal;
    return kStopped;
  }
  for (const std::string& damage : report.undo.damage) {
    streams.err << "kestrava-cli: skipped, the journal being damaged: " << damage << "\n";
  }
  const undo::UndoOutcome& outcome = report.undo.outcome;
  if (arguments.dryRun) {
    for (const undo::ShownStep& step : report.steps) {
      streams.out << step.line << "\n";
    }
  }
  for (const undo::LeftFile& left : outcome.left) {
    streams.err << "kestrava-cli: left as it is: " << service.shown(left.name) << ": "
                << undo::describe(left.reason) << "\n";
  }
  streams.out << report.undo.runId << ": " << outcome.undone << " changes undone"
              << (arguments.dryRun ? " (dry run)" : "") << "\n";
  if (!outcome.completed) {
    streams.err << "kestrava-cli: the undo stopped: " << service.shown(outcome.failure)
                << "; nothing was lost, and --undo goes on from there once that is mended\n";
    return kStopped;
  }
  if (report.result() == undo::FolderUndo::Result::JournalUnwritable) {
    streams.err << "kestrava-cli: the undo journal can't be written in "
                << service.shown(service.store().folder()) << ": " << report.undo.failure.toString() << "\n";
    return kStopped;
  }
  return report.undoneWhole() ? kCompleted : kStopped;
}

}  // namespace kestrava::cli
