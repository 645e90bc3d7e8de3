#pragma once

#include <string>

namespace kestrava::platform {

// A variable of the process's environment in UTF-8, empty when it is not set. Windows keeps the
// environment in UTF-16, and a user's folder (%APPDATA%) may hold characters that the ANSI code page
// lacks, so it is read there through the wide-character API.
std::string environmentVariable(const char* name);

}  // namespace kestrava::platform
