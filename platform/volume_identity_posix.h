#pragma once

#include <sys/types.h>

#include <string>

// The identity of a folder on Linux (Env::folderIdentity): the volume's own id, read by libblkid from the
// device /proc/self/mountinfo names for the folder's mount (or found in /dev/disk/by-uuid where the user
// may not read the device), and the folder's path within the volume; the device and file number where
// the volume has none (tmpfs, overlay, a network file system).
namespace kestrava::platform {

// `canonical` is the folder's absolute path with every link resolved; `device` and `file` its stat.
std::string identityOfFolder(const std::string& canonical, dev_t device, ino_t file);

}  // namespace kestrava::platform
