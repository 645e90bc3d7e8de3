#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // renameat2 and RENAME_NOREPLACE
#endif

#include "platform/env_posix.h"

#include "platform/ascii.h"
#include "platform/temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava::platform {
namespace {

constexpr char kTemporaryNameTemplate[] = ".kestrava-XXXXXX";
// A random temporary name is tried again when taken; this many taken in a row is not chance.
constexpr int kCreateAttempts = 100;

// The host's name for a folder: "" is the current folder (env.h), which the system calls call ".".
const char* hostDirectoryName(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

Status errnoStatus(const std::string& context) {
  return Status::error(errno, context);
}

Status tooLong(const std::string& path) {
  return Status::error(ENAMETOOLONG, path);
}

// Closes fd without letting close(2) change the errno that describes the failure being reported.
void closeQuietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

bool syncDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// File systems that put a rename on the disk whole (a journal, or no disk at all). Any other, FAT and
// exFAT first, and FUSE, whose file system underneath can't be told, gets a sync after each rename.
bool fileSystemKeepsRenamesInOrder(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3, which the magic number does not tell apart
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case 0x2fc12fc1UL:  // ZFS
      return true;
    default:
      return false;
  }
}

// What the host tells of an open file, kept from its open until the file changes, so that the fstat
// that checked the file at its open also answers info().
FileInfo fileInfoOf(const struct stat& st) {
  FileInfo info;
  info.length = static_cast<std::uint64_t>(st.st_size);
  info.lastWriteTime =
      FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  info.ownerId = st.st_uid;
  info.groupId = st.st_gid;
  return info;
}

// The memory of the last file closed, kept for the next one: a run opens thousands of files, one or two
// at a time, and so opens them without asking the allocator each time.
void* spareFileBlock = nullptr;
std::size_t spareFileBlockSize = 0;

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string_view path, const struct stat* st = nullptr) : fd_(fd) {
    pathSize_ = std::min(path.size(), sizeof path_);
    std::memcpy(path_, path.data(), pathSize_);
    if (st != nullptr) {
      info_ = fileInfoOf(*st);
      infoKnown_ = true;
    }
  }
  ~PosixFile() override { (void)close(); }  // whoever needs the result closes the file first
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  static void* operator new(std::size_t size) {
    if (spareFileBlock != nullptr && spareFileBlockSize == size) {
      return std::exchange(spareFileBlock, nullptr);
    }
    return ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) {
    if (spareFileBlock == nullptr) {
      spareFileBlock = block;
      spareFileBlockSize = size;
      return;
    }
    ::operator delete(block);
  }

  Status info(FileInfo* out) override {
    if (fd_ < 0) {
      return Status::error(EBADF, path());
    }
    if (!infoKnown_) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) {
        return errnoStatus(path());
      }
      info_ = fileInfoOf(st);
      infoKnown_ = true;
    }
    *out = info_;
    return Status::ok();
  }

  Status read(char* dst, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (fd_ < 0) {
      return Status::error(EBADF, path());
    }
    while (*got < n) {
      const ssize_t r = ::read(fd_, dst + *got, n - *got);
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errnoStatus(path());
      }
      if (r == 0) {
        break;
      }
      *got += static_cast<std::size_t>(r);
    }
    return Status::ok();
  }

  Status write(const char* src, std::size_t n) override {
    if (fd_ < 0) {
      return Status::error(EBADF, path());
    }
    infoKnown_ = false;
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, src + done, n - done);
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errnoStatus(path());
      }
      if (w == 0) {
        // A regular file never takes nothing without saying why; looping would never end.
        return Status::error(EIO, path());
      }
      done += static_cast<std::size_t>(w);
    }
    return Status::ok();
  }

  Status setLastWriteTime(const FileTime& time) override {
    if (fd_ < 0) {
      return Status::error(EBADF, path());
    }
    infoKnown_ = false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = time.nanoseconds;
    if (::futimens(fd_, times) != 0) {
      return errnoStatus(path());
    }
    return Status::ok();
  }

  Status sync() override {
    if (fd_ < 0) {
      return Status::error(EBADF, path());
    }
    if (!syncDescriptor(fd_)) {
      return errnoStatus(path());
    }
    return Status::ok();
  }

  Status close() override {
    if (fd_ < 0) {
      return Status::ok();
    }
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close(2) fails, so it is never retried.
    if (::close(fd) != 0) {
      return errnoStatus(path());
    }
    return Status::ok();
  }

 private:
  // The path it was opened with, for a failure's status; kept in place, as most files never fail.
  std::string path() const { return std::string(path_, pathSize_); }

  int fd_;
  char path_[PATH_MAX];
  std::size_t pathSize_ = 0;
  FileInfo info_;
  bool infoKnown_ = false;
};

