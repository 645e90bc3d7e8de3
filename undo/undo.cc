#include "undo/undo.h"

#include <cerrno>
#include <functional>
#include <map>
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

// A file the run made (a rewrite), followed through the run's lines: where the run left it, what it holds
// and what it was made from.
struct MadeFile {
  std::string createdName;  // its temporary name
  std::string name;         // where the run left it
  bool closed = false;      // its "made" line: length and digest are known
  std::uint64_t length = 0;
  std::uint64_t digest = 0;
  bool hasSource = false;  // its source's length and digest are journaled
  std::uint64_t sourceLength = 0;
  std::uint64_t sourceDigest = 0;
  std::string original;                       // the file it was made from; empty while unknown
  const JournalLine* originalMove = nullptr;  // that file's rename to its backup name, when the run made it
  bool originalRemovedByRun = false;          // the run removed that file (a rewrite without a backup)
  bool removedByRun = false;
};

// The lines as the run made them: each file it made, and, by line, the file it made that the line is
// about. A change the run journaled and then did not make (its "refused" line follows) is passed over.
struct RunFiles {
  std::vector<MadeFile> made;
  std::vector<int> madeOfLine;  // -1: a line about a file the run found
  std::vector<bool> refused;    // the line's change did not happen
};

bool followedByRefused(const std::vector<JournalLine>& lines, std::size_t index) {
  return index + 1 < lines.size() && lines[index + 1].kind == Kind::Refused;
}

// The files the run made whose temporary name is one made for `name`: those of `madeByPrefix` (each made
// file by its temporary name up to its unique part) under the prefix that `name` gives, in one look
// rather than one per file made.
template <typename Each>
void forEachMadeFor(const std::multimap<std::string, int, std::less<>>& madeByPrefix, const std::string& name,
                    Each each) {
  const std::string prefix = platform::temporaryNamePrefix(name);
  if (prefix.empty()) {
    return;
  }
  for (auto [it, end] = madeByPrefix.equal_range(prefix); it != end; ++it) {
    each(it->second);
  }
}

// `laterRunsFinishRewrites`: see Undo::rewriteNamedByALaterRun.
RunFiles followTheRun(const std::vector<JournalLine>& lines, bool laterRunsFinishRewrites) {
  RunFiles files;
  files.madeOfLine.assign(lines.size(), -1);
  files.refused.assign(lines.size(), false);
  std::map<std::string, int, std::less<>> live;  // a made file's present name during the run
  std::multimap<std::string, int, std::less<>> madeByPrefix;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const JournalLine& line = lines[index];
    if (followedByRefused(lines, index)) {
      files.refused[index] = true;
      continue;
    }
    // A rename never replaces a file: one onto a name the run's own lines show taken did not happen (the
    // run was cut after journaling it, before its refusal: a rewrite's date name taken by the picture of
    // the same second).
    if (line.kind == Kind::Rename && live.count(line.target) != 0) {
      files.refused[index] = true;
      continue;
    }
    const auto found = live.find(line.name);
    const int id = found == live.end() ? -1 : found->second;
    // A rewrite an earlier run left under its temporary name, given its name by this run, finished that
    // run's change: the undo of that run takes it, and an undo never makes a hidden name. On a card the
    // undo gives it its temporary name back instead, for the undo of that run to find it there.
    if (laterRunsFinishRewrites && line.kind == Kind::Rename && id < 0 &&
        platform::isTemporaryName(line.name)) {
      files.refused[index] = true;
      continue;
    }
    switch (line.kind) {
      case Kind::Create: {
        MadeFile file;
        file.createdName = line.name;
        file.hasSource = line.hasSource;
        file.sourceLength = line.length;
        file.sourceDigest = line.digest;
        if (std::optional<std::string> target = platform::targetOfTemporaryName(line.name)) {
          file.original = *target;
        }
        files.made.push_back(std::move(file));
        const int made = static_cast<int>(files.made.size() - 1);
        live[line.name] = made;
        files.madeOfLine[index] = made;
        if (platform::isTemporaryName(line.name)) {
          madeByPrefix.emplace(line.name.substr(0, line.name.size() - platform::kTemporaryUniqueBytes), made);
        }
        break;
      }
      case Kind::Made:
        if (id >= 0) {
          MadeFile& file = files.made[static_cast<std::size_t>(id)];
          file.closed = true;
          file.length = line.length;
          file.digest = line.digest;
          files.madeOfLine[index] = id;
        }
        break;
      case Kind::Rename:
        if (id >= 0) {
          live.erase(found);
          live[line.target] = id;
          files.madeOfLine[index] = id;
          break;
        }
        // The original of a rewrite goes to its backup name once the rewrite is whole.
        forEachMadeFor(madeByPrefix, line.name, [&](int made) {
          MadeFile& file = files.made[static_cast<std::size_t>(made)];
          if (file.originalMove == nullptr && live.count(file.createdName) != 0) {
            file.original = line.name;
            file.originalMove = &line;
          }
        });
        break;
      case Kind::Remove:
        if (id >= 0) {
          files.made[static_cast<std::size_t>(id)].removedByRun = true;
          live.erase(found);
          files.madeOfLine[index] = id;
          break;
        }
        forEachMadeFor(madeByPrefix, line.name, [&](int made) {
          MadeFile& file = files.made[static_cast<std::size_t>(made)];
          if (live.count(file.createdName) != 0) {
            file.originalRemovedByRun = true;
          }
        });
        break;
      case Kind::Folder:
      case Kind::Identity:
      case Kind::Time:
      case Kind::Refused:
      case Kind::Undone:
        break;
    }
  }
  for (const auto& [name, id] : live) {
    files.made[static_cast<std::size_t>(id)].name = name;
  }
  return files;
}

