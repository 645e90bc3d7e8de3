#include "platform/directory_search.h"

#include "platform/temporary_name.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/ascii.h"

namespace kestrava::platform {
namespace {

// Names sort by unsigned bytes, letters folded.
unsigned char foldedByte(char byte) {
  return static_cast<unsigned char>(foldAsciiLetter(byte));
}

bool sameByteIgnoringAsciiCase(char a, char b) {
  return foldAsciiLetter(a) == foldAsciiLetter(b);
}

// Plain wildcard matching; on a mismatch after a "*" the star takes one more byte and matching resumes
// there, which finds a match whenever one exists without recursion.
bool matchesWildcards(std::string_view name, std::string_view mask) {
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t starMask = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || sameByteIgnoringAsciiCase(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') {
    ++m;
  }
  return m == mask.size();
}

bool isHidden(const std::string& name) {
  return !name.empty() && name.front() == '.';
}

}  // namespace

bool matchesMask(std::string_view name, std::string_view mask) {
  if (matchesWildcards(name, mask)) {
    return true;
  }
  constexpr std::string_view kAnyExtension = ".*";
  return mask.ends_with(kAnyExtension) &&
         matchesWildcards(name, mask.substr(0, mask.size() - kAnyExtension.size()));
}

bool precedesInSearchOrder(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  // Names, and paths of one folder, often share a long prefix; bytes that are equal are equal folded too,
  // so the prefix is passed over eight bytes at a time.
  std::size_t firstDifference = 0;
  for (; firstDifference + sizeof(std::uint64_t) <= common; firstDifference += sizeof(std::uint64_t)) {
    std::uint64_t wordA = 0;
    std::uint64_t wordB = 0;
    std::memcpy(&wordA, a.data() + firstDifference, sizeof wordA);
    std::memcpy(&wordB, b.data() + firstDifference, sizeof wordB);
    if (wordA != wordB) {
      break;
    }
  }
  for (std::size_t i = firstDifference; i < common; ++i) {
    if (foldedByte(a[i]) != foldedByte(b[i])) {
      return foldedByte(a[i]) < foldedByte(b[i]);
    }
  }
  if (a.size() != b.size()) {
    return a.size() < b.size();
  }
  return a < b;  // the same name folded: the raw bytes (compared unsigned) decide
}

Status findFiles(Directory& folder, const std::string& mask, std::vector<std::string>* names,
                 std::vector<std::string>* temporaryNames) {
  names->clear();
  if (temporaryNames != nullptr) {
    temporaryNames->clear();
  }
  std::vector<DirEntry> entries;
  const Status listed = folder.list(&entries);
  if (!listed) {
    return listed;
  }
  for (DirEntry& entry : entries) {
    if (entry.type != EntryType::RegularFile) {
      continue;
    }
    if (!isHidden(entry.name)) {
      if (matchesMask(entry.name, mask)) {
        names->push_back(std::move(entry.name));
      }
    } else if (temporaryNames != nullptr && isTemporaryName(entry.name)) {
      temporaryNames->push_back(std::move(entry.name));
    }
  }
  std::sort(names->begin(), names->end(), precedesInSearchOrder);
  return Status::ok();
}

}  // namespace kestrava::platform
