#include "platform/env.h"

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

bool Directory::foldsLetterCase() {
  std::vector<DirEntry> entries;
  return list(&entries) &&
         foldsLetterCaseByLookup(entries, [&](const std::string& name) { return exists(name); });
}

}  // namespace kestrava::platform