// Each step looks at the files it would change and changes them only as the journal says they are. A
// step returns a failure of the disk, which stops the undo there, so that the next undo takes that step
// again; a file found otherwise than the journal says is left with its reason, and the undo goes on.
class Undo {
 public:
  Undo(Directory& folder, RunFiles files) : folder_(folder), files_(std::move(files)) {}

  const RunFiles& files() const { return files_; }
  MadeFile& madeFile(int id) { return files_.made[static_cast<std::size_t>(id)]; }

  // A file left under its new name keeps everything the run did to it: its earlier lines are passed over.
  bool passedOver(const std::string& name) const { return blocked_.count(name) != 0; }

  // A file under its new name goes back to its old one, never over another file; on a card the rename is
  // written out as a run's is, so that a pulled card holds every picture under a name. Where the old name
  // holds the rewrite the run made of this very file, the rewrite goes first, but only while it holds the
  // bytes the run wrote and the file about to take its name back holds the bytes it was made from.
  // `again`: an earlier undo began this step.
  Status rename(const JournalLine& line, bool again) {
    Found now;
    if (Status status = look(folder_, line.target, &now); !status) {
      return status;
    }
    if (!now.exists) {
      // Undone before: by an earlier undo that began this step, or the file is back under its old name as
      // the run found it (a run whose journal failed puts a file back).
      Found old;
      if (Status status = look(folder_, line.name, &old); !status) {
        return status;
      }
      if ((again && old.exists) || (old.exists && old.length == line.length && old.time == line.time)) {
        return Status::ok();
      }
      block(line, LeftReason::Gone);
      return Status::ok();
    }
    if (now.length != line.length || now.time != line.time) {
      // The file still under its old name, as the run found it: the run was cut after journaling this
      // rename and before making it, and another file holds the new name.
      Found old;
      if (Status status = look(folder_, line.name, &old); !status) {
        return status;
      }
      if (old.exists && old.length == line.length && old.time == line.time) {
        return isCheckersEmptyName(now, line) ? removeEmptyName(line.target) : Status::ok();
      }
      block(line, LeftReason::Changed);
      return Status::ok();
    }
    Status status = folder_.renameNoReplace(line.target, line.name);
    if (status.errorNumber() == EEXIST) {
      MadeFile* rewrite = rewriteUnder(line.name);
      bool safe = false;
      if (rewrite != nullptr) {
        if (status = mayRemoveRewriteBefore(*rewrite, line.target, &safe); !status) {
          return status;
        }
      } else if (rewrite = otherRewriteUnder(line.name); rewrite != nullptr) {
        if (status = mayRemoveOtherRewrite(*rewrite, &safe); !status) {
          return status;
        }
      } else if (folder_.keepsRenamesInOrder()) {
        if (status = rewriteNamedByALaterRun(line, &rewrite); !status) {
          return status;
        }
        safe = rewrite != nullptr;
      }
      if (!safe) {
        bool empty = false;
        if (status = isEmptyNameFor(line, &empty); !status) {
          return status;
        }
        if (!empty) {
          return blockOnTakenName(line);
        }
        status = removeEmptyName(line.name);
      } else {
        status = removeRewrite(*rewrite);
      }
      if (!status) {
        return status;
      }
      status = folder_.renameNoReplace(line.target, line.name);
      if (status.errorNumber() == EEXIST) {
        return blockOnTakenName(line);
      }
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
          leave(line.name, LeftReason::Gone);
          return Status::ok();
        case EACCES:  // read-only now
        case ELOOP:   // a link now, or no regular file
        case EINVAL:
        case EISDIR:
          leave(line.name, LeftReason::Changed);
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
      leave(line.name, LeftReason::Changed);
      return file->close();
    }
    status = file->setLastWriteTime(line.oldTime);
    if (status) {
      status = file->close();
    }
    return counted(status, {UndoStep::Kind::Stamped, line.name, "", line.oldTime});
  }

