#include "engine/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/durability.h"
#include "engine/messages.h"
#include "platform/path.h"
#include "platform/temporary_name.h"

namespace kestrava::engine {
namespace {

using platform::Directory;
using platform::File;
using platform::MessageBox;
using platform::Status;

// An old backup is compared with the new one through a buffer of this size, not read whole.
constexpr std::size_t kCompareChunkBytes = 64 * 1024;

// The n-th backup name: backupName itself, then STEMa.bak .. STEMz.bak.
std::string backupCandidate(const std::string& backupName, int index) {
  if (index == 0) {
    return backupName;
  }
  std::string candidate = backupName.substr(0, backupName.size() - kBackupExtension.size());
  candidate += static_cast<char>('a' + index - 1);
  candidate += kBackupExtension;
  return candidate;
}

constexpr int kBackupCandidates = 27;

// True only when the file `name` and the original could both be read whole and hold the same `length`
// bytes; any doubt (a read error, no memory) says no, so that the old file stays.
bool holdsTheSameBytesAs(Directory& directory, const std::string& name, const BackupRequest& request) {
  const std::uint64_t length = request.fileLength;
  std::unique_ptr<File> file;
  if (!directory.openForReading(name, &file)) {
    return false;
  }
  std::unique_ptr<File> reopened;
  if (request.original == nullptr && !directory.openForReading(request.workName, &reopened)) {
    return false;
  }
  File& original = request.original != nullptr ? *request.original : *reopened;
  std::vector<char> chunk;
  std::vector<char> originalChunk;
  try {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length + 1, kCompareChunkBytes)));
    originalChunk.resize(chunk.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint64_t compared = 0;
  while (true) {
    std::size_t got = 0;
    std::size_t originalGot = 0;
    if (!file->read(chunk.data(), chunk.size(), &got) ||
        !original.readAt(compared, originalChunk.data(), originalChunk.size(), &originalGot) ||
        got != originalGot) {
      return false;
    }
    if (got == 0) {
      return compared == length;
    }
    if (got > length - compared || std::memcmp(chunk.data(), originalChunk.data(), got) != 0) {
      return false;
    }
    compared += got;
  }
}

struct BackupChoice {
  std::string name;
  bool replacesIdenticalBackup = false;
  bool isTheFileItself = false;
};

// The first backup name that is free, or whose entry holds the very bytes that the backup will hold
// where an identical backup may give way (backup.h). A backup name that is the file itself (a folder that
// ignores letter case) is reported as such.
Status chooseBackupName(Directory& directory, const BackupRequest& request, BackupChoice* choice) {
  const bool identicalGivesWay = directory.keepsRenamesInOrder();
  for (int index = 0; index < kBackupCandidates; ++index) {
    std::string candidate = backupCandidate(request.backupName, index);
    if (!directory.fits(candidate)) {
      return Status::error(ENAMETOOLONG, candidate);
    }
    platform::EntryInfo info;
    const Status found = directory.entryInfo(candidate, &info);
    if (!found && found.errorNumber() == ENOENT) {
      *choice = BackupChoice{std::move(candidate), false, false};
      return Status::ok();
    }
    if (!found) {
      continue;
    }
    if (directory.sameEntry(request.workName, candidate)) {
      if (index == 0) {
        *choice = BackupChoice{std::move(candidate), false, true};
        return Status::ok();
      }
      continue;
    }
    if (identicalGivesWay && info.type == platform::EntryType::RegularFile &&
        info.length == request.fileLength && holdsTheSameBytesAs(directory, candidate, request)) {
      *choice = BackupChoice{std::move(candidate), true, false};
      return Status::ok();
    }
  }
  return Status::error(EEXIST, request.backupName);
}

// A directory that takes no new entry says so with one of these; the user then learns the number, as
// from a refused rename, rather than a copy failure.
bool refusesNewEntries(int errorNumber) {
  return errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS;
}

// Where the copy of the original begins, and the bytes written before it: without its Exif segment the file
// is FF D8 and then everything from the segment after it.
struct CopyPlan {
  std::uint64_t from = 0;
  std::size_t prefixLength = 0;
  char prefix[2] = {};
};

CopyPlan planCopy(const BackupRequest& request, bool* exifRemoved) {
  CopyPlan plan;
  *exifRemoved = request.stripExif && startsWithExifSegment(request.head);
  if (*exifRemoved) {
    plan.from = std::min(segmentAfterExif(request.head), request.fileLength);
    plan.prefixLength = 2;
    plan.prefix[0] = request.head[0];
    plan.prefix[1] = request.head[1];
  }
  return plan;
}

// The rewrite as it is written: bytes gather in the request's block and go out when it is full; a hole
// waits until data follows it or the copy ends, so that a long hole is one call.
class BlockWriter {
 public:
  BlockWriter(File& file, char* block, std::size_t size) : file_(file), block_(block), size_(size) {}

