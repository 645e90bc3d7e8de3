#include "platform/path.h"

#include <climits>
#include <cstring>
#include <vector>

namespace kestrava::platform {
namespace {

constexpr std::size_t kWindowsMaxPath = 279;

bool isCp932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// For each byte of the path: true when it may act as a separator or a dot, that is when it is not the
// second byte of a CP932 double-byte character. Under the host's rules every byte may (in UTF-8 no byte
// of a multi-byte character is ASCII).
std::vector<bool> singleByteMask(std::string_view path, const PathRules& rules) {
  std::vector<bool> mask(path.size(), true);
  if (rules.style != PathStyle::Windows) {
    return mask;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (isCp932LeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
      mask[i + 1] = false;
      ++i;
    }
  }
  return mask;
}

bool isSeparatorByte(char byte, const PathRules& rules) {
  if (rules.style == PathStyle::Windows) {
    return byte == '\\' || byte == ':';
  }
  return byte == '/';
}

// The last "/" of the path, or null. glibc's memrchr looks at many bytes a step; the Windows C library
// has none.
const char* lastSlash(std::string_view path) {
  if (path.empty()) {
    return nullptr;
  }
#ifdef _WIN32
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? nullptr : path.data() + slash;
#else
  return static_cast<const char*>(::memrchr(path.data(), '/', path.size()));
#endif
}

// Index just past the last separator (0 when there is none). The host's rules need no mask, and a run
// splits a name for every file it converts and every name it plans (memrchr, not a loop over the path).
std::size_t nameStart(std::string_view path, const PathRules& rules) {
  if (rules.style != PathStyle::Windows) {
    const char* separator = lastSlash(path);
    return separator == nullptr ? 0 : static_cast<std::size_t>(separator - path.data()) + 1;
  }
  const std::vector<bool> mask = singleByteMask(path, rules);
  for (std::size_t i = path.size(); i > 0; --i) {
    if (mask[i - 1] && isSeparatorByte(path[i - 1], rules)) {
      return i;
    }
  }
  return 0;
}

// Index of the dot that starts the extension, or npos.
std::size_t extensionStart(std::string_view path, const PathRules& rules) {
  const std::size_t start = nameStart(path, rules);
  if (rules.style != PathStyle::Windows) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string_view::npos || dot < start ? std::string_view::npos : dot;
  }
  const std::vector<bool> mask = singleByteMask(path, rules);
  for (std::size_t i = path.size(); i > start; --i) {
    if (mask[i - 1] && path[i - 1] == '.') {
      return i - 1;
    }
  }
  return std::string_view::npos;
}

bool isUtf8Continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes the UTF-8 sequence that this byte leads has; 0 when it leads none.
std::size_t utf8SequenceLength(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) {
    return 2;
  }
  if (byte >= 0xE0 && byte <= 0xEF) {
    return 3;
  }
  if (byte >= 0xF0 && byte <= 0xF4) {
    return 4;
  }
  return 0;
}

// The end of the sequence that covers `index` when that sequence starts before it; `index` otherwise.
std::size_t utf8BoundaryAtOrAfter(std::string_view path, std::size_t index) {
  for (std::size_t back = 1; back <= 3 && back <= index; ++back) {
    const std::size_t lead = index - back;
    const auto byte = static_cast<unsigned char>(path[lead]);
    if (isUtf8Continuation(byte)) {
      continue;
    }
    const std::size_t length = utf8SequenceLength(byte);
    const std::size_t end = lead + length;
    if (length <= back || end > path.size()) {
      return index;
    }
    for (std::size_t i = lead + 1; i < end; ++i) {
      if (!isUtf8Continuation(static_cast<unsigned char>(path[i]))) {
        return index;
      }
    }
    return end;
  }
  return index;
}

}  // namespace

PathRules PathRules::host() {
  return PathRules{PathStyle::Posix, PATH_MAX - 1};
}

PathRules PathRules::windows() {
  return PathRules{PathStyle::Windows, kWindowsMaxPath};
}

bool fitsPath(std::string_view path, const PathRules& rules) {
  return fitsPathLength(path.size(), rules);
}

bool fitsPathLength(std::size_t bytes, const PathRules& rules) {
  return bytes <= rules.maxPathBytes;
}

std::size_t nameOffset(std::string_view path, const PathRules& rules) {
  return nameStart(path, rules);
}

std::string namePart(std::string_view path, const PathRules& rules) {
  return std::string(path.substr(nameStart(path, rules)));
}

std::string directoryWithSeparator(std::string_view path, const PathRules& rules) {
  return std::string(path.substr(0, nameStart(path, rules)));
}

std::string directoryWithoutSeparator(std::string_view path, const PathRules& rules) {
  std::size_t end = nameStart(path, rules);
  if (end >= 2) {
    const std::vector<bool> mask = singleByteMask(path, rules);
    const std::size_t last = end - 1;
    const char trailing = rules.style == PathStyle::Windows ? '\\' : '/';
    const bool previousIsSeparator = mask[last - 1] && isSeparatorByte(path[last - 1], rules);
    if (path[last] == trailing && !previousIsSeparator) {
      end = last;
    }
  }
  return std::string(path.substr(0, end));
}

std::string extensionOf(std::string_view path, const PathRules& rules) {
  const std::size_t dot = extensionStart(path, rules);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string withExtension(std::string_view path, std::string_view newExtension, const PathRules& rules) {
  const std::size_t dot = extensionStart(path, rules);
  std::string result(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
  result += newExtension;
  return result;
}

std::size_t characterBoundaryAtOrAfter(std::string_view path, std::size_t index, const PathRules& rules) {
  if (index >= path.size()) {
    return path.size();
  }
  if (rules.style == PathStyle::Windows) {
    const std::vector<bool> mask = singleByteMask(path, rules);
    return mask[index] ? index : index + 1;
  }
  return utf8BoundaryAtOrAfter(path, index);
}

}  // namespace kestrava::platform
