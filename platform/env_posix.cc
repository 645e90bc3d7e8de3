#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // renameat2 and RENAME_NOREPLACE
#endif

#include "platform/env_posix.h"

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/host_env.h"
#include "platform/temporary_name.h"
#include "platform/volume_identity_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava::platform {
namespace {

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

FileTime lastWriteTimeOf(const struct stat& st) {
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
}

// What the host tells of an open file, kept from its open until the file changes, so that the fstat
// that checked the file at its open also answers info().
FileInfo fileInfoOf(const struct stat& st) {
  FileInfo info;
  info.length = static_cast<std::uint64_t>(st.st_size);
  info.lastWriteTime = lastWriteTimeOf(st);
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  info.ownerId = st.st_uid;
  info.groupId = st.st_gid;
  return info;
}

// The memory of the last files closed on this thread, kept for the next ones: a run opens thousands of
// files, one or two at a time (a rewrite is written while its original is read), and so opens them without
// asking the allocator each time. Kept per thread, so that threads opening and closing files at once never
// share it (env.h); a thread's blocks go with it.
struct SpareFileBlock {
  SpareFileBlock() = default;
  SpareFileBlock(const SpareFileBlock&) = delete;
  SpareFileBlock& operator=(const SpareFileBlock&) = delete;
  ~SpareFileBlock() {
    for (void*& block : blocks) {
      ::operator delete(std::exchange(block, nullptr));
    }
  }

  void* take(std::size_t wanted) {
    for (void*& block : blocks) {
      if (block != nullptr && size == wanted) {
        return std::exchange(block, nullptr);
      }
    }
    return nullptr;
  }

  bool keep(void* freed, std::size_t freedSize) {
    for (void*& block : blocks) {
      if (block == nullptr && (size == freedSize || (blocks[0] == nullptr && blocks[1] == nullptr))) {
        block = freed;
        size = freedSize;
        return true;
      }
    }
    return false;
  }

