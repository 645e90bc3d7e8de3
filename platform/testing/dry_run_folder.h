#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/testing/temp_dir.h"

// A folder for the tests of a dry run, and what the disk holds under it, read past every Env.
namespace kestrava::platform::testing {

// A card folder as a conversion meets it: a photo, an older backup of it with other bytes, another photo,
// a read-only one, a subdirectory and a link; every file with the time `oldTime`.
inline void makeCameraFolder(const TempDir& dir, const std::string& photoBytes, const FileTime& oldTime) {
  dir.write("IMG_0001.JPG", photoBytes);
  dir.write("IMG_0001.bak", "older backup");
  dir.write("other.jpg", "other bytes");
  dir.write("ro.jpg", "read-only bytes");
  dir.setMode("ro.jpg", 0444);
  dir.makeDirectory("sub");
  dir.write("sub/inner.jpg", "inner");
  dir.makeSymlink("other.jpg", "link.jpg");
  for (const char* name : {"IMG_0001.JPG", "IMG_0001.bak", "other.jpg", "ro.jpg", "sub/inner.jpg"}) {
    dir.setLastWriteTime(name, oldTime);
  }
}

// What the disk holds at one path: enough to see any change a dry run must not make.
struct DiskState {
  unsigned mode = 0;
  std::int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  std::string bytes;

  friend bool operator==(const DiskState&, const DiskState&) = default;
};

// Every entry under the directory (or a directory inside it), by its path relative to the TempDir, with
// the bytes of its regular files; symbolic links are not followed.
inline std::map<std::string, DiskState> snapshot(const TempDir& dir, const std::string& subdirectory = "") {
  std::map<std::string, DiskState> states;
  for (const std::string& name : dir.names(subdirectory)) {
    const std::string relative = subdirectory.empty() ? name : subdirectory + "/" + name;
    struct stat st;
    if (::lstat(dir.file(relative).c_str(), &st) != 0) {
      ADD_FAILURE() << "lstat " << relative;
      continue;
    }
    DiskState state{st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, {}};
    if (S_ISREG(st.st_mode)) {
      state.bytes = dir.read(relative);
    } else if (S_ISDIR(st.st_mode)) {
      for (auto& [inner, innerState] : snapshot(dir, relative)) {
        states[inner] = innerState;
      }
    }
    states[relative] = state;
  }
  return states;
}

}  // namespace kestrava::platform::testing
