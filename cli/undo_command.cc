/*
 * Runs the undo of a folder's newest run that is not yet undone, or with a dry run only plans it,
 * and turns the service's report into messages for the user. undoCommand builds the request, asks
 * the service to plan or to undo, and passes the report to refusalOf. A non-empty refusal is
 * printed to standard error and its status is returned at once. Otherwise a dry run prints its
 * planned steps to standard output, while damage, a torn journal line and the files left go to
 * standard error. After that come the count line and, through sayWhatIsLeft, what becomes of the
 * run.
 */
#include <cerrno>
#include <string>

#include "cli/commands.h"

// --undo: the undo of the folder's newest run not undone, or with --dry-run its plan, one line per change
// as the user sees the files. What was left, and why, goes to standard error.
namespace kestrava::cli {
namespace {

struct Refusal {
  std::string text;  // empty: the undo went on
  // A refusal ends the command with kStopped unless it says otherwise; only a path that does not
  // exist gives kBadUsage.
  int status = kStopped;
};

std::string startOfRun(const std::string& id) {
  const std::optional<undo::RunOrder> order = undo::orderOfRun(id);
  if (!order) {
    return id;
  }
  // The order holds microseconds, which are split into whole seconds and nanoseconds: 1500000
  // gives {1, 500000000}. A run with no order is shown by its id.
  return undo::localTimeText(
      {order->microseconds / 1000000, static_cast<std::int32_t>(order->microseconds % 1000000 * 1000)});
}

std::string noRunText(const undo::UndoReport& report, const undo::UndoService& service) {
  const undo::FolderUndo& undone = report.undo;
  const std::string folder = service.shown(report.folder);
  // The newest run changed no file here, so it is named with its folder and start time and left
  // alone. Only --force undoes it.
  if (undone.otherFoldersRun) {
    return "kestrava-cli: the newest run found for " + folder +
           " is not this folder's: none of the files it " + "changed is here; it was made in " +
           service.shown(undone.otherRunFolder) + " on " + startOfRun(undone.otherRun) +
           ". Nothing was undone; --undo --force undoes it all the same\n";
  }
  std::string text = "kestrava-cli: no run to undo in " + folder;
  if (undone.everyRunUndone) {
    text += "; every run kept for " + folder + " is undone";
  } else if (!undone.newestRunFolder.empty()) {
    text += "; the newest runs not undone were in " + service.shown(undone.newestRunFolder);
    // A folder the service can no longer reach gets a note that it is gone.
    if (!service.reach(undone.newestRunFolder)) {
      text += ", which is no longer there";
    }
  }
  return text + "\n";
}

// Why nothing was undone, for a result that undid nothing; empty for one that did.
Refusal refusalOf(const undo::UndoReport& report, const undo::UndoRequest& request,
                  const undo::UndoService& service) {
  using Result = undo::FolderUndo::Result;
  const undo::FolderUndo& undone = report.undo;
  std::string text;
  switch (undone.result) {
    case Result::NoRun:
      return {noRunText(report, service)};
    case Result::StoreUnreadable:
      return {"kestrava-cli: the undo journals can't be read in " + service.shown(service.store().folder()) +
              ": " + undone.failure.toString() + "\n"};
    case Result::FolderUnreadable:
      if (undone.lockRefused) {
        return {"kestrava-cli: " + service.shown(report.folder) +
                " can't be locked against another run or undo, so nothing was undone: " +
                service.shown(undone.failure.toString()) + "\n"};
      }
      // ENOENT is reported against the path as the user typed it, request.path, and counts as bad
      // usage rather than a stop.
      if (undone.failure.errorNumber() == ENOENT) {
        return {"kestrava-cli: " + service.shown(request.path) + ": no such file or directory\n", kBadUsage};
      }
      return {"kestrava-cli: " + service.shown(report.folder) +
              " can't be opened: " + undone.failure.toString() + "\n"};
    case Result::Damaged:
      // Each damage gets its own line, followed by one line saying nothing was undone.
      for (const std::string& damage : undone.damage) {
        text += "kestrava-cli: the journal of run " + undone.runId + " is damaged: " + damage + "\n";
      }
      return {text +
              "kestrava-cli: nothing was undone; --undo --force undoes what the journal still tells\n"};
    case Result::NotThePlannedRun:  // the command line plans and undoes in one step: never asked for
      return {"kestrava-cli: the newest run of " + service.shown(report.folder) + " is " + undone.runId +
              ", not the run asked for; nothing was undone\n"};
    // These results go on. The empty text tells undoCommand to report the undo itself; an
    // unwritable journal is reported only after the changes.
    case Result::Undone:
    case Result::JournalUnwritable:
      break;
  }
  return {text};
}

std::string changes(std::size_t count) {
  // The word agrees with the count: 1 gives "1 change", while 0 or 2 give "0 changes" or "2
  // changes".
  return std::to_string(count) + (count == 1 ? " change" : " changes");
}

// What becomes of a run whose undo left files: it stays to undo, or, forced, is marked undone with them.
void sayWhatIsLeft(const undo::UndoReport& report, std::ostream& err) {
  const undo::FolderUndo& undone = report.undo;
  const std::size_t left = undone.outcome.left.size();
  // There is nothing to say when no file was left. When the undo stopped, undoCommand's own stop
  // message covers the run.
  if (left == 0 || !undone.outcome.completed) {
    return;
  }
  if (undone.mark == undo::FolderUndo::Mark::UndoneWithLeft) {
    err << "kestrava-cli: run " << undone.runId << (report.dryRun ? " would be" : " is")
        << " marked undone with " << changes(left) << " left as they are (--force)\n";
  } else if (undone.mark == undo::FolderUndo::Mark::NotMarked) {
    err << "kestrava-cli: run " << undone.runId << " stays the one to undo, " << changes(left)
        << " being left: once they are mended --undo takes it again; --undo --force marks it undone with "
           "them as they are\n";
  }
}

}  // namespace

int undoCommand(const UndoArguments& arguments, Streams& streams, undo::UndoService& service) {
  undo::UndoRequest request;
  request.path = arguments.path;
  request.force = arguments.force;
  // Called while another run or undo holds the folder. It is flushed so the user sees the message
  // during the wait.
  request.waiting = [&](const std::string& folder) {
    streams.err << "kestrava-cli: waiting for another run or undo in " << service.shown(folder) << " ...\n"
                << std::flush;
  };
  const undo::UndoReport report = arguments.dryRun ? service.plan(request) : service.undo(request);
  // Refusals come first: for a result that undid nothing, nothing else is printed.
  if (const Refusal refusal = refusalOf(report, request, service); !refusal.text.empty()) {
    streams.err << refusal.text;
    return refusal.status;
  }
  // Damage met by an undo that went on is reported line by line as skipped, not as a refusal.
  for (const std::string& damage : report.undo.damage) {
    streams.err << "kestrava-cli: skipped, the journal being damaged: " << damage << "\n";
  }
  if (report.undo.tornLastLine) {
    streams.err << "kestrava-cli: the last line of the journal of run " << report.undo.runId
                << " is incomplete: the run was cut off as it wrote it, and the change that line was about, "
                   "if it was made, is not undone\n";
  }
  const undo::UndoOutcome& outcome = report.undo.outcome;
  if (arguments.dryRun) {
    // Only a dry run prints its steps to standard output, one line per change.
    for (const undo::ShownStep& step : report.steps) {
      streams.out << step.line << "\n";
    }
  }
  for (const undo::ShownStep& step : report.steps) {
    // The one step that changes a file the run did not make: said, not only planned.
    if (!arguments.dryRun && step.step.kind == undo::UndoStep::Kind::RemovedEmpty) {
      streams.err
          << "kestrava-cli: " << step.line
          << ": an empty file where the picture goes back, as a card's check leaves one of two names\n";
    }
  }
  for (const undo::LeftFile& left : outcome.left) {
    streams.err << "kestrava-cli: left as it is: " << service.shown(left.name) << ": "
                << undo::describe(left.reason) << "\n";
  }
  // The count goes to standard output in both modes, so a dry run shows what the real undo would
  // count.
  streams.out << report.undo.runId << ": " << changes(static_cast<std::size_t>(outcome.undone)) << " undone"
              << (arguments.dryRun ? " (dry run)" : "") << "\n";
  sayWhatIsLeft(report, streams.err);
  // A stopped undo returns before the journal check, so an unwritable journal is not reported
  // alongside it.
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
  // Even a completed undo whose journal was written returns kStopped unless the report says the
  // run was undone whole.
  return report.undoneWhole() ? kCompleted : kStopped;
}

}  // namespace kestrava::cli