  // Every byte from here on is `source`'s byte at the same offset: the rewrite keeps them all.
  void copyingAllOf(File& source) { source_ = &source; }

  char* tail() { return block_ + filled_; }
  std::size_t room() const { return size_ - filled_; }

  // Counts n bytes just placed at tail().
  Status grow(std::size_t n) {
    if (const Status hole = writePendingHole(); !hole) {
      return hole;
    }
    filled_ += n;
    return filled_ == size_ ? flush() : Status::ok();
  }

  Status append(const char* bytes, std::size_t n) {
    while (n > 0) {
      const std::size_t part = std::min(n, room());
      std::memcpy(tail(), bytes, part);
      if (const Status grown = grow(part); !grown) {
        return grown;
      }
      bytes += part;
      n -= part;
    }
    return Status::ok();
  }

  Status hole(std::uint64_t n) {
    if (const Status flushed = flush(); !flushed) {
      return flushed;
    }
    pendingHole_ += n;
    return Status::ok();
  }

  Status flush() {
    if (filled_ == 0) {
      return Status::ok();
    }
    return writeBlock();
  }

  // Everything placed so far, a trailing hole too, is in the file, whose position is then its end.
  Status settle() {
    if (const Status hole = writePendingHole(); !hole) {
      return hole;
    }
    return flush();
  }

  // What is left, with at least one write for a file that had none (an empty file too).
  Status finish() {
    if (const Status hole = writePendingHole(); !hole) {
      return hole;
    }
    return filled_ > 0 || !wroteAny_ ? writeBlock() : Status::ok();
  }

 private:
  Status writeBlock() {
    wroteAny_ = true;
    const std::size_t n = std::exchange(filled_, 0);
    const std::uint64_t offset = std::exchange(written_, written_ + n);
    return source_ != nullptr ? file_.writeCopyOf(*source_, offset, block_, n) : file_.write(block_, n);
  }

  Status writePendingHole() {
    if (pendingHole_ == 0) {
      return Status::ok();
    }
    wroteAny_ = true;
    written_ += pendingHole_;
    return file_.writeHole(std::exchange(pendingHole_, 0));
  }

  File& file_;
  char* block_;
  std::size_t size_;
  std::size_t filled_ = 0;
  std::uint64_t pendingHole_ = 0;
  bool wroteAny_ = false;
  File* source_ = nullptr;
  std::uint64_t written_ = 0;  // the rewrite's length so far
};

// Where the original's data lies, asked of the host one run at a time. A file no longer than one block
// (a photo) is taken as data without asking: its holes are not worth the calls.
class DataRuns {
 public:
  DataRuns(File& file, bool ask) : file_(file), ask_(ask) {}

  // Whether `position` lies in a hole, and where that hole or run of data ends.
  Status at(std::uint64_t position, bool* inHole, std::uint64_t* end) {
    if (!ask_) {
      *inHole = false;
      *end = File::kNoData;
      return Status::ok();
    }
    if (!known_ || position >= dataEnd_) {
      if (const Status found = file_.nextData(position, &dataStart_, &dataEnd_); !found) {
        return found;
      }
      known_ = true;
    }
    *inHole = position < dataStart_;
    *end = *inHole ? dataStart_ : dataEnd_;
    return Status::ok();
  }