  void* blocks[2] = {};
  std::size_t size = 0;  // every PosixFile has one size; a block is kept only of it
};
thread_local SpareFileBlock spareFileBlock;

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string_view name, const struct stat* st = nullptr) : fd_(fd) {
    nameSize_ = std::min(name.size(), sizeof name_);
    std::memcpy(name_, name.data(), nameSize_);
    if (st != nullptr) {
      info_ = fileInfoOf(*st);
      infoKnown_ = true;
    }
  }
  ~PosixFile() override { (void)close(); }  // whoever needs the result closes the file first
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  static void* operator new(std::size_t size) {
    if (void* spare = spareFileBlock.take(size)) {
      return spare;
    }
    return ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) {
    if (!spareFileBlock.keep(block, size)) {
      ::operator delete(block);
    }
  }

  Status info(FileInfo* out) override {
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    if (!infoKnown_) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) {
        return errnoStatus(name());
      }
      info_ = fileInfoOf(st);
      infoKnown_ = true;
    }
    *out = info_;
    return Status::ok();
  }

  Status read(char* dst, std::size_t n, std::size_t* got) override {
    return readWhole(dst, n, got, [this](char* into, std::size_t wanted, std::size_t) {
      return ::read(fd_, into, wanted);
    });
  }

  Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
    return readWhole(dst, n, got, [this, offset](char* into, std::size_t wanted, std::size_t done) {
      return ::pread(fd_, into, wanted, static_cast<off_t>(offset + done));
    });
  }

  // SEEK_DATA and SEEK_HOLE, the position put back; a file system that can't tell (EINVAL, as some FUSE
  // file systems answer) has no holes to keep.
  Status nextData(std::uint64_t offset, std::uint64_t* start, std::uint64_t* end) override {
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) {
      return errnoStatus(name());
    }
    Status status = Status::ok();
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      *start = *end = kNoData;
    } else if (data < 0) {
      status = errno == EINVAL ? File::nextData(offset, start, end) : errnoStatus(name());
    } else {
      const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
      if (hole < 0) {
        status = errnoStatus(name());
      } else {
        *start = static_cast<std::uint64_t>(data);
        *end = static_cast<std::uint64_t>(hole);
      }
    }
    if (::lseek(fd_, position, SEEK_SET) < 0 && status) {
      status = errnoStatus(name());
    }
    return status;
  }

  // The file grows to the end of the hole (ftruncate), and the position moves there.
  Status writeHole(std::uint64_t n) override {
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    infoKnown_ = false;
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) {
      return errnoStatus(name());
    }
    const off_t end = position + static_cast<off_t>(n);
    if (::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) < 0) {
      return errnoStatus(name());
    }
    return Status::ok();
  }

  // A shared range (FICLONERANGE); where the file system shares no blocks, NFS and
  // SMB still copy on the server (copy_file_range), the bytes never crossing the network twice. A local
  // disk without shared blocks refuses: its in-kernel copy writes a hole out as zeros, and gained a
  // tenth at most over the program's own copy (bench/README.md).
  Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) override {
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    auto* from = dynamic_cast<PosixFile*>(&source.hostFile());
    if (from == nullptr || from->fd_ < 0) {
      return Status::error(EXDEV);
    }
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) {
      return errnoStatus(name());
    }
    infoKnown_ = false;
    Status status = shareBlocks(*from, offset, n, static_cast<std::uint64_t>(position));
    if (!status && isCloneRefusal(status.errorNumber()) && copiesOnServer()) {
      status = copyOnServer(*from, offset, n, static_cast<std::uint64_t>(position));
    }
    if (status && ::lseek(fd_, position + static_cast<off_t>(n), SEEK_SET) < 0) {
      return errnoStatus(name());
    }
    return status;
  }

  // The file system's block (statfs), asked once per file.
  std::uint64_t cloneBlockSize() override {
    if (fd_ < 0) {
      return 0;
    }
    if (!fileSystemKnown_) {
      struct statfs fs;
      if (::fstatfs(fd_, &fs) != 0) {
        return 0;
      }
      fileSystem_ = static_cast<unsigned long>(fs.f_type);
      fileSystemBlock_ = fs.f_bsize > 0 ? static_cast<std::uint64_t>(fs.f_bsize) : 0;
      fileSystemKnown_ = true;
    }
    return fileSystemBlock_;
  }

  Status write(const char* src, std::size_t n) override {
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    infoKnown_ = false;
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, src + done, n - done);
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errnoStatus(name());
      }
      if (w == 0) {
        // A regular file never takes nothing without saying why; looping would never end.
        return Status::error(EIO, name());
      }
      done += static_cast<std::size_t>(w);
    }
    return Status::ok();
  }

  Status setLastWriteTime(const FileTime& time) override {
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    infoKnown_ = false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = time.nanoseconds;
    if (::futimens(fd_, times) != 0) {
      return errnoStatus(name());
    }
    return Status::ok();
  }

  Status sync() override {
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    if (!syncDescriptor(fd_)) {
      return errnoStatus(name());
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
      return errnoStatus(name());
    }
    return Status::ok();
  }

 private:
  // The name it was opened with in its folder, for a failure's status; kept in place, as most files
  // never fail.
  std::string name() const { return std::string(name_, nameSize_); }

  // FICLONERANGE with the length asked for, a whole file too: FICLONE would also take what was appended
  // to the source since its length was read, and the rewrite would not be the bytes the run journals.
  Status shareBlocks(PosixFile& from, std::uint64_t offset, std::uint64_t n, std::uint64_t position) {
    struct file_clone_range range {};
    range.src_fd = from.fd_;
    range.src_offset = offset;
    range.src_length = n;
    range.dest_offset = position;
    if (n == 0 || ::ioctl(fd_, FICLONERANGE, &range) == 0) {
      return Status::ok();
    }
    return cloneFailure(errno);
  }

  // A refusal, met at every rewrite on a disk that shares no blocks, is never shown: it goes without the
  // file's name, which would cost the run an allocation per file.
  Status cloneFailure(int errorNumber) const {
    return isCloneRefusal(errorNumber) ? Status::error(errorNumber) : Status::error(errorNumber, name());
  }

  bool copiesOnServer() {
    (void)cloneBlockSize();
    return fileSystemKnown_ && (fileSystem_ == NFS_SUPER_MAGIC || fileSystem_ == SMB2_SUPER_MAGIC ||
                                fileSystem_ == CIFS_SUPER_MAGIC);
  }

  // A refusal before the first byte is a refusal; after it, what the file holds is unknown.
  Status copyOnServer(PosixFile& from, std::uint64_t offset, std::uint64_t n, std::uint64_t position) {
    auto in = static_cast<loff_t>(offset);
    auto out = static_cast<loff_t>(position);
    std::uint64_t done = 0;
    while (done < n) {
      const ssize_t copied = ::copy_file_range(from.fd_, &in, fd_, &out, n - done, 0);
      if (copied < 0 && errno == EINTR) {
        continue;
      }
      if (copied < 0) {
        return done == 0 ? cloneFailure(errno) : Status::error(EIO, name());
      }
      if (copied == 0) {
        return Status::error(EIO, name());  // the source ends before the range does
      }
      done += static_cast<std::uint64_t>(copied);
    }
    return Status::ok();
  }

  // Reads until n bytes are in or the file ends, through `once(into, wanted, done)`, one read(2) or
  // pread(2) call, again after an interruption or a short read.
  template <typename ReadOnce>
  Status readWhole(char* dst, std::size_t n, std::size_t* got, ReadOnce once) {
    *got = 0;
    if (fd_ < 0) {
      return Status::error(EBADF, name());
    }
    while (*got < n) {
      const ssize_t r = once(dst + *got, n - *got, *got);
      if (r < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errnoStatus(name());
      }
      if (r == 0) {
        break;
      }
      *got += static_cast<std::size_t>(r);
    }
    return Status::ok();
  }

  int fd_;
  char name_[NAME_MAX];
  std::size_t nameSize_ = 0;
  FileInfo info_;
  bool infoKnown_ = false;
  unsigned long fileSystem_ = 0;  // statfs's f_type and f_bsize, once cloneBlockSize asked
  std::uint64_t fileSystemBlock_ = 0;
  bool fileSystemKnown_ = false;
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

