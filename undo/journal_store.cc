#include "undo/journal_store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>

#include "engine/durability.h"
#include "platform/format.h"

namespace kestrava::undo {
namespace {

using platform::Directory;
using platform::File;
using platform::Status;

constexpr char kJournalExtension[] = ".journal";
constexpr char kUndoExtension[] = ".undo";
constexpr unsigned kUsersOnly = 0600;
constexpr unsigned kUsersFolder = 0700;

// Makes every missing folder of `folder` (which ends with its separator).
Status makeFolders(platform::Env& env, const std::string& folder) {
  const platform::PathRules& rules = env.pathRules();
  for (std::size_t end = 1; end < folder.size(); ++end) {
    const std::string prefix = folder.substr(0, end + 1);
    if (platform::nameOffset(prefix, rules) != prefix.size() || end + 1 == 1) {
      continue;
    }
    const std::string path = platform::directoryWithoutSeparator(prefix, rules);
    if (Status status = env.makeDirectory(path, kUsersFolder); !status && status.errorNumber() != EEXIST) {
      return status;
    }
  }
  return Status::ok();
}

// A file written line by line; made at its first line under `name`, never over another file. Its lines are
// appended through the host's log, which keeps them through a kill without a system call per line.
class LineFile {
 public:
  LineFile(platform::Env& env, std::string folder, std::string name)
      : env_(env), folder_(std::move(folder)), name_(std::move(name)) {}
  ~LineFile() {
    if (log_) {
      (void)log_->close();
    }
  }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  Status append(std::string_view text) {
    line_.assign(text);
    return appendLineInBuffer();
  }

  // The line is built in place, its end added here: no copy of it per line.
  std::string& buffer() {
    line_.clear();
    return line_;
  }
  // Whether the file was made (even where its first line then failed).
  bool made() const { return made_; }

  Status appendLineInBuffer() {
    if (!log_) {
      if (Status status = open(); !status) {
        return status;
      }
    }
    line_ += '\n';
    return log_->append(line_);
  }

 private:
  Status open() {
    std::unique_ptr<Directory> directory;
    Status status = makeFolders(env_, folder_);
    if (status) {
      status = env_.openDirectory(folder_, &directory);
    }
    if (status) {
      status = directory->createLog(name_, kUsersOnly, &log_);
      made_ = static_cast<bool>(status);
    }
    return status;
  }

  platform::Env& env_;
  std::string folder_;
  std::string name_;
  std::string line_;
  std::unique_ptr<platform::AppendLog> log_;
  bool made_ = false;
};

// A run's journal: made as the run starts under the first free id from the run's own on; as the run
// ends, the store is trimmed to its bounds, this run counted.
class FileSink final : public JournalSink {
 public:
  FileSink(platform::Env& env, JournalStore& store, std::string folder, RunOrder order,
           platform::FileTime now)
      : env_(env), store_(store), folder_(std::move(folder)), order_(order), now_(now) {}

  Status start() override {
    if (file_) {
      return Status::ok();
    }
    Status status;
    for (int attempt = 0; attempt < 1000; ++attempt, ++order_.serial) {
      name_ = runIdOf(order_) + kJournalExtension;
      auto file = std::make_unique<LineFile>(env_, folder_, name_);
      status = file->append(kJournalHeader);
      if (status) {
        file_ = std::move(file);
        return status;
      }
      if (status.errorNumber() != EEXIST) {
        removeRefused(std::move(file));
        return status;
      }
    }
    return status;
  }

  Status append(const JournalLine& line) override {
    if (Status status = start(); !status) {
      return status;
    }
    appendJournalLine(line, &file_->buffer(), afterStamp_ ? &stamp_ : nullptr);
    Status status = file_->appendLineInBuffer();
    // Only a rename after a stamp leans on the line before: that line is kept while it is the last.
    afterStamp_ = status && line.kind == JournalLine::Kind::Time;
    if (afterStamp_) {
      stamp_ = line;
    }
    if (status) {
      countChange(line.kind);
    }
    return status;
  }

  // A run whose every change was refused changed nothing: it leaves no journal, and takes no room of the
  // store's. A kept one trims the store, itself counted.
  void finish() override {
    if (!file_) {
      return;
    }
    if (changes_ == 0) {
      file_.reset();
      std::unique_ptr<Directory> folder;
      if (env_.openDirectory(folder_, &folder)) {
        (void)engine::removeAndSettle(*folder, name_);
      }
      return;
    }
    store_.dropOldRuns(now_);
  }

 private:
  // A journal refused its first line (a full disk) is no run's: it goes, and never counts among the kept.
  void removeRefused(std::unique_ptr<LineFile> file) {
    const bool made = file->made();
    file.reset();
    std::unique_ptr<Directory> folder;
    if (made && env_.openDirectory(folder_, &folder)) {
      (void)engine::removeAndSettle(*folder, name_);
    }
  }