 private:
  File& file_;
  bool ask_;
  bool known_ = false;
  std::uint64_t dataStart_ = 0;
  std::uint64_t dataEnd_ = 0;
};

// Reads exactly n bytes at the original's position; a file that ends before its length said (cut short
// meanwhile) fails, since the rewrite would lack its end.
Status readExactly(const BackupRequest& request, char* into, std::size_t n) {
  std::size_t got = 0;
  if (const Status read = request.original->read(into, n, &got); !read) {
    return read;
  }
  return got == n ? Status::ok() : Status::error(EIO, request.workName);
}

// Where the original's bytes may be cloned from to its end instead of copied: the first offset at or after
// the plan's start that is a multiple of the rewrite's clone block, when the rewrite's offset for it is one
// too. That is the whole file when every byte is kept; without an Exif segment, only where the bytes
// dropped are a whole number of blocks (rarely: a segment is as long as the data it holds).
std::optional<std::uint64_t> cloneStart(const BackupRequest& request, const CopyPlan& plan, File& file) {
  if (!request.copiesBytes || !request.mayClone || request.fileLength == 0) {
    return std::nullopt;
  }
  const std::uint64_t block = file.cloneBlockSize();
  const std::uint64_t shift = plan.from - plan.prefixLength;
  if (block == 0 || plan.from < plan.prefixLength || shift % block != 0) {
    return std::nullopt;
  }
  const std::uint64_t start = (plan.from + block - 1) / block * block;
  if (start >= request.fileLength) {
    return std::nullopt;
  }
  return start;
}

// The copy of the original's bytes through the request's block, from just after its head: bytes before
// the plan's start are read and dropped, and a hole of the original is read and left a hole in the
// rewrite. Every byte it copies is read, in order, through the original's position (a reader that follows
// the reads, such as the undo journal's digest of the original, sees them all).
class OriginalCopy {
 public:
  OriginalCopy(const BackupRequest& request, const CopyPlan& plan, BlockWriter& out)
      : request_(request),
        plan_(plan),
        out_(out),
        runs_(*request.original, request.fileLength > request.blockSize),
        position_(request.headLength) {}

  // The kept bytes before `end`, from where the last call stopped: those of the head come from memory.
  Status copyUntil(std::uint64_t end) {
    const std::uint64_t headFrom = std::max(plan_.from, headCopied_);
    const std::uint64_t headTo = std::min(request_.headLength, end);
    if (headFrom < headTo) {
      if (const Status head =
              out_.append(request_.head + headFrom, static_cast<std::size_t>(headTo - headFrom));
          !head) {
        return head;
      }
    }
    headCopied_ = std::max(headCopied_, headTo);
    while (position_ < end) {
      if (const Status step = copyStep(end); !step) {
        return step;
      }
    }
    return Status::ok();
  }

 private:
  Status copyStep(std::uint64_t end) {
    bool inHole = false;
    std::uint64_t runEnd = 0;
    if (const Status found = runs_.at(position_, &inHole, &runEnd); !found) {
      return found;
    }
    const bool kept = position_ >= plan_.from;
    std::uint64_t until = std::min(runEnd, end);
    if (!kept) {
      until = std::min(until, plan_.from);
    }
    if (out_.room() == 0) {
      if (const Status flushed = out_.flush(); !flushed) {
        return flushed;
      }
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(until - position_, out_.room()));
    if (const Status read = readExactly(request_, out_.tail(), n); !read) {
      return read;
    }
    position_ += n;
    if (!kept) {
      return Status::ok();
    }
    return inHole ? out_.hole(n) : out_.grow(n);
  }

  const BackupRequest& request_;
  const CopyPlan& plan_;
  BlockWriter& out_;
  DataRuns runs_;
  std::uint64_t position_;        // of the original, read up to here
  std::uint64_t headCopied_ = 0;  // the head's bytes before this are in the rewrite, or dropped
};

// Writes the plan's prefix and the original's bytes from plan.from to its end. Where the rewrite's file
// system shares blocks, the bytes from cloneStart on are cloned rather than copied: a rewrite that keeps
// every byte takes no room and no time, whatever its size. A clone the file system refuses leaves the
// copy to go on as if it had never been tried; a clone that fails otherwise fails as a write does.
Status copyOriginal(const BackupRequest& request, const CopyPlan& plan, File& file, bool* everyCloneRefused) {
  BlockWriter out(file, request.block, request.blockSize);
  if (plan.from == 0 && plan.prefixLength == 0 && request.copiesBytes) {
    out.copyingAllOf(*request.original);
  }
  if (const Status prefix = out.append(plan.prefix, plan.prefixLength); !prefix) {
    return prefix;
  }
  const std::uint64_t length = request.fileLength;
  if (!request.copiesBytes) {
    // Only the length counts where the host keeps no written bytes: the block's bytes stand for them.
    for (std::uint64_t left = length - plan.from; left > 0;) {
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.room()));
      if (const Status grown = out.grow(part); !grown) {
        return grown;
      }
      left -= part;
    }
    return out.finish();
  }
  OriginalCopy copy(request, plan, out);
  if (const std::optional<std::uint64_t> start = cloneStart(request, plan, file)) {
    if (const Status copied = copy.copyUntil(*start); !copied) {
      return copied;
    }
    if (const Status settled = out.settle(); !settled) {
      return settled;
    }
    const Status cloned = file.cloneFrom(*request.original, *start, length - *start);
    if (cloned || !platform::isCloneRefusal(cloned.errorNumber())) {
      return cloned;
    }
    *everyCloneRefused = platform::refusesEveryClone(cloned.errorNumber());
  }
  if (const Status copied = copy.copyUntil(length); !copied) {
    return copied;
  }
  return out.finish();
}