bool hasNoWritePermission(const struct stat& st) {
  return (st.st_mode & 0222) == 0;
}

// The permission bits of a new file; a file system without any (fusefat answers ENOSYS) keeps the mode
// it gives every file, as it does for the files the new one replaces.
Status applyPermissions(int fd, unsigned permissions, const std::string& path) {
  if (::fchmod(fd, static_cast<mode_t>(permissions & 07777)) == 0) {
    return Status::ok();
  }
  if (errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP) {
    return Status::ok();
  }
  return errnoStatus(path);
}

// The owner and group of a new file. A file system that keeps no owners (fusefat answers ENOSYS or
// EPERM) or a user who may not give files away (EPERM) leaves the file as the host made it.
Status applyOwner(int fd, std::optional<std::uint32_t> ownerId, std::optional<std::uint32_t> groupId,
                  const std::string& path) {
  if (!ownerId && !groupId) {
    return Status::ok();
  }
  const uid_t owner = ownerId ? static_cast<uid_t>(*ownerId) : static_cast<uid_t>(-1);
  const gid_t group = groupId ? static_cast<gid_t>(*groupId) : static_cast<gid_t>(-1);
  if (::fchown(fd, owner, group) == 0) {
    return Status::ok();
  }
  if (errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) {
    return Status::ok();
  }
  return errnoStatus(path);
}

// The unique part of a temporary name; not a secret, only unlikely to be taken.
void fillRandomUniquePart(char* unique) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static std::mt19937_64 generator{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()) << 32};
  for (std::size_t i = 0; i < kTemporaryUniqueBytes; ++i) {
    unique[i] = kAlphabet[generator() % (sizeof kAlphabet - 1)];
  }
}

std::string randomUniquePart() {
  std::string unique(kTemporaryUniqueBytes, '0');
  fillRandomUniquePart(unique.data());
  return unique;
}

EntryType entryTypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) {
    return EntryType::RegularFile;
  }
  if (S_ISDIR(mode)) {
    return EntryType::Directory;
  }
  if (S_ISLNK(mode)) {
    return EntryType::SymbolicLink;
  }
  return EntryType::Other;
}

EntryType entryTypeOf(DIR* dir, const struct dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryType::RegularFile;
    case DT_DIR:
      return EntryType::Directory;
    case DT_LNK:
      return EntryType::SymbolicLink;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryType::Other;  // gone since readdir saw it
      }
      return entryTypeOfMode(st.st_mode);
    }
    default:
      return EntryType::Other;
  }
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The answers of flock(2) on a file system that keeps no locks (NFS without its lock service, some FUSE
// and network file systems).
bool keepsNoLocks(int errorNumber) {
  return errorNumber == ENOLCK || errorNumber == EOPNOTSUPP || errorNumber == EINVAL;
}

class PosixDirectoryLock final : public DirectoryLock {
 public:
  explicit PosixDirectoryLock(int fd) : fd_(fd) {}
  ~PosixDirectoryLock() override { ::close(fd_); }  // closing the last descriptor releases the lock
  PosixDirectoryLock(const PosixDirectoryLock&) = delete;
  PosixDirectoryLock& operator=(const PosixDirectoryLock&) = delete;
  bool held() const override { return true; }

 private:
  int fd_;
};

// flock(LOCK_EX) that waits, again after a signal.
int waitForExclusiveLock(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool refusesNoReplaceFlag(int errorNumber) {
  return errorNumber == EINVAL || errorNumber == ENOSYS;
}

Status readEntries(DIR* dir, const std::string& directory, std::vector<DirEntry>* out) {
  while (true) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      return errno == 0 ? Status::ok() : errnoStatus(directory);
    }
    if (isDotOrDotDot(entry->d_name)) {
      continue;
    }
    out->push_back(DirEntry{entry->d_name, entryTypeOf(dir, *entry)});
  }
}

