#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/front_end_run.h"
#include "dryrun/overlay.h"
#include "engine/conversion.h"
#include "engine/date_plan.h"
#include "engine/file_date.h"
#include "engine/file_types.h"
#include "engine/options.h"
#include "kestrava_version.h"
#include "platform/path.h"
#include "platform/printable_name.h"
#include "undo/folder_undo.h"
#include "undo/journal_store.h"
#include "undo/undo.h"

namespace kestrava::cli {

using platform::appendPrintableName;
using platform::Backslash;
using platform::printableName;
namespace {

constexpr char kUsageHead[] =
    "Usage: kestrava-cli [OPTIONS] FILE\n"
    "       kestrava-cli --dir [OPTIONS] FILE|DIRECTORY\n"
    "       kestrava-cli --undo [--dry-run] [--force] FILE|DIRECTORY\n"
    "       kestrava-cli --history [FILE|DIRECTORY]\n"
    "\n"
    "Finds the earliest date text \"YYYY:MM:DD HH:MM:SS\" in the first 4096 bytes of FILE, sets its\n"
    "last-write time to it and renames it after that date, keeping the untouched file as .bak.\n"
    "A taken name gets a letter a..z; no file is ever replaced.\n"
    "\n"
    "Options (the window's control in brackets; defaults are the window's):\n";

constexpr char kUsageTail[] =
    "\n"
    "Each planned or converted file gets a line on standard output:\n"
    "  PATH -> NEW NAME|unchanged | time YYYY-MM-DD HH:MM:SS|unchanged | backup NAME|no | exif removed|kept\n"
    "and, for a file passed over, \" | skipped: REASON\" (or \" | failed\" where a failure stopped the\n"
    "run). Control bytes in names are shown as \\n, \\xHH and a backslash as \\\\.\n"
    "Then the count line \"N 件 処理しました\". Messages go to standard error.\n"
    "Exit status: 0 the run completed, 1 a failure stopped it, 2 bad usage.\n";

struct Command {
  engine::ProcessingOptions options;
  std::string file;
  bool dryRun = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
  bool undo = false;
  bool history = false;
  bool force = false;
  bool fileGiven = false;
  engine::DateAdjustments adjustments;  // videoTime is taken from the options when the run starts
  bool shiftGiven = false;
  std::optional<std::string> shiftFrom;  // the picture of a clock, with `clock` the time it showed
  std::optional<std::string> clock;
};

// What one flag does with the value after its "=" (none when there is no "="): an error text, empty when
// the flag was understood.
using FlagAction = std::function<std::string(std::string_view name, std::optional<std::string_view> value,
                                             Command& command)>;

struct Flag {
  std::string_view name;
  FlagAction action;
};

// One entry of the usage text: the flags as it spells them, what they do (lines, the first beside the
// spelling where it fits), and the flags themselves.
struct OptionEntry {
  std::string_view spelling;
  std::string_view help;
  std::vector<Flag> flags;
};

template <typename Option>
struct Choice {
  std::string_view word;
  Option value;
};

// A flag that takes one of the words for one field of the options.
template <typename Option>
Flag choiceFlag(std::string_view name, Option engine::ProcessingOptions::*field,
                std::vector<Choice<Option>> choices) {
  return {name,
          [field, choices = std::move(choices)](std::string_view flag, std::optional<std::string_view> value,
                                                Command& command) -> std::string {
            for (const Choice<Option>& choice : choices) {
              if (value == choice.word) {
                command.options.*field = choice.value;
                return {};
              }
            }
            return "invalid value for " + std::string(flag) + ": '" + std::string(value.value_or("")) + "'";
          }};
}

// The --types words, from the one table of file types.
std::vector<Choice<engine::TypeFilter>> typeFilterChoices() {
  std::vector<Choice<engine::TypeFilter>> choices;
  for (const engine::FileTypes& types : engine::fileTypeChoices()) {
    choices.push_back({types.word, types.filter});
  }
  return choices;
}

// A flag without a value.
Flag switchFlag(std::string_view name, std::function<void(Command&)> apply) {
  return {name,
          [apply = std::move(apply)](std::string_view flag, std::optional<std::string_view> value,
                                     Command& command) -> std::string {
            if (value) {
              return std::string(flag) + " takes no value";
            }
            apply(command);
            return {};
          }};
}

std::string applyShift(std::string_view, std::optional<std::string_view> value, Command& command) {
  if (!value || !engine::parseShift(*value, &command.adjustments.shiftSeconds)) {
    return "invalid value for --shift: '" + std::string(value.value_or("")) + "'";
  }
  command.shiftGiven = true;
  return {};
}

// A flag whose value is kept as it is written, for a check once every flag is read.
Flag textFlag(std::string_view name, std::optional<std::string> Command::*field) {
  return {
      name,
      [field](std::string_view flag, std::optional<std::string_view> value, Command& command) -> std::string {
        if (!value || value->empty()) {
          return "invalid value for " + std::string(flag) + ": ''";
        }
        command.*field = std::string(*value);
        return {};
      }};
}

std::string applySettingsCharacters(std::string_view, std::optional<std::string_view> value,
                                    Command& command) {
  if (!value || value->size() > engine::kOptionCharacterCount) {
    return "--options takes at most nine option characters, e.g. --options=020110000";
  }
  command.options = engine::optionsFromSettingsCharacters(*value);
  return {};
}

const std::vector<OptionEntry>& optionEntries() {
  using engine::CalendarStyle;
  using engine::DateSource;
  using engine::ProcessingOptions;
  using engine::RenamePattern;
  using engine::TimestampMode;
  using engine::TypeFilter;
  static const std::vector<OptionEntry> entries = {
      {"--timestamp=change|keep",
       "set the last-write time from the date, or keep the file's own\n"
       "time [タイムスタンプ]; default change",
       {choiceFlag<TimestampMode>("--timestamp", &ProcessingOptions::timestampMode,
                                  {{"change", TimestampMode::Change}, {"keep", TimestampMode::Keep}})}},
      {"--rename=0..6",
       "0 no renaming, 1 D_HHMMSS, 2 YYMMDD_HHMMSS, 3 NAME_YYMMDD_HHMMSS,\n"
       "4 YYMMDD_NAME, 5 YYMMDD-HHMM_NAME, 6 YYYYMMDD_HHMMSS\n"
       "[ﾌｧｲﾙ名処理]; default 2",
       // The window's item numbers.
       {choiceFlag<RenamePattern>("--rename", &ProcessingOptions::renamePattern,
                                  {{"0", RenamePattern::None},
                                   {"1", RenamePattern::DayDigitTime},
                                   {"2", RenamePattern::DateTime},
                                   {"3", RenamePattern::NameThenDateTime},
                                   {"4", RenamePattern::DateThenName},
                                   {"5", RenamePattern::DateMinuteThenName},
                                   {"6", RenamePattern::FullYearDateTime}})}},
      {"--strip-exif",
       "leave the Exif segment out when the file is rewritten\n"
       "[Ｅｘｉｆ ヘッダ除去を行う]; needs --backup",
       {switchFlag("--strip-exif", [](Command& c) { c.options.stripExif = true; })}},
      {"--backup, --no-backup",
       "keep the original as .bak and rewrite the file\n"
       "[オリジナルファイルの ... .BAK として保存]; default --backup",
       {switchFlag("--backup", [](Command& c) { c.options.keepBackup = true; }),
        switchFlag("--no-backup", [](Command& c) { c.options.keepBackup = false; })}},
      {"--date-source=file-first|file-only|timestamp",
       "the date inside the file, else the file's own time; only the\n"
       "date inside (no date: nothing done); the file's own time\n"
       "[日付の取得方法]; default file-only",
       {choiceFlag<DateSource>("--date-source", &ProcessingOptions::dateSource,
                               {{"file-first", DateSource::FileThenOwnTime},
                                {"file-only", DateSource::FileOnly},
                                {"timestamp", DateSource::OwnTime}})}},
      {"--calendar=western|wareki|kanji",
       "Western years, era letter (R07...), era name in kanji\n"
       "(令和07年...) [暦表示]; default western",
       {choiceFlag<CalendarStyle>("--calendar", &ProcessingOptions::calendarStyle,
                                  {{"western", CalendarStyle::Western},
                                   {"wareki", CalendarStyle::EraLetter},
                                   {"kanji", CalendarStyle::EraKanji}})}},
      {"--weekday, --no-weekday",
       "write the weekday in new names [曜日表示]; default no",
       {switchFlag("--weekday", [](Command& c) { c.options.showWeekday = true; }),
        switchFlag("--no-weekday", [](Command& c) { c.options.showWeekday = false; })}},
      {"--dir",
       "convert every matching file of FILE's directory, or of\n"
       "DIRECTORY [処理ファイルの指定]; default the one FILE",
       {switchFlag("--dir", [](Command& c) { c.options.scope = engine::Scope::Directory; })}},
      {"--types=jpg-jpe-avi|jpg-jpe|avi|all|media",
       "which files --dir takes [*.jpg/jpe/avi, *.jpg/jpe, *.avi, *.*,\n"
       "also the open dialog's file type]; media: every picture and\n"
       "clip (JPEG, AVI, HEIC/HEIF/AVIF, MP4/MOV/3GP/M4V, CR3, TIFF\n"
       "raws, WebP, PNG, MTS) by its first bytes; default jpg-jpe-avi",
       {choiceFlag<TypeFilter>("--types", &ProcessingOptions::typeFilter, typeFilterChoices())}},
      {"--video-time=auto|utc|local",
       "how a clip's bare mvhd time is read: auto (UTC, shown in local\n"
       "time, except GoPro and Nikon, which keep local time there),\n"
       "utc or local; default auto",
       {choiceFlag<engine::VideoTime>("--video-time", &ProcessingOptions::videoTime,
                                      {{"auto", engine::VideoTime::Auto},
                                       {"utc", engine::VideoTime::Utc},
                                       {"local", engine::VideoTime::Local}})}},
      {"--shift=SHIFT",
       "move every date found by SHIFT, [+-][D ]H:MM[:SS] (-1:00,\n"
       "\"+1 02:30:00\"), before naming and stamping: a camera clock set\n"
       "wrong; a date moved outside 1901..2099 refuses the whole run",
       {{"--shift", applyShift}}},
      {"--shift-from=PHOTO --clock=TIME",
       "the shift that makes PHOTO, a picture of a clock, show the time\n"
       "the clock showed, TIME as \"YYYY:MM:DD HH:MM:SS\"",
       {textFlag("--shift-from", &Command::shiftFrom), textFlag("--clock", &Command::clock)}},
      {"--pairs",
       "a clip (MOV, MP4, AVI, MTS) named as a picture of its folder\n"
       "(IMG_1234.HEIC, IMG_1234.MOV; any letter case) and dated within\n"
       "2 minutes of it (a clip's UTC time: at any zone's offset) takes\n"
       "the picture's date, so both get one name",
       {switchFlag("--pairs", [](Command& c) { c.adjustments.pairs = true; })}},
      {"--burst-order",
       "the files of one second take their letters in the order of\n"
       "their sub-seconds (SubSecTimeOriginal) where they have them; as\n"
       "always, a 28th file of one name finds 'z' taken and stops the run",
       {switchFlag("--burst-order", [](Command& c) { c.adjustments.burstOrder = true; })}},
      {"--options=DIGITS",
       "the nine option characters in settings-file order, e.g.\n"
       "020110000 (the window's defaults); later flags override them",
       {{"--options", applySettingsCharacters}}},
      {"--dry-run",
       "change nothing on disk; print what a real run would do",
       {switchFlag("--dry-run", [](Command& c) { c.dryRun = true; })}},
      {"--verbose",
       "print a line for every file converted",
       {switchFlag("--verbose", [](Command& c) { c.verbose = true; })}},
      {"--undo",
       "undo the newest run not yet undone in the folder of FILE: names,\n"
       "times and bytes as they were; with --dry-run, print what it would do",
       {switchFlag("--undo", [](Command& c) { c.undo = true; })}},
      {"--force",
       "with --undo: undo a run whose journal is damaged, as far as it can\n"
       "be read, and name what was skipped",
       {switchFlag("--force", [](Command& c) { c.force = true; })}},
      {"--history",
       "list the runs kept (of FILE's folder when given): when, files\n"
       "changed, undone or not, the folder",
       {switchFlag("--history", [](Command& c) { c.history = true; })}},
      {"--help", "print this text and exit", {switchFlag("--help", [](Command& c) { c.help = true; })}},
      {"--version",
       "print the version and exit",
       {switchFlag("--version", [](Command& c) { c.version = true; })}},
  };
  return entries;
}

// The help of an entry starts in this column, beside its spelling where that leaves two spaces.
constexpr std::size_t kHelpColumn = 27;

void appendEntry(const OptionEntry& entry, std::string* out) {
  std::string line = "  " + std::string(entry.spelling);
  if (line.size() + 2 > kHelpColumn) {
    *out += line + "\n";
    line.clear();
  }
  std::string_view help = entry.help;
  while (true) {
    const std::size_t end = help.find('\n');
    line.resize(kHelpColumn, ' ');
    line += help.substr(0, end);
    *out += line + "\n";
    line.clear();
    if (end == std::string_view::npos) {
      return;
    }
    help.remove_prefix(end + 1);
  }
}

const std::string& usageText() {
  static const std::string text = [] {
    std::string usage = kUsageHead;
    for (const OptionEntry& entry : optionEntries()) {
      appendEntry(entry, &usage);
    }
    return usage + kUsageTail;
  }();
  return text;
}

// Reads one flag into the command; returns an error text, empty when the flag was understood.
std::string applyFlag(std::string_view flag, Command& command) {
  const std::size_t equals = flag.find('=');
  const std::string_view name = flag.substr(0, equals);
  const std::optional<std::string_view> value =
      equals == std::string_view::npos ? std::nullopt : std::optional(flag.substr(equals + 1));
  for (const OptionEntry& entry : optionEntries()) {
    for (const Flag& known : entry.flags) {
      if (name == known.name) {
        return known.action(name, value, command);
      }
    }
  }
  return "unknown option " + std::string(name);
}

std::string parse(const std::vector<std::string>& args, Command& command) {
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      std::string error = applyFlag(arg, command);
      if (!error.empty()) {
        return error;
      }
      continue;
    }
    if (command.fileGiven) {
      return "only one FILE may be given";
    }
    command.file = arg;
    command.fileGiven = true;
  }
  if (!command.fileGiven && !command.help && !command.version && !command.history) {
    return "no FILE given";
  }
  if (command.history && command.undo) {
    return "--history and --undo can't be given together";
  }
  if (command.force && !command.undo) {
    return "--force goes with --undo only";
  }
  if (command.shiftFrom.has_value() != command.clock.has_value()) {
    return "--shift-from and --clock go together";
  }
  if (command.shiftFrom && command.shiftGiven) {
    return "--shift and --shift-from can't be given together";
  }
  const bool datesAdjusted = command.adjustments.needsDates() || command.shiftFrom;
  if (datesAdjusted && (command.undo || command.history)) {
    return "--shift, --shift-from, --pairs and --burst-order go with a run only";
  }
  return {};
}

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
// Where a backslash separates (Windows), printed paths keep it as it is.
Backslash backslashOf(const platform::PathRules& rules) {
  return rules.style == platform::PathStyle::Windows ? Backslash::Separator : Backslash::Escaped;
}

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
class CommandLineMessages : public platform::MessageBox {
 public:
  CommandLineMessages(Streams& streams, ProgressLine& progress) : streams_(streams), progress_(progress) {}

