#pragma once

#include <string>
#include <string_view>
#include <vector>

// What Linux tells of each mount in /proc/self/mountinfo, as far as a folder's identity needs it: the
// device the mount shows, the folder of the volume it shows (not "/" for a bind mount), where it is
// mounted, and what it was mounted from.
namespace kestrava::platform {

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // within the volume, without a trailing separator but for "/" itself
  std::string mountPoint;  // likewise
  std::string source;      // "/dev/sdb1", or a word such as "tmpfs"
};

// Every mount of the text, in its order (a later mount over a folder hides the earlier); a line that can't
// be read is passed over. Octal escapes ("\040" for a space) are undone.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The mount through which `path` (absolute, with every link resolved) is reached on the device
// major:minor: the one with the longest mount point above it, the later where two are alike; null where
// none is.
const MountEntry* mountHolding(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor,
                               std::string_view path);

// `path` within its volume, with a trailing separator: the mount's root joined to what follows its mount
// point.
std::string pathWithinVolume(const MountEntry& mount, std::string_view path);

}  // namespace kestrava::platform