// The umask of the process, read once: a new file made with the original's mode needs no fchmod when the
// umask takes none of its bits away.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
  }();
  return mask;
}

// The operations of the host on an entry named relative to a folder's descriptor (AT_FDCWD: the current
// directory, the name then being a whole path). `context` names the entry in a failure's status.
class AtOperations {
 public:
  explicit AtOperations(PosixEnvOptions options) : options_(options), user_(::geteuid()) {}

  // O_NONBLOCK keeps the open of a FIFO or a device from waiting; such a file is refused at once, and
  // on a regular file the flag does nothing, so it stays set. The fstat that checks the file is kept as
  // its info().
  // Opened for reading only (env.h says why); whether the user may write the file is asked of its mode
  // and, for a file of another user, of the host.
  Status openExisting(int dirFd, const char* name, const std::string& context, std::unique_ptr<File>* out) {
    return openRegularFile(dirFd, name, O_RDONLY, context, out,
                           [&](const struct stat& st) { return userMayWrite(dirFd, name, st); });
  }

  Status openForReading(int dirFd, const char* name, const std::string& context, std::unique_ptr<File>* out) {
    return openRegularFile(dirFd, name, O_RDONLY, context, out, [](const struct stat&) { return true; });
  }

  // Opens a regular file, never through a link; a file that `acceptable` refuses gives EACCES.
  template <typename Acceptable>
  Status openRegularFile(int dirFd, const char* name, int access, const std::string& context,
                         std::unique_ptr<File>* out, Acceptable acceptable) {
    const int fd = ::openat(dirFd, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(context);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const Status status = errnoStatus(context);
      closeQuietly(fd);
      return status;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::error(EINVAL, context);
    }
    if (!acceptable(st)) {
      ::close(fd);
      return Status::error(EACCES, context);
    }
    *out = std::make_unique<PosixFile>(fd, context, &st);
    return Status::ok();
  }

  // `prefix` is the temporary name up to its unique part (a whole path under AT_FDCWD). The file is
  // made with the original's mode where the umask leaves it whole, and given its owner only where the
  // host would not already have made it so (newOwner, newGroup: who a new file belongs to here).
  Status createTemporaryFor(int dirFd, std::string_view prefix, const NewFileAttributes& attributes,
                            uid_t newOwner, gid_t newGroup, std::unique_ptr<File>* out, std::string* name) {
    const auto permissions = static_cast<mode_t>(attributes.permissions & 07777);
    const bool umaskKeepsMode = (permissions & ~static_cast<mode_t>(0777)) == 0 &&
                                (permissions & processUmask()) == 0 && (permissions & 0600) == 0600;
    const mode_t createMode = umaskKeepsMode ? permissions : 0600;
    std::string& candidate = *name;
    candidate.assign(prefix);
    candidate.append(kTemporaryUniqueBytes, '0');
    char* unique = candidate.data() + prefix.size();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      fillRandomUniquePart(unique);
      const int fd =
          ::openat(dirFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
      if (fd < 0) {
        if (errno == EEXIST) {
          continue;
        }
        return errnoStatus(candidate);
      }
      // The owner first: giving a file away clears its set-user-ID and set-group-ID bits.
      const std::optional<std::uint32_t> owner =
          attributes.ownerId && *attributes.ownerId != newOwner ? attributes.ownerId : std::nullopt;
      const std::optional<std::uint32_t> group =
          attributes.groupId && *attributes.groupId != newGroup ? attributes.groupId : std::nullopt;
      Status status = applyOwner(fd, owner, group, candidate);
      if (status && !umaskKeepsMode) {
        status = applyPermissions(fd, attributes.permissions, candidate);
      }
      if (!status) {
        closeQuietly(fd);
        ::unlinkat(dirFd, candidate.c_str(), 0);
        return status;
      }
      *out = std::make_unique<PosixFile>(fd, candidate);
      return Status::ok();
    }
    return Status::error(EEXIST, std::string(prefix));
  }