std::string pathOf(const Directory& directory, const std::string& name) {
  return directory.path() + name;
}

void failWithRenameError(MessageBox& messages, int errorNumber) {
  messages.showFailure(formatText(kBackupRenameErrorMessage, errorNumber));
}

// The temporary file goes only while the original is under its name; when it is not (another program
// took it, or the name was the file itself after all), the temporary file, written from the bytes read,
// takes the name instead. The failure is already shown; a temporary file that can neither go nor take the
// name stays in the folder, where the next run finds it and finishes it (finishInterruptedRewrites).
void settleTemporaryWhileOriginalStays(Directory& directory, const std::string& workName,
                                       const std::string& temporaryName) {
  if (directory.exists(workName)) {
    (void)removeAndSettle(directory, temporaryName);
  } else if (directory.renameNoReplace(temporaryName, workName)) {
    (void)settleRename(directory, workName);
  }
}

}  // namespace

bool startsWithExifSegment(const char* content) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(content);
  return bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE1 && bytes[6] == 'E' &&
         bytes[7] == 'x' && bytes[8] == 'i' && bytes[9] == 'f';
}

std::uint64_t segmentAfterExif(const char* content) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(content);
  return std::uint64_t{bytes[4]} * 256 + bytes[5] + 4;
}

namespace {

void resetResult(BackupResult* result) {
  result->outcome = BackupOutcome::Failed;
  result->exifRemoved = false;
  result->timeSet = false;
  result->everyCloneRefused = false;
}

// Creates the temporary file, copies the rewrite into it and sets its time; with `durable`, syncs it (and
// closes it), else only closes it. False, with the message shown and the original under its name, when
// any of that fails.
bool writeRewrite(Directory& directory, MessageBox& messages, const BackupRequest& request, bool durable,
                  BackupResult* result) {
  std::string& temporaryName = result->temporaryName;
  std::unique_ptr<File> file;
  platform::NewFileAttributes attributes;
  attributes.permissions = request.permissions;
  attributes.ownerId = request.ownerId;
  attributes.groupId = request.groupId;
  if (const Status created =
          directory.createTemporaryFor(request.workName, attributes, &file, &temporaryName);
      !created) {
    if (refusesNewEntries(created.errorNumber())) {
      failWithRenameError(messages, created.errorNumber());
      return false;
    }
    messages.showFailure(formatText(kCopyOpenErrorMessage, pathOf(directory, request.workName).c_str()));
    return false;
  }

  bool exifRemoved = false;
  const CopyPlan plan = planCopy(request, &exifRemoved);
  const Status written = copyOriginal(request, plan, *file, &result->everyCloneRefused);
  (void)request.original->close();  // only read: its close has nothing to report
  // The time goes on the descriptor that wrote the bytes, after the last write; a refusal leaves the time
  // of the rewrite, as a refused stamp leaves any file's.
  const bool timeSet = written && request.lastWriteTime && file->setLastWriteTime(*request.lastWriteTime);
  // The rewrite is on the disk, bytes and entry, before the original gives way to it; a group's rewrites
  // get there together, before any of them gives way.
  Status closed = Status::ok();
  if (written) {
    closed = durable ? makeNewFileDurable(directory, *file) : file->close();
  } else {
    (void)file->close();
  }
  file.reset();
  if (!written || !closed) {
    messages.showFailure(formatText(kCopyWriteErrorMessage, pathOf(directory, request.workName).c_str()));
    settleTemporaryWhileOriginalStays(directory, request.workName, temporaryName);
    return false;
  }
  result->exifRemoved = exifRemoved;
  result->timeSet = timeSet;
  return true;
}

// True while the entry under the file's name is still the regular file the rewrite was read from, as far
// as its length and last-write time tell; otherwise false, the failure shown. A changed file keeps its
// name: moving it aside would leave its newest bytes only in the backup, under a rewrite of older ones.
bool originalIsAsRead(Directory& directory, MessageBox& messages, const BackupRequest& request) {
  platform::EntryInfo entry;
  if (const Status looked = directory.entryInfo(request.workName, &entry); !looked) {
    failWithRenameError(messages, looked.errorNumber());
    return false;
  }
  if (entry.type == platform::EntryType::RegularFile && entry.length == request.fileLength &&
      entry.lastWriteTime == request.originalLastWriteTime) {
    return true;
  }
  messages.showFailure(
      formatText(kChangedWhileConvertingMessage, pathOf(directory, request.workName).c_str()));
  return false;
}

// Moves the original, whose rewrite is durable, to the chosen backup name, if it is still as it was read.
void moveToBackup(Directory& directory, MessageBox& messages, const BackupRequest& request,
                  const BackupChoice& backup, BackupResult* result) {
  const std::string& temporaryName = result->temporaryName;
  if (!originalIsAsRead(directory, messages, request)) {
    settleTemporaryWhileOriginalStays(directory, request.workName, temporaryName);
    result->outcome = BackupOutcome::Failed;
    return;
  }
  if (backup.replacesIdenticalBackup) {
    (void)directory.removeFile(backup.name);  // if it stays, the rename below says so
  }
  if (const Status toBackup = directory.renameNoReplace(request.workName, backup.name); !toBackup) {
    messages.showFailure(formatText(kBackupRenameErrorMessage, toBackup.errorNumber()));
    settleTemporaryWhileOriginalStays(directory, request.workName, temporaryName);
    result->outcome = BackupOutcome::Failed;
    return;
  }
  // The original under its backup name, and its old name's removal, reach the card before the rewrite
  // takes a name: a cut during that rename then finds the original's name free, and the next run gives
  // it to the rewrite, removing nothing. The next run also finishes a rewrite that a failure here leaves.
  if (!settleRename(directory, backup.name)) {
    showSyncFailure(messages, directory, backup.name);
    result->outcome = BackupOutcome::Failed;
    return;
  }
  result->outcome = BackupOutcome::Rewritten;
  result->backupName = backup.name;
}

// A backup name too long for the folder fails the file before anything is written, the failure shown.
bool backupNameFits(Directory& directory, MessageBox& messages, const BackupRequest& request) {
  if (directory.fits(request.backupName)) {
    return true;
  }
  failWithRenameError(messages, ENAMETOOLONG);
  return false;
}

}  // namespace

