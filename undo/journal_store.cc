#include "undo/journal_store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <functional>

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
    }
    return status;
  }

  platform::Env& env_;
  std::string folder_;
  std::string name_;
  std::string line_;
  std::unique_ptr<platform::AppendLog> log_;
};

class FileSink final : public JournalSink {
 public:
  FileSink(platform::Env& env, std::string folder, std::string name)
      : file_(env, std::move(folder), std::move(name)) {}

  Status append(const JournalLine& line) override {
    if (!started_) {
      if (Status status = file_.append(kJournalHeader); !status) {
        return status;
      }
      started_ = true;
    }
    appendJournalLine(line, &file_.buffer());
    return file_.appendLineInBuffer();
  }

 private:
  LineFile file_;
  bool started_ = false;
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
  Status markUndone() override { return file_.append("undone"); }

 private:
  LineFile file_;
  std::set<std::size_t> begun_;
};

std::string runId(const platform::FileTime& now, int serial) {
  const std::time_t seconds = static_cast<std::time_t>(now.seconds);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  return platform::formatText("%04d%02d%02dT%02d%02d%02dZ-%d", utc.tm_year + 1900, utc.tm_mon + 1,
                              utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, serial);
}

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

// A killed writer's log may end in zero bytes; the text ends at the first.
std::vector<std::string_view> linesOf(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;  // a last line without its line end is torn: left out
}

}  // namespace

JournalStore::JournalStore(platform::Env& env, std::string folder) : env_(env), folder_(std::move(folder)) {}

std::unique_ptr<JournalSink> JournalStore::newRun(const platform::FileTime& now) {
  dropOldRuns(now);
  std::unique_ptr<Directory> folder;
  int serial = 1;
  if (env_.openDirectory(folder_, &folder)) {
    while (folder->exists(runId(now, serial) + kJournalExtension)) {
      ++serial;
    }
  }
  return std::make_unique<FileSink>(env_, folder_, runId(now, serial) + kJournalExtension);
}

void JournalStore::dropOldRuns(const platform::FileTime& now) {
  std::unique_ptr<Directory> folder;
  std::vector<platform::DirEntry> entries;
  if (!env_.openDirectory(folder_, &folder) || !folder->list(&entries)) {
    return;  // nothing kept yet, or nothing to be done about it now
  }
  std::vector<std::string> ids;
  for (const platform::DirEntry& entry : entries) {
    if (entry.type == platform::EntryType::RegularFile && entry.name.ends_with(kJournalExtension)) {
      ids.push_back(entry.name.substr(0, entry.name.size() - sizeof kJournalExtension + 1));
    }
  }
  if (ids.size() <= kAlwaysKeptRuns) {
    return;
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());  // newest first: the names sort as the runs were made
  constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
  const std::string oldestKept = runId(platform::FileTime{now.seconds - kKeptDays * kSecondsPerDay, 0}, 0);
  for (std::size_t i = kAlwaysKeptRuns; i < ids.size(); ++i) {
    if (i < kKeptRuns && ids[i] >= oldestKept) {
      continue;
    }
    for (const platform::DirEntry& entry : entries) {
      if (entry.name == ids[i] + kJournalExtension || entry.name.starts_with(ids[i] + kUndoExtension)) {
        (void)folder->removeFile(entry.name);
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
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::DirEntry& entry : entries) {
    if (entry.type != platform::EntryType::RegularFile || !entry.name.ends_with(kJournalExtension)) {
      continue;
    }
    RunJournal run;
    run.id = entry.name.substr(0, entry.name.size() - sizeof kJournalExtension + 1);
    std::string text;
    if (!readWhole(*folder, entry.name, &text)) {
      continue;
    }
    const std::vector<std::string_view> lines = linesOf(text);
    if (lines.empty() || (lines[0] != kJournalHeader && lines[0] != kFirstJournalHeader)) {
      continue;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::optional<JournalLine> line = parseJournalLine(lines[i]);
      if (!line) {
        continue;
      }
      if (line->kind == JournalLine::Kind::Folder) {
        run.folder = line->name;
      } else {
        run.lines.push_back(*line);
      }
    }
    for (const platform::DirEntry& part : entries) {
      std::string undoText;
      if (!part.name.starts_with(run.id + kUndoExtension) || !readWhole(*folder, part.name, &undoText)) {
        continue;
      }
      for (std::string_view line : linesOf(undoText)) {
        std::size_t index = 0;
        const std::string_view number = line.substr(std::min<std::size_t>(5, line.size()));
        if (line == "undone") {
          run.undone = true;
        } else if (line.starts_with("step ") &&
                   std::from_chars(number.data(), number.data() + number.size(), index).ptr ==
                       number.data() + number.size() &&
                   !number.empty()) {
          run.stepsBegun.insert(index);
        }
      }
    }
    out->push_back(std::move(run));
  }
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
