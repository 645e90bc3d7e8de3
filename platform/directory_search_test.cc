#include "platform/directory_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "platform/testing/listing_env.h"

namespace kestrava::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::ListingEnv;

DirEntry file(const std::string& name) {
  return DirEntry{name, EntryType::RegularFile};
}

struct MaskCase {
  const char* what;  // name "_vs_" mask: letters, digits and "_" kept, "." as "_", "*" "Star", "?" "Any"
  const char* name;
  const char* mask;
  bool matches;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.what;
}

class MatchesMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MatchesMaskTest, MatchesAsTheWindowsDirectorySearchDoes) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(matchesMask(c.name, c.mask), c.matches) << "name \"" << c.name << "\", mask \"" << c.mask << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatchesMaskTest,
    ::testing::Values(
        // The extension masks of the passes, in every case.
        MaskCase{"a_jpg_vs_Star_jpg", "a.jpg", "*.jpg", true},
        MaskCase{"IMG_0001_JPG_vs_Star_jpg", "IMG_0001.JPG", "*.jpg", true},
        MaskCase{"b_JpG_vs_Star_JPG", "b.JpG", "*.JPG", true},
        MaskCase{"b_JPE_vs_Star_jpe", "b.JPE", "*.jpe", true},
        MaskCase{"c_AVI_vs_Star_avi", "c.AVI", "*.avi", true},
        MaskCase{"a_jpeg_vs_Star_jpe", "a.jpeg", "*.jpe", false},
        MaskCase{"a_jpg_txt_vs_Star_jpg", "a.jpg.txt", "*.jpg", false},
        MaskCase{"a_jpg_jpg_vs_Star_jpg", "a.jpg.jpg", "*.jpg", true},
        MaskCase{"jpg_vs_Star_jpg", "jpg", "*.jpg", false},
        MaskCase{"ajpg_vs_Star_jpg", "ajpg", "*.jpg", false},
        MaskCase{"_jpg_vs_Star_jpg", ".jpg", "*.jpg", true},
        // "*.*" takes every name, with or without a dot; a trailing ".*" also takes no extension.
        MaskCase{"README_vs_Star_Star", "README", "*.*", true},
        MaskCase{"a_b_c_vs_Star_Star", "a.b.c", "*.*", true},
        MaskCase{"trailing__vs_Star_Star", "trailing.", "*.*", true},
        MaskCase{"x_vs_Star_Star", "x", "*.*", true},
        MaskCase{"readme_vs_readme_Star", "readme", "readme.*", true},
        MaskCase{"readme_txt_vs_readme_Star", "readme.txt", "readme.*", true},
        MaskCase{"readmex_vs_readme_Star", "readmex", "readme.*", false},
        MaskCase{"readme_vs_readme_Any", "readme", "readme.?", false},
        // "?" is one byte, not one character.
        MaskCase{"a_vs_Any", "a", "?", true}, MaskCase{"ab_vs_Any", "ab", "?", false},
        MaskCase{"empty_vs_Any", "", "?", false}, MaskCase{"xC3xA9_vs_Any", "\xC3\xA9", "?", false},
        MaskCase{"xC3xA9_vs_AnyAny", "\xC3\xA9", "??", true},
        MaskCase{"x_avi_vs_Any_AVI", "x.avi", "?.AVI", true},
        // Stars that must give back what they took.
        MaskCase{"abcbc_vs_Starbc", "abcbc", "*bc", true},
        MaskCase{"aXbXc_vs_aStarbStarc", "aXbXc", "a*b*c", true},
        MaskCase{"acb_vs_aStarbStarc", "acb", "a*b*c", false},
        MaskCase{"ab_vs_aStarbStar", "ab", "a*b*", true}, MaskCase{"a_vs_aStarAny", "a", "a*?", false},
        MaskCase{"empty_vs_Star", "", "*", true}, MaskCase{"a_jpg_vs_a_jpg", "a.jpg", "a.jpg", true},
        MaskCase{"a_jpgx_vs_a_jpg", "a.jpgx", "a.jpg", false},
        // Only ASCII letters fold: bytes that differ by 0x20 elsewhere stay apart.
        MaskCase{"ax5B_jpg_vs_ax7B_jpg", "a[.jpg", "a{.jpg", false},
        MaskCase{"x40_jpg_vs_x60_jpg", "@.jpg", "`.jpg", false},
        MaskCase{"xC3x84_jpg_vs_xC3xA4_jpg", "\xC3\x84.jpg", "\xC3\xA4.jpg", false},
        MaskCase{"ax5E_jpg_vs_Ax7E_JPG", "a^.jpg", "A~.JPG", false}),
    [](const ::testing::TestParamInfo<MaskCase>& row) { return std::string(row.param.what); });