void rewriteWithBackup(Directory& directory, MessageBox& messages, const BackupRequest& request,
                       BackupResult* result) {
  resetResult(result);
  if (!backupNameFits(directory, messages, request)) {
    return;
  }
  BackupChoice backup;
  if (const Status chosen = chooseBackupName(directory, request, &backup); !chosen) {
    failWithRenameError(messages, chosen.errorNumber());
    return;
  }
  // On a card that ignores letter case the backup name of IMG.BAK, IMG.bak, is the file itself.
  if (backup.isTheFileItself) {
    result->outcome = BackupOutcome::SameFileSkip;
    return;
  }
  if (writeRewrite(directory, messages, request, true, result)) {
    moveToBackup(directory, messages, request, backup, result);
  }
}

void writeRewriteUnsynced(Directory& directory, MessageBox& messages, const BackupRequest& request,
                          BackupResult* result) {
  resetResult(result);
  if (!backupNameFits(directory, messages, request)) {
    return;
  }
  if (writeRewrite(directory, messages, request, false, result)) {
    result->outcome = BackupOutcome::Written;
  }
}

void moveOriginalAside(Directory& directory, MessageBox& messages, const BackupRequest& request,
                       BackupResult* result) {
  BackupChoice backup;
  if (const Status chosen = chooseBackupName(directory, request, &backup); !chosen) {
    failWithRenameError(messages, chosen.errorNumber());
    dropWrittenRewrite(directory, request, *result);
    result->outcome = BackupOutcome::Failed;
    return;
  }
  if (backup.isTheFileItself) {
    dropWrittenRewrite(directory, request, *result);
    result->outcome = BackupOutcome::SameFileSkip;
    return;
  }
  moveToBackup(directory, messages, request, backup, result);
}

