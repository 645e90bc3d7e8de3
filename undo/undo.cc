#include "undo/undo.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "engine/durability.h"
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

// What is under `name` now, from one lstat. Only a missing name is "nothing there": any other failure of
// the disk stops the undo, since a decision taken on it would be wrong (a name that can't be read is not a
// free name). A folder or a link put there since is there, but not the run's file.
Status look(Directory& folder, const std::string& name, Found* found) {
  *found = Found{};
  platform::EntryInfo entry;
  const Status status = folder.entryInfo(name, &entry);
  if (!status) {
    return status.errorNumber() == ENOENT ? Status::ok() : status;
  }
  if (entry.type == platform::EntryType::RegularFile) {
    *found = Found{true, entry.length, entry.lastWriteTime};
    return status;
  }
  *found = Found{true, ~std::uint64_t{0}, entry.lastWriteTime};
  if (entry.type == platform::EntryType::Other) {
    // A hidden file on Windows (Wine hides every name that starts with a dot, the run's temporary names
    // among them) lists as Other; it is a file all the same, as its open tells.
    std::unique_ptr<File> file;
    FileInfo info;
    if (folder.openForReading(name, &file) && file->info(&info)) {
      *found = Found{true, info.length, info.lastWriteTime};
    }
  }
  return Status::ok();
}

Status isFree(Directory& folder, const std::string& name, bool* free) {
  platform::EntryInfo entry;
  const Status status = folder.entryInfo(name, &entry);
  *free = !status && status.errorNumber() == ENOENT;
  return status || *free ? Status::ok() : status;
}

Status digestOf(Directory& folder, const std::string& name, std::uint64_t* digest) {
  std::unique_ptr<File> file;
  Status status = folder.openForReading(name, &file);
  Digest bytes;
  char chunk[65536];
  std::size_t got = 0;
  while (status && (status = file->read(chunk, sizeof chunk, &got)) && got > 0) {
    bytes.add(chunk, got);
  }
  *digest = bytes.value();
  return status;
}

// Each step looks at the files it would change and changes them only as the journal says they are. A
// step returns a failure of the disk, which stops the undo there, so that the next undo takes that step
// again; a file found otherwise than the journal says is left with its reason, and the undo goes on.
class Undo {
 public:
  explicit Undo(Directory& folder) : folder_(folder) {}

  // A file the run made and closed is decided by its "made" line, also when an earlier undo took that step.
  void noteClosed(const JournalLine& line) {
    if (line.kind == Kind::Made) {
      closed_.insert(line.name);
    }
  }

  // A file left under its new name keeps everything the run did to it: its earlier lines are passed over.
  bool passedOver(const std::string& name) const { return blocked_.count(name) != 0; }

  // A file under its new name goes back to its old one, never over another file; on a card the rename is
  // written out as a run's is, so that a pulled card holds every picture under a name.
  Status rename(const JournalLine& line) {
    Found now;
    if (Status status = look(folder_, line.target, &now); !status) {
      return status;
    }
    if (!now.exists) {
      bool oldNameFree = false;
      if (Status status = isFree(folder_, line.name, &oldNameFree); !status || !oldNameFree) {
        return status;  // undone before
      }
      block(line, kLeftGone);
      return Status::ok();
    }
    if (now.length != line.length || now.time != line.time) {
      block(line, kLeftChanged);
      return Status::ok();
    }
    Status status = folder_.renameNoReplace(line.target, line.name);
    if (status.errorNumber() == EEXIST) {
      block(line, kLeftNameTaken);
      return Status::ok();
    }
    if (status) {
      status = engine::settleRename(folder_, line.name);
    }
    return counted(status, {UndoStep::Kind::Renamed, line.target, line.name, {}});
  }

  // Looked at through the handle that sets the time: one open for both.
  Status time(const JournalLine& line) {
    std::unique_ptr<File> file;
    FileInfo now;
    Status status = folder_.openExisting(line.name, &file);
    if (!status) {
      switch (status.errorNumber()) {
        case ENOENT:
          leave(line.name, kLeftGone);
          return Status::ok();
        case EACCES:  // read-only now
        case ELOOP:   // a link now, or no regular file
        case EINVAL:
        case EISDIR:
          leave(line.name, kLeftChanged);
          return Status::ok();
        default:
          return status;
      }
    }
    if (status = file->info(&now); !status) {
      return status;
    }
    if (now.lastWriteTime == line.oldTime) {
      return file->close();  // undone before
    }
    if (now.lastWriteTime != line.time || now.length != line.length) {
      leave(line.name, kLeftChanged);
      return file->close();
    }
    status = file->setLastWriteTime(line.oldTime);
    if (status) {
      status = file->close();
    }
    return counted(status, {UndoStep::Kind::Stamped, line.name, "", line.oldTime});
  }

