/*
 * Makes a btrfs or XFS image in a sparse file, loop-mounts it, and reads which blocks of a file
 * are shared. unavailableReason checks, once per kind and process, for root, /dev/loop-control,
 * mkfs, mount and umount, and then does a trial mount; the answer is cached. The constructor
 * creates the image inside its TempDir, runs mkfs, makes the mount point, mounts it, and checks
 * the mount by comparing device numbers. unmount, which the destructor calls, falls back to a lazy
 * unmount. sharedBlocks asks FIEMAP for the file's extents.
 */
#include "platform/testing/loop_mount.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/testing/programs.h"

namespace kestrava::platform::testing {
namespace {

// The smallest image each mkfs takes (XFS refuses less than 300 MB); sparse, so it takes little room.
off_t imageBytes(LoopMount::Kind kind) {
  // 160 MiB for btrfs and 320 MiB for XFS; ftruncate only sets the length, so the file stays
  // sparse.
  return (kind == LoopMount::Kind::Btrfs ? 160 : 320) * off_t{1024 * 1024};
}

std::vector<std::string> mkfsCommand(LoopMount::Kind kind, const std::string& image) {
  if (kind == LoopMount::Kind::Btrfs) {
    return {findProgram("mkfs.btrfs"), "-q", "-f", image};
  }
  // reflink=1 lets XFS share blocks between files; -f lets mkfs write over whatever the file
  // holds.
  return {findProgram("mkfs.xfs"), "-q", "-f", "-m", "reflink=1", image};
}

void makeImage(LoopMount::Kind kind, const std::string& image) {
  // O_EXCL makes the call fail when the image already exists, so a leftover image is never reused.
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, imageBytes(kind)) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::runtime_error("cannot create the image " + image);
  }
  ::close(fd);
  if (runQuietly(mkfsCommand(kind, image)) != 0) {
    throw std::runtime_error(std::string("mkfs of ") + LoopMount::nameOf(kind) + " failed on " + image);
  }
}

bool isMountPoint(const std::string& directory) {
  struct stat self;
  struct stat parent;
  // mountPoint_ ends in "/", so appending ".." names its parent, as in "…/disk/..". Only a mount
  // point lies on another device than its parent.
  return ::stat(directory.c_str(), &self) == 0 && ::stat((directory + "..").c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}

std::string probeAvailability(LoopMount::Kind kind) {
  const std::string name = LoopMount::nameOf(kind);
  if (::geteuid() != 0) {
    return name + " tests mount a loop device, which needs root";
  }
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
    return name + " tests need /dev/loop-control, which is not here";
  }
  const std::string mkfs = kind == LoopMount::Kind::Btrfs ? "mkfs.btrfs" : "mkfs.xfs";
  for (const std::string& program : {mkfs, std::string("mount"), std::string("umount")}) {
    if (findProgram(program).empty()) {
      return name + " tests need " + program + ", which is not installed";
    }
  }
  // The trial LoopMount is built and dropped at once; its destructor unmounts it. Any exception
  // becomes the reason.
  try {
    LoopMount trial(kind);
  } catch (const std::exception& error) {
    return name + " tests cannot mount an image: " + error.what();
  }
  return {};
}

}  // namespace

const char* LoopMount::nameOf(Kind kind) {
  return kind == Kind::Btrfs ? "btrfs" : "XFS";
}

std::string LoopMount::unavailableReason(Kind kind) {
  // Reasons are kept for the whole process, empty ones included, so the trial mount runs at most
  // once per kind.
  static std::map<Kind, std::string> reasons;
  const auto known = reasons.find(kind);
  if (known != reasons.end()) {
    return known->second;
  }
  return reasons[kind] = probeAvailability(kind);
}

LoopMount::LoopMount(Kind kind) {
  const std::string image = workspace_.file("disk.img");
  makeImage(kind, image);
  mountPoint_ = workspace_.file("disk/");
  if (::mkdir(mountPoint_.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make the mount point " + mountPoint_);
  }
  if (runQuietly({findProgram("mount"), "-o", "loop", image, mountPoint_}) != 0) {
    throw std::runtime_error(std::string("mount -o loop failed on ") + image);
  }
  // Set before the check so that the unmount below really runs umount. A throwing constructor gets
  // no destructor call, so this path must unmount for itself.
  mounted_ = true;
  if (!isMountPoint(mountPoint_)) {
    unmount();
    throw std::runtime_error(std::string("mount -o loop left no mount at ") + mountPoint_);
  }
}

LoopMount::~LoopMount() {
  unmount();
}

void LoopMount::unmount() {
  if (!mounted_) {
    return;
  }
  // The loop device goes with the mount (mount -o loop sets it to clear itself).
  if (runQuietly({findProgram("umount"), mountPoint_}) != 0) {
    (void)runQuietly({findProgram("umount"), "-l", mountPoint_});
  }
  mounted_ = false;
}

long long LoopMount::sharedBlocks(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // At most 256 extents are read; a file with more is counted only over its first 256.
  constexpr unsigned kExtents = 256;
  std::vector<char> room(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(room.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  // FIEMAP_FLAG_SYNC writes the file's pending data first, so extents that are not yet allocated
  // show up too.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  const int result = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
  if (result != 0) {
    return -1;
  }
  long long shared = 0;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
      // fe_length is in bytes, so a shared 8192-byte extent counts 2 blocks and a partial block
      // rounds down.
      shared += static_cast<long long>(map->fm_extents[i].fe_length / 4096);
    }
  }
  return shared;
}

}  // namespace kestrava::platform::testing
