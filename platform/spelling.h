#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"

// How a folder finds a name among the spellings it holds. A folder that folds letter case (a FAT/exFAT
// card) finds the entry spelled exactly so when there is one, and otherwise the first entry whose name
// differs from it only in ASCII letter case; a case-sensitive folder finds the exact spelling only.
namespace kestrava::platform {

// The first of `entries` (in their order) that a lookup of `name` finds: the exact spelling first, and,
// when `foldsLetterCase`, any spelling that folds equal to it. `nameOf` gives an entry's name; only
// entries that `accept` takes are considered. Null when none.
template <typename Entries, typename NameOf, typename Accept>
auto findSpelling(Entries& entries, std::string_view name, bool foldsLetterCase, NameOf nameOf, Accept accept)
    -> decltype(&*std::begin(entries)) {
  decltype(&*std::begin(entries)) other = nullptr;
  for (auto& entry : entries) {
    if (!accept(entry)) {
      continue;
    }
    const std::string_view spelled = nameOf(entry);
    if (spelled == name) {
      return &entry;
    }
    if (foldsLetterCase && other == nullptr && equalIgnoringAsciiCase(spelled, name)) {
      other = &entry;
    }
  }
  return other;
}

template <typename Entries, typename NameOf>
auto findSpelling(Entries& entries, std::string_view name, bool foldsLetterCase, NameOf nameOf) {
  return findSpelling(entries, name, foldsLetterCase, nameOf, [](const auto&) { return true; });
}

// Whether the folder whose listing is `entries` folds letter case, asked of the folder itself: a listed
// name with the case of its first letter flipped, a spelling the listing does not hold, is looked up
// with `exists`; a folder that finds it folds. A folder without such a name (no name with a letter, or
// each beside its flipped spelling) counts as case-sensitive: it holds no name that the answer changes.
bool foldsLetterCaseByLookup(const std::vector<DirEntry>& entries,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace kestrava::platform
