#include "engine/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/messages.h"
#include "platform/path.h"
#include "platform/temporary_name.h"

namespace kestrava::engine {
namespace {

using platform::Env;
using platform::File;
using platform::MessageBox;
using platform::Status;

constexpr char kBackupExtension[] = ".bak";
// An old backup is compared with the new one through a buffer of this size, not read whole.
constexpr std::size_t kCompareChunkBytes = 64 * 1024;

// The n-th backup name: backupPath itself, then STEMa.bak .. STEMz.bak.
std::string backupCandidate(const std::string& backupPath, int index) {
  if (index == 0) {
    return backupPath;
  }
  std::string candidate = backupPath.substr(0, backupPath.size() - (sizeof kBackupExtension - 1));
  candidate += static_cast<char>('a' + index - 1);
  candidate += kBackupExtension;
  return candidate;
}

constexpr int kBackupCandidates = 27;

// True only when the file at `path` could be read whole and holds exactly `length` bytes equal to
// `content`; any doubt (a read error, no memory) says no, so that the old file stays.
bool holdsExactly(Env& env, const std::string& path, const char* content, std::uint64_t length) {
  platform::EntryInfo info;
  if (!env.entryInfo(path, &info) || info.type != platform::EntryType::RegularFile || info.length != length) {
    return false;
  }
  std::unique_ptr<File> file;
  platform::Buffer chunk;
  if (!env.openForReading(path, &file) ||
      !env.allocate(static_cast<std::size_t>(std::min<std::uint64_t>(length + 1, kCompareChunkBytes)),
                    &chunk)) {
    return false;
  }
  std::uint64_t compared = 0;
  while (true) {
    std::size_t got = 0;
    if (!file->read(chunk.data(), chunk.size(), &got)) {
      return false;
    }
    if (got == 0) {
      return compared == length;
    }
    if (got > length - compared || std::memcmp(chunk.data(), content + compared, got) != 0) {
      return false;
    }
    compared += got;
  }
}

struct BackupChoice {
  std::string path;
  bool replacesIdenticalBackup = false;
};

// The first backup name that is free, or whose entry holds the very bytes that the backup will hold.
Status chooseBackupName(Env& env, const BackupRequest& request, BackupChoice* choice) {
  for (int index = 0; index < kBackupCandidates; ++index) {
    const std::string candidate = backupCandidate(request.backupPath, index);
    if (!platform::fitsPath(candidate, env.pathRules())) {
      return Status::error(ENAMETOOLONG, candidate);
    }
    platform::EntryInfo info;
    const Status found = env.entryInfo(candidate, &info);
    if (!found && found.errorNumber() == ENOENT) {
      *choice = BackupChoice{candidate, false};
      return Status::ok();
    }
    if (found && !env.sameEntry(request.workPath, candidate) &&
        holdsExactly(env, candidate, request.content, request.fileLength)) {
      *choice = BackupChoice{candidate, true};
      return Status::ok();
    }
  }
  return Status::error(EEXIST, request.backupPath);
}

// A directory that takes no new entry says so with one of these; the user then learns the number, as
// from a refused rename, rather than a copy failure.
bool refusesNewEntries(int errorNumber) {
  return errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS;
}

Status writeNewContent(File& file, const BackupRequest& request, bool* exifRemoved) {
  const char* content = request.content;
  *exifRemoved = request.stripExif && startsWithExifSegment(content);
  if (!*exifRemoved) {
    return file.write(content, request.fileLength);
  }
  Status status = file.write(content, 2);  // FF D8
  const std::uint64_t start = segmentAfterExif(content);
  if (status && start < request.fileLength) {
    status = file.write(content + start, request.fileLength - start);
  }
  return status;
}

BackupResult failWithRenameError(MessageBox& messages, int errorNumber) {
  messages.showFailure(formatMessage(kBackupRenameErrorMessage, errorNumber));
  return {};
}

// The temporary file goes only while the original is under its name; when it is not (another program
// took it, or the name was the file itself after all), the temporary file, written from the bytes read,
// takes the name instead.
void settleTemporaryWhileOriginalStays(Env& env, const std::string& workPath,
                                       const std::string& temporaryPath) {
  if (env.exists(workPath)) {
    env.removeFile(temporaryPath);
  } else {
    env.renameNoReplace(temporaryPath, workPath);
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

BackupResult rewriteWithBackup(Env& env, MessageBox& messages, const BackupRequest& request) {
  if (!platform::fitsPath(request.backupPath, env.pathRules())) {
    return failWithRenameError(messages, ENAMETOOLONG);
  }
  // On a card that ignores letter case the backup name of IMG.BAK, IMG.bak, is the file itself.
  if (env.sameEntry(request.workPath, request.backupPath)) {
    return {BackupOutcome::SameFileSkip, false, {}};
  }
  BackupChoice backup;
  if (const Status chosen = chooseBackupName(env, request, &backup); !chosen) {
    return failWithRenameError(messages, chosen.errorNumber());
  }

  std::unique_ptr<File> file;
  std::string temporaryPath;
  platform::NewFileAttributes attributes;
  attributes.permissions = request.permissions;
  attributes.ownerId = request.ownerId;
  attributes.groupId = request.groupId;
  if (const Status created = env.createTemporaryFor(request.workPath, attributes, &file, &temporaryPath);
      !created) {
    if (refusesNewEntries(created.errorNumber())) {
      return failWithRenameError(messages, created.errorNumber());
    }
    messages.showFailure(formatMessage(kCopyOpenErrorMessage, request.workPath.c_str()));
    return {};
  }

  bool exifRemoved = false;
  Status written = writeNewContent(*file, request, &exifRemoved);
  // A delayed write error shows only at the close; the original must not give way to a file that lacks it.
  const Status closed = file->close();
  file.reset();
  if (!written || !closed) {
    messages.showFailure(formatMessage(kCopyWriteErrorMessage, request.workPath.c_str()));
    settleTemporaryWhileOriginalStays(env, request.workPath, temporaryPath);
    return {};
  }

  if (backup.replacesIdenticalBackup) {
    env.removeFile(backup.path);  // if it stays, the rename below says so
  }
  if (const Status toBackup = env.renameNoReplace(request.workPath, backup.path); !toBackup) {
    messages.showFailure(formatMessage(kBackupRenameErrorMessage, toBackup.errorNumber()));
    settleTemporaryWhileOriginalStays(env, request.workPath, temporaryPath);
    return {};
  }
  if (!env.renameNoReplace(temporaryPath, request.workPath)) {
    messages.showFailure(formatMessage(kCopyOpenErrorMessage, request.workPath.c_str()));
    // Only once the original is back under its name may the temporary file go; otherwise the next run
    // finds it beside the backup and finishes the rewrite.
    if (env.renameNoReplace(backup.path, request.workPath)) {
      env.removeFile(temporaryPath);
    }
    return {};
  }
  return {BackupOutcome::Rewritten, exifRemoved, backup.path};
}

void finishInterruptedRewrites(Env& env, const std::string& directory,
                               const std::vector<std::string>& temporaryNames) {
  const platform::PathRules& rules = env.pathRules();
  for (const std::string& name : temporaryNames) {
    const std::optional<std::string> targetName = platform::targetOfTemporaryName(name);
    if (!targetName) {
      continue;
    }
    const std::string temporaryPath = directory + name;
    const std::string targetPath = directory + *targetName;
    if (env.exists(targetPath)) {
      env.removeFile(temporaryPath);
      continue;
    }
    const std::string backupPath = platform::withExtension(targetPath, kBackupExtension, rules);
    for (int index = 0; index < kBackupCandidates; ++index) {
      if (env.exists(backupCandidate(backupPath, index))) {
        env.renameNoReplace(temporaryPath, targetPath);
        break;
      }
    }
  }
}

}  // namespace kestrava::engine
