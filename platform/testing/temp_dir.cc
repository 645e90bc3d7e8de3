/*
 * Makes a uniquely named directory for one test with mkdtemp, and gives helpers that join a
 * relative name onto it and throw std::runtime_error carrying the errno text when the host refuses
 * a call. path_ always ends in "/", so file() can join a name directly; the destructor strips that
 * slash again before it hands the directory to removeTree. removeTree works with lstat, so a
 * symbolic link is unlinked and never followed, and it stops at any directory whose device differs
 * from that of the top directory.
 */
#include "platform/testing/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kestrava::platform::testing {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  // The message is built as what, path and strerror(errno), for example "mkdir <path>: File
  // exists".
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

std::string baseDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so base is never empty and back() is always valid.
  std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  if (base.back() != '/') {
    base += '/';
  }
  return base;
}

// The entries but "." and ".."; false when the directory can't be opened.
bool readEntryNames(const std::string& directory, std::vector<std::string>* names) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    return false;
  }
  // readdir gives entries in no set order; names() sorts them afterwards.
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names->push_back(name);
    }
  }
  ::closedir(dir);
  return true;
}

// Removes what `path` names and, for a directory, all below it, staying on the device `device`: a file
// system mounted below is left alone, so a mount that outlived its test never loses data.
void removeTree(const std::string& path, dev_t device) {
  struct stat st;
  // A path that lstat cannot find is treated as already gone.
  if (::lstat(path.c_str(), &st) != 0) {
    return;
  }
  // A symbolic link is not a directory to lstat, so a link to a directory is unlinked and its
  // target stays untouched.
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  // A file system mounted below has its own st_dev, so its mount point is neither emptied nor
  // removed. The mount point also stays as an entry, which makes the rmdir of its parent fail.
  if (st.st_dev != device) {
    return;
  }
  // A test may have taken the rights away; without them a non-root user could not empty it.
  ::chmod(path.c_str(), 0700);
  std::vector<std::string> names;
  // If the directory cannot be opened, names stays empty and the rmdir below fails on the
  // non-empty directory. The tree is then left in place, and nothing is thrown from the
  // destructor.
  readEntryNames(path, &names);
  for (const std::string& name : names) {
    removeTree(path + "/" + name, device);
  }
  ::rmdir(path.c_str());
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place with a unique suffix and creates the directory
  // with mode 0700.
  std::string pattern = baseDirectory() + "kestrava-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp", pattern);
  }
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  // The device of the top directory is the one that every level below is compared against.
  const std::string directory = path_.substr(0, path_.size() - 1);
  struct stat st;
  if (::lstat(directory.c_str(), &st) == 0) {
    removeTree(directory, st.st_dev);
  }
}

std::string TempDir::file(const std::string& name) const {
  return path_ + name;
}

void TempDir::makeDirectory(const std::string& name) const {
  const std::string target = file(name);
  if (::mkdir(target.c_str(), 0755) != 0) {
    fail("mkdir", target);
  }
}

void TempDir::makeSymlink(const std::string& target, const std::string& name) const {
  const std::string link = file(name);
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    fail("symlink", link);
  }
}

void TempDir::setMode(const std::string& name, unsigned mode) const {
  const std::string target = file(name);
  if (::chmod(target.c_str(), static_cast<mode_t>(mode)) != 0) {
    fail("chmod", target);
  }
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string target = file(name);
  // O_NOFOLLOW makes open fail when the name is a symbolic link, instead of writing through it.
  // O_TRUNC empties an existing file first.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail("open", target);
  }
  std::size_t done = 0;
  // Short writes are continued from where they stopped and EINTR is retried. A write that returns
  // 0 is treated as a failure, so the loop cannot spin forever.
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      ::close(fd);
      fail("write", target);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) {
    fail("close", target);
  }
}

std::string TempDir::read(const std::string& name) const {
  const std::string source = file(name);
  const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fail("open", source);
  }
  std::string bytes;
  char chunk[65536];
  while (true) {
    // A read that returns 0 marks the end of the file; an interrupted read is simply repeated.
    const ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      ::close(fd);
      fail("read", source);
    }
    if (r == 0) {
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return bytes;
}

void TempDir::setLastWriteTime(const std::string& name, const FileTime& time) const {
  const std::string target = file(name);
  struct timespec times[2];
  // UTIME_OMIT leaves the last-access time as it is; tv_sec is ignored for that entry.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  // With AT_SYMLINK_NOFOLLOW a link gets its own time set, not its target's.
  if (::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("utimensat", target);
  }
}

FileTime TempDir::lastWriteTime(const std::string& name) const {
  const std::string target = file(name);
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    fail("lstat", target);
  }
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
}

std::vector<std::string> TempDir::names(const std::string& subdirectory) const {
  // With the default empty subdirectory this opens path_ itself, trailing slash included.
  const std::string directory = file(subdirectory);
  std::vector<std::string> names;
  if (!readEntryNames(directory, &names)) {
    fail("opendir", directory);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool TempDir::exists(const std::string& name) const {
  struct stat st;
  // A dangling symbolic link counts as existing, because lstat does not follow it.
  return ::lstat(file(name).c_str(), &st) == 0;
}

}  // namespace kestrava::platform::testing
