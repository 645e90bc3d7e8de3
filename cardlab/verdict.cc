/*
 * Parses what the card lab collected into plain values, judges each trial from them, and sums a
 * campaign's or bench's results into markdown tables. The parsers split the guest's console text,
 * sha256sum digests, fsck output, result lines and bench logs into lines and blank-separated
 * words, dropping every CR first. judgeListing is the core check: it compares a card listing with
 * the originals' and allowed digests. judgeCut, judgeUndoCut and judgeUndo build on it and yield a
 * TrialResult, whose format line parseTrialResult reads back. summariseCampaign and benchTable
 * turn many such lines into the tables.
 */
#include "cardlab/verdict.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <map>
#include <regex>
#include <tuple>

namespace kestrava::cardlab {
namespace {

// Splits on LF alone, so a trailing CR stays in each line for the caller to drop; a final newline
// adds no empty line, but blank lines inside the text are kept.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The serial console ends its lines with CR LF: every CR goes, wherever it stands.
std::string withoutCarriageReturns(std::string_view line) {
  std::string clean;
  clean.reserve(line.size());
  std::copy_if(line.begin(), line.end(), std::back_inserter(clean), [](char c) { return c != '\r'; });
  return clean;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next blank-separated word of `rest`, which loses it and the blanks before it.
std::string_view takeWord(std::string_view& rest) {
  while (!rest.empty() && isBlank(rest.front())) {
    rest.remove_prefix(1);
  }
  std::size_t length = 0;
  while (length < rest.size() && !isBlank(rest[length])) {
    ++length;
  }
  const auto word = rest.substr(0, length);
  rest.remove_prefix(length);
  return word;
}

// Empty words never come back, since the loop stops at the first one; a line of blanks alone gives
// an empty vector.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  for (auto word = takeWord(line); !word.empty(); word = takeWord(line)) {
    found.push_back(word);
  }
  return found;
}

// Accepts a word only when from_chars consumed all of it, so "12x", "" or an out-of-range value
// give nullopt rather than a partial number.
template <typename Number>
std::optional<Number> numberFrom(std::string_view word) {
  Number value{};
  const auto* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  if (word.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Reads "F DIGEST LENGTH LAST-WRITE NAME" after its two-character tag; for "F ab12 300 1700000000
// IMG 1.JPG" the name is "IMG 1.JPG", since everything after the time is kept.
ListedFile listedFile(std::string_view line, std::size_t lineNumber) {
  auto rest = line.substr(2);
  const auto digest = takeWord(rest);
  const auto length = numberFrom<std::uint64_t>(takeWord(rest));
  const auto lastWrite = numberFrom<std::int64_t>(takeWord(rest));
  // Exactly one blank goes before the name, so a name that itself begins with a blank keeps it.
  if (!rest.empty() && isBlank(rest.front())) {
    rest.remove_prefix(1);
  }
  // A line cut short by the power (no name, or a number cut in half) fails here rather than giving
  // a file with a wrong length or name.
  if (digest.empty() || !length || !lastWrite || rest.empty()) {
    throw BadInput("console line " + std::to_string(lineNumber) +
                   " is no listing line: " + std::string(line));
  }
  return {std::string(digest), *length, *lastWrite, std::string(rest)};
}

// "RERUN 0": the status after the marker, nullopt when the line is another's or has no number.
std::optional<int> statusAfter(std::string_view line, std::string_view marker) {
  const auto found = words(line);
  // The marker must be the whole first word and be followed by exactly one word, so "RERUN 0"
  // never matches the "RUN" marker.
  if (found.size() != 2 || found[0] != marker) {
    return std::nullopt;
  }
  return numberFrom<int>(found[1]);
}

// The run counts as ended even when the line is cut short; only its time then goes missing.
// "KLAB-RUN-END 0 100.50 112.75" gives 12.25 seconds.
void readRunEnd(std::string_view line, ConsoleLog& log) {
  log.runEnded = true;
  const auto found = words(line);
  if (found.size() != 4) {
    return;
  }
  const auto start = numberFrom<double>(found[2]);
  const auto end = numberFrom<double>(found[3]);
  if (start && end) {
    log.runSeconds = *end - *start;
  }
}

// Each pattern is tried with regex_search, so one without an anchor matches anywhere in the line.
struct IgnoredLines {
  std::vector<std::regex> patterns;

  explicit IgnoredLines(std::initializer_list<const char*> sources) {
    for (const char* source : sources) {
      patterns.emplace_back(source);
    }
  }
  bool match(const std::string& line) const {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::regex& pattern) { return std::regex_search(line, pattern); });
  }
};

// What fsck prints after every cut, or about itself, per file system.
const IgnoredLines& ignoredBy(FileSystem fileSystem) {
  // fsck.fat: its version, the dirty bit (in the boot sector, so the backup differs from it at offset 65,
  // printed as "  65:01/00"), the free-cluster count a cut leaves stale, and the closing count of files.
  static const IgnoredLines fat{"^fsck\\.fat",
                                "between boot sector and its backup",
                                "mostly harmless",
                                "^ *[0-9]* *:",
                                "Not automatically fixing",
                                "Dirty bit is set",
                                "removing dirty bit",
                                "Free cluster summary wrong",
                                "Auto-correcting",
                                "Leaving filesystem unchanged",
                                " files, [0-9]*/[0-9]* clusters$",
                                "^$"};
  // These statics are built once, on the first call for any file system.
  static const IgnoredLines exfat{"^exfatprogs", "^/", "clean", "^$", "files", "directories"};
  static const IgnoredLines ext4{"^Pass", "^e2fsck", "files", "^$", "clean"};
  // A value outside the three named ones falls through to ext4's patterns as well.
  switch (fileSystem) {
    case FileSystem::fat32:
      return fat;
    case FileSystem::exfat:
      return exfat;
    case FileSystem::ext4:
      break;
  }
  return ext4;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isLetter(char c) {
  return c >= 'a' && c <= 'z';
}

// "050827_164208" or "050827_164208a".
bool isDateStem(std::string_view stem) {
  // The letter is dropped only when the stem is one longer than a date stem, so "050827_164208a"
  // checks as "050827_164208": six digits, '_', six digits.
  if (stem.size() == 14 && isLetter(stem.back())) {
    stem.remove_suffix(1);
  }
  return stem.size() == 13 && stem[6] == '_' && allDigits(stem.substr(0, 6)) && allDigits(stem.substr(7));
}

// "IMG_0001", or with a letter ("IMG_0001a") where `letter` allows it.
bool isCameraStem(std::string_view stem, bool letter) {
  // "IMG_" alone is rejected, since allDigits needs at least one digit; with `letter`, "IMG_a" is
  // rejected the same way.
  if (!startsWith(stem, "IMG_")) {
    return false;
  }
  stem.remove_prefix(4);
  if (letter && !stem.empty() && isLetter(stem.back())) {
    stem.remove_suffix(1);
  }
  return allDigits(stem);
}

std::string formatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// A missing status counts as a failure: a boot that printed no status line did not show that the
// program ended well.
bool failed(std::optional<int> status) {
  return status.value_or(1) != 0;
}

int countOf(const std::vector<std::string>& findings) {
  return static_cast<int>(findings.size());
}

}  // namespace

// Unknown lines are skipped, and a status line seen twice keeps the last value. A "RUN x" line
// without a number matches no marker and is ignored.
ConsoleLog parseConsoleLog(std::string_view text) {
  ConsoleLog log;
  std::size_t lineNumber = 0;
  // Line numbers count from 1 and go into BadInput's message for a broken listing line.
  for (const auto raw : splitLines(text)) {
    ++lineNumber;
    const auto line = withoutCarriageReturns(raw);
    if (startsWith(line, "F ")) {
      log.before.push_back(listedFile(line, lineNumber));
    } else if (startsWith(line, "G ")) {
      log.after.push_back(listedFile(line, lineNumber));
    } else if (startsWith(line, "KLAB-MOUNTED")) {
      log.mounted = true;
    } else if (startsWith(line, "KLAB-UNDO-END")) {
      log.undoEnded = true;
    } else if (startsWith(line, "KLAB-RUN-END")) {
      readRunEnd(line, log);
    } else if (const auto rerun = statusAfter(line, "RERUN")) {
      log.rerunStatus = rerun;
    } else if (const auto run = statusAfter(line, "RUN")) {
      log.runStatus = run;
    } else if (const auto undo = statusAfter(line, "UNDO")) {
      log.undoStatus = undo;
    }
  }
  return log;
}

// Only the first word of each line counts, so sha256sum's "DIGEST  NAME" gives DIGEST; empty lines
// add nothing, and duplicates collapse in the set.
Digests parseDigests(std::string_view text) {
  Digests digests;
  for (const auto line : splitLines(text)) {
    auto rest = line;
    const auto digest = takeWord(rest);
    if (!digest.empty()) {
      digests.insert(withoutCarriageReturns(digest));
    }
  }
  return digests;
}

std::optional<FileSystem> fileSystemNamed(std::string_view name) {
  if (name == "vfat") {
    return FileSystem::fat32;
  }
  if (name == "exfat") {
    return FileSystem::exfat;
  }
  if (name == "ext4") {
    return FileSystem::ext4;
  }
  return std::nullopt;
}

// Every line that no pattern of the file system matches is a finding, kept without its CRs.
std::vector<std::string> fsckFindings(FileSystem fileSystem, std::string_view output) {
  const auto& ignored = ignoredBy(fileSystem);
  std::vector<std::string> findings;
  for (const auto raw : splitLines(output)) {
    auto line = withoutCarriageReturns(raw);
    if (!ignored.match(line)) {
      findings.push_back(std::move(line));
    }
  }
  return findings;
}

// The suffixes are case-sensitive: "IMG_0001.jpg" is not a proper name. A date stem is only for
// .JPG, and a camera stem with a letter only for .bak.
bool isProperName(std::string_view name) {
  if (name.ends_with(".JPG")) {
    const auto stem = name.substr(0, name.size() - 4);
    return isCameraStem(stem, false) || isDateStem(stem);
  }
  if (name.ends_with(".bak")) {
    return isCameraStem(name.substr(0, name.size() - 4), true);
  }
  return false;
}

// Hidden files are only counted: they neither keep an original nor count as bad. A visible file
// checks for bad whatever its name, but it keeps an original only under a proper name. With
// originals {a, b}, IMG_0001.JPG holding a and IMG_00~1.JPG holding b: lost 1, bad 0 if b is
// allowed.
ListingCounts judgeListing(const std::vector<ListedFile>& listing, const Digests& originals,
                           const Digests& allowed) {
  ListingCounts counts;
  Digests kept;
  for (const auto& file : listing) {
    if (file.hidden()) {
      ++counts.hidden;
      continue;
    }
    if (isProperName(file.name)) {
      kept.insert(file.digest);
    }
    if (!allowed.contains(file.digest)) {
      ++counts.bad;
    }
  }
  // kept is a set, so two copies of one original under proper names still keep it once, and a copy
  // never hides another original's loss.
  counts.lost = static_cast<int>(std::count_if(originals.begin(), originals.end(),
                                               [&](const auto& digest) { return !kept.contains(digest); }));
  return counts;
}

// fsck findings and run time are reported but never break the promise on their own.
bool TrialResult::brokePromise() const {
  return lost + bad + leftovers + rerunLost + rerunBad > 0 || !failure.empty();
}

// Writes the fields in the order parseTrialResult reads them, separated by single blanks; an empty
// failure adds no field, giving 13 words instead of 14.
std::string TrialResult::format() const {
  std::string line = fileSystem + ' ' + mount + ' ' + mode + ' ' + phase + ' ' + cut;
  for (int count : {lost, bad, leftovers, rerunLost, rerunBad, fsckCut, fsckAfter}) {
    line += ' ' + std::to_string(count);
  }
  line += ' ' + runSeconds;
  if (!failure.empty()) {
    line += ' ' + failure;
  }
  return line;
}

// Splits on blanks, so a string field must hold no blank for its line to parse back to the same
// result.
TrialResult parseTrialResult(std::string_view line) {
  const auto clean = withoutCarriageReturns(line);
  const auto found = words(clean);
  if (found.size() != 13 && found.size() != 14) {
    throw BadInput("not a trial's result (13 or 14 fields): " + std::string(line));
  }
  // Fields 5 to 11 (0-based) are the seven counts; a negative or non-numeric one throws, naming
  // the field from 1.
  const auto count = [&](std::size_t index) {
    const auto value = numberFrom<int>(found[index]);
    if (!value || *value < 0) {
      throw BadInput("field " + std::to_string(index + 1) + " is no count: " + std::string(line));
    }
    return *value;
  };
  TrialResult result{std::string(found[0]),
                     std::string(found[1]),
                     std::string(found[2]),
                     std::string(found[3]),
                     std::string(found[4]),
                     count(5),
                     count(6),
                     count(7),
                     count(8),
                     count(9),
                     count(10),
                     count(11),
                     std::string(found[12]),
                     ""};
  if (found.size() == 14) {
    result.failure = found[13];
  }
  return result;
}

// The counts after the cut come from the check boot's F listing, those after the rerun from its G
// listing. Hidden files after the rerun are the leftovers.
TrialResult judgeCut(const CutTrial& trial) {
  const auto afterCut = judgeListing(trial.check.before, trial.originals, trial.allowed);
  const auto afterRerun = judgeListing(trial.check.after, trial.originals, trial.allowed);
  TrialResult result;
  result.fileSystem = trial.fileSystem;
  result.mount = trial.mount;
  result.mode = trial.mode;
  result.phase = trial.run.runEnded ? "after" : "during";
  result.cut = trial.cut;
  result.lost = afterCut.lost;
  result.bad = afterCut.bad;
  result.leftovers = afterRerun.hidden;
  result.rerunLost = afterRerun.lost;
  result.rerunBad = afterRerun.bad;
  result.fsckCut = countOf(trial.fsckAfterCut);
  result.fsckAfter = countOf(trial.fsckAfterRerun);
  if (trial.run.runSeconds) {
    result.runSeconds = formatSeconds(*trial.run.runSeconds);
  }
  // A card the kernel no longer mounts has lost every picture, as far as its user can tell: its empty
  // listing counts every original lost.
  if (!trial.check.mounted) {
    result.failure = "unmountable";
  } else if (failed(trial.check.rerunStatus)) {
    result.failure = "rerun-failed";
  }
  return result;
}

namespace {

// The files of `camera` not in `now` as they were (name, bytes, length and time), the files beside them,
// and one for a camera's listing with nothing in it.
int notAsTheCameraLeftIt(const std::vector<ListedFile>& camera, const std::vector<ListedFile>& now) {
  const std::set<ListedFile> before(camera.begin(), camera.end());
  const std::set<ListedFile> after(now.begin(), now.end());
  const auto notBack =
      std::count_if(before.begin(), before.end(), [&](const auto& file) { return !after.contains(file); });
  const auto extra = now.size() > camera.size() ? now.size() - camera.size() : 0;
  return static_cast<int>(static_cast<std::size_t>(notBack) + extra + (camera.empty() ? 1 : 0));
}

}  // namespace

TrialResult judgeUndoCut(const UndoCutTrial& trial) {
  const auto afterCut = judgeListing(trial.check.before, trial.originals, trial.allowed);
  const auto afterUndo = judgeListing(trial.check.after, trial.originals, trial.allowed);
  TrialResult result;
  result.fileSystem = trial.fileSystem;
  result.mount = trial.mount;
  // The "+undo" suffix and the phases starting "undo" keep these rows out of the overview table.
  result.mode = trial.mode + "+undo";
  result.phase = trial.run.undoEnded ? "undo-after" : "undo-during";
  result.cut = trial.cut;
  result.lost = afterCut.lost;
  result.bad = afterCut.bad;
  result.leftovers = afterUndo.hidden;
  // This compares the camera's listing from the cut boot with the check boot's listing after the
  // next undo, not with originals' digests.
  result.rerunLost = notAsTheCameraLeftIt(trial.run.before, trial.check.after);
  result.rerunBad = afterUndo.bad;
  result.fsckCut = countOf(trial.fsckAfterCut);
  result.fsckAfter = countOf(trial.fsckAfterUndo);
  if (!trial.check.mounted) {
    result.failure = "unmountable";
  } else if (failed(trial.run.runStatus)) {
    result.failure = "run-failed";
  } else if ((trial.run.undoEnded && failed(trial.run.undoStatus)) || failed(trial.check.undoStatus)) {
    result.failure = "undo-failed";
  }
  return result;
}

// It leaves cut and run time at "-" and bad at 0; only lost, fsckAfter and failure come from the
// trial.
TrialResult judgeUndo(const UndoTrial& trial) {
  TrialResult result;
  result.fileSystem = trial.fileSystem;
  result.mount = trial.mount;
  result.mode = trial.mode + "+undo";
  result.phase = "undo";
  result.lost = notAsTheCameraLeftIt(trial.log.before, trial.log.after);
  result.fsckAfter = countOf(trial.fsckAfter);
  if (!trial.log.mounted) {
    result.failure = "unmountable";
  } else if (failed(trial.log.runStatus) || failed(trial.log.undoStatus)) {
    result.failure = "undo-failed";
  }
  return result;
}

namespace {

// hit, failed and the fsck fields count trials, one per trial at most; lost, bad and leftovers add
// up the trials' counts.
struct TableRow {
  int trials = 0;
  int hit = 0;
  int lost = 0;
  int bad = 0;
  int leftovers = 0;
  int rerunLostOrBad = 0;
  int failed = 0;
  int fsckCut = 0;
  int fsckAfter = 0;

