/*
 * Turns the command line into a Command, checks how its flags combine, and then hands it to one of
 * four paths: help, version, undo or history, or a conversion run. Every flag comes from one
 * table, optionEntries, which is used both to read the arguments and to write the usage text. That
 * way each spelling shown in the usage is the one accepted. Each flag's action returns an error
 * text, parse stops at the first one, and execute prints it with the usage and returns kBadUsage.
 */
#include "cli/cli.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "engine/date_plan.h"
#include "engine/file_types.h"
#include "engine/options.h"
#include "kestrava_version.h"
#include "undo/journal_store.h"
#include "undo/undo_service.h"

namespace kestrava::cli {

namespace {

// Opening of the usage text; usageText lays out one entry per option between this and kUsageTail.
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

// Everything parse gathers from the arguments, filled in by the flag actions. fileGiven tells an
// empty FILE argument ("") apart from none at all.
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
  // Each name is recorded by applyFlag before its action runs, in the order given, so the
  // undo/history check can name the first flag that doesn't belong.
  std::vector<std::string> flagsGiven;  // as named, without their values
};

// The flags an undo or a history takes besides its own; any other is a run's, and refused with them.
bool goesWithUndoOrHistory(std::string_view flag) {
  return flag == "--undo" || flag == "--history" || flag == "--dry-run" || flag == "--force" ||
         flag == "--help" || flag == "--version";
}

// What one flag does with the value after its "=" (none when there is no "="): an error text, empty when
// the flag was understood.
using FlagAction = std::function<std::string(std::string_view name, std::optional<std::string_view> value,
                                             Command& command)>;

// The name is matched exactly against the part of an argument before its first "=".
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

// One accepted word and the option value it stores.
template <typename Option>
struct Choice {
  std::string_view word;
  Option value;
};

// A flag that takes one of the words for one field of the options.
template <typename Option>
Flag choiceFlag(std::string_view name, Option engine::ProcessingOptions::*field,
                std::vector<Choice<Option>> choices) {
  // The choices are moved into the lambda, so each flag keeps its own list; the member pointer
  // selects which option field is written.
  return {name,
          [field, choices = std::move(choices)](std::string_view flag, std::optional<std::string_view> value,
                                                Command& command) -> std::string {
            for (const Choice<Option>& choice : choices) {
              // An absent value (nullopt) never equals a word, so "--calendar" with no "=" falls
              // through to the error, which then shows ''.
              if (value == choice.word) {
                command.options.*field = choice.value;
                return {};
              }
            }
            // An unknown word leaves the field as it was; the error stops parsing anyway.
            return "invalid value for " + std::string(flag) + ": '" + std::string(value.value_or("")) + "'";
          }};
}

// The --types words, from the one table of file types.
std::vector<Choice<engine::TypeFilter>> typeFilterChoices() {
  // Keeps the order of engine::fileTypeChoices, so the first matching word wins.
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
            // Any "=" counts as a value, so "--weekday=" is refused just like "--weekday=yes".
            if (value) {
              return std::string(flag) + " takes no value";
            }
            apply(command);
            return {};
          }};
}

// A later --shift replaces an earlier one. shiftGiven lets parse refuse --shift together with
// --shift-from, whichever comes first.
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
        // Only presence and non-emptiness are checked here. parse checks the pairing with the
        // other flag, and the text itself is passed on to the run as written.
        if (!value || value->empty()) {
          return "invalid value for " + std::string(flag) + ": ''";
        }
        command.*field = std::string(*value);
        return {};
      }};
}

