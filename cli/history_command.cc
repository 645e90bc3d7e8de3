#include <cerrno>
#include <string>

#include "cli/commands.h"

// --history: one line per run kept, oldest first, "<local time> | <N> files | undone|not undone|partly
// undone, <N> left | <folder>", and " | damaged journal" where a line of its journal can't be read; the
// count of such a run is what its readable lines tell, "at least <N> files".
namespace kestrava::cli {
namespace {

std::string stateOf(const undo::RunSummary& run) {
  if (run.undone) {
    return "undone";
  }
  if (run.changesLeft > 0) {
    return "partly undone, " + std::to_string(run.changesLeft) + " left";
  }
  return "not undone";
}

}  // namespace

int historyCommand(const HistoryArguments& arguments, Streams& streams, undo::UndoService& service) {
  if (arguments.path) {
    if (const platform::Status there = service.reach(*arguments.path); !there) {
      streams.err << "kestrava-cli: " << service.shown(*arguments.path)
                  << (there.errorNumber() == ENOENT ? ": no such file or directory" : ": " + there.toString())
                  << "\n";
      return kBadUsage;
    }
  }
  const undo::RunList list = arguments.path ? service.runsOf(*arguments.path) : service.runsOfEveryFolder();
  if (!list.status) {
    streams.err << "kestrava-cli: the undo journals can't be read in "
                << service.shown(service.store().folder()) << ": " << list.status.toString() << "\n";
    return kStopped;
  }
  for (auto run = list.runs.rbegin(); run != list.runs.rend(); ++run) {
    streams.out << run->localStart << " | " << (run->filesChangedAtLeast ? "at least " : "")
                << run->filesChanged << (run->filesChanged == 1 ? " file | " : " files | ") << stateOf(*run)
                << " | " << run->shownFolder << (run->damage.empty() ? "\n" : " | damaged journal\n");
  }
  if (list.runs.empty()) {
    streams.out << (arguments.path ? "no runs kept for " + service.shown(service.folderOf(*arguments.path))
                                   : std::string("no runs kept"))
                << "\n";
  }
  return kCompleted;
}

}  // namespace kestrava::cli