// The folder of `directory`; every folder of the doubles opens.
std::unique_ptr<Directory> folderOf(Env& env, const std::string& directory) {
  std::unique_ptr<Directory> folder;
  EXPECT_TRUE(env.openDirectory(directory, &folder));
  return folder;
}

TEST(SearchOrderTest, FoldsAsciiLettersAndBreaksTiesByRawBytes) {
  ListingEnv env;
  env.listings["/photos/"] = {file("b.jpg"),  file("c.JPG"), file("a.JPG"),        file("z.jpg"),
                              file("B.jpg"),  file("A.jpg"), file("\xC3\xA9.jpg"), file("_x.jpg"),
                              file("a1.jpg"), file("[y.jpg")};
  std::vector<std::string> names;
  ASSERT_TRUE(findFiles(*folderOf(env, "/photos/"), "*.jpg", &names));
  // "_" and "[" lie between the capitals and the small letters, so the fold to small letters puts them
  // first; bytes above 0x7F come after every ASCII name.
  EXPECT_THAT(names, ElementsAre("[y.jpg", "_x.jpg", "A.jpg", "a.JPG", "a1.jpg", "B.jpg", "b.jpg", "c.JPG",
                                 "z.jpg", "\xC3\xA9.jpg"));
}

TEST(FindFilesTest, TakesOnlyVisibleRegularFilesThatFitTheMask) {
  ListingEnv env;
  env.listings["/photos/"] = {
      file("d.txt"),
      DirEntry{"x.jpg", EntryType::Directory},
      file("a.jpg"),
      file(".e.jpg"),
      DirEntry{"f.jpg", EntryType::SymbolicLink},
      DirEntry{"fifo.jpg", EntryType::Other},
      file("b.JPG"),
      file("a.jpg.bak"),
  };
  std::vector<std::string> names;
  ASSERT_TRUE(findFiles(*folderOf(env, "/photos/"), "*.jpg", &names));
  EXPECT_THAT(names, ElementsAre("a.jpg", "b.JPG"));
  ASSERT_TRUE(findFiles(*folderOf(env, "/photos/"), "*.*", &names));
  EXPECT_THAT(names, ElementsAre("a.jpg", "a.jpg.bak", "b.JPG", "d.txt"));
  EXPECT_THAT(env.listed, ElementsAre("/photos/", "/photos/"));
}

TEST(FindFilesTest, UnlistableDirectoryGivesItsErrorAndNoNames) {
  ListingEnv env;
  std::vector<std::string> names = {"left over"};
  const Status status = findFiles(*folderOf(env, "/missing/"), "*.*", &names);
  EXPECT_EQ(status.errorNumber(), ENOENT);
  EXPECT_THAT(names, IsEmpty());
}

// "" is the host's own name for the current folder, handed on as it is.
TEST(FindFilesTest, EmptyDirectoryListsTheCurrentOne) {
  ListingEnv env;
  env.listings[""] = {file("a.jpg")};
  std::vector<std::string> names;
  ASSERT_TRUE(findFiles(*folderOf(env, ""), "*.jpg", &names));
  EXPECT_THAT(names, ElementsAre("a.jpg"));
}

}  // namespace
}  // namespace kestrava::platform
