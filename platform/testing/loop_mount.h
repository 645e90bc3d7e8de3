#pragma once

#include <string>

#include "platform/testing/temp_dir.h"

namespace kestrava::platform::testing {

// A file system whose files can share blocks (btrfs, or XFS made with reflink), made in a sparse image
// inside a TempDir and loop-mounted; unmounted, and its image removed with the TempDir, when the LoopMount
// goes. Needs root, a loop device and the file system's mkfs.
//
//   if (const std::string reason = LoopMount::unavailableReason(kind); !reason.empty()) GTEST_SKIP() <<
//   reason; LoopMount disk(kind);
class LoopMount {
 public:
  enum class Kind { Btrfs, Xfs };

  // Empty when the kind can be made and mounted here (a trial mount, once per kind and process);
  // otherwise why not.
  static std::string unavailableReason(Kind kind);
  static const char* nameOf(Kind kind);

  // Throws std::runtime_error when the image can't be made or mounted.
  explicit LoopMount(Kind kind);
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  // The mount point with a trailing "/".
  const std::string& path() const { return mountPoint_; }

  // The 4 KiB blocks of `file` (a path below path()) that another file shares too, as FIEMAP tells; -1 when
  // it can't be told.
  static long long sharedBlocks(const std::string& file);

 private:
  void unmount();

  TempDir workspace_;
  std::string mountPoint_;
  bool mounted_ = false;
};

}  // namespace kestrava::platform::testing
