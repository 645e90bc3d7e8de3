/*
 * Checks each escape printableName writes against a table of names, checks that nameOfPrintable
 * reads every printed form back as the same name, that malformed escapes are refused, and that
 * Separator mode keeps backslashes.
 */
#include "platform/printable_name.h"

#include <gtest/gtest.h>

namespace kestrava::platform {
namespace {

struct EscapeCase {
  const char* what;
  std::string name;
  std::string printed;
};

// Lets gtest show a failing case by its label rather than its raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.what;
}

class PrintableNameTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(PrintableNameTest, EscapesWhatCouldBreakTheLineOrDriveTheTerminal) {
  EXPECT_EQ(printableName(GetParam().name), GetParam().printed);
}

// What is printed reads back as the very name, so that a journal in this form names its files exactly.
TEST_P(PrintableNameTest, ReadsBackAsTheName) {
  std::string name;
  ASSERT_TRUE(nameOfPrintable(GetParam().printed, &name));
  EXPECT_EQ(name, GetParam().name);
}

// Each label becomes a test name suffix, so labels must be unique letters and digits. The CSI text
// is split into two literals because a \x escape would otherwise take the following 2 as another
// hex digit. In latin1NotC1, 0xC2 0xA0 lies outside the C1 range and is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableNameTest,
    ::testing::Values(EscapeCase{"plain", "IMG_0001.JPG", "IMG_0001.JPG"},
                      EscapeCase{"newline", "a\nb.jpg", "a\\nb.jpg"},
                      EscapeCase{"carriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
                      EscapeCase{"escape", "\x1b[2Jx.jpg", "\\x1b[2Jx.jpg"},
                      EscapeCase{"nulAndBell", std::string("a\0\a", 3), "a\\x00\\x07"},
                      EscapeCase{"unitSeparator", "a\x1f", "a\\x1f"}, EscapeCase{"delete", "a\x7f", "a\\x7f"},
                      EscapeCase{"backslashItself", "a\\nb", "a\\\\nb"},
                      EscapeCase{"c1Csi",
                                 "a\xc2\x9b"
                                 "2Jb",
                                 "a\\xc2\\x9b2Jb"},
                      EscapeCase{"c1First", "\xc2\x80", "\\xc2\\x80"},
                      EscapeCase{"latin1NotC1", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
                      EscapeCase{"japanese", "写真_\xe3\x80\x80.JPG", "写真_\xe3\x80\x80.JPG"},
                      EscapeCase{"loneC2AtEnd", "a\xc2", "a\xc2"}),
    [](const ::testing::TestParamInfo<EscapeCase>& row) { return std::string(row.param.what); });

TEST(PrintablePathTest, TextThatNoNameGivesIsRefused) {
  std::string name;
  // A lone trailing backslash, an unknown escape letter, a single hex digit, a non-hex first
  // digit, and an uppercase digit, which appendHexEscape never writes.
  for (const char* text : {"a\\", "a\\q", "a\\x4", "a\\xg0", "a\\x4G"}) {
    EXPECT_FALSE(nameOfPrintable(text, &name)) << text;
  }
}

// A Windows path keeps its separators; what could still drive a terminal is escaped as before.
TEST(PrintablePathTest, AWindowsPathKeepsItsBackslashes) {
  EXPECT_EQ(printableName("Z:\\tmp\\\xe5\x86\x99\xe7\x9c\x9f\\IMG_0001.JPG", Backslash::Separator),
            "Z:\\tmp\\\xe5\x86\x99\xe7\x9c\x9f\\IMG_0001.JPG");
  EXPECT_EQ(printableName("C:\\a\x7f\xc2\x9b.jpg", Backslash::Separator), "C:\\a\\x7f\\xc2\\x9b.jpg");
  // With the default Escaped mode, the same backslash is doubled.
  EXPECT_EQ(printableName("C:\\a.jpg"), "C:\\\\a.jpg");
}

}  // namespace
}  // namespace kestrava::platform
