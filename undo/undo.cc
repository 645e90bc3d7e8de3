#include "undo/undo.h"

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/temporary_name.h"

namespace kestrava::undo {
namespace {

using Kind = JournalLine::Kind;
using platform::Directory;
using platform::File;
using platform::FileInfo;
using platform::FileTime;
using platform::Status;

struct Found {
  bool exists = false;
  std::uint64_t length = 0;
  FileTime time;
};

Found look(Directory& folder, const std::string& name) {
  Found found;
  std::unique_ptr<File> file;
  FileInfo info;
  if (folder.openForReading(name, &file) && file->info(&info)) {
    found = Found{true, info.length, info.lastWriteTime};
  }
  return found;
}

bool holds(Directory& folder, const std::string& name, std::uint64_t digest) {
  std::unique_ptr<File> file;
  if (!folder.openForReading(name, &file)) {
    return false;
  }
  Digest bytes;
  char chunk[65536];
  std::size_t got = 0;
  Status status;
  while ((status = file->read(chunk, sizeof chunk, &got)) && got > 0) {
    bytes.add(chunk, got);
  }
  return status && bytes.value() == digest;
}

class Undo {
 public:
  explicit Undo(Directory& folder) : folder_(folder) {}

  // A file left under its new name keeps everything the run did to it: its earlier lines are passed over.
  bool passedOver(const std::string& name) const { return blocked_.count(name) != 0; }

  void rename(const JournalLine& line) {
    const Found now = look(folder_, line.target);
    const bool oldNameFree = !folder_.exists(line.name);
    if (!now.exists) {
      if (!oldNameFree) {
        return;  // undone before
      }
      block(line, kLeftGone);
      return;
    }
    if (now.length != line.length || now.time != line.time) {
      block(line, kLeftChanged);
      return;
    }
    if (!oldNameFree) {
      block(line, kLeftNameTaken);
      return;
    }
    const Status status = folder_.renameNoReplace(line.target, line.name);
    count(status, line.target);
    if (!status) {
      blocked_.insert(line.name);
    }
  }

  void time(const JournalLine& line) {
    const Found now = look(folder_, line.name);
    if (!now.exists) {
      leave(line.name, kLeftGone);
      return;
    }
    if (now.time == line.oldTime) {
      return;  // undone before
    }
    if (now.time != line.time || now.length != line.length) {
      leave(line.name, kLeftChanged);
      return;
    }
    std::unique_ptr<File> file;
    Status status = folder_.openExisting(line.name, &file);
    if (status) {
      status = file->setLastWriteTime(line.oldTime);
    }
    if (status) {
      status = file->close();
    }
    count(status, line.name);
  }

  // The bytes of a file the run made came from its original; it goes only once the original is back under
  // its name, so that they are never the last copy.
  void made(const JournalLine& line) {
    const Found now = look(folder_, line.name);
    if (!now.exists) {
      return;  // removed before, or never taken further
    }
    if (now.length != line.length || !holds(folder_, line.name, line.digest)) {
      leave(line.name, kLeftChanged);
      return;
    }
    const std::optional<std::string> original = platform::targetOfTemporaryName(line.name);
    if (!original || !folder_.exists(*original)) {
      leave(line.name, kLeftOriginalMissing);
      return;
    }
    count(folder_.removeFile(line.name), line.name);
  }

  // The run removed an old backup only where another file held the very same bytes; once the later
  // changes are undone, such a file is back, and the backup is made again from it, with its time.
  void removed(const JournalLine& line) {
    if (folder_.exists(line.name)) {
      return;  // made again before
    }
    std::vector<platform::DirEntry> entries;
    if (folder_.list(&entries)) {
      for (const platform::DirEntry& entry : entries) {
        if (entry.type == platform::EntryType::RegularFile &&
            look(folder_, entry.name).length == line.length && holds(folder_, entry.name, line.digest)) {
          count(copy(entry.name, line), line.name);
          return;
        }
      }
    }
    leave(line.name, kLeftRemoved);
  }

  UndoOutcome outcome;

 private:
  void leave(const std::string& name, const char* why) { outcome.left.push_back(name + ": " + why); }

  void block(const JournalLine& rename, const char* why) {
    leave(rename.target, why);
    blocked_.insert(rename.name);
  }

  // A copy of `source` under the removed file's name, written to a temporary file first and given the name
  // only when whole, never over another file.
  Status copy(const std::string& source, const JournalLine& removed) {
    std::unique_ptr<File> from;
    std::unique_ptr<File> to;
    std::string temporary;
    Status status = folder_.openForReading(source, &from);
    if (status) {
      status = folder_.createTemporaryFor(removed.name, platform::NewFileAttributes{}, &to, &temporary);
    }
    if (!status) {
      return status;
    }
    char chunk[65536];
    std::size_t got = 0;
    while ((status = from->read(chunk, sizeof chunk, &got)) && got > 0 && (status = to->write(chunk, got))) {
    }
    if (status) {
      status = to->setLastWriteTime(removed.time);
    }
    if (status) {
      status = to->sync();
    }
    if (status) {
      status = to->close();
    }
    if (status) {
      status = folder_.renameNoReplace(temporary, removed.name);
    }
    if (!status) {
      (void)to->close();
      (void)folder_.removeFile(temporary);
    }
    return status;
  }

  void count(const Status& status, const std::string& name) {
    if (status) {
      ++outcome.undone;
    } else {
      outcome.left.push_back(name + ": " + status.toString());
    }
  }

  Directory& folder_;
  std::set<std::string> blocked_;  // old names of files left under their new names
};

}  // namespace

UndoOutcome undoChanges(Directory& folder, const std::vector<JournalLine>& lines, UndoProgress& progress) {
  Undo undo(folder);
  // Steps are taken from the last line back: the earliest line begun is the step an earlier undo was
  // taking when it stopped, and the only one whose file must be looked at again.
  std::size_t lastBegun = lines.size();
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (progress.begun(index)) {
      lastBegun = index;
      break;
    }
  }
  bool skipNext = false;
  for (std::size_t index = lines.size(); index-- > 0;) {
    const JournalLine* line = &lines[index];
    if (std::exchange(skipNext, false)) {
      continue;  // a change the run journaled and then did not make
    }
    if (line->kind == Kind::Refused) {
      skipNext = true;
      continue;
    }
    const bool change = line->kind == Kind::Rename || line->kind == Kind::Time || line->kind == Kind::Made ||
                        line->kind == Kind::Remove;
    if (!change || undo.passedOver(line->name) || (progress.begun(index) && index != lastBegun)) {
      continue;
    }
    if (!progress.begun(index)) {
      if (!progress.begin(index)) {
        undo.outcome.completed = false;
        break;
      }
    }
    switch (line->kind) {
      case Kind::Rename:
        undo.rename(*line);
        break;
      case Kind::Time:
        undo.time(*line);
        break;
      case Kind::Made:
        undo.made(*line);
        break;
      case Kind::Remove:
        undo.removed(*line);
        break;
      case Kind::Refused:
      case Kind::Folder:
      case Kind::Create:
      case Kind::Undone:
        break;
    }
  }
  return undo.outcome;
}

}  // namespace kestrava::undo
