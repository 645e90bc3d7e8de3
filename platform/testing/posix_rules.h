#pragma once

#include "platform/path.h"

namespace kestrava::platform::testing {

// The path rules of a POSIX host ("/" separates, UTF-8, 4095 bytes as Linux takes), for the doubles and
// the tests whose paths are written the POSIX way: on Linux they are PathRules::host(), and they hold in a
// Windows build too, whose host has rules of its own.
inline PathRules posixRules() {
  return PathRules{PathStyle::Posix, 4095};
}

}  // namespace kestrava::platform::testing
