#pragma once

#include <string>

// printf-style formatting into a string of whatever length the text needs.
namespace kestrava::platform {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrava::platform
