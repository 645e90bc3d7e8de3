// card-verdict: the card lab's verdict on what a trial collected, and the campaign's summary.
//
//   card-verdict trial --fs FS --mount MOUNT --mode MODE --cut SECONDS --originals FILE --allowed FILE
//                      --run-log FILE --check-log FILE [--fsck-cut FILE] --fsck-after FILE [--findings FILE]
//   card-verdict undo --fs FS --mount MOUNT --mode MODE --undo-log FILE --fsck-after FILE [--findings FILE]
//   card-verdict undo-cut --fs FS --mount MOUNT --mode MODE --cut SECONDS --originals FILE --allowed FILE
//                         --run-log FILE --check-log FILE --fsck-cut FILE --fsck-after FILE [--findings FILE]
//   card-verdict summarise RESULTS
//   card-verdict bench --pictures COUNT --modes FILE --log FILE
//
// trial, undo and undo-cut print the trial's result line and exit 0 when the promise held, 1 when it broke
// (the lab keeps the trial's card and logs then); summarise prints the campaign's tables and exits 0 when it
// passed, 1 when not. Input the lab cannot have made (a missing file, a cut-short listing) exits 2. fsck's
// findings, with a line naming the trial, are appended to the --findings file. bench prints the rows of
// the card bench's table, or exits 1 naming the timed runs that failed.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cardlab/verdict.h"

namespace {

using kestrava::cardlab::BadInput;
using kestrava::cardlab::FileSystem;

constexpr int kUsage = 2;

class Arguments {
 public:
  Arguments(int argc, char** argv, int first) {
    for (int i = first; i < argc; i += 2) {
      const std::string name = argv[i];
      if (name.size() < 3 || name.substr(0, 2) != "--" || i + 1 >= argc) {
        throw BadInput("expected --NAME VALUE, got " + name);
      }
      values_[name.substr(2)] = argv[i + 1];
    }
  }

  std::string required(const std::string& name) {
    const auto found = values_.find(name);
    if (found == values_.end()) {
      throw BadInput("--" + name + " is missing");
    }
    used_.push_back(name);
    return found->second;
  }

  std::string optional(const std::string& name) {
    used_.push_back(name);
    const auto found = values_.find(name);
    return found == values_.end() ? std::string() : found->second;
  }

