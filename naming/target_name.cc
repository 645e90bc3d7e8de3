#include "naming/target_name.h"

#include <algorithm>

namespace kestrava::naming {
namespace {

// The four bytes are cut without looking for the dot; a path of three bytes or fewer is kept whole. A
// shorter name loses only its own bytes, so the file stays in its folder, and a cut that would split a
// multi-byte character takes fewer bytes, so the new name is still a name of the same encoding.
std::string withoutLastFourBytes(const std::string& path, const platform::PathRules& rules) {
  if (path.size() <= 3) {
    return path;
  }
  const std::size_t nameStart = platform::directoryWithSeparator(path, rules).size();
  const std::size_t cutAt = std::max(path.size() - 4, nameStart);
  return path.substr(0, platform::characterBoundaryAtOrAfter(path, cutAt, rules));
}

// The name up to its last dot. The first byte is never examined, so that a name like ".jpg" is kept
// whole. No CP932 trail byte is a dot, so a byte-wise search is safe under either rule set.
std::string baseNameBeforeLastDot(const std::string& name) {
  for (std::size_t i = name.size(); i > 1; --i) {
    if (name[i - 1] == '.') {
      return name.substr(0, i - 1);
    }
  }
  return name;
}

}  // namespace

std::string targetStem(RenamePattern pattern, const std::string& workPath, const std::string& dateTag,
                       const platform::PathRules& rules) {
  switch (pattern) {
    case RenamePattern::DayDigitTime:
    case RenamePattern::DateTime:
    case RenamePattern::FullYearDateTime:
      return platform::directoryWithSeparator(workPath, rules) + dateTag;
    case RenamePattern::NameThenDateTime:
      return withoutLastFourBytes(workPath, rules) + dateTag;
    case RenamePattern::DateThenName:
    case RenamePattern::DateMinuteThenName:
      return platform::directoryWithSeparator(workPath, rules) + dateTag +
             baseNameBeforeLastDot(platform::namePart(workPath, rules));
    case RenamePattern::None:
      break;
  }
  return {};
}

std::string collisionCandidate(const std::string& stem, char letter, const std::string& fileExtension) {
  std::string candidate = stem;
  if (letter != '\0') {
    candidate += letter;
  }
  candidate += fileExtension;
  return candidate;
}

}  // namespace kestrava::naming
