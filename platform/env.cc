#include "platform/env.h"

#include <cstdint>
#include <new>

#include "platform/spelling.h"

namespace kestrava::platform {

std::string directoryKey(const std::string& directory, const PathRules& rules) {
  if (directory.empty() || directory == ".") {
    return {};
  }
  if (directoryWithSeparator(directory, rules) == directory) {
    return directory;
  }
  return directory + (rules.style == PathStyle::Windows ? '\\' : '/');
}

Status allocateFromHeap(std::size_t size, Buffer* out) {
  // new[] of more than PTRDIFF_MAX bytes is not required to return null; never ask for it.
  if (size > static_cast<std::size_t>(PTRDIFF_MAX)) {
    return Status::error(ENOMEM, std::to_string(size) + " bytes");
  }
  char* data = new (std::nothrow) char[size];
  if (data == nullptr) {
    return Status::error(ENOMEM, std::to_string(size) + " bytes");
  }
  *out = Buffer(std::unique_ptr<char[]>(data), size);
  return Status::ok();
}

std::string Env::absoluteFolder(const std::string& directory) {
  return directoryKey(directory, pathRules());
}

bool Directory::foldsLetterCase() {
  std::vector<DirEntry> entries;
  return list(&entries) &&
         foldsLetterCaseByLookup(entries, [&](const std::string& name) { return exists(name); });
}

}  // namespace kestrava::platform