  static bool canOpenForReading(int dirFd, const char* name) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    // Windows opens no directory as a file; such a name counts as free, and the rename then finds it.
    struct stat st;
    const bool isDirectory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return !isDirectory;
  }

  // Root may write to any file, but a file without a write bit is one the user marked read-only.
  bool userMayWrite(int dirFd, const char* name, const struct stat& st) const {
    if (hasNoWritePermission(st)) {
      return false;
    }
    if (user_ == 0) {
      return true;
    }
    if (st.st_uid == user_) {
      return (st.st_mode & S_IWUSR) != 0;
    }
    return ::faccessat(dirFd, name, W_OK, AT_EACCESS) == 0;
  }

  static Status syncEntry(int dirFd, const char* name, const std::string& context) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(context);
    }
    if (!syncDescriptor(fd)) {
      const Status status = errnoStatus(context);
      closeQuietly(fd);
      return status;
    }
    ::close(fd);
    return Status::ok();
  }

  // A file system that can't sync a folder (EINVAL) has nothing of it to wait for.
  static Status syncFolder(int fd, const std::string& context) {
    if (!syncDescriptor(fd) && errno != EINVAL) {
      return errnoStatus(context);
    }
    return Status::ok();
  }

  static Status syncFileSystem(int fd, const std::string& context) {
    if (::syncfs(fd) != 0) {
      return errnoStatus(context);
    }
    return Status::ok();
  }

  static bool keepsRenamesInOrder(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && fileSystemKeepsRenamesInOrder(fs);
  }

  static bool lstatAt(int dirFd, const char* name, struct stat* st) {
    return ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  static Status entryInfo(int dirFd, const char* name, const std::string& context, EntryInfo* out) {
    struct stat st;
    if (!lstatAt(dirFd, name, &st)) {
      return errnoStatus(context);
    }
    out->type = entryTypeOfMode(st.st_mode);
    out->length = static_cast<std::uint64_t>(st.st_size);
    return Status::ok();
  }

  static Status removeFile(int dirFd, const char* name, const std::string& context) {
    if (::unlinkat(dirFd, name, 0) != 0) {
      return errnoStatus(context);
    }
    return Status::ok();
  }

  Status renameNoReplace(int dirFd, const char* from, const char* to) {
    if (!options_.forceRenameFallback) {
      if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) {
        return Status::ok();
      }
      if (!refusesNoReplaceFlag(errno)) {
        return errnoStatus(std::string(from) + " -> " + to);
      }
    }
    return renameAfterCheckingTarget(dirFd, from, to);
  }

  // Two names of one folder both present: the same entry when they differ only in letter case and the
  // folder folds it; other names by device and inode, trusted only for a file with several links, since
  // FUSE file systems such as fusefat number files loosely.
  template <typename FoldsLetterCase>
  static bool sameEntry(int dirFd, const char* a, const char* b, std::string_view nameA,
                        std::string_view nameB, bool sameFolder, FoldsLetterCase foldsLetterCase) {
    struct stat first;
    struct stat second;
    if (!lstatAt(dirFd, a, &first) || !lstatAt(dirFd, b, &second)) {
      return false;
    }
    if (std::string_view(a) == std::string_view(b)) {
      return true;
    }
    if (sameFolder && equalIgnoringAsciiCase(nameA, nameB)) {
      return foldsLetterCase();
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino && first.st_nlink > 1;
  }

 private:
  // Where the file system cannot rename atomically without replacing, a target that appears between the
  // check and the rename would be replaced; the system runs alone on its files, so that window stays open.
  static Status renameAfterCheckingTarget(int dirFd, const char* from, const char* to) {
    struct stat st;
    if (lstatAt(dirFd, to, &st)) {
      return Status::error(EEXIST, std::string(from) + " -> " + to);
    }
    if (errno != ENOENT) {
      // Without knowing that the target is absent, renaming might replace it.
      return errnoStatus(std::string(from) + " -> " + to);
    }
    if (::renameat(dirFd, from, dirFd, to) != 0) {
      return errnoStatus(std::string(from) + " -> " + to);
    }
    return Status::ok();
  }

  PosixEnvOptions options_;
  const uid_t user_;
};

