#include "undo/journaling_env.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/forwarding.h"
#include "undo/recent_files.h"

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

// The renames a run made last in a folder, each by the name it gave: a rename that takes one of them back
// (a rewrite that could not take its place puts its original back, within its own conversion) is known by
// them. A table of every rename of the run grew with the run and cost it an allocation or three per file.
class RecentRenames {
 public:
  void remember(std::string_view from, std::string_view to) {
    Rename& slot = renames_[next_];
    next_ = (next_ + 1) % renames_.size();
    slot.from.assign(from);
    slot.to.assign(to);
  }

  // Whether renaming `from` to `to` takes back a rename of this run.
  bool takesBack(std::string_view from, std::string_view to) const {
    return std::any_of(renames_.begin(), renames_.end(),
                       [&](const Rename& made) { return made.to == from && made.from == to && !to.empty(); });
  }

 private:
  struct Rename {
    std::string from;
    std::string to;
  };
  std::array<Rename, 8> renames_;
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
Status writeFolderLines(JournalingEnv::Shared& shared, const std::string& folder) {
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
  // a rewrite replaced by it. The reads of a file go from its start on, one after the other; only those
  // that begin by asking for the whole file are hashed, for a first read that asks for less is a look at
  // the file's start (a rename-only run reads 4096 bytes of each file, and hashing them cost it as much
  // as writing both its journal lines), and a source read through in blocks is not known by its digest
  // before its rewrite is made anyway. A file the run made is only written, one it opened only read: one
  // digest serves either.
  Status read(char* dst, std::size_t n, std::size_t* got) override;
  Status write(const char* src, std::size_t n) override {
    if (Status folded = n > 0 ? foldKnownBytes() : Status::ok(); !folded) {
      return folded;
    }
    Status status = target().write(src, n);
    if (status) {
      digest_.add(src, n);
      wroteAny_ = wroteAny_ || n > 0;
    }
    return status;
  }
  // A copy of a whole source read whole is known by the source's digest: its bytes are not hashed twice.
  Status writeCopyOf(File& source, std::uint64_t offset, const char* src, std::size_t n) override;
  // A hole reads back as zeros, and the undo digests what it reads back.
  Status writeHole(std::uint64_t n) override;
  // The bytes of a clone never pass through the program: the rewrite's digest takes them from the
  // source's digest, known since the run read it whole, or from the source read again.
  Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) override;
  Status setLastWriteTime(const FileTime& time) override;
  Status close() override;

  // The digest of the file's `length` bytes, where the run read them all and they are as read.
  std::optional<std::uint64_t> digestReadWhole(std::uint64_t length);
  // The digest of the bytes read through this handle, where they are the whole file as opened and its
  // reads began by asking for all of it: what a copy of them holds, whatever the disk holds now.
  std::optional<std::uint64_t> digestOfReads(std::uint64_t length) const;

 private:
  JournalingDirectory& folder_;
  std::string name_;
  bool made_;
  bool closed_ = false;
  // Bytes written, cloned included; one clone of a whole source known by its digest, or a copy of its
  // bytes from its start, is kept apart (a digest can't be resumed from its value) until anything else
  // follows it: then the bytes are read back and hashed.
  Status foldKnownBytes();
  Status digestRange(File& from, std::uint64_t offset, std::uint64_t n);

  Digest digest_;
  // The digest of what was written, where it is known without hashing it: a whole clone's (of its
  // knownLength_ bytes) or a copy's (of its copied_ bytes).
  std::optional<std::uint64_t> knownDigest_;
  std::uint64_t knownLength_ = 0;
  const File* copySource_ = nullptr;  // compared, never followed: a copy's source lives only in its calls
  std::uint64_t copied_ = 0;          // bytes of copySource_ from its start, written and not yet hashed
  bool wroteAny_ = false;
  std::uint64_t length_;  // as opened
  std::uint64_t read_ = 0;
  bool digesting_ = false;  // the reads began with one that asked for the whole file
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
    if (Status status = startFolder(); !status) {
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
    if (Status status = append(lineOf(Kind::Rename, from, to, {}, seen.time, seen.length)); !status) {
      // A rename of this run taken back (a rewrite that could not take its place puts its original back)
      // goes on all the same: the folder gets back to what the journal already holds.
      return renamed_.takesBack(from, to) ? target().renameNoReplace(from, to) : status;
    }
    Status status = target().renameNoReplace(from, to);
    if (status) {
      renamed_.remember(from, to);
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

  // The line of a stamp or a rename, in room the folder keeps from one line to the next: a rename-only
  // run writes two per file, and a line of its own would cost each an allocation or two for its names.
  const JournalLine& lineOf(Kind kind, std::string_view name, std::string_view target,
                            const FileTime& oldTime, const FileTime& time, std::uint64_t length) {
    line_.kind = kind;
    line_.name.assign(name);
    line_.target.assign(target);
    line_.oldTime = oldTime;
    line_.time = time;
    line_.length = length;
    return line_;
  }

  // The folder's line first, then the change's.
  Status append(const JournalLine& line) {
    if (Status status = startFolder(); !status) {
      return status;
    }
    return shared_->append(line);
  }

  void remember(const std::string& name, const Seen& seen) { recent_.remember(name, seen); }
  const Seen* recent(const std::string& name) const { return recent_.find(name); }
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
  // Asked of the run's folders once per handle, not once per line.
  Status startFolder() {
    if (folderStarted_) {
      return Status::ok();
    }
    Status status = writeFolderLines(*shared_, absolutePath_);
    folderStarted_ = static_cast<bool>(status);
    return status;
  }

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
      seen.digest = digest;  // a rewrite cloned from it is known by it
      recent_.remember(original, seen);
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
  std::set<std::string> createdNames_;  // the files this run made here
  RecentRenames renamed_;
  bool folderStarted_ = false;  // the folder's lines are written
  JournalLine line_;            // lineOf's room
};

Status JournalingFile::read(char* dst, std::size_t n, std::size_t* got) {
  Status status = target().read(dst, n, got);
  if (!status || made_ || *got == 0) {
    return status;
  }
  if (read_ == 0) {
    digesting_ = n >= length_;
  }
  read_ += *got;
  if (digesting_) {
    digest_.add(dst, *got);
    if (read_ == length_) {
      folder_.rememberDigest(name_, length_, digest_.value());
    }
  }
  return status;
}

Status JournalingFile::writeHole(std::uint64_t n) {
  if (Status folded = n > 0 ? foldKnownBytes() : Status::ok(); !folded) {
    return folded;
  }
  Status status = target().writeHole(n);
  static constexpr char kZeros[64 * 1024] = {};
  for (std::uint64_t left = n; status && left > 0;) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof kZeros));
    digest_.add(kZeros, part);
    left -= part;
  }
  wroteAny_ = wroteAny_ || (status && n > 0);
  return status;
}