  // A misspelt option would otherwise leave its input out of the verdict without a word.
  void checkAllUsed() const {
    for (const auto& [name, value] : values_) {
      if (std::find(used_.begin(), used_.end(), name) == used_.end()) {
        throw BadInput("unknown option --" + name);
      }
    }
  }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> used_;
};

std::string contentsOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw BadInput("cannot read " + path);
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

FileSystem fileSystemArgument(const std::string& name) {
  const auto fileSystem = kestrava::cardlab::fileSystemNamed(name);
  if (!fileSystem) {
    throw BadInput("unknown file system " + name + " (vfat, exfat or ext4)");
  }
  return *fileSystem;
}

// An empty path: fsck was not run (ext4 after a cut, whose journal a read-only check cannot replay).
std::vector<std::string> findingsIn(FileSystem fileSystem, const std::string& path) {
  if (path.empty()) {
    return {};
  }
  return kestrava::cardlab::fsckFindings(fileSystem, contentsOf(path));
}

// Trials run side by side append to one file: each block goes in one write of an append-mode stream.
void appendFindings(const std::string& path, const std::string& label,
                    const std::vector<std::string>& findings) {
  if (path.empty() || findings.empty()) {
    return;
  }
  std::string block = "== " + label + '\n';
  for (const auto& line : findings) {
    block += line + '\n';
  }
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.write(block.data(), static_cast<std::streamsize>(block.size()));
  if (!file) {
    throw BadInput("cannot append to " + path);
  }
}

int report(const kestrava::cardlab::TrialResult& result) {
  std::cout << result.format() << '\n';
  return result.brokePromise() ? 1 : 0;
}

// What a cut trial, of a run or of an undo, is told alike: where, how, when the power went, the digests and
// both boots' consoles; the file system as fsck's findings are read for it.
template <typename Trial>
auto readCutTrial(Arguments& arguments, Trial* trial) {
  trial->fileSystem = arguments.required("fs");
  const auto fileSystem = fileSystemArgument(trial->fileSystem);
  trial->mount = arguments.required("mount");
  trial->mode = arguments.required("mode");
  trial->cut = arguments.required("cut");
  trial->originals = kestrava::cardlab::parseDigests(contentsOf(arguments.required("originals")));
  trial->allowed = kestrava::cardlab::parseDigests(contentsOf(arguments.required("allowed")));
  trial->run = kestrava::cardlab::parseConsoleLog(contentsOf(arguments.required("run-log")));
  trial->check = kestrava::cardlab::parseConsoleLog(contentsOf(arguments.required("check-log")));
  return fileSystem;
}

int judgeCut(Arguments arguments) {
  kestrava::cardlab::CutTrial trial;
  const auto fileSystem = readCutTrial(arguments, &trial);
  trial.fsckAfterCut = findingsIn(fileSystem, arguments.optional("fsck-cut"));
  trial.fsckAfterRerun = findingsIn(fileSystem, arguments.required("fsck-after"));
  const auto findings = arguments.optional("findings");
  arguments.checkAllUsed();
  if (trial.originals.empty()) {
    throw BadInput("no originals' digests");
  }
  const auto result = kestrava::cardlab::judgeCut(trial);
  const auto label = trial.fileSystem + ' ' + trial.mount + ' ' + trial.mode + ", cut at " + trial.cut +
                     " s (" + result.phase + "), ";
  appendFindings(findings, label + "after the cut", trial.fsckAfterCut);
  appendFindings(findings, label + "after the rerun", trial.fsckAfterRerun);
  return report(result);
}

int judgeUndo(Arguments arguments) {
  kestrava::cardlab::UndoTrial trial;
  trial.fileSystem = arguments.required("fs");
  const auto fileSystem = fileSystemArgument(trial.fileSystem);
  trial.mount = arguments.required("mount");
  trial.mode = arguments.required("mode");
  trial.log = kestrava::cardlab::parseConsoleLog(contentsOf(arguments.required("undo-log")));
  trial.fsckAfter = findingsIn(fileSystem, arguments.required("fsck-after"));
  const auto findings = arguments.optional("findings");
  arguments.checkAllUsed();
  appendFindings(findings,
                 trial.fileSystem + ' ' + trial.mount + ' ' + trial.mode + ", after a run and its undo",
                 trial.fsckAfter);
  return report(kestrava::cardlab::judgeUndo(trial));
}

int judgeUndoCut(Arguments arguments) {
  kestrava::cardlab::UndoCutTrial trial;
  const auto fileSystem = readCutTrial(arguments, &trial);
  trial.fsckAfterCut = findingsIn(fileSystem, arguments.required("fsck-cut"));
  trial.fsckAfterUndo = findingsIn(fileSystem, arguments.required("fsck-after"));
  const auto findings = arguments.optional("findings");
  arguments.checkAllUsed();
  if (trial.originals.empty()) {
    throw BadInput("no originals' digests");
  }
  const auto result = kestrava::cardlab::judgeUndoCut(trial);
  const auto label = trial.fileSystem + ' ' + trial.mount + ' ' + trial.mode + ", undo cut at " + trial.cut +
                     " s (" + result.phase + "), ";
  appendFindings(findings, label + "after the cut", trial.fsckAfterCut);
  appendFindings(findings, label + "after the next undo", trial.fsckAfterUndo);
  return report(result);
}

int summarise(const std::string& path) {
  const auto summary = kestrava::cardlab::summariseCampaign(contentsOf(path));
  for (const auto& failure : summary.labFailures) {
    std::cerr << failure << '\n';
  }
  std::cout << summary.table << '\n' << summary.overview;
  return summary.passed ? 0 : 1;
}

int benchRows(Arguments arguments) {
  const auto count = arguments.required("pictures");
  int pictures = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), pictures);
  if (error != std::errc{} || end != count.data() + count.size() || pictures <= 0) {
    throw BadInput("--pictures takes a count, not " + count);
  }
  const auto modes = kestrava::cardlab::parseBenchModes(contentsOf(arguments.required("modes")));
  const auto log = contentsOf(arguments.required("log"));
  arguments.checkAllUsed();
  const auto table = kestrava::cardlab::benchTable(log, modes, pictures);
  if (!table.failedRuns.empty()) {
    for (const auto& run : table.failedRuns) {
      std::cerr << "a timed run failed: " << run << '\n';
    }
    return 1;
  }
  std::cout << table.rows;
  return 0;
}

int usage() {
  std::cerr << "usage: card-verdict trial|undo|undo-cut|bench --NAME VALUE...  or  card-verdict summarise "
               "RESULTS\n";
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return usage();
  }
  const std::string command = argv[1];
  try {
    if (command == "trial") {
      return judgeCut(Arguments(argc, argv, 2));
    }
    if (command == "undo") {
      return judgeUndo(Arguments(argc, argv, 2));
    }
    if (command == "undo-cut") {
      return judgeUndoCut(Arguments(argc, argv, 2));
    }
    if (command == "bench") {
      return benchRows(Arguments(argc, argv, 2));
    }
    if (command == "summarise" && argc == 3) {
      return summarise(argv[2]);
    }
  } catch (const BadInput& error) {
    std::cerr << "card-verdict: " << error.what() << '\n';
    return kUsage;
  }
  return usage();
}