  void countChange(JournalLine::Kind kind) {
    if (kind == JournalLine::Kind::Refused) {
      changes_ -= changes_ > 0 ? 1 : 0;
    } else if (kind != JournalLine::Kind::Folder && kind != JournalLine::Kind::Identity) {
      ++changes_;
    }
  }

 private:
  platform::Env& env_;
  JournalStore& store_;
  std::string folder_;
  RunOrder order_;
  platform::FileTime now_;
  std::string name_;
  std::unique_ptr<LineFile> file_;
  std::size_t changes_ = 0;  // changes journaled and not refused
  JournalLine stamp_;        // the last stamp written
  bool afterStamp_ = false;  // which is the last line written
};

// "step <index>" before each step, "undone" at the end.
class FileProgress final : public RunProgress {
 public:
  FileProgress(platform::Env& env, std::string folder, std::string name, std::set<std::size_t> begun)
      : file_(env, std::move(folder), std::move(name)), begun_(std::move(begun)) {}

  bool begun(std::size_t index) const override { return begun_.count(index) != 0; }
  Status begin(std::size_t index) override {
    if (Status status = file_.append("step " + std::to_string(index)); !status) {
      return status;
    }
    begun_.insert(index);
    return Status::ok();
  }
  Status leave(std::size_t index) override { return file_.append("left " + std::to_string(index)); }
  Status markUndone() override { return file_.append("undone"); }