  // A file the run made, where the run left it: removed only while it holds the bytes the run wrote (a
  // rewrite never closed: a part of them) and its original's bytes are back under the original's name.
  // A rewrite that holds its original's own name was decided with the original's rename back, or with
  // its removal by the run; where the run did neither, the original went while the run went on (renamed
  // or removed by its user), and the rewrite took its free name: it stays, with that reason.
  Status made(MadeFile& file) {
    if (file.removedByRun || removedNow_.count(&file) != 0) {
      return Status::ok();
    }
    // The temporary name was the rewrite's alone: found there with the bytes the run wrote, the rewrite
    // is there, whatever line came after (the run may have been cut after journaling its rename and
    // before making it, or a later run's undo gave the temporary name back).
    Found now;
    bool same = false;
    if (file.name != file.createdName) {
      if (Status status = findUnderCreatedName(file, &now, &same); !status) {
        return status;
      }
    }
    if (!now.exists) {
      // A rewrite that holds its original's own name was decided with the original's rename back, or with
      // its removal by the run.
      if (file.name == file.original && (file.originalMove != nullptr || file.originalRemovedByRun)) {
        return Status::ok();
      }
      if (Status status = look(folder_, file.name, &now); !status || !now.exists) {
        return status;  // removed before
      }
      same = !file.closed;  // a rewrite never closed holds a part of the bytes: not compared
      if (file.closed) {
        if (Status status = holds(file.name, now, file.length, file.digest, &same); !status) {
          return status;
        }
      }
    }
    if (!same) {
      leave(file.name, LeftReason::Changed);
      return Status::ok();
    }
    if (file.name == file.original) {
      leave(file.name, LeftReason::OriginalMovedAway);
      return Status::ok();
    }
    bool back = false;
    if (Status status = originalBack(file, &back); !status) {
      return status;
    }
    if (!back) {
      leave(file.name, LeftReason::OriginalNotBack);
      return Status::ok();
    }
    return removeRewrite(file);
  }