void dropWrittenRewrite(Directory& directory, const BackupRequest& request, const BackupResult& result) {
  settleTemporaryWhileOriginalStays(directory, request.workName, result.temporaryName);
}

bool putRewriteUnderOwnName(Directory& directory, MessageBox* messages, const BackupRequest& request,
                            const BackupResult& result) {
  if (directory.renameNoReplace(result.temporaryName, request.workName)) {
    if (settleRename(directory, request.workName)) {
      return true;
    }
    if (messages != nullptr) {
      showSyncFailure(*messages, directory, request.workName);
    }
    return false;  // the rewrite has its name; the card may not hold it yet
  }
  if (messages != nullptr) {
    messages->showFailure(formatText(kCopyOpenErrorMessage, pathOf(directory, request.workName).c_str()));
  }
  // Only once the original is back under its name may the temporary file go; otherwise the next run
  // finds it beside the backup and finishes the rewrite.
  if (renameAndSettle(directory, result.backupName, request.workName)) {
    (void)removeAndSettle(directory, result.temporaryName);  // if it stays, the next run removes it
  }
  return false;
}

namespace {

// The regular files of the folder, or none when it can't be listed.
std::vector<std::string> regularFileNames(Directory& directory) {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  if (directory.list(&entries)) {
    for (platform::DirEntry& entry : entries) {
      if (entry.type == platform::EntryType::RegularFile) {
        names.push_back(std::move(entry.name));
      }
    }
  }
  return names;
}

// The name of the file that the temporary file `name` was made for. A shortened temporary name (see
// temporary_name.h) is known again among the folder's names, or among the names its backups give (the
// backup's stem and the extension the temporary name carries), the folder listed once for all of them.
std::optional<std::string> targetOfLeftover(Directory& directory, const std::string& name,
                                            std::optional<std::vector<std::string>>* folderNames) {
  if (std::optional<std::string> target = platform::targetOfTemporaryName(name)) {
    return target;
  }
  const std::optional<std::string> extension = platform::extensionOfShortenedTemporaryName(name);
  if (!extension) {
    return std::nullopt;
  }
  if (!folderNames->has_value()) {
    *folderNames = regularFileNames(directory);
  }
  for (const std::string& entry : **folderNames) {
    if (platform::isTemporaryNameFor(name, entry)) {
      return entry;
    }
    if (!entry.ends_with(kBackupExtension)) {
      continue;
    }
    // STEM.bak, or STEMa.bak .. STEMz.bak where STEM.bak was taken.
    std::string stem = entry.substr(0, entry.size() - kBackupExtension.size());
    for (int letterDropped = 0; letterDropped < 2 && !stem.empty(); ++letterDropped) {
      std::string target = stem + *extension;
      if (platform::isTemporaryNameFor(name, target)) {
        return target;
      }
      if (stem.back() < 'a' || stem.back() > 'z') {
        break;
      }
      stem.pop_back();
    }
  }
  return std::nullopt;
}

}  // namespace

void finishInterruptedRewrites(Directory& directory, const std::vector<std::string>& temporaryNames,
                               std::vector<std::string>* restored) {
  const platform::PathRules rules = platform::PathRules::host();
  std::optional<std::vector<std::string>> folderNames;
  for (const std::string& name : temporaryNames) {
    const std::optional<std::string> targetName = targetOfLeftover(directory, name, &folderNames);
    if (!targetName || !directory.fits(*targetName)) {
      continue;
    }
    if (directory.exists(*targetName)) {
      // The rewrite never took the name; a refusal is met again next run.
      (void)removeAndSettle(directory, name);
      continue;
    }
    const std::string backupName = platform::withExtension(*targetName, kBackupExtension, rules);
    for (int index = 0; index < kBackupCandidates; ++index) {
      const std::string candidate = backupCandidate(backupName, index);
      if (directory.fits(candidate) && directory.exists(candidate)) {
        if (directory.renameNoReplace(name, *targetName)) {
          (void)settleRename(directory, *targetName);
          if (restored != nullptr) {
            restored->push_back(*targetName);
          }
        }
        break;
      }
    }
  }
}

}  // namespace kestrava::engine
