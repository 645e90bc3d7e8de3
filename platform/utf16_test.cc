/*
 * Table-driven tests of the conversions. Each case runs through one direction and is checked for
 * its text and its wellFormed flag. Well-formed UTF-8 cases must also convert back to the same
 * bytes. The third test checks which trailing bytes wholeUtf8Prefix keeps back.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::platform {
namespace {

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
  bool wellFormed;
};

TEST(Utf16Test, Utf8ToUtf16ReplacesEachIllFormedPartOnce) {
  // In the CP932 case, 8E is a stray continuation byte and becomes U+FFFD. CA 90 is a valid
  // two-byte form, (0x0A << 6) | 0x10 = U+0290, and 5E is "^".
  const std::vector<Utf8Case> cases = {
      {"empty", "", u"", true},
      {"ASCII", "IMG_0001.JPG", u"IMG_0001.JPG", true},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9", true},
      {"three bytes", "\xE5\x86\x99\xE7\x9C\x9F", u"\u5199\u771F", true},
      {"four bytes: a surrogate pair", "\xF0\x9F\x93\xB7", u"\U0001F4F7", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"a stray continuation byte", "a\x80z", u"a\uFFFDz", false},
      {"a cut sequence is one part", "a\xE5\x86z", u"a\uFFFDz", false},
      {"a cut sequence at the end", "a\xF0\x9F\x93", u"a\uFFFD", false},
      {"an overlong form, byte by byte", "\xC0\xAF", u"\uFFFD\uFFFD", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"bytes no sequence begins with", "\xF5\xFF", u"\uFFFD\uFFFD", false},
      {"a CP932 name: only what is no UTF-8", "\x8E\xCA\x90\x5E.jpg", u"\uFFFD\u0290^.jpg", false},
  };
  for (const Utf8Case& c : cases) {
    const Utf16Text converted = utf16FromUtf8(c.utf8);
    EXPECT_EQ(converted.text, c.utf16) << c.what;
    EXPECT_EQ(converted.wellFormed, c.wellFormed) << c.what;
    // Only well-formed cases must round-trip: U+FFFD does not map back to the bytes it replaced.
    if (c.wellFormed) {
      const Utf8Text back = utf8FromUtf16(converted.text);
      EXPECT_EQ(back.text, c.utf8) << c.what;
      EXPECT_TRUE(back.wellFormed) << c.what;
    }
  }
}

TEST(Utf16Test, Utf16ToUtf8ReplacesEachSurrogateWithoutItsPartner) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
    bool wellFormed;
  };
  // In the "low surrogate first" case, DCF7 has no high surrogate before it and D83D has nothing
  // after it, so each becomes its own U+FFFD.
  const std::vector<Case> cases = {
      {"a pair", u"\xD83D\xDCF7", "\xF0\x9F\x93\xB7", true},
      {"a high surrogate alone", std::u16string(u"a") + char16_t(0xD83D) + u"b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"a high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD", false},
      {"a low surrogate first", std::u16string(1, char16_t(0xDCF7)) + char16_t(0xD83D),
       "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"U+FFFD itself is well formed", u"\uFFFD", "\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    const Utf8Text converted = utf8FromUtf16(c.utf16);
    EXPECT_EQ(converted.text, c.utf8) << c.what;
    EXPECT_EQ(converted.wellFormed, c.wellFormed) << c.what;
  }
}

TEST(Utf16Test, AWholePrefixKeepsBackOnlyASequenceThatMoreBytesCouldComplete) {
  struct Case {
    std::string utf8;
    std::size_t whole;
  };
  // The last case checks that a start cut off by a later lead is not what counts. F0 9F is
  // interrupted by E5, and the scan only looks at the last three bytes, where E5 86 is the pending
  // start.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"ab\xE5\x86\x99", 5},    // complete
      {"ab\xE5\x86", 2},        // two of three bytes
      {"ab\xE5", 2},            // the lead alone
      {"ab\xF0\x9F\x93", 2},    // three of four
      {"ab\x80", 3},            // a stray continuation byte waits for nothing
      {"ab\xC0", 3},            // nor does a byte that begins no sequence
      {"ab\xED\xA0", 4},        // nor a start no byte can complete
      {"\xF0\x9F\xE5\x86", 2},  // the last start counts
  };
  for (const Case& c : cases) {
    // PrintToString escapes the raw bytes, so the failure message shows which input failed.
    EXPECT_EQ(wholeUtf8Prefix(c.utf8), c.whole) << testing::PrintToString(c.utf8);
  }
}

}  // namespace
}  // namespace kestrava::platform