  // Where the rewrite still has its temporary name and the bytes the run wrote (all of them, or a part of
  // them for one never closed), `file` is named so and `*now` found; otherwise `*now` says nothing is there.
  Status findUnderCreatedName(MadeFile& file, Found* now, bool* same) {
    Found made;
    if (Status status = look(folder_, file.createdName, &made); !status || !made.exists) {
      return status;
    }
    *same = !file.closed;
    if (file.closed) {
      if (Status status = holds(file.createdName, made, file.length, file.digest, same); !status) {
        return status;
      }
    }
    if (*same) {
      file.name = file.createdName;
      *now = made;
    }
    return Status::ok();
  }

  // The run removed an old backup only where another file held the very same bytes; once the later
  // changes are undone, such a file is back, and the backup is made again from it, with its time.
  Status removed(const JournalLine& line) {
    // A temporary file the run removed was what an interrupted rewrite left, beside a file that held its
    // bytes: nothing of the user's to give back, and an undo never makes a hidden name.
    if (platform::isTemporaryName(line.name)) {
      return Status::ok();
    }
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
      if (entry.type != platform::EntryType::RegularFile ||
          platform::isTemporaryNameFor(entry.name, line.name)) {
        continue;  // a copy cut short is no source: it goes below
      }
      if (Status status = look(folder_, entry.name, &candidate); !status) {
        return status;
      }
      bool same = false;
      if (Status status = holds(entry.name, candidate, line.length, line.digest, &same); !status) {
        return status;
      }
      if (same) {
        if (Status status = removeCopiesCutShort(entries, line.name); !status) {
          return status;
        }
        return counted(copy(entry.name, line), {UndoStep::Kind::Copied, entry.name, line.name, line.time});
      }
    }
    leave(line.name, LeftReason::RemovedBytesNowhere);
    return Status::ok();
  }

  // The undo stops at a step its own journal or the disk refused; the next undo takes that step again.
  void stop(const Status& failure) {
    outcome.failure = failure.toString();
    outcome.completed = false;
  }

  UndoOutcome outcome;

 private:
  void leave(const std::string& name, LeftReason why) { outcome.left.push_back(LeftFile{name, why}); }

  void block(const JournalLine& rename, LeftReason why) {
    leave(rename.target, why);
    blocked_.insert(rename.name);
  }

  // A rename back whose old name is taken leaves the file where it is. Where the taken name holds the very
  // bytes that would go back, on a card that is the picture under both names after a cut between the two
  // writes of a rename, and the two entries may share one chain of clusters: removing either would free the
  // other's bytes, and only the card's checker can tell them apart. On a disk that keeps renames in order
  // they are two files, a copy or a link the user made, and the run's name stays a file of the user's.
  Status blockOnTakenName(const JournalLine& rename) {
    bool same = false;
    if (Status status = oldNameHoldsWhatGoesBack(rename, &same); !status) {
      return status;
    }
    block(rename, same && !folder_.keepsRenamesInOrder() ? LeftReason::SameBytesUnderBothNames
                                                         : LeftReason::OldNameTaken);
    return Status::ok();
  }

  // A card's checker mends a picture under two names, left by a cut between the two writes of a rename, by
  // emptying one of them, whose entry keeps the picture's time. That file holds no one's bytes and only
  // keeps the picture from its name. Only on a card, and only with the picture's time to the second: an
  // empty file that another program has just made, and may be about to write, is not it.
  bool isCheckersEmptyName(const Found& file, const JournalLine& rename) const {
    return !folder_.keepsRenamesInOrder() && file.exists && file.length == 0 && rename.length > 0 &&
           file.time == rename.time;
  }

  // Whether the old name of `rename`, taken, holds such an emptied name.
  Status isEmptyNameFor(const JournalLine& rename, bool* empty) {
    Found old;
    const Status status = look(folder_, rename.name, &old);
    *empty = status && isCheckersEmptyName(old, rename);
    return status;
  }

  // Shown among the steps, not counted as a change of the run's undone.
  Status removeEmptyName(const std::string& name) {
    const Status status = engine::removeAndSettle(folder_, name);
    if (status) {
      outcome.steps.push_back({UndoStep::Kind::RemovedEmpty, name, "", {}});
    }
    return status;
  }

  // Whether the old name of `rename` holds the bytes its new name would give back: the digest journaled of
  // them where a rewrite was made from them, else the digest of the new name's file. Read only where the
  // lengths agree.
  Status oldNameHoldsWhatGoesBack(const JournalLine& rename, bool* same) {
    *same = false;
    Found old;
    if (Status status = look(folder_, rename.name, &old);
        !status || !old.exists || old.length != rename.length) {
      return status;
    }
    for (const MadeFile& file : files_.made) {
      if (file.originalMove == &rename && file.hasSource) {
        return holds(rename.name, old, file.sourceLength, file.sourceDigest, same);
      }
    }
    std::uint64_t goingBack = 0;
    if (Status status = digestOf(folder_, rename.target, &goingBack); !status) {
      return status;
    }
    return holds(rename.name, old, rename.length, goingBack, same);
  }

  // The rewrite the run left under `name` and made of the file of that name; null for any other file.
  MadeFile* rewriteUnder(const std::string& name) {
    for (MadeFile& file : files_.made) {
      if (file.name == name && file.original == name && !file.removedByRun && removedNow_.count(&file) == 0) {
        return &file;
      }
    }
    return nullptr;
  }

  // A rewrite the run made of the file `line.name` and left under its temporary name (the run was cut
  // before naming it), which a later run then gave that name, finishing the rewrite: that run's undo
  // leaves it there, since an undo makes no hidden name. It is the rewrite while it is found nowhere the
  // journal says, the old name holds its bytes and the backup going back holds the bytes it was made
  // from; `*out` is then it, under that name. Not on a card: there the old name may be the backup's
  // second name after a cut, over the same clusters.
  Status rewriteNamedByALaterRun(const JournalLine& line, MadeFile** out) {
    *out = nullptr;
    for (MadeFile& file : files_.made) {
      if (file.original != line.name || file.name == line.name || !file.closed || file.removedByRun ||
          removedNow_.count(&file) != 0) {
        continue;
      }
      Found journaled;
      Found temporary;
      if (Status status = look(folder_, file.name, &journaled); !status) {
        return status;
      }
      if (Status status = look(folder_, file.createdName, &temporary); !status) {
        return status;
      }
      bool journaledHoldsIt = false;
      if (journaled.exists) {
        if (Status status = holds(file.name, journaled, file.length, file.digest, &journaledHoldsIt);
            !status) {
          return status;
        }
      }
      if (journaledHoldsIt || temporary.exists) {
        continue;
      }
      const std::string journaledName = file.name;
      file.name = line.name;
      bool safe = false;
      if (Status status = mayRemoveRewriteBefore(file, line.target, &safe); !status || !safe) {
        file.name = journaledName;
        if (!status) {
          return status;
        }
        continue;
      }
      *out = &file;
      return Status::ok();
    }
    return Status::ok();
  }

  // A rewrite the run made of another file and named `name` after this file had left it: a run that
  // writes a group of rewrites before naming any journals their names after every creation, so such a
  // rewrite's own undo (at its creation) comes after this rename back. Null where there is none.
  MadeFile* otherRewriteUnder(const std::string& name) {
    for (MadeFile& file : files_.made) {
      if (file.name == name && file.original != name && file.closed && !file.removedByRun &&
          removedNow_.count(&file) == 0) {
        return &file;
      }
    }
    return nullptr;
  }

  // Such a rewrite may go now only as it would go at its own step: holding the bytes the run wrote, its
  // original's bytes back under the original's name.
  Status mayRemoveOtherRewrite(MadeFile& rewrite, bool* safe) {
    *safe = false;
    Found now;
    if (Status status = look(folder_, rewrite.name, &now); !status) {
      return status;
    }
    bool same = false;
    if (Status status = holds(rewrite.name, now, rewrite.length, rewrite.digest, &same); !status || !same) {
      return status;
    }
    return originalBack(rewrite, safe);
  }

  // Whether `name`, found as `now`, holds `length` bytes of digest `digest`.
  Status holds(const std::string& name, const Found& now, std::uint64_t length, std::uint64_t digest,
               bool* same) {
    *same = false;
    if (!now.exists || now.length != length) {
      return Status::ok();
    }
    std::uint64_t found = 0;
    if (Status status = digestOf(folder_, name, &found); !status) {
      return status;
    }
    *same = found == digest;
    return Status::ok();
  }

  // Whether `source` holds the bytes `rewrite` was made from. A first journal has no digest of them: the
  // length and time of the original as it went to its backup name stand for them.
  Status holdsSource(const MadeFile& rewrite, const std::string& source, bool* same) {
    *same = false;
    Found now;
    if (Status status = look(folder_, source, &now); !status || !now.exists) {
      return status;
    }
    if (rewrite.hasSource) {
      return holds(source, now, rewrite.sourceLength, rewrite.sourceDigest, same);
    }
    *same = rewrite.originalMove == nullptr ||
            (now.length == rewrite.originalMove->length && now.time == rewrite.originalMove->time);
    return Status::ok();
  }

  // Whether the rewrite under its original's name may go before `backup` takes that name back: it holds
  // the bytes the run wrote, and the backup the bytes it was made from.
  Status mayRemoveRewriteBefore(const MadeFile& rewrite, const std::string& backup, bool* safe) {
    *safe = false;
    Found now;
    if (Status status = look(folder_, rewrite.name, &now); !status || !rewrite.closed) {
      return status;
    }
    bool rewriteSame = false;
    if (Status status = holds(rewrite.name, now, rewrite.length, rewrite.digest, &rewriteSame);
        !status || !rewriteSame) {
      return status;
    }
    return holdsSource(rewrite, backup, safe);
  }

  // Whether the rewrite's original is back under its name, holding the bytes the rewrite was made from.
  // An original whose name the journal can't tell (a long name's shortened temporary name, cut short
  // before the original moved) is looked for among the folder's names.
  Status originalBack(MadeFile& file, bool* back) {
    *back = false;
    if (file.original.empty()) {
      std::vector<platform::DirEntry> entries;
      if (Status status = folder_.list(&entries); !status) {
        return status;
      }
      for (const platform::DirEntry& entry : entries) {
        if (entry.name != file.name && platform::isTemporaryNameFor(file.createdName, entry.name)) {
          file.original = entry.name;
        }
      }
      if (file.original.empty()) {
        return Status::ok();
      }
    }
    return holdsSource(file, file.original, back);
  }

  // On a card the removal's entry reaches the card before the rewrite's clusters are freed
  // (engine::removeAndSettle): a cut never leaves the rewrite's name over free clusters.
  Status removeRewrite(MadeFile& file) {
    Status status = engine::removeAndSettle(folder_, file.name);
    if (status) {
      removedNow_.insert(&file);
    }
    return counted(status, {UndoStep::Kind::Removed, file.name, "", {}});
  }

  // An undo killed while it made a removed file again leaves that copy under a temporary name of the
  // file's; its bytes are all in the file the copy is made from, found again.
  Status removeCopiesCutShort(const std::vector<platform::DirEntry>& entries, const std::string& name) {
    for (const platform::DirEntry& entry : entries) {
      if (entry.type == platform::EntryType::RegularFile && platform::isTemporaryNameFor(entry.name, name)) {
        if (Status status = engine::removeAndSettle(folder_, entry.name); !status) {
          return status;
        }
      }
    }
    return Status::ok();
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
      status = engine::makeNewFileDurable(folder_, *to);
    } else {
      (void)to->close();
    }
    if (status) {
      status = folder_.renameNoReplace(temporary, removed.name);
    }
    if (!status) {
      (void)engine::removeAndSettle(folder_, temporary);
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
  RunFiles files_;
  std::set<std::string> blocked_;         // old names of files left under their new names
  std::set<const MadeFile*> removedNow_;  // files the run made that this undo removed
};

}  // namespace

