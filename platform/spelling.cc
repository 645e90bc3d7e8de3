/*
 * Decides whether a folder folds letter case by asking it about a single spelling that its listing
 * lacks.
 */
#include "platform/spelling.h"

#include <optional>
#include <unordered_set>

namespace kestrava::platform {
namespace {

// The name with the case of its first ASCII letter flipped; none when it has no letter.
std::optional<std::string> withFirstLetterFlipped(std::string name) {
  // The name is a by-value copy, so flipping in place leaves the caller's string alone.
  for (char& byte : name) {
    if (byte >= 'a' && byte <= 'z') {
      byte = static_cast<char>(byte - 'a' + 'A');
      return name;
    }
    if (byte >= 'A' && byte <= 'Z') {
      byte = static_cast<char>(byte - 'A' + 'a');
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

bool foldsLetterCaseByLookup(const std::vector<DirEntry>& entries,
                             const std::function<bool(const std::string&)>& exists) {
  std::unordered_set<std::string_view> listed;
  listed.reserve(entries.size());
  for (const DirEntry& entry : entries) {
    listed.insert(entry.name);
  }
  for (const DirEntry& entry : entries) {
    const std::optional<std::string> flipped = withFirstLetterFlipped(entry.name);
    if (flipped && listed.count(*flipped) == 0) {
      // Only the first entry whose flipped spelling is unlisted is asked about; with x.jpg beside
      // X.jpg, each flip is listed, so the result is false and there is no lookup.
      return exists(*flipped);
    }
  }
  return false;
}

}  // namespace kestrava::platform
