#include "undo/journaling_env.h"

#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/forwarding.h"

namespace kestrava::undo {

using platform::Directory;
using platform::File;
using platform::FileInfo;
using platform::FileTime;
using platform::Status;
using Kind = JournalLine::Kind;

platform::Status MemorySink::append(const JournalLine& line) {
  if (refuseAfter >= 0 && static_cast<int>(lines.size()) >= refuseAfter) {
    return Status::error(EIO, "journal");
  }
  lines.push_back(line);
  return Status::ok();
}

// What the run has seen of a file, by its name in its folder: enough for a later line about it.
struct Seen {
  std::uint64_t length = 0;
  FileTime time;
  std::optional<std::uint64_t> digest;  // when the run read the whole file: a rewrite's source
};

// The files a run touched last, by name: a run works on one file at a time, renaming or stamping a file
// right after opening it, so a few entries serve it without a lookup of the disk; a miss asks the disk.
// A table of every file of the run cost a run of renames more than its journal lines did.
class RecentFiles {
 public:
  const Seen* find(std::string_view name) const {
    for (const Entry& entry : entries_) {
      if (entry.used && entry.name == name) {
        return &entry.seen;
      }
    }
    return nullptr;
  }

  void remember(std::string_view name, const Seen& seen) {
    Entry* slot = entryOf(name);
    if (slot == nullptr) {
      slot = &entries_[next_];
      next_ = (next_ + 1) % entries_.size();
      slot->name.assign(name);
      slot->used = true;
    }
    slot->seen = seen;
  }

  void forget(std::string_view name) {
    if (Entry* entry = entryOf(name); entry != nullptr) {
      entry->used = false;
    }
  }

 private:
  struct Entry {
    std::string name;
    Seen seen;
    bool used = false;
  };

  Entry* entryOf(std::string_view name) {
    for (Entry& entry : entries_) {
      if (entry.used && entry.name == name) {
        return &entry;
      }
    }
    return nullptr;
  }

  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

struct JournalingEnv::Shared {
  explicit Shared(JournalSink& journalSink) : sink(journalSink) {}

  // Every line goes through here: after a failure, none is tried again.
  Status append(const JournalLine& line) {
    if (!failure) {
      return failure;
    }
    failure = sink.append(line);
    return failure;
  }

  JournalSink& sink;
  std::set<std::string> foldersStarted;
  std::map<std::string, std::string> canonicalFolders;  // a folder as the run names it, and its spelling
  std::map<std::string, std::string> identities;        // a folder's spelling, and what it is
  Status failure = Status::ok();
};

namespace {

// The folder's line before its first change.
Status startFolder(JournalingEnv::Shared& shared, const std::string& folder) {
  if (shared.foldersStarted.count(folder) != 0) {
    return Status::ok();
  }
  JournalLine line;
  line.kind = Kind::Folder;
  line.name = folder;
  if (Status status = shared.append(line); !status) {
    return status;
  }
  if (const auto identity = shared.identities.find(folder);
      identity != shared.identities.end() && !identity->second.empty()) {
    line.kind = Kind::Identity;
    line.name = identity->second;
    if (Status status = shared.append(line); !status) {
      return status;
    }
  }
  shared.foldersStarted.insert(folder);
  return Status::ok();
}

class JournalingDirectory;

// A file opened by the run: its time is journaled before it changes; a file the run made is journaled as
// made when it is closed, with its digest from the bytes written through it.
class JournalingFile final : public platform::ForwardingFile {
 public:
  JournalingFile(std::unique_ptr<File> target, JournalingDirectory& folder, std::string name, bool made,
                 std::uint64_t length = 0)
      : ForwardingFile(std::move(target)),
        folder_(folder),
        name_(std::move(name)),
        made_(made),
        length_(length) {}

  // A file read whole (a rewrite's source) is known by its digest from then on: the undo finds the bytes
  // a rewrite replaced by it. The reads of a file go from its start on, one after the other.
  Status read(char* dst, std::size_t n, std::size_t* got) override;
  Status write(const char* src, std::size_t n) override {
    Status status = target().write(src, n);
    if (status) {
      digest_.add(src, n);
    }
    return status;
  }
  Status setLastWriteTime(const FileTime& time) override;
  Status close() override;