std::string applySettingsCharacters(std::string_view, std::optional<std::string_view> value,
                                    Command& command) {
  // Fewer characters than kOptionCharacterCount pass this check; only a longer string, or no
  // value, is refused.
  if (!value || value->size() > engine::kOptionCharacterCount) {
    return "--options takes at most nine option characters, e.g. --options=020110000";
  }
  // Replaces the whole option set, so flags read before it are lost and flags after it override
  // it. For example, "--rename=4 --options=020110000" ends with pattern 2. The adjustments and the
  // other Command fields are left alone.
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
  // Built once on first use; function-local statics are initialised thread-safely. The order here
  // is both the order of the usage text and the order applyFlag searches.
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

// Indents the help lines of one entry to kHelpColumn. Example: "  --timestamp=change|keep" is 25
// characters; 25 + 2 is not above 27, so the first help line starts on the same line after two
// spaces. A longer spelling such as the --date-source one gets a line of its own, and every help
// line goes below it.
void appendEntry(const OptionEntry& entry, std::string* out) {
  std::string line = "  " + std::string(entry.spelling);
  if (line.size() + 2 > kHelpColumn) {
    *out += line + "\n";
    line.clear();
  }
  std::string_view help = entry.help;
  while (true) {
    const std::size_t end = help.find('\n');
    // After the check above, the line is at most 25 characters, so resize only pads with spaces
    // and never cuts the spelling.
    line.resize(kHelpColumn, ' ');
    line += help.substr(0, end);
    *out += line + "\n";
    line.clear();
    // The last segment has no newline after it, which ends the entry; a help string ending in "\n"
    // would add one line of spaces.
    if (end == std::string_view::npos) {
      return;
    }
    help.remove_prefix(end + 1);
  }
}

// Built once from head, entries and tail, so --help and every usage error print the same text.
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
  // Splits at the first "=" only, so in "--clock=2005:08:27 16:42:08" the value keeps everything
  // after it, and a value may itself hold "=". With no "=", substr gives the whole argument as the
  // name.
  const std::size_t equals = flag.find('=');
  const std::string_view name = flag.substr(0, equals);
  const std::optional<std::string_view> value =
      equals == std::string_view::npos ? std::nullopt : std::optional(flag.substr(equals + 1));
  for (const OptionEntry& entry : optionEntries()) {
    for (const Flag& known : entry.flags) {
      if (name == known.name) {
        command.flagsGiven.emplace_back(name);
        // The action gets the bare name, so its error texts quote the flag without the value.
        return known.action(name, value, command);
      }
    }
  }
  // For "--bogus=1" only "--bogus" is named.
  return "unknown option " + std::string(name);
}

std::string parse(const std::vector<std::string>& args, Command& command) {
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    // Only the first "--" ends the options; any later "--" is taken as a FILE and so counts toward
    // the one-FILE rule.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is a FILE; any other argument starting with '-', such as "-x", goes through
    // applyFlag and is refused as unknown.
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      std::string error = applyFlag(arg, command);
      if (!error.empty()) {
        return error;
      }
      continue;
    }
    // Refused at the second FILE, before any later flags are read.
    if (command.fileGiven) {
      return "only one FILE may be given";
    }
    command.file = arg;
    command.fileGiven = true;
  }
  // Only help, version and history may do without a FILE, so an undo always reaches execute with
  // one.
  if (!command.fileGiven && !command.help && !command.version && !command.history) {
    return "no FILE given";
  }
  // These checks run once every argument is read, so the order of the flags doesn't change the
  // outcome.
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
  // needsDates covers the adjustments set by --shift, --pairs and --burst-order; --shift-from is
  // counted separately because its shift is only worked out during the run.
  const bool datesAdjusted = command.adjustments.needsDates() || command.shiftFrom;
  if (datesAdjusted && (command.undo || command.history)) {
    return "--shift, --shift-from, --pairs and --burst-order go with a run only";
  }
  // Any flag outside goesWithUndoOrHistory is refused, e.g. "--undo --dir X" gives "--dir can't be
  // given with --undo". Both --undo and --history can't reach here together, because that was
  // refused above.
  if (command.undo || command.history) {
    for (const std::string& flag : command.flagsGiven) {
      if (!goesWithUndoOrHistory(flag)) {
        return flag + " can't be given with " + (command.undo ? "--undo" : "--history");
      }
    }
  }
  return {};
}

}  // namespace

// Help is checked before version, and both before undo or history, so "--help --version" prints
// the usage only. A parse error wins over everything.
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
  // A missing journal folder is bad usage only for undo and history; a conversion run still goes
  // ahead and receives the empty folder.
  if (command.undo || command.history) {
    if (journalFolder.empty()) {
      streams.err << "kestrava-cli: no folder for the journals of runs\n";
      return kBadUsage;
    }
    // The store and the service live only for this call, and both work through the same env.
    undo::JournalStore store(env, journalFolder);
    undo::UndoService service(env, store);
    if (command.history) {
      // Without FILE the history is asked for every folder's runs (nullopt).
      return historyCommand({command.fileGiven ? std::optional(command.file) : std::nullopt}, streams,
                            service);
    }
    return undoCommand({command.file, command.dryRun, command.force}, streams, service);
  }
  // The run gets the options as parsed, including any --options replacement, together with the
  // date adjustments and the unchecked --shift-from and --clock texts.
  RunArguments run{command.options, command.file, command.dryRun, command.verbose};
  run.adjustments = command.adjustments;
  run.shiftFrom = command.shiftFrom;
  run.clock = command.clock;
  return runCommand(run, streams, env, journalFolder);
}

}  // namespace kestrava::cli