  void add(const TrialResult& result) {
    ++trials;
    hit += result.lost + result.bad > 0;
    lost += result.lost;
    bad += result.bad;
    leftovers += result.leftovers;
    rerunLostOrBad += result.rerunLost + result.rerunBad;
    failed += !result.failure.empty();
    fsckCut += result.fsckCut > 0;
    fsckAfter += result.fsckAfter > 0;
  }
};

// Each value becomes " N |", so a row whose key already ends in "|" closes cleanly, then ends the
// line.
std::string cells(std::initializer_list<int> values) {
  std::string row;
  for (int value : values) {
    row += ' ' + std::to_string(value) + " |";
  }
  return row + '\n';
}

// A name the lab does not know is shown as it is.
std::string fileSystemLabel(const std::string& name) {
  const auto fileSystem = fileSystemNamed(name);
  if (!fileSystem) {
    return name;
  }
  switch (*fileSystem) {
    case FileSystem::fat32:
      return "FAT32";
    case FileSystem::exfat:
      return "exFAT";
    case FileSystem::ext4:
      break;
  }
  return "ext4";
}

// The README's order: FAT32, exFAT, ext4; the desktop's mount before the defaults.
std::tuple<int, int, std::string, std::string> overviewOrder(const std::pair<std::string, std::string>& key) {
  const auto fileSystem = fileSystemNamed(key.first);
  // The enum's values 0, 1, 2 give FAT32, exFAT, ext4; an unknown file system gets 3 and sorts
  // last. The names break ties, so ("ext4", "desktop") → (2, 0, …) comes before ("ext4",
  // "default") → (2, 1, …).
  const int fileSystemRank = fileSystem ? static_cast<int>(*fileSystem) : 3;
  const int mountRank = key.second == "desktop" ? 0 : key.second == "default" ? 1 : 2;
  return {fileSystemRank, mountRank, key.first, key.second};
}

std::string detailTable(const std::vector<TrialResult>& results) {
  // The map orders rows by the joined key string, so this table sorts alphabetically rather than
  // in the overview's order.
  std::map<std::string, TableRow> rows;
  for (const auto& result : results) {
    rows[result.fileSystem + " | " + result.mount + " | " + result.mode + " | " + result.phase].add(result);
  }
  std::string table =
      "| file system | mount | mode | cut | trials | lost | empty or partial | leftovers after rerun | lost "
      "or "
      "bad after rerun | trials with fsck findings after cut | after rerun |\n"
      "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const auto& [key, row] : rows) {
    table += "| " + key + " |";
    // The fifth column adds failed trials to the files lost or bad after the rerun.
    table += cells({row.trials, row.lost, row.bad, row.leftovers, row.rerunLostOrBad + row.failed,
                    row.fsckCut, row.fsckAfter});
  }
  return table;
}

std::string overviewTable(const std::vector<TrialResult>& results) {
  std::map<std::pair<std::string, std::string>, TableRow> rows;
  for (const auto& result : results) {
    // Only cut trials count here: "undo", "undo-during" and "undo-after" are all skipped.
    if (!result.phase.starts_with("undo")) {
      rows[{result.fileSystem, result.mount}].add(result);
    }
  }
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& entry : rows) {
    keys.push_back(entry.first);
  }
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return overviewOrder(a) < overviewOrder(b); });
  std::string table =
      "| file system | mount | trials | trials hit | lost | empty or partial | leftovers after the next run "
      "| lost "
      "or bad after the next run | next run failed |\n"
      "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const auto& key : keys) {
    // Every key came from rows, so at() finds it.
    const auto& row = rows.at(key);
    table += "| " + fileSystemLabel(key.first) + " | " + key.second + " |";
    table += cells({row.trials, row.hit, row.lost, row.bad, row.leftovers, row.rerunLostOrBad, row.failed});
  }
  return table;
}

}  // namespace