 private:
  JournalingDirectory& folder_;
  std::string name_;
  bool made_;
  bool closed_ = false;
  Digest digest_;
  std::uint64_t length_;  // as opened
  std::uint64_t read_ = 0;
  Digest readDigest_;
};

class JournalingDirectory final : public platform::ForwardingDirectory {
 public:
  JournalingDirectory(std::unique_ptr<Directory> target, std::shared_ptr<JournalingEnv::Shared> shared,
                      std::string absolutePath)
      : ForwardingDirectory(std::move(target)),
        shared_(std::move(shared)),
        absolutePath_(std::move(absolutePath)) {}

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    std::unique_ptr<File> file;
    Status status = target().openExisting(name, &file);
    if (!status) {
      return status;
    }
    FileInfo info;
    if (file->info(&info)) {  // the open's own fstat: no call to the disk
      recent_.remember(name, Seen{info.length, info.lastWriteTime, std::nullopt});
    }
    *out = std::make_unique<JournalingFile>(std::move(file), *this, name, false, info.length);
    return Status::ok();
  }

  Status createTemporaryFor(const std::string& targetName, const platform::NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    if (Status status = startFolder(*shared_, absolutePath_); !status) {
      return status;
    }
    JournalLine created{Kind::Create, "", "", {}, {}, 0, 0, false};
    if (Status status = sourceOf(targetName, &created); !status) {
      return status;
    }
    std::unique_ptr<File> file;
    Status status = target().createTemporaryFor(targetName, attributes, &file, name);
    if (!status) {
      return status;
    }
    // Made before it is journaled: a kill between leaves a temporary file that the next run settles.
    created.name = *name;
    createdNames_.insert(*name);
    if (Status journaled = append(created); !journaled) {
      (void)file->close();
      (void)target().removeFile(*name);
      return journaled;
    }
    *out = std::make_unique<JournalingFile>(std::move(file), *this, *name, true);
    return Status::ok();
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    Seen seen;
    if (Status status = seenOf(from, &seen); !status) {
      return status;
    }
    if (Status status = append(JournalLine{Kind::Rename, from, to, {}, seen.time, seen.length, 0, false});
        !status) {
      // A rename of this run taken back (a rewrite that could not take its place puts its original back)
      // goes on all the same: the folder gets back to what the journal already holds.
      const auto renamed = renamedBy_.find(from);
      return renamed != renamedBy_.end() && renamed->second == to ? target().renameNoReplace(from, to)
                                                                  : status;
    }
    Status status = target().renameNoReplace(from, to);
    if (status) {
      renamedBy_[to] = from;
      recent_.forget(from);
      recent_.remember(to, seen);
    } else {
      refused();
    }
    return status;
  }

  Status removeFile(const std::string& name) override {
    Seen seen;
    std::uint64_t digest = 0;
    if (Status status = contentOf(name, &seen, &digest); !status) {
      return status;
    }
    if (Status status =
            append(JournalLine{Kind::Remove, name, "", {}, seen.time, seen.length, digest, false});
        !status) {
      // A rewrite of this run that its journal could not take is removed all the same: its bytes are its
      // original's, which stays, and an undo finds nothing of it to undo.
      return createdNames_.count(name) != 0 ? target().removeFile(name) : status;
    }
    Status status = target().removeFile(name);
    if (status) {
      recent_.forget(name);
    } else {
      refused();
    }
    return status;
  }

  // The folder's line first, then the change's.
  Status append(const JournalLine& line) {
    if (Status status = startFolder(*shared_, absolutePath_); !status) {
      return status;
    }
    return shared_->append(line);
  }

  void remember(const std::string& name, const Seen& seen) { recent_.remember(name, seen); }
  void rememberDigest(const std::string& name, std::uint64_t length, std::uint64_t digest) {
    if (const Seen* seen = recent_.find(name); seen != nullptr && seen->length == length) {
      Seen whole = *seen;
      whole.digest = digest;
      recent_.remember(name, whole);
    }
  }

  // The change just journaled did not happen (a taken name, say: the run then tries a lettered one). A kill
  // before this line leaves the undo to find the file as it was, which it then leaves alone.
  void refused() { (void)shared_->append(JournalLine{Kind::Refused, "", "", {}, {}, 0, 0, false}); }

 private:
  // A file the run has not opened (rare): asked of the disk.
  Status seenOf(const std::string& name, Seen* out) {
    if (const Seen* seen = recent_.find(name); seen != nullptr) {
      *out = *seen;
      return Status::ok();
    }
    std::unique_ptr<File> file;
    FileInfo info;
    Status status = target().openForReading(name, &file);
    if (status) {
      status = file->info(&info);
    }
    if (status) {
      *out = Seen{info.length, info.lastWriteTime, std::nullopt};
    }
    return status;
  }