  // The bytes of a file the run made came from its original; it goes only once the original is back under
  // its name, so that they are never the last copy.
  Status made(const JournalLine& line) {
    Found now;
    if (Status status = look(folder_, line.name, &now); !status || !now.exists) {
      return status;  // removed before, or never taken further
    }
    std::uint64_t digest = 0;
    if (now.length == line.length) {
      if (Status status = digestOf(folder_, line.name, &digest); !status) {
        return status;
      }
    }
    if (now.length != line.length || digest != line.digest) {
      leave(line.name, kLeftChanged);
      return Status::ok();
    }
    return removeBesideItsOriginal(line.name);
  }

  // A file the run made and never closed: a rewrite cut short by a kill, under the temporary name that the
  // run alone made (it never opens a file it did not create). Its bytes are part of its original's, which
  // goes first.
  Status created(const JournalLine& line) {
    Found now;
    if (closed_.count(line.name) != 0) {
      return Status::ok();  // decided by its "made" line
    }
    if (Status status = look(folder_, line.name, &now); !status || !now.exists) {
      return status;  // removed before
    }
    return removeBesideItsOriginal(line.name);
  }

  // The run removed an old backup only where another file held the very same bytes; once the later
  // changes are undone, such a file is back, and the backup is made again from it, with its time.
  Status removed(const JournalLine& line) {
    bool free = false;
    if (Status status = isFree(folder_, line.name, &free); !status || !free) {
      return status;  // made again before
    }
    std::vector<platform::DirEntry> entries;
    if (Status status = folder_.list(&entries); !status) {
      return status;
    }
    for (const platform::DirEntry& entry : entries) {
      Found candidate;
      if (entry.type != platform::EntryType::RegularFile) {
        continue;
      }
      if (Status status = look(folder_, entry.name, &candidate); !status) {
        return status;
      }
      std::uint64_t digest = 0;
      if (candidate.length != line.length) {
        continue;
      }
      if (Status status = digestOf(folder_, entry.name, &digest); !status) {
        return status;
      }
      if (digest == line.digest) {
        if (Status status = removeCopiesCutShort(entries, line.name); !status) {
          return status;
        }
        return counted(copy(entry.name, line), {UndoStep::Kind::Copied, entry.name, line.name, line.time});
      }
    }
    leave(line.name, kLeftRemoved);
    return Status::ok();
  }

  // The undo stops at a step its own journal or the disk refused; the next undo takes that step again.
  void stop(const Status& failure) {
    outcome.failure = failure.toString();
    outcome.completed = false;
  }

  UndoOutcome outcome;

 private:
  void leave(const std::string& name, const char* why) { outcome.left.push_back(name + ": " + why); }

  void block(const JournalLine& rename, const char* why) {
    leave(rename.target, why);
    blocked_.insert(rename.name);
  }

  // An undo killed while it made a removed file again leaves that copy under a temporary name of the
  // file's; its bytes are all in the file the copy is made from, found again.
  Status removeCopiesCutShort(const std::vector<platform::DirEntry>& entries, const std::string& name) {
    for (const platform::DirEntry& entry : entries) {
      if (entry.type == platform::EntryType::RegularFile &&
          platform::targetOfTemporaryName(entry.name) == name) {
        if (Status status = folder_.removeFile(entry.name); !status) {
          return status;
        }
      }
    }
    return Status::ok();
  }

  Status removeBesideItsOriginal(const std::string& name) {
    const std::optional<std::string> original = platform::targetOfTemporaryName(name);
    bool originalMissing = true;
    if (original) {
      if (Status status = isFree(folder_, *original, &originalMissing); !status) {
        return status;
      }
    }
    if (originalMissing) {
      leave(name, kLeftOriginalMissing);
      return Status::ok();
    }
    return counted(folder_.removeFile(name), {UndoStep::Kind::Removed, name, "", {}});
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
      return status;
    }
    return engine::settleRename(folder_, removed.name);
  }

  Status counted(const Status& status, UndoStep step) {
    if (status) {
      ++outcome.undone;
      outcome.steps.push_back(std::move(step));
    }
    return status;
  }

  Directory& folder_;
  std::set<std::string> blocked_;  // old names of files left under their new names
  std::set<std::string> closed_;   // files the run made and closed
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
    undo.noteClosed(*line);
    const bool change = line->kind != Kind::Folder && line->kind != Kind::Undone;
    if (!change || undo.passedOver(line->name) || (progress.begun(index) && index != lastBegun)) {
      continue;
    }
    if (!progress.begun(index)) {
      if (Status status = progress.begin(index); !status) {
        undo.stop(status);
        break;
      }
    }
    Status status;
    switch (line->kind) {
      case Kind::Rename:
        status = undo.rename(*line);
        break;
      case Kind::Time:
        status = undo.time(*line);
        break;
      case Kind::Made:
        status = undo.made(*line);
        break;
      case Kind::Remove:
        status = undo.removed(*line);
        break;
      case Kind::Create:
        status = undo.created(*line);
        break;
      case Kind::Refused:
      case Kind::Folder:
      case Kind::Undone:
        break;
    }
    if (!status) {
      undo.stop(status);
      break;
    }
  }
  // As a run does before it says it is done: everything on the disk.
  if (undo.outcome.completed) {
    if (Status status = folder.syncAll(); !status) {
      undo.stop(status);
    }
  }
  return undo.outcome;
}

}  // namespace kestrava::undo
