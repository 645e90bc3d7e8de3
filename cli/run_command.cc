#include "cli/commands.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch/front_end_run.h"
#include "engine/conversion.h"
#include "engine/date_plan.h"
#include "engine/file_date.h"
#include "engine/options.h"
#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/printable_name.h"
#include "undo/journal_store.h"

// The run: converts FILE, or the matching files of its folder (or of DIRECTORY), as the window's button
// does, printing its plan (a dry run) or each converted file (--verbose) and drawing the count on a
// terminal.
namespace kestrava::cli {

using platform::appendPrintableName;
using platform::Backslash;
using platform::printableName;
namespace {

// The number with at least `width` digits, zeros in front, as "%0*d" writes it: a plan writes six of them
// per line, too many to have printf parse a format for each.
void appendPadded(int value, int width, std::string* out) {
  // As "%0*d" does: the sign counts towards the width, and the magnitude of INT_MIN fits a long long.
  long long magnitude = value;
  if (magnitude < 0) {
    *out += '-';
    magnitude = -magnitude;
    --width;
  }
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  for (int pad = count; pad < width; ++pad) {
    *out += '0';
  }
  while (count > 0) {
    *out += digits[--count];
  }
}

// YYYY-MM-DD hh:mm:ss in local time.
void appendLocalTime(const platform::FileTime& time, std::string* out) {
  platform::CalendarTime local;
  if (!platform::toLocalCalendar(time.seconds, &local)) {
    *out += '@';  // seconds since the epoch, where the calendar can't say
    *out += std::to_string(time.seconds);
    return;
  }
  appendPadded(local.year, 4, out);
  *out += '-';
  appendPadded(local.month, 2, out);
  *out += '-';
  appendPadded(local.day, 2, out);
  *out += ' ';
  appendPadded(local.hour, 2, out);
  *out += ':';
  appendPadded(local.minute, 2, out);
  *out += ':';
  appendPadded(local.second, 2, out);
}

// Draws the running count on one terminal line, and clears it before anything else is written.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled, Backslash backslash)
      : err_(err), enabled_(enabled), backslash_(backslash) {}

  void pass(const std::string& mask, int fileCount) {
    pass_ = mask + " (" + std::to_string(fileCount) + " files)";
  }
  void count(int total) {
    if (!enabled_) {
      return;
    }
    err_ << "\r\033[K" << (pass_.empty() ? "" : pass_ + ": ") << total << " processed" << std::flush;
    shown_ = true;
  }
  // Only on a terminal: a script's standard error stays clean.
  void waiting(const std::string& directory) {
    if (!enabled_) {
      return;
    }
    err_ << "\r\033[Kwaiting for another run in "
         << printableName(directory.empty() ? "." : directory, backslash_) << " ..." << std::flush;
    shown_ = true;
  }
  void clear() {
    if (shown_) {
      err_ << "\r\033[K" << std::flush;
      shown_ = false;
    }
  }

 private:
  std::ostream& err_;
  bool enabled_;
  Backslash backslash_;
  bool shown_ = false;
  std::string pass_;
};

// Failures go to standard error as the window would show them; a result the user asked for (the count
// line) goes to standard output.
constexpr std::string_view kJournalMessageStart = "the undo journal ";

class CommandLineMessages : public platform::MessageBox {
 public:
  CommandLineMessages(Streams& streams, ProgressLine& progress) : streams_(streams), progress_(progress) {}

  void show(const std::string& text, platform::MessageKind kind) override {
    progress_.clear();
    std::ostream& stream = kind == platform::MessageKind::Information ? streams_.out : streams_.err;
    // The converter's own messages are printed as they are; the journal's are the command's, and say so.
    stream << (text.starts_with(kJournalMessageStart) ? "kestrava-cli: " : "") << text << '\n' << std::flush;
  }

 private:
  Streams& streams_;
  ProgressLine& progress_;
};

class PlanLines : public engine::ConversionObserver {
 public:
  PlanLines(std::ostream& out, ProgressLine& progress, bool enabled, const platform::PathRules& rules)
      : out_(out), progress_(progress), enabled_(enabled), rules_(rules) {}

  void fileConverted(const engine::ConversionReport& report) override {
    if (!enabled_) {
      return;
    }
    progress_.clear();
    // One line is put together in room kept from line to line, and goes to the buffered stream at once:
    // a plan of thousands of lines goes out in few writes.
    std::string& line = line_;
    line.clear();
    appendPrintableName(report.path, &line, backslashOf(rules_));
    line += " -> ";
    appendNameOrWord(report.renamedTo, "unchanged", &line);
    line += " | time ";
    if (report.timeSet && *report.timeSet != report.ownTime) {
      appendLocalTime(*report.timeSet, &line);
    } else {
      line += "unchanged";
    }
    line += " | backup ";
    appendNameOrWord(report.backupPath, "no", &line);
    line += " | exif ";
    line += report.exifRemoved ? "removed" : "kept";
    // The date text of the first 4096 bytes goes without saying; a header's date says where it was.
    if (!report.dateOrigin.empty() && report.dateOrigin != engine::kScanOrigin) {
      line += " | date from ";
      line += report.dateOrigin;
    }
    if (report.result == engine::ConversionResult::Skipped) {
      line += " | skipped: ";
      line += report.skipReason;
    } else if (report.result == engine::ConversionResult::Stop) {
      line += " | failed";
    }
    line += '\n';
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  }

 private:
  // The name part of the path, or the word where there is none.
  void appendNameOrWord(const std::optional<std::string>& path, const char* word, std::string* line) const {
    if (path) {
      appendPrintableName(std::string_view(*path).substr(platform::nameOffset(*path, rules_)), line,
                          backslashOf(rules_));
    } else {
      *line += word;
    }
  }