const char* describe(LeftReason reason) {
  switch (reason) {
    case LeftReason::Changed:
      return "changed since the run";
    case LeftReason::OldNameTaken:
      return "its old name is taken";
    case LeftReason::Gone:
      return "gone since the run";
    case LeftReason::RemovedBytesNowhere:
      return "removed by the run, and no file holds its bytes now";
    case LeftReason::OriginalNotBack:
      return "made by the run from a file that is not back under its name, so it stays";
    case LeftReason::OriginalMovedAway:
      return "made by the run from a file that was renamed or removed during the run; it took that file's "
             "name, and stays";
    case LeftReason::SameBytesUnderBothNames:
      return "the picture is under both names after a change that was cut short; let the computer check the "
             "card (fsck, or Windows' error checking) before the next undo";
  }
  return "";
}

namespace {

// A run killed between making a rewrite's file and journaling it leaves that file empty under a temporary
// name, of a file its journal may not name at all (the kill came before the file's first line, or before
// the run's first, and its undo is then an earlier run's). An empty file holds no one's bytes, and under
// the folder's lock no run of the program is making one now. A failure stops the undo as any step's does:
// the next undo looks again.
Status removeEmptyLeftovers(Directory& folder) {
  std::vector<platform::DirEntry> entries;
  if (Status status = folder.list(&entries); !status) {
    return status;
  }
  for (const platform::DirEntry& entry : entries) {
    if (entry.type != platform::EntryType::RegularFile || !platform::isTemporaryName(entry.name)) {
      continue;
    }
    Found leftover;
    if (Status status = look(folder, entry.name, &leftover); !status) {
      return status;
    }
    if (leftover.exists && leftover.length == 0) {
      if (Status status = engine::removeAndSettle(folder, entry.name); !status) {
        return status;
      }
    }
  }
  return Status::ok();
}

}  // namespace

