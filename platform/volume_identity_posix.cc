#include "platform/volume_identity_posix.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/mount_info.h"

namespace kestrava::platform {
namespace {

std::string mountInfo() {
  std::string text;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char chunk[16384];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The block device a mount was made from: its source where that is one, else the device the system
// names for its number (a mount from "/dev/root", which no /dev of a small Linux may hold).
std::string deviceFileOf(const MountEntry& mount, dev_t device) {
  struct stat st;
  if (mount.source.starts_with("/dev/") && ::stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    return mount.source;
  }
  if (major(device) == 0) {
    return {};  // no device behind it (tmpfs, overlay, FUSE)
  }
  std::unique_ptr<char, decltype(&std::free)> name(blkid_devno_to_devname(device), &std::free);
  return name ? std::string(name.get()) : std::string();
}

// The id the file system wrote on the volume: its UUID, or a FAT/exFAT volume serial ("1A2B-3C4D").
// Reading it needs the right to read the device; root has it, and the card lab's small Linux runs as root.
std::string probedVolumeId(const std::string& deviceFile) {
  blkid_probe probe = blkid_new_probe_from_filename(deviceFile.c_str());
  if (probe == nullptr) {
    return {};
  }
  std::string id;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
  const char* value = nullptr;
  std::size_t length = 0;
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 &&
      value != nullptr) {
    id = value;
  }
  blkid_free_probe(probe);
  return id;
}

// Where udev keeps /dev/disk/by-uuid, a user who may not read the device finds its id there: the link
// to the device is named after it.
std::string linkedVolumeId(const std::string& deviceFile) {
  constexpr char kByUuid[] = "/dev/disk/by-uuid/";
  struct stat device;
  DIR* folder = ::opendir(kByUuid);
  if (folder == nullptr || ::stat(deviceFile.c_str(), &device) != 0) {
    if (folder != nullptr) {
      ::closedir(folder);
    }
    return {};
  }
  std::string id;
  while (const struct dirent* entry = ::readdir(folder)) {
    struct stat linked;
    const std::string link = std::string(kByUuid) + entry->d_name;
    if (entry->d_name[0] != '.' && ::stat(link.c_str(), &linked) == 0 && S_ISBLK(linked.st_mode) &&
        linked.st_rdev == device.st_rdev) {
      id = entry->d_name;
      break;
    }
  }
  ::closedir(folder);
  return id;
}

std::string volumeIdOf(const MountEntry& mount, dev_t device) {
  const std::string deviceFile = deviceFileOf(mount, device);
  if (deviceFile.empty()) {
    return {};
  }
  std::string id = probedVolumeId(deviceFile);
  return id.empty() ? linkedVolumeId(deviceFile) : id;
}

}  // namespace

std::string identityOfFolder(const std::string& canonical, dev_t device, ino_t file) {
  const std::vector<MountEntry> mounts = parseMountInfo(mountInfo());
  if (const MountEntry* mount = mountHolding(mounts, major(device), minor(device), canonical)) {
    if (const std::string id = volumeIdOf(*mount, device); !id.empty()) {
      return "volume:" + id + ":" + pathWithinVolume(*mount, canonical);
    }
  }
  return "file:" + std::to_string(major(device)) + "." + std::to_string(minor(device)) + ":" +
         std::to_string(file);
}

}  // namespace kestrava::platform
