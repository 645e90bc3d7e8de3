#include "platform/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kestrava::platform {

std::string formatText(const char* format, ...) {
  // Names and messages fit the stack buffer and are formatted once; a longer text is formatted again in
  // full.
  char shortText[256];
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(shortText, sizeof shortText, format, arguments);
  va_end(arguments);
  std::string text;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof shortText) {
    text.assign(shortText, static_cast<std::size_t>(length));
  } else if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace kestrava::platform
