#include "platform/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/temporary_name.h"
#include "platform/testing/posix_rules.h"

namespace kestrava::platform {
namespace {

struct PathCase {
  std::string path;
  std::string name;
  std::string directoryWith;
  std::string directoryWithout;
  std::string extension;
  std::string backup;  // withExtension(path, ".bak")
};

void expectSplits(const std::vector<PathCase>& cases, const PathRules& rules) {
  for (const PathCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    EXPECT_EQ(namePart(c.path, rules), c.name);
    EXPECT_EQ(directoryWithSeparator(c.path, rules), c.directoryWith);
    EXPECT_EQ(directoryWithoutSeparator(c.path, rules), c.directoryWithout);
    EXPECT_EQ(extensionOf(c.path, rules), c.extension);
    EXPECT_EQ(withExtension(c.path, ".bak", rules), c.backup);
  }
}

TEST(PathTest, SplitsWindowsPaths) {
  // 0x95 0x5C and 0x83 0x5C are CP932 characters whose second byte is the code of "\".
  expectSplits(
      {
          {"C:\\PHOTO\\IMG_0001.JPG", "IMG_0001.JPG", "C:\\PHOTO\\", "C:\\PHOTO", ".JPG",
           "C:\\PHOTO\\IMG_0001.bak"},
          {"C:\\a.jpg", "a.jpg", "C:\\", "C:\\", ".jpg", "C:\\a.bak"},
          {"C:a.jpg", "a.jpg", "C:", "C:", ".jpg", "C:a.bak"},
          {"C:\\PHOTO\\\\a.jpg", "a.jpg", "C:\\PHOTO\\\\", "C:\\PHOTO\\\\", ".jpg", "C:\\PHOTO\\\\a.bak"},
          {"C:\\PHOTO\\\x95\x5C.jpg", "\x95\x5C.jpg", "C:\\PHOTO\\", "C:\\PHOTO", ".jpg",
           "C:\\PHOTO\\\x95\x5C.bak"},
          {"C:\\PHOTO\\\x95\x5C", "\x95\x5C", "C:\\PHOTO\\", "C:\\PHOTO", "", "C:\\PHOTO\\\x95\x5C.bak"},
          {"C:\\\x95\x5C\\a.jpg", "a.jpg", "C:\\\x95\x5C\\", "C:\\\x95\x5C", ".jpg", "C:\\\x95\x5C\\a.bak"},
          {"C:\\\x83\x5C\x83\x74\\x\x83\x5C.jpg", "x\x83\x5C.jpg", "C:\\\x83\x5C\x83\x74\\",
           "C:\\\x83\x5C\x83\x74", ".jpg", "C:\\\x83\x5C\x83\x74\\x\x83\x5C.bak"},
          {"C:\\PHOTO\\README", "README", "C:\\PHOTO\\", "C:\\PHOTO", "", "C:\\PHOTO\\README.bak"},
          {"C:\\DCIM.100\\README", "README", "C:\\DCIM.100\\", "C:\\DCIM.100", "",
           "C:\\DCIM.100\\README.bak"},
          {"C:\\PHOTO\\a.b.jpg", "a.b.jpg", "C:\\PHOTO\\", "C:\\PHOTO", ".jpg", "C:\\PHOTO\\a.b.bak"},
          {"C:\\PHOTO\\.jpg", ".jpg", "C:\\PHOTO\\", "C:\\PHOTO", ".jpg", "C:\\PHOTO\\.bak"},
          {"C:\\PHOTO\\IMG_0001.BAK", "IMG_0001.BAK", "C:\\PHOTO\\", "C:\\PHOTO", ".BAK",
           "C:\\PHOTO\\IMG_0001.bak"},
          {"a.jpg", "a.jpg", "", "", ".jpg", "a.bak"},
      },
      PathRules::windows());
}

// The rules of a Windows host with UTF-8 paths, whichever host the tests run on.
const PathRules kUtf8Windows{PathStyle::Windows, 32763, PathEncoding::Utf8};

TEST(PathTest, SplitsWindowsPathsInUtf8) {
  // 真 is E7 9C 9F: read as CP932, 9F would lead a character whose second byte is the "\" after it.
  expectSplits(
      {
          {"C:\\PHOTO\\IMG_0001.JPG", "IMG_0001.JPG", "C:\\PHOTO\\", "C:\\PHOTO", ".JPG",
           "C:\\PHOTO\\IMG_0001.bak"},
          {"C:\\\xe7\x9c\x9f\\a.jpg", "a.jpg", "C:\\\xe7\x9c\x9f\\", "C:\\\xe7\x9c\x9f", ".jpg",
           "C:\\\xe7\x9c\x9f\\a.bak"},
          {"C:/PHOTO/a.jpg", "a.jpg", "C:/PHOTO/", "C:/PHOTO", ".jpg", "C:/PHOTO/a.bak"},
          {"C:/a.jpg", "a.jpg", "C:/", "C:/", ".jpg", "C:/a.bak"},
          {"C:a.jpg", "a.jpg", "C:", "C:", ".jpg", "C:a.bak"},
          {"\\\\server\\share\\a.jpg", "a.jpg", "\\\\server\\share\\", "\\\\server\\share", ".jpg",
           "\\\\server\\share\\a.bak"},
          {"a.jpg", "a.jpg", "", "", ".jpg", "a.bak"},
      },
      kUtf8Windows);
}

// The POSIX host's rules, checked in a Windows build too: the doubles keep their paths by them.
TEST(PathTest, SplitsPosixPaths) {
  // In UTF-8 no byte of a multi-byte character is "/" or ".", and "\" is an ordinary byte.
  expectSplits(
      {
          {"/photo/IMG_0001.JPG", "IMG_0001.JPG", "/photo/", "/photo", ".JPG", "/photo/IMG_0001.bak"},
          {"/a.jpg", "a.jpg", "/", "/", ".jpg", "/a.bak"},
          {"a.jpg", "a.jpg", "", "", ".jpg", "a.bak"},
          {"/photo//a.jpg", "a.jpg", "/photo//", "/photo//", ".jpg", "/photo//a.bak"},
          {"/dcim.100/README", "README", "/dcim.100/", "/dcim.100", "", "/dcim.100/README.bak"},
          {"/x/a\\b.jpg", "a\\b.jpg", "/x/", "/x", ".jpg", "/x/a\\b.bak"},
          {"/x/\xe5\x86\x99\xe7\x9c\x9f.jpg", "\xe5\x86\x99\xe7\x9c\x9f.jpg", "/x/", "/x", ".jpg",
           "/x/\xe5\x86\x99\xe7\x9c\x9f.bak"},
          {"/x/a.b.jpg", "a.b.jpg", "/x/", "/x", ".jpg", "/x/a.b.bak"},
          {"/x/.jpg", ".jpg", "/x/", "/x", ".jpg", "/x/.bak"},
      },
      testing::posixRules());
}

TEST(PathTest, FitsPathUpToTheLimitAndNoFurther) {
  for (const PathRules& rules : {PathRules::host(), PathRules::windows()}) {
    SCOPED_TRACE(rules.maxPathBytes);
    EXPECT_TRUE(fitsPath(std::string(rules.maxPathBytes, 'a'), rules));
    EXPECT_FALSE(fitsPath(std::string(rules.maxPathBytes + 1, 'a'), rules));
  }
  EXPECT_EQ(PathRules::windows().maxPathBytes, 279u);
}

TEST(TemporaryNameTest, TellsWhoseTemporaryFileANameIs) {
  EXPECT_EQ(temporaryNamePrefix("IMG_0001.JPG"), ".IMG_0001.JPG.kestrava-");
  struct Case {
    const char* name;
    std::optional<std::string> target;
  };
  for (const Case& c : std::vector<Case>{
           {".IMG_0001.JPG.kestrava-a8Zk03", "IMG_0001.JPG"},
           {"..hidden.jpg.kestrava-000000", ".hidden.jpg"},
           {".a.kestrava-b.kestrava-ABCDEF", "a.kestrava-b"},
           {".kestrava-a8Zk03", std::nullopt},                // the old anonymous name: nobody's
           {"..kestrava-a8Zk03", std::nullopt},               // no target
           {"...kestrava-a8Zk03", std::nullopt},              // the directory itself
           {".IMG_0001.JPG.kestrava-a8Zk0", std::nullopt},    // five unique bytes
           {".IMG_0001.JPG.kestrava-a8Zk03x", std::nullopt},  // seven
           {".IMG_0001.JPG.kestrava-a8Zk.3", std::nullopt},   // a byte outside the alphabet
           {"IMG_0001.JPG.kestrava-a8Zk03", std::nullopt},    // not hidden
           {".IMG_0001.JPG.kestrav-a8Zk03", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(targetOfTemporaryName(c.name), c.target);
  }
}

// A target too long for the first form gets a shortened name that fits the longest name, keeps whole
// UTF-8 characters and carries the extension; it is known again only for its own target.
TEST(TemporaryNameTest, ShortensTheNameOfALongTargetAndKnowsItAgain) {
  std::string kanji;
  for (int i = 0; i < 84; ++i) {
    kanji += "写";  // 3 bytes each
  }
  struct Case {
    const char* what;
    std::string target;
    std::string extension;
  };
  for (const Case& c :
       {Case{"longest full form", std::string(238, 'n'), ""},
        Case{"one byte more", std::string(235, 'n') + ".jpg", ".jpg"},
        Case{"longest name", std::string(251, 'N') + ".JPG", ".JPG"}, Case{"kanji", kanji + ".jpg", ".jpg"},
        Case{"dots inside", std::string(200, 'a') + ".b." + std::string(40, 'c'), "." + std::string(40, 'c')},
        Case{"no extension", std::string(255, 'x'), ""}}) {
    SCOPED_TRACE(c.what);
    const std::string prefix = temporaryNamePrefix(c.target);
    ASSERT_FALSE(prefix.empty());
    const std::string name = prefix + "a8Zk03";
    EXPECT_LE(name.size(), kLongestTemporaryName);
    EXPECT_TRUE(isTemporaryName(name));
    EXPECT_TRUE(isTemporaryNameFor(name, c.target));
    std::string other = c.target;
    other.front() = other.front() == 'Z' ? 'Y' : 'Z';
    EXPECT_FALSE(isTemporaryNameFor(name, other));
    EXPECT_FALSE(isTemporaryNameFor(name, c.target + "x"));
    const bool full = c.target.size() + kTemporaryNameOverhead <= kLongestTemporaryName;
    EXPECT_EQ(targetOfTemporaryName(name), full ? std::optional<std::string>(c.target) : std::nullopt);
    EXPECT_EQ(extensionOfShortenedTemporaryName(name), full ? std::nullopt : std::optional(c.extension));
    if (!full) {  // a shortened head ends on a character boundary, so the name is as valid as the target
      const auto last = static_cast<unsigned char>(name[name.find('~') - 1]);
      EXPECT_TRUE(last < 0x80u || (last & 0xC0u) == 0x80u) << std::hex << unsigned{last};
    }
  }
  // Only an extension too long to leave room for the rest has no temporary name.
  EXPECT_TRUE(temporaryNamePrefix("a." + std::string(253, 'e')).empty());
  EXPECT_FALSE(isTemporaryName("." + std::string(20, 'n') + "~0123456g.jpg.kestrava~a8Zk03"));
  EXPECT_FALSE(isTemporaryName(".~01234567.jpg.kestrava~a8Zk03"));  // no head
}

}  // namespace
}  // namespace kestrava::platform
