#pragma once

#include <memory>

#include "platform/env.h"

namespace kestrava::platform {

// The real host of the system the program was built for: the POSIX one on Linux (env_posix.h), the
// Windows one on Windows (env_windows.h), with their default options; for code that runs on both.
std::unique_ptr<Env> newHostEnv();

}  // namespace kestrava::platform