// Holds the folder's own lock, the lock of its file in the lock folder, or both (-1 for one not held).
class PosixDirectoryLock final : public DirectoryLock {
 public:
  PosixDirectoryLock(int folderFd, int fileFd) : folderFd_(folderFd), fileFd_(fileFd) {}
  ~PosixDirectoryLock() override {  // closing the last descriptor releases the lock
    if (fileFd_ >= 0) {
      ::close(fileFd_);
    }
    if (folderFd_ >= 0) {
      ::close(folderFd_);
    }
  }
  PosixDirectoryLock(const PosixDirectoryLock&) = delete;
  PosixDirectoryLock& operator=(const PosixDirectoryLock&) = delete;
  bool held() const override { return true; }

 private:
  int folderFd_;
  int fileFd_;
};

// A folder that some may write but not list (a shared drop folder, mode 0733) can't be locked by those
// who may not read it, and its owner can: so all of them lock a file named after the folder's device and
// number in a folder every user may write, /run/lock (or /tmp where there is none); whoever may read the
// folder takes its own lock too, for runs of earlier versions. The file is never removed (removing a lock
// file lets two holders in), and is opened without following a link and without waiting on a FIFO.
bool writtenByThoseWhoMayNotList(const struct stat& folder) {
  const auto mayWriteNotList = [&](mode_t write, mode_t read) {
    return (folder.st_mode & write) != 0 && (folder.st_mode & read) == 0;
  };
  return mayWriteNotList(S_IWUSR, S_IRUSR) || mayWriteNotList(S_IWGRP, S_IRGRP) ||
         mayWriteNotList(S_IWOTH, S_IROTH);
}