  void show(const std::string& text, platform::MessageKind kind) override {
    progress_.clear();
    std::ostream& stream = kind == platform::MessageKind::Information ? streams_.out : streams_.err;
    stream << text << '\n' << std::flush;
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

int runCommand(const Command& command, bool fileIsDirectory, Streams& streams, platform::Env& disk,
               undo::JournalStore* journals) {
  ProgressLine progress(streams.err, streams.errIsTerminal, backslashOf(disk.pathRules()));
  CommandLineMessages messages(streams, progress);
  PlanLines lines(streams.out, progress, command.dryRun || command.verbose, disk.pathRules());
  engine::FixedOptions options(command.options);
  RunProgress runProgress(progress);
  batch::FrontEnd frontEnd{options, messages, runProgress,
                           command.dryRun || command.verbose ? &lines : nullptr};

  batch::BatchRequest request;
  request.scope = command.options.scope;
  request.typeFilter = command.options.typeFilter;
  request.adjustments = command.adjustments;
  request.adjustments.videoTime = command.options.videoTime;
  if (command.shiftFrom &&
      !shiftFromClock(disk, *command.shiftFrom, *command.clock, &request.adjustments, messages)) {
    return kStopped;
  }
  request.chosenPath = request.scope == engine::Scope::Directory
                           ? chosenPathFor(command.file, fileIsDirectory, disk.pathRules())
                           : command.file;
  frontEnd.journals = journals;
  const batch::BatchOutcome outcome = batch::runFromFrontEnd(disk, request, command.dryRun, frontEnd);
  return outcome.completed ? kCompleted : kStopped;
}

}  // namespace

// The folder of a path: itself when it is one, else the folder it is in; with its separator.
std::string folderOf(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::Directory> folder;
  if (env.openDirectory(path, &folder)) {
    return env.canonicalFolder(path);
  }
  return env.canonicalFolder(platform::directoryWithSeparator(path, env.pathRules()));
}

// One line per run kept, oldest first: "<local time> | <N> files | undone|not undone | <folder>", and
// " | damaged journal" where a line of its journal can't be read.
int history(const Command& command, Streams& streams, platform::Env& env, undo::JournalStore& store) {
  std::vector<undo::RunJournal> runs;
  if (platform::Status status = store.runs(&runs); !status) {
    streams.err << "kestrava-cli: the undo journals can't be read in "
                << printableName(store.folder(), backslashOf(env.pathRules())) << ": " << status.toString()
                << "\n";
    return kStopped;
  }
  const std::string folder = command.fileGiven ? folderOf(env, command.file) : std::string();
  int shown = 0;
  for (const undo::RunJournal& run : runs) {
    if (!folder.empty() && run.folder != folder && env.canonicalFolder(run.folder) != folder) {
      continue;
    }
    std::string line;
    const std::int64_t micro = run.order.microseconds;
    appendLocalTime(platform::FileTime{micro / 1000000, static_cast<std::int32_t>(micro % 1000000 * 1000)},
                    &line);
    const std::size_t files = undo::filesChangedBy(run.lines);
    line += " | " + std::to_string(files) + (files == 1 ? " file | " : " files | ") +
            (run.undone ? "undone" : "not undone") + " | ";
    appendPrintableName(run.folder, &line, backslashOf(env.pathRules()));
    line += run.damage.empty() ? "\n" : " | damaged journal\n";
    streams.out << line;
    ++shown;
  }
  if (shown == 0) {
    streams.out << (folder.empty()
                        ? std::string("no runs kept")
                        : "no runs kept for " + printableName(folder, backslashOf(env.pathRules())))
                << "\n";
  }
  return kCompleted;
}

// An undo's changes as the user sees the files, one line per change: "<path> -> <old name>" for a file that
// gets its old name back, "<path> -> time <time>" for its old time, "<path> -> removed" for a file the run
// made, "<path> -> copied to <name>" for a backup the run removed, made again.
void printUndoPlan(std::ostream& out, const std::string& folder, const std::vector<undo::UndoStep>& steps,
                   const platform::PathRules& rules) {
  std::string line;
  for (const undo::UndoStep& step : steps) {
    using Kind = undo::UndoStep::Kind;
    line.clear();
    appendPrintableName(folder + step.name, &line, backslashOf(rules));
    line += " -> ";
    switch (step.kind) {
      case Kind::Renamed:
        appendPrintableName(step.target, &line, backslashOf(rules));
        break;
      case Kind::Stamped:
        line += "time ";
        appendLocalTime(step.time, &line);
        break;
      case Kind::Removed:
        line += "removed";
        break;
      case Kind::Copied:
        line += "copied to ";
        appendPrintableName(step.target, &line, backslashOf(rules));
        break;
    }
    out << line << "\n";
  }
}

int undoNewest(const Command& command, Streams& streams, platform::Env& env, undo::JournalStore& store) {
  const Backslash backslash = backslashOf(env.pathRules());
  std::unique_ptr<dryrun::OverlayEnv> overlay;
  platform::Env* changes = &env;
  if (command.dryRun) {
    overlay = std::make_unique<dryrun::OverlayEnv>(env);
    changes = overlay.get();
  }
  undo::FolderUndoRequest request;
  request.folder = folderOf(env, command.file);
  request.dryRun = command.dryRun;
  request.force = command.force;
  request.waiting = [&] {
    streams.err << "kestrava-cli: waiting for another run or undo in "
                << printableName(request.folder, backslash) << " ...\n"
                << std::flush;
  };
  const undo::FolderUndo undone = undo::undoNewestRun(env, *changes, store, request);
  using Result = undo::FolderUndo::Result;
  switch (undone.result) {
    case Result::NoRun:
      streams.err << "kestrava-cli: no run to undo in " << printableName(request.folder, backslash);
      if (!undone.newestRunFolder.empty()) {
        streams.err << "; the newest runs not undone were in "
                    << printableName(undone.newestRunFolder, backslash);
      }
      streams.err << "\n";
      return kStopped;
    case Result::StoreUnreadable:
      streams.err << "kestrava-cli: the undo journals can't be read in "
                  << printableName(store.folder(), backslash) << ": " << undone.failure.toString() << "\n";
      return kStopped;
    case Result::FolderUnreadable:
      streams.err << "kestrava-cli: " << printableName(request.folder, backslash)
                  << " can't be opened: " << undone.failure.toString() << "\n";
      return kStopped;
    case Result::Damaged:
      for (const std::string& damage : undone.damage) {
        streams.err << "kestrava-cli: the journal of run " << undone.runId << " is damaged: " << damage
                    << "\n";
      }
      streams.err << "kestrava-cli: nothing was undone; --undo --force undoes what the journal still tells\n";
      return kStopped;
    case Result::Undone:
    case Result::JournalUnwritable:
      break;
  }
  for (const std::string& damage : undone.damage) {
    streams.err << "kestrava-cli: skipped, the journal being damaged: " << damage << "\n";
  }
  const undo::UndoOutcome& outcome = undone.outcome;
  if (command.dryRun) {
    printUndoPlan(streams.out, request.folder, outcome.steps, env.pathRules());
  }
  for (const undo::LeftFile& left : outcome.left) {
    streams.err << "kestrava-cli: left as it is: " << printableName(left.name, backslash) << ": "
                << undo::describe(left.reason) << "\n";
  }
  streams.out << undone.runId << ": " << outcome.undone << " changes undone"
              << (command.dryRun ? " (dry run)" : "") << "\n";
  if (!outcome.completed) {
    streams.err << "kestrava-cli: the undo stopped: " << printableName(outcome.failure, backslash)
                << "; nothing was lost, and --undo goes on from there once that is mended\n";
    return kStopped;
  }
  if (undone.result == Result::JournalUnwritable) {
    streams.err << "kestrava-cli: the undo journal can't be written in "
                << printableName(store.folder(), backslash) << ": " << undone.failure.toString() << "\n";
    return kStopped;
  }
  return outcome.left.empty() && undone.damage.empty() ? kCompleted : kStopped;
}

int execute(const std::vector<std::string>& args, Streams& streams, platform::Env& env,
            const std::string& journalFolder) {
  Command command;
  const std::string error = parse(args, command);
  if (!error.empty()) {
    streams.err << "kestrava-cli: " << error << "\n\n" << usageText();
    return kBadUsage;
  }
  if (command.help) {
    streams.out << usageText();
    return kCompleted;
  }
  if (command.version) {
    streams.out << "kestrava-cli (Kestrava) " << kDisplayVersion << " (" << kVersion << ")\n";
    return kCompleted;
  }
  if (command.undo || command.history) {
    if (journalFolder.empty()) {
      streams.err << "kestrava-cli: no folder for the journals of runs\n";
      return kBadUsage;
    }
    undo::JournalStore store(env, journalFolder);
    return command.history ? history(command, streams, env, store) : undoNewest(command, streams, env, store);
  }
  const PathFound found = kindOf(env, command.file);
  if (found.kind == PathKind::Nothing) {
    streams.err << "kestrava-cli: " << command.file << ": no such file or directory\n";
    return kBadUsage;
  }
  if (found.kind == PathKind::Refused) {
    streams.err << "kestrava-cli: " << command.file << ": " << found.refusal.toString() << "\n";
    return kBadUsage;
  }
  const bool fileIsDirectory = found.kind == PathKind::Folder;
  if (command.options.scope != engine::Scope::Directory && fileIsDirectory) {
    streams.err << "kestrava-cli: " << command.file << " is a directory; give --dir to convert its files\n";
    return kBadUsage;
  }
  std::unique_ptr<undo::JournalStore> journals;
  if (!journalFolder.empty()) {
    journals = std::make_unique<undo::JournalStore>(env, journalFolder);
  }
  return runCommand(command, fileIsDirectory, streams, env, journals.get());
}

}  // namespace kestrava::cli