  std::ostream& out_;
  ProgressLine& progress_;
  bool enabled_;
  const platform::PathRules& rules_;
  std::string line_;
};

class RunProgress : public batch::BatchObserver {
 public:
  explicit RunProgress(ProgressLine& progress) : progress_(progress) {}

  void waitingForOtherRun(const std::string& directory) override { progress_.waiting(directory); }
  void waitEnded() override { progress_.clear(); }
  void passStarted(const std::string& mask, int fileCount) override { progress_.pass(mask, fileCount); }
  void countChanged(int total) override { progress_.count(total); }
  void runEnded(int) override { progress_.clear(); }
  void runStopped() override { progress_.clear(); }

 private:
  ProgressLine& progress_;
};

// What the command's path names: nothing, a folder, or another entry (a file, a link, ...); or, when
// the host refuses to tell (a folder the user may not enter), why.
enum class PathKind { Nothing, Folder, Other, Refused };

struct PathFound {
  PathKind kind = PathKind::Nothing;
  platform::Status refusal;  // PathKind::Refused
};

bool namesNothing(const platform::Status& status) {
  return status.errorNumber() == ENOENT || status.errorNumber() == ENOTDIR;
}

PathFound kindOf(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::Directory> folder;
  if (path.empty()) {
    return {};
  }
  if (env.openDirectory(path, &folder)) {
    return {PathKind::Folder, {}};
  }
  const std::string name = platform::namePart(path, env.pathRules());
  if (name.empty()) {
    return {};
  }
  platform::Status status =
      env.openDirectory(platform::directoryWithSeparator(path, env.pathRules()), &folder);
  platform::EntryInfo info;
  if (status) {
    status = folder->entryInfo(name, &info);
  }
  if (status) {
    return {PathKind::Other, {}};
  }
  return namesNothing(status) ? PathFound{} : PathFound{PathKind::Refused, status};
}

// The path the batch run takes its directory from: a directory given itself stands for its files.
std::string chosenPathFor(const std::string& file, bool fileIsDirectory, const platform::PathRules& rules) {
  if (fileIsDirectory && !file.empty() && platform::nameOffset(file, rules) != file.size()) {
    return file + (rules.style == platform::PathStyle::Windows ? "\\" : "/");
  }
  return file;
}

// The shift that puts PHOTO's date on the time its clock showed.
bool shiftFromClock(platform::Env& disk, const std::string& photo, const std::string& clock,
                    engine::DateAdjustments* adjustments, platform::MessageBox& messages) {
  const platform::PathRules& rules = disk.pathRules();
  std::unique_ptr<platform::Directory> folder;
  std::optional<engine::FileDate> found;
  if (disk.openDirectory(platform::directoryWithSeparator(photo, rules), &folder)) {
    found = engine::readDateOf(*folder, platform::namePart(photo, rules), adjustments->videoTime, false);
  }
  if (!found || found->date.matchCount == 0) {
    messages.showFailure("no date found in " + printableName(photo, backslashOf(rules)) +
                         " for --shift-from; nothing was changed");
    return false;
  }
  if (!engine::shiftToClock(found->date.date, clock, &adjustments->shiftSeconds)) {
    messages.showFailure("--clock takes the time as \"YYYY:MM:DD HH:MM:SS\", not '" + clock +
                         "'; nothing was changed");
    return false;
  }
  return true;
}
}  // namespace

int runCommand(const RunArguments& run, Streams& streams, platform::Env& disk,
               const std::string& journalFolder) {
  const PathFound found = kindOf(disk, run.file);
  if (found.kind == PathKind::Nothing) {
    streams.err << "kestrava-cli: " << run.file << ": no such file or directory\n";
    return kBadUsage;
  }
  if (found.kind == PathKind::Refused) {
    streams.err << "kestrava-cli: " << run.file << ": " << found.refusal.toString() << "\n";
    return kBadUsage;
  }
  const bool fileIsDirectory = found.kind == PathKind::Folder;
  if (run.options.scope != engine::Scope::Directory && fileIsDirectory) {
    streams.err << "kestrava-cli: " << run.file << " is a directory; give --dir to convert its files\n";
    return kBadUsage;
  }
  std::unique_ptr<undo::JournalStore> journals;
  if (!journalFolder.empty()) {
    journals = std::make_unique<undo::JournalStore>(disk, journalFolder);
  }

  ProgressLine progress(streams.err, streams.errIsTerminal, backslashOf(disk.pathRules()));
  CommandLineMessages messages(streams, progress);
  PlanLines lines(streams.out, progress, run.dryRun || run.verbose, disk.pathRules());
  engine::FixedOptions options(run.options);
  RunProgress runProgress(progress);
  batch::FrontEnd frontEnd{options, messages, runProgress, run.dryRun || run.verbose ? &lines : nullptr};

  batch::BatchRequest request;
  request.scope = run.options.scope;
  request.typeFilter = run.options.typeFilter;
  request.adjustments = run.adjustments;
  request.adjustments.videoTime = run.options.videoTime;
  if (run.shiftFrom && !shiftFromClock(disk, *run.shiftFrom, *run.clock, &request.adjustments, messages)) {
    return kStopped;
  }
  request.chosenPath = request.scope == engine::Scope::Directory
                           ? chosenPathFor(run.file, fileIsDirectory, disk.pathRules())
                           : run.file;
  frontEnd.journals = journals.get();
  const batch::BatchOutcome outcome = batch::runFromFrontEnd(disk, request, run.dryRun, frontEnd);
  return outcome.completed ? kCompleted : kStopped;
}

}  // namespace kestrava::cli