Status JournalingFile::cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) {
  if (Status folded = foldKnownBytes(); !folded) {
    return folded;
  }
  Status status = target().cloneFrom(source, offset, n);
  if (!status || n == 0) {
    return status;
  }
  auto* journaled = dynamic_cast<JournalingFile*>(&source);
  if (!wroteAny_ && offset == 0 && journaled != nullptr) {
    if (const std::optional<std::uint64_t> whole = journaled->digestReadWhole(n)) {
      knownDigest_ = whole;
      knownLength_ = n;
      wroteAny_ = true;
      return Status::ok();
    }
  }
  wroteAny_ = true;
  return digestRange(source, offset, n);
}

std::optional<std::uint64_t> JournalingFile::digestReadWhole(std::uint64_t length) {
  FileInfo info;
  const Seen* seen = folder_.recent(name_);
  if (seen == nullptr || !seen->digest || seen->length != length || !target().info(&info) ||
      info.length != length || !(info.lastWriteTime == seen->time)) {
    return std::nullopt;
  }
  return seen->digest;
}

std::optional<std::uint64_t> JournalingFile::digestOfReads(std::uint64_t length) const {
  if (!digesting_ || read_ != length_ || length != length_) {
    return std::nullopt;
  }
  return digest_.value();
}

Status JournalingFile::writeCopyOf(File& source, std::uint64_t offset, const char* src, std::size_t n) {
  auto* journaled = dynamic_cast<JournalingFile*>(&source);
  const bool continuesCopy = copySource_ != nullptr ? copySource_ == journaled && offset == copied_
                                                    : !wroteAny_ && offset == 0 && journaled != nullptr &&
                                                          journaled->digesting_ && !journaled->made_;
  if (!continuesCopy) {
    return write(src, n);
  }
  copySource_ = journaled;
  wroteAny_ = true;
  Status status = target().write(src, n);
  if (status) {
    copied_ += n;
    knownDigest_ = journaled->digestOfReads(copied_);
  } else {
    knownDigest_.reset();  // what the file holds is unknown: the close reads it back
  }
  return status;
}

Status JournalingFile::foldKnownBytes() {
  if (copySource_ != nullptr) {
    copySource_ = nullptr;
    knownDigest_.reset();
    return digestRange(target(), 0, std::exchange(copied_, 0));
  }
  if (!knownDigest_) {
    return Status::ok();
  }
  knownDigest_.reset();
  return digestRange(target(), 0, knownLength_);
}

Status JournalingFile::digestRange(File& from, std::uint64_t offset, std::uint64_t n) {
  char chunk[65536];
  for (std::uint64_t done = 0; done < n;) {
    std::size_t got = 0;
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, sizeof chunk));
    if (Status status = from.readAt(offset + done, chunk, part, &got); !status) {
      return status;
    }
    if (got != part) {
      return Status::error(EIO, name_);  // cut short since: the clone is not what was asked
    }
    digest_.add(chunk, got);
    done += got;
  }
  return Status::ok();
}

// A file the run made is undone by its removal, and its close journals what it holds then: its time
// needs no line and no look. An existing file is undone by its old time.
Status JournalingFile::setLastWriteTime(const FileTime& time) {
  if (made_) {
    return target().setLastWriteTime(time);
  }
  FileInfo info;
  if (Status status = target().info(&info); !status) {
    return status;
  }
  if (Status status =
          folder_.append(folder_.lineOf(Kind::Time, name_, {}, info.lastWriteTime, time, info.length));
      !status) {
    return status;
  }
  Status status = target().setLastWriteTime(time);
  if (status) {
    folder_.remember(name_, Seen{info.length, time, std::nullopt});
  } else {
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
  if (status && copySource_ != nullptr && !(knownDigest_ && info.length == copied_)) {
    // A copy cut short, or of bytes the source's reads did not all see: the file is read back whole.
    copied_ = info.length;
    status = foldKnownBytes();
  }
  if (status) {
    status = target().close();
  } else {
    (void)target().close();
  }
  if (!status) {
    return status;
  }
  folder_.remember(name_, Seen{info.length, info.lastWriteTime, std::nullopt});
  const std::uint64_t digest = knownDigest_.value_or(digest_.value());
  return folder_.append(
      JournalLine{Kind::Made, name_, "", {}, info.lastWriteTime, info.length, digest, false});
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
