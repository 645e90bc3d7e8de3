/*
 * Checks how findSpelling chooses among several spellings of a name, with and without case folding
 * and with an accept filter. Also checks that foldsLetterCaseByLookup asks its lookup about at
 * most one unlisted spelling and returns that answer.
 */
#include "platform/spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::platform {
namespace {

// Every entry is a regular file, so only the names matter here.
std::vector<DirEntry> listing(const std::vector<std::string>& names) {
  std::vector<DirEntry> entries;
  for (const std::string& name : names) {
    entries.push_back(DirEntry{name, EntryType::RegularFile});
  }
  return entries;
}

// The adapter passed to findSpelling as nameOf.
std::string_view nameOf(const DirEntry& entry) {
  return entry.name;
}

TEST(FindSpellingTest, TheExactSpellingFirstThenTheFirstOtherWhereTheFolderFolds) {
  const std::vector<DirEntry> entries = listing({"IMG.bak", "img.BAK", "IMG.BAK", "other.jpg"});
  struct Case {
    const char* what;
    const char* name;
    bool folds;
    const char* found;  // null: nothing
  };
  // Img.Bak folds equal to three listed names and the first, IMG.bak, wins; the trailing space in
  // "IMG.bak " makes it fold equal to none.
  for (const Case& c : {Case{"exact, though listed after another spelling", "IMG.BAK", true, "IMG.BAK"},
                        Case{"exact on a case-sensitive folder", "img.BAK", false, "img.BAK"},
                        Case{"other spelling: the first listed", "Img.Bak", true, "IMG.bak"},
                        Case{"other spelling on a case-sensitive folder", "Img.Bak", false, nullptr},
                        Case{"only ASCII letters fold", "IMG.bak ", true, nullptr},
                        Case{"a name that is no spelling of any", "IMG.jpg", true, nullptr}}) {
    SCOPED_TRACE(c.what);
    const DirEntry* found = findSpelling(entries, c.name, c.folds, nameOf);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.found);
    }
  }
}

TEST(FindSpellingTest, OnlyAcceptedEntriesAreFound) {
  const std::vector<DirEntry> entries = {DirEntry{"A.JPG", EntryType::Directory},
                                         DirEntry{"a.jpg", EntryType::SymbolicLink},
                                         DirEntry{"a.JPG", EntryType::RegularFile}};
  const auto regular = [](const DirEntry& entry) { return entry.type == EntryType::RegularFile; };
  // The exact a.jpg is a symbolic link and A.JPG is a directory, so both are passed over and the
  // folded match a.JPG is found; without folding, nothing is found.
  const DirEntry* found = findSpelling(entries, "a.jpg", true, nameOf, regular);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "a.JPG");
  EXPECT_EQ(findSpelling(entries, "a.jpg", false, nameOf, regular), nullptr);
}

// The folder is asked once, about a spelling it does not list, and its answer is the result.
TEST(FoldsLetterCaseByLookupTest, AsksTheFolderAboutOneSpellingItDoesNotList) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool folderFinds;  // what the folder answers about the unlisted spelling
    bool folds;
    const char* asked;  // the spelling looked up; null: none
  };
  const std::vector<Case> cases = {
      {"a card", {"IMG_0001.JPG"}, true, true, "iMG_0001.JPG"},
      {"a case-sensitive disk", {"IMG_0001.JPG"}, false, false, "iMG_0001.JPG"},
      {"the first name is no help", {"0001", "a.jpg"}, true, true, "A.jpg"},
      {"each name beside its flipped spelling", {"x.jpg", "X.jpg"}, true, false, nullptr},
      {"no name with a letter", {"0001", "2005_08"}, true, false, nullptr},
      {"an empty folder", {}, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    // The lookup records each spelling it is asked about, so the test sees both how many calls
    // were made and what was asked. In "the first name is no help", 0001 has no letter and is
    // skipped, so a.jpg flipped to A.jpg is asked.
    const bool folds = foldsLetterCaseByLookup(listing(c.names), [&](const std::string& name) {
      asked.push_back(name);
      return c.folderFinds;
    });
    EXPECT_EQ(folds, c.folds);
    // An empty expected list means the lookup must not be called at all.
    EXPECT_EQ(asked, c.asked == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.asked});
  }
}

}  // namespace
}  // namespace kestrava::platform