std::string lockFileOf(const struct stat& folder, const std::string& sharedLockFolder) {
  // Chosen by its mode alone, so that every user chooses the same.
  struct stat lockFolder;
  const bool runLockIsShared = ::stat("/run/lock", &lockFolder) == 0 && S_ISDIR(lockFolder.st_mode) &&
                               (lockFolder.st_mode & 01777) == 01777;
  const std::string under = !sharedLockFolder.empty() ? sharedLockFolder
                            : runLockIsShared         ? "/run/lock/"
                                                      : "/tmp/";
  return under + "kestrava-folder-" + std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino) +
         ".lock";
}

int openLockFile(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const auto regularFile = [](int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      closeQuietly(fd);
      errno = EINVAL;
      return -1;
    }
    return fd;
  };
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (const int fd = ::open(path.c_str(), kFlags); fd >= 0 || errno != ENOENT) {
      return fd < 0 ? fd : regularFile(fd);
    }
    if (const int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0444); fd >= 0) {
      return regularFile(fd);
    }
    // Made by another at that moment (EEXIST, or EACCES where the system protects other users' files in
    // a shared folder from O_CREAT): open theirs.
    if (errno != EEXIST && errno != EACCES) {
      return -1;
    }
  }
  return -1;
}

// flock(LOCK_EX) that waits, again after a signal.
int waitForExclusiveLock(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Takes the exclusive lock of `fd` (a descriptor just opened, or -1 with errno telling why not), waiting
// for another holder after calling `waiting`; *held receives the descriptor, which then holds the lock.
// `keepsNone` answers as a file system without locks does.
Status lockDescriptor(int fd, bool keepsNone, const std::function<void()>& waiting, const std::string& path,
                      int* held) {
  if (fd < 0) {
    return errnoStatus(path);
  }
  int result = keepsNone ? (errno = ENOLCK, -1) : ::flock(fd, LOCK_EX | LOCK_NB);
  if (result != 0 && errno == EWOULDBLOCK) {
    waiting();
    result = waitForExclusiveLock(fd);
  }
  if (result != 0) {
    const Status status = errnoStatus(path);
    ::close(fd);
    return status;
  }
  *held = fd;
  return Status::ok();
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

// Root may write to any file, but a file without a write bit is one the user marked read-only.
bool userMayWrite(int dirFd, const char* name, const struct stat& st, uid_t user) {
  if (hasNoWritePermission(st)) {
    return false;
  }
  if (user == 0) {
    return true;
  }
  if (st.st_uid == user) {
    return (st.st_mode & S_IWUSR) != 0;
  }
  return ::faccessat(dirFd, name, W_OK, AT_EACCESS) == 0;
}

bool lstatAt(int dirFd, const char* name, struct stat* st) {
  return ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A log whose pages are the file's own (MAP_SHARED): an append is a copy into memory that the kernel
// writes out, so it survives a kill of the process without a system call. The file grows a chunk at a
// time and is cut to what was appended when the log closes.
class MappedLog final : public AppendLog {
 public:
  MappedLog(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~MappedLog() override { (void)close(); }
  MappedLog(const MappedLog&) = delete;
  MappedLog& operator=(const MappedLog&) = delete;

  Status append(std::string_view bytes) override {
    if (fd_ < 0) {
      return Status::error(EBADF, name_);
    }
    if (used_ + bytes.size() > mapped_) {
      if (Status status = grow(used_ + bytes.size()); !status) {
        return status;
      }
    }
    std::memcpy(map_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return Status::ok();
  }

  Status close() override {
    if (fd_ < 0) {
      return Status::ok();
    }
    if (map_ != nullptr) {
      ::munmap(map_, mapped_);
      map_ = nullptr;
    }
    const bool cut = ::ftruncate(fd_, static_cast<off_t>(used_)) == 0;
    const Status status = cut ? Status::ok() : errnoStatus(name_);
    ::close(std::exchange(fd_, -1));
    return status;
  }

 private:
  // The first chunk is small, so that a short log needs little room on a nearly full disk; each next one
  // doubles the log, up to a chunk of kLargestChunk.
  static constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

  static std::size_t sizeFor(std::size_t needed, std::size_t mapped) {
    std::size_t size = std::max(mapped, kFirstChunk);
    while (size < needed) {
      size += std::min(size, kLargestChunk);
    }
    return size;
  }

  // The chunk's blocks are allocated before it is mapped: a file only made longer (ftruncate) gets its
  // blocks at the first store into a page, and on a full disk that store is a SIGBUS, not an answer.
  Status grow(std::size_t needed) {
    const std::size_t size = sizeFor(needed, mapped_);
    if (const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size)); error != 0) {
      return Status::error(error, name_);
    }
    if (map_ != nullptr) {
      ::munmap(map_, mapped_);
      map_ = nullptr;
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
      return errnoStatus(name_);
    }
    map_ = static_cast<char*>(map);
    mapped_ = size;
    return Status::ok();
  }

  int fd_;
  std::string name_;
  char* map_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t used_ = 0;
};

// A folder held open by its descriptor: every entry is reached by its name from it, so only the name must
// fit NAME_MAX, however long the folder's path is. A failure's status names the entry by its name.
class PosixDirectory final : public Directory {
 public:
  PosixDirectory(int fd, std::string path, PosixEnvOptions options, uid_t newOwner, gid_t newGroup)
      : fd_(fd), path_(std::move(path)), options_(options), newOwner_(newOwner), newGroup_(newGroup) {}
  ~PosixDirectory() override { ::close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  const std::string& path() const override { return path_; }

  bool fits(std::string_view name) const override {
    return !name.empty() && name.size() <= NAME_MAX && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
  }

  // Opened for reading only (env.h says why); whether the user may write the file is asked of its mode
  // and, for a file of another user, of the host.
  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    return openRegularFile(
        name, out, [&](const struct stat& st) { return userMayWrite(fd_, name.c_str(), st, newOwner_); });
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    return openRegularFile(name, out, [](const struct stat&) { return true; });
  }

  // The file is made with the original's mode where the umask leaves it whole, and given its owner only
  // where the host would not already have made it so.
  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    static_assert(kLongestTemporaryName <= NAME_MAX);
    if (!fits(targetName) || !assignTemporaryNamePrefix(targetName, &prefix_)) {
      return tooLong(targetName);
    }
    const auto permissions = static_cast<mode_t>(attributes.permissions & 07777);
    const bool umaskKeepsMode = (permissions & ~static_cast<mode_t>(0777)) == 0 &&
                                (permissions & processUmask()) == 0 && (permissions & 0600) == 0600;
    const mode_t createMode = umaskKeepsMode ? permissions : 0600;
    std::string& candidate = *name;
    candidate.assign(prefix_);
    candidate.append(kTemporaryUniqueBytes, '0');
    char* unique = candidate.data() + prefix_.size();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      fillTemporaryUniquePart(unique);
      const int fd =
          ::openat(fd_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
      if (fd < 0) {
        if (errno == EEXIST) {
          continue;
        }
        return errnoStatus(candidate);
      }
      // The owner first: giving a file away clears its set-user-ID and set-group-ID bits.
      const std::optional<std::uint32_t> owner =
          attributes.ownerId && *attributes.ownerId != newOwner_ ? attributes.ownerId : std::nullopt;
      const std::optional<std::uint32_t> group =
          attributes.groupId && *attributes.groupId != newGroup_ ? attributes.groupId : std::nullopt;
      Status status = applyOwner(fd, owner, group, candidate);
      if (status && !umaskKeepsMode) {
        status = applyPermissions(fd, attributes.permissions, candidate);
      }
      if (!status) {
        closeQuietly(fd);
        ::unlinkat(fd_, candidate.c_str(), 0);
        return status;
      }
      *out = std::make_unique<PosixFile>(fd, candidate);
      return Status::ok();
    }
    return Status::error(EEXIST, prefix_);
  }

  bool canOpenForReading(const std::string& name) override {
    if (!fits(name)) {
      return false;
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    // Windows opens no directory as a file; such a name counts as free, and the rename then finds it.
    struct stat st;
    const bool isDirectory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return !isDirectory;
  }

  // Two names differing only in letter case are one entry where the folder folds it; other names by
  // device and inode, trusted only for a file with several links, since FUSE file systems such as fusefat
  // number files loosely.
  bool sameEntry(const std::string& a, const std::string& b) override {
    struct stat first;
    struct stat second;
    if (!fits(a) || !fits(b) || !lstatAt(fd_, a.c_str(), &first) || !lstatAt(fd_, b.c_str(), &second)) {
      return false;
    }
    if (a == b) {
      return true;
    }
    if (equalIgnoringAsciiCase(a, b)) {
      return foldsLetterCase();
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino && first.st_nlink > 1;
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    struct stat st;
    if (!lstatAt(fd_, name.c_str(), &st)) {
      return errnoStatus(name);
    }
    out->type = entryTypeOfMode(st.st_mode);
    out->length = static_cast<std::uint64_t>(st.st_size);
    out->lastWriteTime = lastWriteTimeOf(st);
    return Status::ok();
  }

  bool exists(const std::string& name) override {
    struct stat st;
    return fits(name) && lstatAt(fd_, name.c_str(), &st);
  }

  Status removeFile(const std::string& name) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    if (::unlinkat(fd_, name.c_str(), 0) != 0) {
      return errnoStatus(name);
    }
    return Status::ok();
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    if (!fits(from)) {
      return tooLong(from);
    }
    if (!fits(to)) {
      return tooLong(to);
    }
    if (!options_.forceRenameFallback) {
      if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Status::ok();
      }
      if (!refusesNoReplaceFlag(errno)) {
        return errnoStatus(from + " -> " + to);
      }
    }
    return renameAfterCheckingTarget(from, to);
  }

  Status replace(const std::string& from, const std::string& to) override {
    if (!fits(from)) {
      return tooLong(from);
    }
    if (!fits(to)) {
      return tooLong(to);
    }
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) {
      return errnoStatus(to);
    }
    return Status::ok();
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
      struct statfs fs;
      keepsRenamesInOrder_ = ::fstatfs(fd_, &fs) == 0 && fileSystemKeepsRenamesInOrder(fs);
    }
    return *keepsRenamesInOrder_;
  }

  Status syncEntry(const std::string& name) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(name);
    }
    if (!syncDescriptor(fd)) {
      const Status status = errnoStatus(name);
      closeQuietly(fd);
      return status;
    }
    ::close(fd);
    return Status::ok();
  }

  // A file system that can't sync a folder (EINVAL) has nothing of it to wait for.
  Status sync() override {
    return withReadableDescriptor([&](int fd) { return syncDescriptor(fd) || errno == EINVAL; });
  }

  Status syncAll() override {
    return withReadableDescriptor([](int fd) { return ::syncfs(fd) == 0; });
  }

  bool mayAddEntries() override { return ::faccessat(fd_, ".", W_OK, AT_EACCESS) == 0; }

  Status createLog(const std::string& name, unsigned permissions, std::unique_ptr<AppendLog>* out) override {
    if (!fits(name)) {
      return tooLong(name);
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return errnoStatus(name);
    }
    if (Status status = applyPermissions(fd, permissions, name); !status) {
      closeQuietly(fd);
      ::unlinkat(fd_, name.c_str(), 0);
      return status;
    }
    *out = std::make_unique<MappedLog>(fd, name);
    return Status::ok();
  }

  // The lock is taken on a descriptor of its own, which the lock handle keeps: closing it releases the
  // lock, whatever becomes of this handle. The folder's lock comes before the lock file's, in every
  // process, so that two never wait for each other.
  Status lock(const std::function<void()>& onWait, std::unique_ptr<DirectoryLock>* out) override {
    out->reset();
    struct stat folder;
    if (::fstat(fd_, &folder) != 0) {
      return errnoStatus(path_);
    }
    bool waited = false;
    const auto waiting = [&] {
      if (!waited && onWait) {
        onWait();
      }
      waited = true;
    };
    int folderFd = -1;
    const bool byFile = writtenByThoseWhoMayNotList(folder);
    if (Status status = lockOnce(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), waiting, &folderFd);
        !status && !(byFile && status.errorNumber() == EACCES)) {
      if (keepsNoLocks(status.errorNumber())) {
        *out = std::make_unique<DirectoryLock>();
        return Status::ok();
      }
      return status;
    }
    int fileFd = -1;
    if (byFile) {
      // Neither lock taken: the caller is told, naming the lock file and why, and never goes on unlocked.
      const std::string lockFile = lockFileOf(folder, options_.sharedLockFolder);
      if (Status status = lockDescriptor(openLockFile(lockFile), options_.forceNoDirectoryLocks, waiting,
                                         lockFile, &fileFd);
          !status && folderFd < 0) {
        return status;
      }
    }
    *out = std::make_unique<PosixDirectoryLock>(folderFd, fileFd);
    return Status::ok();
  }

  Status lockOnce(int fd, const std::function<void()>& waiting, int* held) {
    return lockDescriptor(fd, options_.forceNoDirectoryLocks, waiting, path_, held);
  }

 private:
  // The folder's own descriptor only names it (O_PATH), so a sync is made through a descriptor of its own
  // that may read it; `written` says whether that sync succeeded, errno telling why not. A folder that the
  // user may enter but not read can't be synced by itself: then every file system is written out and
  // waited for (sync(2), which reports nothing), this one among them.
  template <typename Written>
  Status withReadableDescriptor(Written written) {
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != EACCES) {
        return errnoStatus(path_);
      }
      ::sync();
      return Status::ok();
    }
    const Status status = written(fd) ? Status::ok() : errnoStatus(path_);
    ::close(fd);
    return status;
  }

  // O_NONBLOCK keeps the open of a FIFO or a device from waiting; such a file is refused at once, and
  // on a regular file the flag does nothing, so it stays set. The fstat that checks the file is kept as
  // its info(). A file that `acceptable` refuses gives EACCES.
  template <typename Acceptable>
  Status openRegularFile(const std::string& name, std::unique_ptr<File>* out, Acceptable acceptable) {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return errnoStatus(name);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const Status status = errnoStatus(name);
      closeQuietly(fd);
      return status;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::error(EINVAL, name);
    }
    if (!acceptable(st)) {
      ::close(fd);
      return Status::error(EACCES, name);
    }
    *out = std::make_unique<PosixFile>(fd, name, &st);
    return Status::ok();
  }

  // Where the file system cannot rename atomically without replacing, a target that appears between the
  // check and the rename would be replaced; the system runs alone on its files, so that window stays open.
  Status renameAfterCheckingTarget(const std::string& from, const std::string& to) {
    struct stat st;
    if (lstatAt(fd_, to.c_str(), &st)) {
      return Status::error(EEXIST, from + " -> " + to);
    }
    if (errno != ENOENT) {
      // Without knowing that the target is absent, renaming might replace it.
      return errnoStatus(from + " -> " + to);
    }
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) {
      return errnoStatus(from + " -> " + to);
    }
    return Status::ok();
  }

  const int fd_;
  const std::string path_;
  const PosixEnvOptions options_;
  const uid_t newOwner_;  // who a new file here belongs to: the user running
  const gid_t newGroup_;
  std::string prefix_;  // room for the temporary names, from file to file
  std::optional<bool> keepsRenamesInOrder_;
};

