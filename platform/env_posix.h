#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace kestrava::platform {

struct PosixEnvOptions {
  // Always take the path used where the file system refuses RENAME_NOREPLACE (check that the target is
  // absent, then rename), so that tests can exercise it on any disk.
  bool forceRenameFallback = false;
  // Answer every directory lock as a file system without locks does (ENOLCK), so that tests can exercise
  // a run that goes on without one.
  bool forceNoDirectoryLocks = false;
  // The folder, shared by every user, of the lock files of folders that some may write but not list
  // (with its separator); empty for /run/lock/, or /tmp/ where /run/lock is not every user's. Tests point
  // it into their own folder.
  std::string sharedLockFolder = {};
};

// The real host: POSIX calls on Linux.
std::unique_ptr<Env> newPosixEnv(PosixEnvOptions options = {});

}  // namespace kestrava::platform