 private:
  LineFile file_;
  std::set<std::size_t> begun_;
};

Status readWhole(Directory& folder, const std::string& name, std::string* out) {
  std::unique_ptr<File> file;
  Status status = folder.openForReading(name, &file);
  char chunk[65536];
  std::size_t got = 0;
  out->clear();
  while (status && (status = file->read(chunk, sizeof chunk, &got)) && got > 0) {
    out->append(chunk, got);
  }
  return status;
}

// A killed writer's log may end in the zero bytes it was grown by; the text ends before them. Zero bytes
// before its last other byte (a page of it never written) are part of a damaged line.
std::string_view textOf(std::string_view log) {
  const std::size_t last = log.find_last_not_of('\0');
  return last == std::string_view::npos ? std::string_view{} : log.substr(0, last + 1);
}

bool endsTorn(std::string_view log) {
  const std::string_view text = textOf(log);
  return !text.empty() && !text.ends_with('\n');
}

std::vector<std::string_view> linesOf(std::string_view text) {
  text = textOf(text);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;  // a last line without its line end is torn: left out
}

std::int64_t microsecondsOf(const platform::FileTime& time) {
  return time.seconds * 1000000 + time.nanoseconds / 1000;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

CivilTime civilOf(std::int64_t seconds) {
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const auto secondOfDay = static_cast<unsigned>(seconds - days * 86400);
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return CivilTime{static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2),
                   month,
                   day,
                   secondOfDay / 3600,
                   secondOfDay / 60 % 60,
                   secondOfDay % 60};
}

bool digitsOf(std::string_view text, std::size_t at, std::size_t count, unsigned* out) {
  if (at + count > text.size()) {
    return false;
  }
  *out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    *out = *out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// The number of an undo part of run `id` ("<id>.undo" 1, "<id>.undo-<n>" n); none for another name.
std::optional<int> undoPartOf(std::string_view name, const std::string& id) {
  const std::string first = id + kUndoExtension;
  if (name == first) {
    return 1;
  }
  if (!name.starts_with(first + "-")) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(first.size() + 1);
  int part = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), part);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return part;
}

// "<word> <index>"; none for another line.
std::optional<std::size_t> indexAfter(std::string_view line, std::string_view word) {
  if (!line.starts_with(word) || line.size() <= word.size()) {
    return std::nullopt;
  }
  const std::string_view number = line.substr(word.size());
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
  if (error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return index;
}

// The undo parts of a run, in the order they were written: a step an undo left is taken afresh by a later
// one, whose own line then counts.
void readUndoParts(Directory& folder, const std::vector<platform::DirEntry>& entries, RunJournal* run) {
  std::vector<std::pair<int, std::string>> parts;
  for (const platform::DirEntry& entry : entries) {
    if (std::optional<int> part = undoPartOf(entry.name, run->id)) {
      parts.emplace_back(*part, entry.name);
    }
  }
  std::sort(parts.begin(), parts.end());
  for (const auto& [number, name] : parts) {
    std::string undoText;
    if (!readWhole(folder, name, &undoText)) {
      continue;
    }
    for (std::string_view line : linesOf(undoText)) {
      if (line == "undone") {
        run->undone = true;
      } else if (std::optional<std::size_t> step = indexAfter(line, "step ")) {
        run->stepsBegun.insert(*step);
        run->stepsLeft.erase(*step);
      } else if (std::optional<std::size_t> left = indexAfter(line, "left ")) {
        run->stepsBegun.erase(*left);
        run->stepsLeft.insert(*left);
      }
    }
  }
}

bool isEmptyFile(Directory& folder, const std::string& name) {
  platform::EntryInfo info;
  return folder.entryInfo(name, &info) && info.length == 0;
}

// Longer than any run takes from its start to its journal's first line.
constexpr std::int64_t kMicrosecondsForAFirstLine = std::int64_t{60} * 1000000;

}  // namespace

// "YYYYMMDDTHHMMSS[.uuuuuu]Z-<serial>"
std::optional<RunOrder> orderOfRun(std::string_view id) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
  if (!digitsOf(id, 0, 4, &year) || !digitsOf(id, 4, 2, &month) || !digitsOf(id, 6, 2, &day) ||
      id.size() < 9 || id[8] != 'T' || !digitsOf(id, 9, 2, &hour) || !digitsOf(id, 11, 2, &minute) ||
      !digitsOf(id, 13, 2, &second) || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  std::size_t at = 15;
  if (at < id.size() && id[at] == '.') {
    if (!digitsOf(id, at + 1, 6, &micro)) {
      return std::nullopt;
    }
    at += 7;
  }
  if (id.substr(at, 2) != "Z-" || at + 2 == id.size()) {
    return std::nullopt;
  }
  RunOrder order;
  const std::string_view serial = id.substr(at + 2);
  const auto [end, error] = std::from_chars(serial.data(), serial.data() + serial.size(), order.serial);
  if (error != std::errc() || end != serial.data() + serial.size()) {
    return std::nullopt;
  }
  const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  order.microseconds = seconds * 1000000 + micro;
  return order;
}

std::string runIdOf(const RunOrder& order) {
  const std::int64_t micro = ((order.microseconds % 1000000) + 1000000) % 1000000;
  const CivilTime utc = civilOf((order.microseconds - micro) / 1000000);
  return platform::formatText("%04lld%02u%02uT%02u%02u%02u.%06lldZ-%llu", static_cast<long long>(utc.year),
                              utc.month, utc.day, utc.hour, utc.minute, utc.second,
                              static_cast<long long>(micro), static_cast<unsigned long long>(order.serial));
}

JournalStore::JournalStore(platform::Env& env, std::string folder) : env_(env), folder_(std::move(folder)) {}

std::unique_ptr<JournalSink> JournalStore::newRun(const platform::FileTime& now) {
  RunOrder order{microsecondsOf(now), 1};
  const std::vector<RunOrder> kept = keptOrders();
  if (!kept.empty() && kept.back() >= order) {
    order = RunOrder{kept.back().microseconds, kept.back().serial + 1};  // a clock set back: still later
  }
  return std::make_unique<FileSink>(env_, *this, folder_, order, now);
}

// Every run's order, oldest first.
std::vector<RunOrder> JournalStore::keptOrders() {
  std::unique_ptr<Directory> folder;
  std::vector<platform::DirEntry> entries;
  std::vector<RunOrder> orders;
  if (!env_.openDirectory(folder_, &folder) || !folder->list(&entries)) {
    return orders;
  }
  for (const platform::DirEntry& entry : entries) {
    if (entry.name.ends_with(kJournalExtension)) {
      if (std::optional<RunOrder> order = orderOfRun(
              std::string_view(entry.name).substr(0, entry.name.size() - sizeof kJournalExtension + 1))) {
        orders.push_back(*order);
      }
    }
  }
  std::sort(orders.begin(), orders.end());
  return orders;
}

void JournalStore::dropOldRuns(const platform::FileTime& now) {
  std::unique_ptr<Directory> folder;
  std::vector<platform::DirEntry> entries;
  if (!env_.openDirectory(folder_, &folder) || !folder->list(&entries)) {
    return;  // nothing kept yet, or nothing to be done about it now
  }
  std::vector<std::pair<RunOrder, std::string>> runs;
  for (const platform::DirEntry& entry : entries) {
    if (entry.type == platform::EntryType::RegularFile && entry.name.ends_with(kJournalExtension)) {
      std::string id = entry.name.substr(0, entry.name.size() - sizeof kJournalExtension + 1);
      std::optional<RunOrder> order = orderOfRun(id);
      if (!order) {
        continue;
      }
      if (isEmptyFile(*folder, entry.name)) {
        // A run refused before its first line: no run. One that has only just begun may be empty for a
        // moment, and is left to its own run.
        if (order->microseconds < microsecondsOf(now) - kMicrosecondsForAFirstLine) {
          (void)folder->removeFile(entry.name);
        }
        continue;
      }
      runs.emplace_back(*order, std::move(id));
    }
  }
  if (runs.size() <= kAlwaysKeptRuns) {
    return;
  }
  std::sort(runs.begin(), runs.end(), std::greater<>());  // newest first
  constexpr std::int64_t kMicrosecondsPerDay = std::int64_t{24} * 60 * 60 * 1000000;
  const std::int64_t oldestKept = microsecondsOf(now) - kKeptDays * kMicrosecondsPerDay;
  for (std::size_t i = kAlwaysKeptRuns; i < runs.size(); ++i) {
    if (i < kKeptRuns && runs[i].first.microseconds >= oldestKept) {
      continue;
    }
    const std::string& id = runs[i].second;
    for (const platform::DirEntry& entry : entries) {
      if (entry.name == id + kJournalExtension || entry.name.starts_with(id + kUndoExtension)) {
        (void)engine::removeAndSettle(*folder, entry.name);  // a state folder on the card, too
      }
    }
  }
}

Status JournalStore::runs(std::vector<RunJournal>* out) {
  out->clear();
  std::unique_ptr<Directory> folder;
  std::vector<platform::DirEntry> entries;
  if (Status status = env_.openDirectory(folder_, &folder); !status) {
    return status.errorNumber() == ENOENT ? Status::ok() : status;  // no run kept yet
  }
  if (Status status = folder->list(&entries); !status) {
    return status;
  }
  for (const platform::DirEntry& entry : entries) {
    if (entry.type != platform::EntryType::RegularFile || !entry.name.ends_with(kJournalExtension)) {
      continue;
    }
    RunJournal run;
    run.id = entry.name.substr(0, entry.name.size() - sizeof kJournalExtension + 1);
    const std::optional<RunOrder> order = orderOfRun(run.id);
    if (!order) {
      continue;  // no run's journal
    }
    run.order = *order;
    std::string text;
    if (Status status = readWhole(*folder, entry.name, &text); !status) {
      run.damage.push_back("it can't be read: " + status.toString());
      out->push_back(std::move(run));
      continue;
    }
    std::vector<std::string_view> lines = linesOf(text);
    if (lines.empty()) {
      continue;  // not even its first line: a run refused or killed as it began
    }
    run.tornLastLine = endsTorn(text);
    bool carriageReturns = false;
    for (std::string_view& line : lines) {
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
        carriageReturns = true;
      }
    }
    if (carriageReturns) {
      run.damage.push_back("its lines end in CR LF");
    }
    if (lines.empty() ||
        (lines[0] != kJournalHeader && lines[0] != kSecondJournalHeader && lines[0] != kFirstJournalHeader)) {
      run.damage.push_back("its first line is not \"" + std::string(kJournalHeader) + "\"");
    }
    // The lines of the versions before never lean on the line before them; a journal whose first line is
    // damaged is read as the newest version writes it.
    const bool linesLean =
        !lines.empty() && lines[0] != kSecondJournalHeader && lines[0] != kFirstJournalHeader;
    std::optional<JournalLine> before;
    for (std::size_t i = lines.empty() ? 0 : 1; i < lines.size(); ++i) {
      const std::optional<JournalLine> line = parseJournalLine(lines[i], before ? &*before : nullptr);
      before = linesLean ? line : std::nullopt;
      if (!line) {
        run.damage.push_back("line " + std::to_string(i + 1) + " can't be read");
        continue;
      }
      if (line->kind == JournalLine::Kind::Folder) {
        run.folder = line->name;
      } else if (line->kind == JournalLine::Kind::Identity) {
        run.identity = line->name;
      } else {
        run.lines.push_back(*line);
      }
    }
    if (run.lines.empty() && run.damage.empty()) {
      continue;  // a run killed before its first change
    }
    readUndoParts(*folder, entries, &run);
    out->push_back(std::move(run));
  }
  std::sort(out->begin(), out->end(),
            [](const RunJournal& a, const RunJournal& b) { return a.order < b.order; });
  return Status::ok();
}

// The first free part: an undo that finishes another one cut short writes a part of its own.
std::unique_ptr<RunProgress> JournalStore::progressOf(const RunJournal& run) {
  std::string name = run.id + kUndoExtension;
  std::unique_ptr<Directory> folder;
  if (env_.openDirectory(folder_, &folder)) {
    for (int part = 2; folder->exists(name); ++part) {
      name = run.id + kUndoExtension + "-" + std::to_string(part);
    }
  }
  return std::make_unique<FileProgress>(env_, folder_, name, run.stepsBegun);
}

}  // namespace kestrava::undo