  // The bytes a rewrite of `original` is made from: as the run read them, or (a host that keeps no written
  // bytes reads only the start of a file) as the disk holds them now. A source that can't be read leaves
  // the line without it, as in a first journal: the undo then compares the original's length and time.
  Status sourceOf(const std::string& original, JournalLine* line) {
    if (const Seen* seen = recent_.find(original); seen != nullptr && seen->digest) {
      line->length = seen->length;
      line->digest = *seen->digest;
      line->hasSource = true;
      return Status::ok();
    }
    Seen seen;
    std::uint64_t digest = 0;
    if (contentOf(original, &seen, &digest)) {
      line->length = seen.length;
      line->digest = digest;
      line->hasSource = true;
    }
    return Status::ok();
  }

  // What a file about to be removed holds: an old backup that gives way to the very same bytes.
  Status contentOf(const std::string& name, Seen* seen, std::uint64_t* digest) {
    std::unique_ptr<File> file;
    FileInfo info;
    Status status = target().openForReading(name, &file);
    if (status) {
      status = file->info(&info);
    }
    Digest bytes;
    char chunk[65536];
    std::size_t got = 0;
    while (status && (status = file->read(chunk, sizeof chunk, &got)) && got > 0) {
      bytes.add(chunk, got);
    }
    if (status) {
      *seen = Seen{info.length, info.lastWriteTime, std::nullopt};
      *digest = bytes.value();
    }
    return status;
  }

  std::shared_ptr<JournalingEnv::Shared> shared_;
  const std::string absolutePath_;
  RecentFiles recent_;
  std::set<std::string> createdNames_;            // the files this run made here
  std::map<std::string, std::string> renamedBy_;  // a name this run gave, and the file's name before
};

Status JournalingFile::read(char* dst, std::size_t n, std::size_t* got) {
  Status status = target().read(dst, n, got);
  if (status && !made_ && *got > 0) {
    readDigest_.add(dst, *got);
    read_ += *got;
    if (read_ == length_) {
      folder_.rememberDigest(name_, length_, readDigest_.value());
    }
  }
  return status;
}

Status JournalingFile::setLastWriteTime(const FileTime& time) {
  FileInfo info;
  if (Status status = target().info(&info); !status) {
    return status;
  }
  if (!made_) {
    // A file the run made is undone by its removal; an existing one by its old time.
    if (Status status = folder_.append(
            JournalLine{Kind::Time, name_, "", info.lastWriteTime, time, info.length, 0, false});
        !status) {
      return status;
    }
  }
  Status status = target().setLastWriteTime(time);
  if (status) {
    folder_.remember(name_, Seen{info.length, time, std::nullopt});
  } else if (!made_) {
    folder_.refused();
  }
  return status;
}

Status JournalingFile::close() {
  if (closed_ || !made_) {
    closed_ = true;
    return target().close();
  }
  closed_ = true;
  FileInfo info;
  Status status = target().info(&info);
  if (status) {
    status = target().close();
  } else {
    (void)target().close();
  }
  if (!status) {
    return status;
  }
  folder_.remember(name_, Seen{info.length, info.lastWriteTime, std::nullopt});
  return folder_.append(
      JournalLine{Kind::Made, name_, "", {}, info.lastWriteTime, info.length, digest_.value(), false});
}

}  // namespace

JournalingEnv::JournalingEnv(platform::Env& target, JournalSink& sink)
    : ForwardingEnv(target), shared_(std::make_shared<Shared>(sink)) {}

// The folder's line names it from anywhere: an undo may start in another current folder.
Status JournalingEnv::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  std::unique_ptr<Directory> folder;
  Status status = target().openDirectory(directory, &folder);
  if (status) {
    *out = std::make_unique<JournalingDirectory>(std::move(folder), shared_, canonicalFolderOf(directory));
  }
  return status;
}

// A run opens its folder once per file: the folder's spelling and identity are asked of the host (a
// lookup of each part of its path, a look at its volume) once.
const std::string& JournalingEnv::canonicalFolderOf(const std::string& directory) {
  auto known = shared_->canonicalFolders.find(directory);
  if (known == shared_->canonicalFolders.end()) {
    known = shared_->canonicalFolders.emplace(directory, target().canonicalFolder(directory)).first;
    if (shared_->identities.count(known->second) == 0) {
      shared_->identities.emplace(known->second, target().folderIdentity(directory));
    }
  }
  return known->second;
}

Status JournalingEnv::journalFailure() const {
  return shared_->failure;
}

}  // namespace kestrava::undo