std::string withSlash(std::string path) {
  if (path.back() != '/') {
    path.push_back('/');
  }
  return path;
}

// The program's folder under one of the user's base folders: $<variable> where it is absolute (the XDG
// convention counts a relative one as unset), else ~/<underHome>; empty without an absolute $HOME.
std::string userFolder(const char* variable, const char* underHome) {
  const std::string base = environmentVariable(variable);
  if (!base.empty() && base.front() == '/') {
    return withSlash(base) + "kestrava/";
  }
  const std::string home = environmentVariable("HOME");
  return !home.empty() && home.front() == '/' ? withSlash(home) + underHome + "kestrava/" : std::string();
}

class PosixEnv final : public Env {
 public:
  explicit PosixEnv(PosixEnvOptions options) : options_(options), rules_(PathRules::host()) {}

  const PathRules& pathRules() const override { return rules_; }

  // The folder's own fstat tells who its new files belong to: the user running, and the folder's group
  // where it hands its group down (set-group-ID).
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    // Held to the limit as given: the separator that the folder's path gains is not the host's to take.
    if (!fitsPath(directory, rules_)) {
      return tooLong(directory);
    }
    const std::string path = directoryKey(directory, rules_);
    // Opened for its name alone: every operation by name needs no more, and a folder that the user may
    // enter and write but not list (a shared drop folder, mode 0733) is still one whose files a run
    // converts. What needs to read the folder (a listing, a lock, a sync) opens it for reading itself, and
    // says EACCES where the user may not.
    const int fd = ::open(hostDirectoryName(directory), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    *out = std::make_unique<PosixDirectory>(fd, path, options_, ::geteuid(), newGroup);
    return Status::ok();
  }