// Lines of blanks only are skipped, and any other line that does not parse as a result throws
// BadInput out of the whole summary.
CampaignSummary summariseCampaign(std::string_view results) {
  CampaignSummary summary;
  std::vector<TrialResult> trials;
  for (const auto raw : splitLines(results)) {
    const auto line = withoutCarriageReturns(raw);
    if (words(line).empty()) {
      continue;
    }
    if (startsWith(line, "lab-failure")) {
      summary.labFailures.push_back(line);
    } else {
      trials.push_back(parseTrialResult(line));
    }
  }
  summary.table = detailTable(trials);
  summary.overview = overviewTable(trials);
  // A campaign without a trial proves nothing.
  summary.passed =
      !trials.empty() && summary.labFailures.empty() &&
      std::none_of(trials.begin(), trials.end(), [](const auto& trial) { return trial.brokePromise(); });
  return summary;
}

namespace {

// Takes a copy to sort; an even count averages the middle two, so {3, 1, 2, 4} gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Seconds per round and mode.
using BenchTimes = std::map<std::pair<int, std::string>, double>;

// The ratio to a floor is the median of the per-round ratios, not a ratio of medians. Round 1 at
// 10 s against 5 s and round 2 at 12 s against 4 s give 2.00 and 3.00, so "2.50 x floor". The
// mode's own cells are its median seconds and milliseconds per picture: 12.5 s over 250 pictures
// gives 50.0.
std::string benchRow(const BenchMode& mode, const std::set<int>& rounds, const BenchTimes& times,
                     int pictures) {
  const auto timeOf = [&](int round, const std::string& name) {
    const auto found = times.find({round, name});
    if (found == times.end()) {
      throw BadInput("round " + std::to_string(round) + " has no time of " + name);
    }
    return found->second;
  };
  const auto ratioTo = [&](const std::string& floor) {
    // A "-" floor gives an empty cell, not a ratio.
    if (floor == "-") {
      return std::string();
    }
    std::vector<double> ratios;
    for (int round : rounds) {
      ratios.push_back(timeOf(round, mode.name) / timeOf(round, floor));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f x ", median(ratios));
    return text + floor;
  };
  std::vector<double> own;
  for (int round : rounds) {
    own.push_back(timeOf(round, mode.name));
  }
  const double seconds = median(own);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%.2f | %.1f", seconds, 1000 * seconds / pictures);
  return "| " + mode.label + " | " + numbers + " | " + ratioTo(mode.floor) + " | " +
         ratioTo(mode.unsafeFloor) + " |\n";
}

}  // namespace

// Splits at every '|', so a line needs exactly three bars; only the name must be non-empty.
// "strip|Strip|rename|-" has a floor but no unsafe floor.
std::vector<BenchMode> parseBenchModes(std::string_view text) {
  std::vector<BenchMode> modes;
  for (const auto raw : splitLines(text)) {
    const auto line = withoutCarriageReturns(raw);
    if (line.empty()) {
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (auto bar = line.find('|'); bar != std::string::npos; bar = line.find('|', start)) {
      fields.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    fields.push_back(line.substr(start));
    if (fields.size() != 4 || fields[0].empty()) {
      throw BadInput("not a bench mode (name|label|floor|unsafe floor): " + line);
    }
    modes.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return modes;
}

BenchTable benchTable(std::string_view log, const std::vector<BenchMode>& modes, int pictures) {
  BenchTable table;
  BenchTimes times;
  std::set<int> rounds;
  // Lines whose first word is not BENCH are skipped; a BENCH line with a field count other than
  // six, or an unreadable number, throws.
  for (const auto raw : splitLines(log)) {
    const auto line = withoutCarriageReturns(raw);
    const auto found = words(line);
    if (found.empty() || found[0] != "BENCH") {
      continue;
    }
    const auto round = found.size() == 6 ? numberFrom<int>(found[1]) : std::nullopt;
    const auto start = found.size() == 6 ? numberFrom<double>(found[3]) : std::nullopt;
    const auto end = found.size() == 6 ? numberFrom<double>(found[4]) : std::nullopt;
    const auto status = found.size() == 6 ? numberFrom<int>(found[5]) : std::nullopt;
    if (!round || !start || !end || !status) {
      throw BadInput("not a bench line (BENCH ROUND MODE START END STATUS): " + line);
    }
    // A run that exited non-zero is listed by its whole line in failedRuns.
    if (*status != 0) {
      table.failedRuns.push_back(line);
    }
    rounds.insert(*round);
    // A second line for the same round and mode replaces the first's time. Every round seen here
    // must have a time for each listed mode and each floor it names, or benchRow throws.
    times[{*round, std::string(found[2])}] = *end - *start;
  }
  if (rounds.empty()) {
    throw BadInput("no timed run in the bench's log");
  }
  for (const auto& mode : modes) {
    table.rows += benchRow(mode, rounds, times, pictures);
  }
  return table;
}

}  // namespace kestrava::cardlab
