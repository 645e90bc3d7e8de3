/*
 * Checks targetStem and collisionCandidate together by building each new path in full: the stem
 * from a pattern and a fixed Western tag, then the old path's extension from
 * platform::extensionOf, with no collision letter. Cases run under PathRules::windows() and under
 * posixRules(). They cover every pattern, pattern three's four-byte cut at name and character
 * boundaries (a parameterized suite), the last-dot cut of patterns four and five, paths with no
 * directory or only a drive, a CP932 trail byte equal to a backslash, patterns that rename
 * nothing, and where the collision letter goes.
 */
#include "naming/target_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/testing/posix_rules.h"

namespace kestrava::naming {
namespace {

using platform::PathRules;
using platform::testing::posixRules;

// The tags of 2005-08-27 16:42:08, Western style, no weekday.
std::string westernTag(int pattern) {
  // The tags are literals, so these tests don't depend on formatDateTag. Any other number, such as
  // 0 or 7, gets an empty tag, which the pattern-less cases never reach through the stem anyway.
  switch (pattern) {
    case 1:
      return "7_164208";
    case 2:
      return "050827_164208";
    case 3:
      return "_050827_164208";
    case 4:
      return "050827_";
    case 5:
      return "050827-1642_";
    case 6:
      return "20050827_164208";
    default:
      return "";
  }
}

// The pattern by the window's item number.
struct NameCase {
  int pattern;
  std::string workPath;
  std::string expected;  // the stem with the old path's extension appended
};

// The letter '\0' gives the plain name, so each result is the new path as it would be when no file
// already holds that name. The tag is chosen by the same pattern number as the stem.
void expectNewPaths(const std::vector<NameCase>& cases, const PathRules& rules) {
  for (const NameCase& c : cases) {
    const std::string stem =
        targetStem(static_cast<RenamePattern>(c.pattern), c.workPath, westernTag(c.pattern), rules);
    EXPECT_EQ(collisionCandidate(stem, '\0', platform::extensionOf(c.workPath, rules)), c.expected)
        << "pattern " << c.pattern << " on " << c.workPath;
  }
}

TEST(TargetNameStem, EveryPatternUnderWindowsRules) {
  expectNewPaths(
      {
          {1, R"(C:\PHOTO\IMG_0001.JPG)", R"(C:\PHOTO\7_164208.JPG)"},
          {2, R"(C:\PHOTO\IMG_0001.JPG)", R"(C:\PHOTO\050827_164208.JPG)"},
          {3, R"(C:\PHOTO\IMG_0001.JPG)", R"(C:\PHOTO\IMG_0001_050827_164208.JPG)"},
          {4, R"(C:\PHOTO\IMG_0001.JPG)", R"(C:\PHOTO\050827_IMG_0001.JPG)"},
          {5, R"(C:\PHOTO\IMG_0001.JPG)", R"(C:\PHOTO\050827-1642_IMG_0001.JPG)"},
          {6, R"(C:\PHOTO\IMG_0001.JPG)", R"(C:\PHOTO\20050827_164208.JPG)"},
      },
      PathRules::windows());
}

TEST(TargetNameStem, EveryPatternUnderHostRules) {
  expectNewPaths(
      {
          {1, "/photo/IMG_0001.JPG", "/photo/7_164208.JPG"},
          {2, "/photo/IMG_0001.JPG", "/photo/050827_164208.JPG"},
          {3, "/photo/IMG_0001.JPG", "/photo/IMG_0001_050827_164208.JPG"},
          {4, "/photo/IMG_0001.JPG", "/photo/050827_IMG_0001.JPG"},
          {5, "/photo/IMG_0001.JPG", "/photo/050827-1642_IMG_0001.JPG"},
          {6, "/photo/IMG_0001.JPG", "/photo/20050827_164208.JPG"},
      },
      posixRules());
}

// clip.mpeg loses its last four bytes, mpeg, leaving clip., and then .mpeg comes back after the
// tag. README has no dot, so ADME is cut and no extension returns. abcd, with no directory, is cut
// to nothing. The empty path, like abc, is at most three bytes and is kept whole.
TEST(TargetNameStem, PatternThreeCutsFourBytesWithoutLookingForTheDot) {
  expectNewPaths(
      {
          {3, R"(C:\PHOTO\clip.mpeg)", R"(C:\PHOTO\clip._050827_164208.mpeg)"},
          {3, R"(C:\PHOTO\README)", R"(C:\PHOTO\RE_050827_164208)"},
      },
      PathRules::windows());
  expectNewPaths(
      {
          {3, "/photo/clip.mpeg", "/photo/clip._050827_164208.mpeg"},
          {3, "/photo/README", "/photo/RE_050827_164208"},
          {3, "abcd", "_050827_164208"},
          {3, "abc", "abc_050827_164208"},  // three bytes or fewer are kept whole
          {3, "", "_050827_164208"},
      },
      posixRules());
}

// The cut of pattern 3 stays inside the name and between whole characters: a short name loses only its
// own bytes (the file stays in its folder), and a multi-byte character at the cut is kept whole.
struct PatternThreeCut {
  const char* what;
  // Chooses PathRules::windows() when true and posixRules() otherwise.
  bool windowsRules;
  std::string workPath;
  std::string expected;  // the new path: stem, tag and the old path's extension
};

// The printing hook of gtest, so a failing row is shown by its label instead of as the struct's
// raw bytes.
void PrintTo(const PatternThreeCut& c, std::ostream* os) {
  *os << c.what;
}

class PatternThreeCutTest : public ::testing::TestWithParam<PatternThreeCut> {};

// card/a.b is 8 bytes and its name starts at byte 5. The cut would fall at 8 - 4 = 4, inside the
// directory, so it is raised to 5, and only the name goes while .b returns. In card/😀x (10 bytes)
// the cut at 6 falls inside the four-byte emoji at bytes 5 to 8, so it moves on to 9 and the emoji
// stays.
TEST_P(PatternThreeCutTest, StaysInTheNameAndBetweenCharacters) {
  const PatternThreeCut& c = GetParam();
  const PathRules rules = c.windowsRules ? PathRules::windows() : posixRules();
  const std::string stem = targetStem(RenamePattern::NameThenDateTime, c.workPath, westernTag(3), rules);
  EXPECT_EQ(collisionCandidate(stem, '\0', platform::extensionOf(c.workPath, rules)), c.expected);
}

// 写 and 真 are three bytes each in UTF-8, the emoji four; 0x95 0x5C is one CP932 character.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternThreeCutTest,
    ::testing::Values(
        PatternThreeCut{"usual", false, "card/IMG_0001.JPG", "card/IMG_0001_050827_164208.JPG"},
        PatternThreeCut{"nameOfThreeWithDot", false, "card/a.b", "card/_050827_164208.b"},
        PatternThreeCut{"nameOfTwo", false, "card/ab", "card/_050827_164208"},
        PatternThreeCut{"nameOfFourWhole", false, "card/abcd", "card/_050827_164208"},
        PatternThreeCut{"rootName", false, "/abc", "/_050827_164208"},
        PatternThreeCut{"threeByteCharLast", false, "card/写真", "card/写_050827_164208"},
        PatternThreeCut{"fourByteCharAtCut", false, "card/😀x", "card/😀_050827_164208"},
        PatternThreeCut{"cutOnCharBoundary", false, "card/a.写", "card/a_050827_164208.写"},
        PatternThreeCut{"twoByteNameAlone", false, "card/é", "card/_050827_164208"},
        PatternThreeCut{"invalidUtf8IsBytes", false, "card/IMG\x80\x80\x80\x80", "card/IMG_050827_164208"},
        PatternThreeCut{"windowsUsual", true, R"(C:\PHOTO\IMG_0001.JPG)",
                        R"(C:\PHOTO\IMG_0001_050827_164208.JPG)"},
        PatternThreeCut{"windowsShortName", true, R"(C:\PHOTO\ab)", R"(C:\PHOTO\_050827_164208)"},
        PatternThreeCut{"windowsDriveOnly", true, "C:ab", "C:_050827_164208"},
        PatternThreeCut{"cp932CharAtCut", true, "C:\\PHOTO\\\x95\x5C\x95\x5Cx",
                        "C:\\PHOTO\\\x95\x5C_050827_164208"}),
    [](const ::testing::TestParamInfo<PatternThreeCut>& row) { return std::string(row.param.what); });

// a.b.jpg loses only .jpg, at the last dot. In .jpg the only dot is the first byte, which is never
// examined, so the whole name stays and the extension is added again, giving 050827_.jpg.jpg.
TEST(TargetNameStem, PrefixPatternsCutTheNameAtItsLastDotButNeverAtItsFirstByte) {
  expectNewPaths(
      {
          {4, R"(C:\PHOTO\a.b.jpg)", R"(C:\PHOTO\050827_a.b.jpg)"},
          {5, R"(C:\PHOTO\a.b.jpg)", R"(C:\PHOTO\050827-1642_a.b.jpg)"},
          {4, R"(C:\PHOTO\.jpg)", R"(C:\PHOTO\050827_.jpg.jpg)"},
          {5, R"(C:\PHOTO\.jpg)", R"(C:\PHOTO\050827-1642_.jpg.jpg)"},
          {4, R"(C:\PHOTO\README)", R"(C:\PHOTO\050827_README)"},
          {4, R"(C:\PHOTO.D\README)", R"(C:\PHOTO.D\050827_README)"},  // a dot of the directory is no cut
      },
      PathRules::windows());
  expectNewPaths(
      {
          {4, "/photo/a.b.jpg", "/photo/050827_a.b.jpg"},
          {5, "/photo/.jpg", "/photo/050827-1642_.jpg.jpg"},
          {4, "/photo.d/README", "/photo.d/050827_README"},
          {4, "/photo/x.", "/photo/050827_x."},  // the lone dot is the extension, put back after the tag
      },
      posixRules());
}

// With no directory the stem begins with the tag. With a drive and no separator, C: is kept in
// front as the directory part.
TEST(TargetNameStem, PathsWithoutADirectoryOrWithADriveOnly) {
  expectNewPaths(
      {
          {2, "IMG_0001.JPG", "050827_164208.JPG"},
          {4, "IMG_0001.JPG", "050827_IMG_0001.JPG"},
          {2, "C:IMG_0001.JPG", "C:050827_164208.JPG"},
          {5, "C:IMG_0001.JPG", "C:050827-1642_IMG_0001.JPG"},
      },
      PathRules::windows());
}

// 0x95 0x5C is one double-byte character of the camera's code page; its second byte is a backslash
// only by value.
TEST(TargetNameStem, TrailByteBackslashOfAWindowsNameIsNoSeparator) {
  // Each expected path keeps the two bytes together, in the file name for the first three cases
  // and in the directory for the last two. Had 0x5C been read as a separator, the split would fall
  // inside the character.
  const std::string kanji = "\x95\x5C";
  expectNewPaths(
      {
          {2, "C:\\PHOTO\\" + kanji + ".JPG", "C:\\PHOTO\\050827_164208.JPG"},
          {4, "C:\\PHOTO\\" + kanji + ".JPG", "C:\\PHOTO\\050827_" + kanji + ".JPG"},
          {5, "C:\\PHOTO\\IMG" + kanji + "1.JPG", "C:\\PHOTO\\050827-1642_IMG" + kanji + "1.JPG"},
          {6, "C:\\" + kanji + "\\IMG.JPG", "C:\\" + kanji + "\\20050827_164208.JPG"},
          {4, "C:\\" + kanji + "\\IMG.JPG", "C:\\" + kanji + "\\050827_IMG.JPG"},
      },
      PathRules::windows());
}

TEST(TargetNameStem, PatternsThatDoNotRenameGiveNoStem) {
  // 0 is RenamePattern::None, and 7 and -1 lie outside the enumeration. The DateTime check after
  // the loop shows that the same path and tag do give a stem when the pattern is valid.
  for (int pattern : {0, 7, -1}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(targetStem(static_cast<RenamePattern>(pattern), R"(C:\PHOTO\IMG_0001.JPG)", "050827_164208",
                         PathRules::windows()),
              "");
  }
  EXPECT_EQ(
      targetStem(RenamePattern::DateTime, R"(C:\PHOTO\IMG_0001.JPG)", "050827_164208", PathRules::windows()),
      R"(C:\PHOTO\050827_164208)");
}

TEST(TargetNameCollision, LetterGoesBetweenStemAndExtension) {
  const struct {
    std::string stem;
    char letter;
    std::string extension;
    std::string expected;
  } cases[] = {
      {R"(C:\PHOTO\050827_164208)", '\0', ".JPG", R"(C:\PHOTO\050827_164208.JPG)"},
      {R"(C:\PHOTO\050827_164208)", 'a', ".JPG", R"(C:\PHOTO\050827_164208a.JPG)"},
      {R"(C:\PHOTO\050827_164208)", 'b', ".JPG", R"(C:\PHOTO\050827_164208b.JPG)"},
      {R"(C:\PHOTO\050827_164208)", 'z', ".JPG", R"(C:\PHOTO\050827_164208z.JPG)"},
      {R"(C:\PHOTO\RE_050827_164208)", 'a', "", R"(C:\PHOTO\RE_050827_164208a)"},
      {"/photo/050827_.jpg", 'z', ".jpg", "/photo/050827_.jpgz.jpg"},
  };
  // The letter goes between stem and extension. A stem that ends in .jpg keeps it, so the last
  // case gives .jpgz.jpg, and an empty extension leaves the letter last.
  for (const auto& c : cases) {
    EXPECT_EQ(collisionCandidate(c.stem, c.letter, c.extension), c.expected);
  }
}

}  // namespace
}  // namespace kestrava::naming
