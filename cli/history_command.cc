#include <string>

#include "cli/commands.h"

// --history: one line per run kept, oldest first, "<local time> | <N> files | undone|not undone | <folder>",
// and " | damaged journal" where a line of its journal can't be read.
namespace kestrava::cli {

int historyCommand(const HistoryArguments& arguments, Streams& streams, undo::UndoService& service) {
  const undo::RunList list = arguments.path ? service.runsOf(*arguments.path) : service.runsOfEveryFolder();
  if (!list.status) {
    streams.err << "kestrava-cli: the undo journals can't be read in "
                << service.shown(service.store().folder()) << ": " << list.status.toString() << "\n";
    return kStopped;
  }
  for (auto run = list.runs.rbegin(); run != list.runs.rend(); ++run) {
    streams.out << run->localStart << " | " << run->filesChanged
                << (run->filesChanged == 1 ? " file | " : " files | ")
                << (run->undone ? "undone" : "not undone") << " | " << run->shownFolder
                << (run->damage.empty() ? "\n" : " | damaged journal\n");
  }
  if (list.runs.empty()) {
    streams.out << (arguments.path ? "no runs kept for " + service.shown(service.folderOf(*arguments.path))
                                   : std::string("no runs kept"))
                << "\n";
  }
  return kCompleted;
}

}  // namespace kestrava::cli