// A folder held open by its descriptor: every entry is reached by its name from it, so only the name must
// fit NAME_MAX, however long the folder's path is.
class PosixDirectory final : public Directory {
 public:
  PosixDirectory(int fd, std::string path, AtOperations& at, uid_t newOwner, gid_t newGroup)
      : fd_(fd), path_(std::move(path)), at_(at), newOwner_(newOwner), newGroup_(newGroup) {}
  ~PosixDirectory() override { ::close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  const std::string& path() const override { return path_; }

  bool fits(std::string_view name) const override {
    return !name.empty() && name.size() <= NAME_MAX && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
  }

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    return at_.openExisting(fd_, name.c_str(), name, out);
  }

  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    static_assert(kLongestTemporaryName <= NAME_MAX);
    if (!fits(targetName) || !assignTemporaryNamePrefix(targetName, &prefix_)) {
      return tooLong(targetName);
    }
    return at_.createTemporaryFor(fd_, prefix_, attributes, newOwner_, newGroup_, out, name);
  }

  bool canOpenForReading(const std::string& name) override {
    return fits(name) && AtOperations::canOpenForReading(fd_, name.c_str());
  }

  bool sameEntry(const std::string& a, const std::string& b) override {
    return fits(a) && fits(b) && AtOperations::sameEntry(fd_, a.c_str(), b.c_str(), a, b, true, [this] {
             return foldsLetterCase();
           });
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    return AtOperations::entryInfo(fd_, name.c_str(), name, out);
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    return at_.openForReading(fd_, name.c_str(), name, out);
  }

  bool exists(const std::string& name) override {
    struct stat st;
    return fits(name) && AtOperations::lstatAt(fd_, name.c_str(), &st);
  }

  Status removeFile(const std::string& name) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    return AtOperations::removeFile(fd_, name.c_str(), name);
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    if (!fits(from)) {
      return tooLong(from);
    }
    if (!fits(to)) {
      return tooLong(to);
    }
    return at_.renameNoReplace(fd_, from.c_str(), to.c_str());
  }

  // Read through a descriptor of its own, so that the folder's stays at hand for the operations above.
  Status list(std::vector<DirEntry>* out) override {
    out->clear();
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(path_);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const Status status = errnoStatus(path_);
      closeQuietly(fd);
      return status;
    }
    const Status status = readEntries(dir, path_, out);
    ::closedir(dir);
    return status;
  }

  bool keepsRenamesInOrder() override {
    if (!keepsRenamesInOrder_) {
      keepsRenamesInOrder_ = AtOperations::keepsRenamesInOrder(fd_);
    }
    return *keepsRenamesInOrder_;
  }

  Status syncEntry(const std::string& name) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    return AtOperations::syncEntry(fd_, name.c_str(), name);
  }

  Status sync() override { return AtOperations::syncFolder(fd_, path_); }

  Status syncAll() override { return AtOperations::syncFileSystem(fd_, path_); }

 private:
  const int fd_;
  const std::string path_;
  AtOperations& at_;
  const uid_t newOwner_;
  const gid_t newGroup_;
  std::string prefix_;  // room for the temporary names, from file to file
  std::optional<bool> keepsRenamesInOrder_;
};

