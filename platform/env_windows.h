#pragma once

#include <memory>

#include "platform/env.h"

namespace kestrava::platform {

// The real host on Windows: the wide-character API, paths in UTF-8 inside the program and UTF-16 with the
// "\\?\" prefix at the API, so that drive letters, UNC paths and paths past MAX_PATH all work.
std::unique_ptr<Env> newWindowsEnv();

}  // namespace kestrava::platform