  Status makeDirectory(const std::string& directory, unsigned permissions) override {
    if (!fitsPath(directory, rules_)) {
      return tooLong(directory);
    }
    if (::mkdir(directory.c_str(), static_cast<mode_t>(permissions & 07777)) != 0) {
      return errnoStatus(directory);
    }
    return Status::ok();
  }

  Status allocate(std::size_t size, Buffer* out) override { return allocateFromHeap(size, out); }

  std::string absoluteFolder(const std::string& directory) override {
    const std::string key = directoryKey(directory, rules_);
    if (!key.empty() && key.front() == '/') {
      return key;
    }
    std::string current(PATH_MAX, '\0');
    if (::getcwd(current.data(), current.size()) == nullptr) {
      return key;
    }
    current.resize(std::strlen(current.c_str()));
    return (current == "/" ? current : current + "/") + key;
  }

  std::string canonicalFolder(const std::string& directory) override {
    char* resolved = ::realpath(directory.empty() ? "." : directory.c_str(), nullptr);
    if (resolved == nullptr) {
      return absoluteFolder(directory);
    }
    std::string path(resolved);
    std::free(resolved);
    return path == "/" ? path : path + "/";
  }

  std::string folderIdentity(const std::string& directory) override {
    const std::string canonical = canonicalFolder(directory);
    struct stat st;
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return {};
    }
    return identityOfFolder(canonical, st.st_dev, st.st_ino);
  }

  std::string stateFolder() override { return userFolder("XDG_STATE_HOME", ".local/state/"); }
  std::string configFolder() override { return userFolder("XDG_CONFIG_HOME", ".config/"); }

  // /proc/self/exe, never argv[0], which may be relative or a bare name found on PATH.
  std::string programPath() override {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
    if (length <= 0) {
      return {};
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
  }

 private:
  const PosixEnvOptions options_;
  const PathRules rules_;
};

}  // namespace

std::unique_ptr<Env> newPosixEnv(PosixEnvOptions options) {
  return std::make_unique<PosixEnv>(options);
}

std::unique_ptr<Env> newHostEnv() {
  return newPosixEnv();
}

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace kestrava::platform