class PosixEnv final : public Env {
 public:
  explicit PosixEnv(PosixEnvOptions options) : options_(options), at_(options), rules_(PathRules::host()) {}

  const PathRules& pathRules() const override { return rules_; }

  Status openExisting(const std::string& path, std::unique_ptr<File>* out) override {
    if (!fitsPath(path, rules_)) {
      return tooLong(path);
    }
    return at_.openExisting(AT_FDCWD, path.c_str(), path, out);
  }

  Status createTemporary(const std::string& directory, unsigned permissions, std::unique_ptr<File>* out,
                         std::string* path) override {
    std::string name = directory + kTemporaryNameTemplate;
    if (!fitsPath(name, rules_)) {
      return tooLong(name);
    }
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(directory);
    }
    if (Status status = applyPermissions(fd, permissions, name); !status) {
      closeQuietly(fd);
      ::unlink(name.c_str());
      return status;
    }
    *out = std::make_unique<PosixFile>(fd, name);
    *path = std::move(name);
    return Status::ok();
  }

  Status createTemporaryFor(const std::string& targetPath, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* path) override {
    const std::string targetName = namePart(targetPath, rules_);
    const std::string namePrefix = temporaryNamePrefix(targetName);
    if (namePrefix.empty()) {
      return tooLong(targetPath);
    }
    const std::string prefix = directoryWithSeparator(targetPath, rules_) + namePrefix;
    if (!fitsPath(prefix + randomUniquePart(), rules_)) {
      return tooLong(targetPath);
    }
    // Who a new file belongs to is not known without a folder at hand; the owner is always given.
    return at_.createTemporaryFor(AT_FDCWD, prefix, attributes, static_cast<uid_t>(-1),
                                  static_cast<gid_t>(-1), out, path);
  }

  bool canOpenForReading(const std::string& path) override {
    return fitsPath(path, rules_) && AtOperations::canOpenForReading(AT_FDCWD, path.c_str());
  }

  bool sameEntry(const std::string& a, const std::string& b) override {
    if (!fitsPath(a, rules_) || !fitsPath(b, rules_)) {
      return false;
    }
    const std::string directory = directoryWithSeparator(a, rules_);
    const bool sameFolder = directory == directoryWithSeparator(b, rules_);
    return AtOperations::sameEntry(AT_FDCWD, a.c_str(), b.c_str(), namePart(a, rules_), namePart(b, rules_),
                                   sameFolder, [&] { return foldsLetterCase(directory); });
  }

  Status entryInfo(const std::string& path, EntryInfo* out) override {
    if (!fitsPath(path, rules_)) {
      return tooLong(path);
    }
    return AtOperations::entryInfo(AT_FDCWD, path.c_str(), path, out);
  }

  Status openForReading(const std::string& path, std::unique_ptr<File>* out) override {
    if (!fitsPath(path, rules_)) {
      return tooLong(path);
    }
    return at_.openForReading(AT_FDCWD, path.c_str(), path, out);
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return fitsPath(path, rules_) && AtOperations::lstatAt(AT_FDCWD, path.c_str(), &st);
  }

  Status removeFile(const std::string& path) override {
    if (!fitsPath(path, rules_)) {
      return tooLong(path);
    }
    return AtOperations::removeFile(AT_FDCWD, path.c_str(), path);
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    if (!fitsPath(from, rules_)) {
      return tooLong(from);
    }
    if (!fitsPath(to, rules_)) {
      return tooLong(to);
    }
    return at_.renameNoReplace(AT_FDCWD, from.c_str(), to.c_str());
  }

  Status listDirectory(const std::string& directory, std::vector<DirEntry>* out) override {
    out->clear();
    if (!fitsPath(directory, rules_)) {
      return tooLong(directory);
    }
    DIR* dir = ::opendir(hostDirectoryName(directory));
    if (dir == nullptr) {
      return errnoStatus(directory);
    }
    Status status = readEntries(dir, directory, out);
    ::closedir(dir);
    return status;
  }

  bool keepsRenamesInOrder(const std::string& directory) override {
    struct statfs fs;
    return fitsPath(directory, rules_) && ::statfs(hostDirectoryName(directory), &fs) == 0 &&
           fileSystemKeepsRenamesInOrder(fs);
  }

  Status syncEntry(const std::string& path) override {
    if (!fitsPath(path, rules_)) {
      return tooLong(path);
    }
    return AtOperations::syncEntry(AT_FDCWD, path.c_str(), path);
  }

  Status syncDirectory(const std::string& directory) override {
    return withFolder(directory, [&](int fd) { return AtOperations::syncFolder(fd, directory); });
  }

  Status syncAll(const std::string& directory) override {
    return withFolder(directory, [&](int fd) { return AtOperations::syncFileSystem(fd, directory); });
  }

  Status lockDirectory(const std::string& directory, const std::function<void()>& onWait,
                       std::unique_ptr<DirectoryLock>* out) override {
    out->reset();
    if (!fitsPath(directory, rules_)) {
      return tooLong(directory);
    }
    const int fd = ::open(hostDirectoryName(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(directory);
    }
    int result = options_.forceNoDirectoryLocks ? (errno = ENOLCK, -1) : ::flock(fd, LOCK_EX | LOCK_NB);
    if (result != 0 && errno == EWOULDBLOCK) {
      if (onWait) {
        onWait();
      }
      result = waitForExclusiveLock(fd);
    }
    if (result != 0) {
      const Status status = errnoStatus(directory);
      ::close(fd);
      if (keepsNoLocks(status.errorNumber())) {
        *out = std::make_unique<DirectoryLock>();
        return Status::ok();
      }
      return status;
    }
    *out = std::make_unique<PosixDirectoryLock>(fd);
    return Status::ok();
  }

  Status allocate(std::size_t size, Buffer* out) override {
    // new[] of more than PTRDIFF_MAX bytes is not required to return null; never ask for it.
    if (size > static_cast<std::size_t>(PTRDIFF_MAX)) {
      return Status::error(ENOMEM, std::to_string(size) + " bytes");
    }
    char* data = new (std::nothrow) char[size];
    if (data == nullptr) {
      return Status::error(ENOMEM, std::to_string(size) + " bytes");
    }
    *out = Buffer(std::unique_ptr<char[]>(data), size);
    return Status::ok();
  }

  // The folder's own fstat tells who its new files belong to: the user running, and the folder's group
  // where it hands its group down (set-group-ID).
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    const std::string path = directoryKey(directory, rules_);
    if (!fitsPath(path, rules_)) {
      return tooLong(path);
    }
    const int fd = ::open(hostDirectoryName(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(path);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const Status status = errnoStatus(path);
      closeQuietly(fd);
      return status;
    }
    const gid_t newGroup = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
    *out = std::make_unique<PosixDirectory>(fd, path, at_, ::geteuid(), newGroup);
    return Status::ok();
  }

 private:
  template <typename Operation>
  Status withFolder(const std::string& directory, Operation operation) {
    if (!fitsPath(directory, rules_)) {
      return tooLong(directory);
    }
    const int fd = ::open(hostDirectoryName(directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(directory);
    }
    const Status status = operation(fd);
    ::close(fd);
    return status;
  }

  PosixEnvOptions options_;
  AtOperations at_;
  PathRules rules_;
};

}  // namespace

std::unique_ptr<Env> newPosixEnv(PosixEnvOptions options) {
  return std::make_unique<PosixEnv>(options);
}

}  // namespace kestrava::platform
