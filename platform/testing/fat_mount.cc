/*
 * Sets up a FAT file system on a disk image mounted through FUSE, so that tests can run against a
 * real FAT card. The constructor makes a sparse image in the workspace, formats it with mkfs.fat,
 * mounts it with fusefat and waits until the mount point lies on another device than its parent.
 * unmount, which the destructor calls, detaches it with fusermount, retrying while open files keep
 * it busy. unavailableReason runs one trial mount per process and caches why FAT tests cannot run,
 * or an empty text when they can.
 */
#include "platform/testing/fat_mount.h"

#include "platform/testing/programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrava::platform::testing {
namespace {

// 8 MiB; ftruncate gives the image this length without writing its blocks.
constexpr off_t kImageBytes = 8 * 1024 * 1024;
// fusefat returns once the mount is in place; the polls only guard against a slow daemon.
constexpr int kMountPolls = 200;
// Together with the 25 ms interval this allows about 1.25 s for open files to be released before
// the lazy unmount.
constexpr int kUnmountAttempts = 50;
constexpr auto kPollInterval = std::chrono::milliseconds(25);

std::string findFusermount() {
  const std::string fusermount = findProgram("fusermount");
  return fusermount.empty() ? findProgram("fusermount3") : fusermount;
}

// The path must end with its separator, since ".." is appended directly (a mount point of "card/"
// is compared with "card/..").
bool isMountPoint(const std::string& directory) {
  struct stat self;
  struct stat parent;
  return ::stat(directory.c_str(), &self) == 0 && ::stat((directory + "..").c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

void makeImage(const std::string& image) {
  // O_EXCL makes the call fail if an image of this name is already there, rather than reformatting
  // it.
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, kImageBytes) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::runtime_error("cannot create the FAT image " + image);
  }
  ::close(fd);
  const std::string mkfs = findProgram("mkfs.fat");
  if (mkfs.empty() || runQuietly({mkfs, image}) != 0) {
    throw std::runtime_error("mkfs.fat failed on " + image);
  }
}

std::string probeAvailability() {
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    return "FAT tests need /dev/fuse, which cannot be opened here";
  }
  ::close(fuse);
  for (const char* program : {"fusefat", "mkfs.fat"}) {
    if (findProgram(program).empty()) {
      return std::string("FAT tests need ") + program + ", which is not installed";
    }
  }
  if (findFusermount().empty()) {
    return "FAT tests need fusermount, which is not installed";
  }
  try {
    FatMount trial;
  } catch (const std::exception& error) {
    return std::string("FAT tests cannot mount an image: ") + error.what();
  }
  return {};
}

}  // namespace

std::string FatMount::unavailableReason() {
  // A function-local static, so the probe and its trial mount run only on the first call; every
  // later call returns the same answer.
  static const std::string reason = probeAvailability();
  return reason;
}

FatMount::FatMount() {
  const std::string image = workspace_.file("card.img");
  makeImage(image);
  mountPoint_ = workspace_.file("card/");
  if (::mkdir(mountPoint_.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make the mount point " + mountPoint_);
  }
  const std::string fusefat = findProgram("fusefat");
  if (fusefat.empty() || runQuietly({fusefat, "-o", "rw+", image, mountPoint_}) != 0) {
    throw std::runtime_error("fusefat failed to mount " + image);
  }
  // Up to 200 polls of 25 ms, about 5 s, sleeping only after a poll that finds no mount.
  for (int poll = 0; poll < kMountPolls && !mounted_; ++poll) {
    mounted_ = isMountPoint(mountPoint_);
    if (!mounted_) {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  if (!mounted_) {
    throw std::runtime_error("fusefat did not mount " + image);
  }
}

FatMount::~FatMount() {
  unmount();
}

void FatMount::unmount() {
  if (!mounted_) {
    return;
  }
  const std::string fusermount = findFusermount();
  // A file the test left open keeps the mount busy until its descriptor is closed.
  for (int attempt = 0; attempt < kUnmountAttempts && isMountPoint(mountPoint_); ++attempt) {
    // A failed unmount sleeps before the next try; a success ends the loop at its next check.
    if (runQuietly({fusermount, "-u", mountPoint_}) != 0) {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  if (isMountPoint(mountPoint_)) {
    // The lazy unmount detaches the mount point now even if it is still busy.
    runQuietly({fusermount, "-u", "-z", mountPoint_});
  }
  // Cleared even if the mount is still there, so a second unmount or the destructor does nothing.
  mounted_ = false;
}

}  // namespace kestrava::platform::testing