UndoOutcome undoChanges(Directory& folder, const std::vector<JournalLine>& lines, UndoProgress& progress) {
  Undo undo(folder, followTheRun(lines, folder.keepsRenamesInOrder()));
  // Steps are taken from the last line back: the earliest line begun is the step an earlier undo was
  // taking when it stopped, and the only one whose file must be looked at again.
  std::size_t lastBegun = lines.size();
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (progress.begun(index)) {
      lastBegun = index;
      break;
    }
  }
  for (std::size_t index = lines.size(); index-- > 0;) {
    const JournalLine& line = lines[index];
    const int made = undo.files().madeOfLine[index];
    // A file the run made is undone once, at its "made" line (its "create" line when it was never
    // closed); its renames and its removal by the run have nothing of their own to undo.
    const bool madeStep =
        made >= 0 && (line.kind == Kind::Made || (line.kind == Kind::Create &&
                                                  !undo.files().made[static_cast<std::size_t>(made)].closed));
    const bool foundStep =
        made < 0 && (line.kind == Kind::Rename || line.kind == Kind::Time || line.kind == Kind::Remove);
    if (undo.files().refused[index] || (!madeStep && !foundStep) ||
        (foundStep && undo.passedOver(line.name)) || (progress.begun(index) && index != lastBegun)) {
      continue;
    }
    const bool again = progress.begun(index);
    if (!again) {
      if (Status status = progress.begin(index); !status) {
        undo.stop(status);
        undo.outcome.journalFailed = true;
        break;
      }
    }
    const std::size_t leftBefore = undo.outcome.left.size();
    Status status;
    if (madeStep) {
      status = undo.made(undo.madeFile(made));
    } else if (line.kind == Kind::Rename) {
      status = undo.rename(line, again);
    } else if (line.kind == Kind::Time) {
      status = undo.time(line);
    } else {
      status = undo.removed(line);
    }
    if (status && undo.outcome.left.size() > leftBefore) {
      if (status = progress.leave(index); !status) {
        undo.outcome.journalFailed = true;
      }
    }
    if (!status) {
      undo.stop(status);
      break;
    }
  }
  if (undo.outcome.completed) {
    if (Status status = removeEmptyLeftovers(folder); !status) {
      undo.stop(status);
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
