/*
 * Checks the settings file's byte layout through encodeSettings and decodeSettings, and where the
 * file lies through settingsPathFor under Windows rules. A file holds nine option digits, a marker
 * byte at offset 9, the directory from offset 10, then CR LF, so it is 12 bytes plus the
 * directory. The reading table runs each row under both directory encodings. The Cp932 tables add
 * the mark for text the code page lacks, and they test the 270-byte cut. The message texts are
 * checked with a path that holds percent signs.
 */
#include "ui/settings_file.h"

#include <gtest/gtest.h>

#include <string>

// The settings file's encoding, with the directory as Linux keeps it and as Windows does, and its place
// under the Windows rules; its place under the POSIX rules and its reading and writing on real folders are
// tested on each host (settings_file_posix_test.cc, settings_file_windows_test.cc).
namespace kestrava::engine {
// Failures show the options as the nine characters the settings file would hold.
void PrintTo(const ProcessingOptions& options, std::ostream* os) {
  // optionsToSettingsCharacters fills exactly the nine slots, so the string below is built from
  // the array with an explicit length rather than read up to a NUL.
  char characters[kOptionCharacterCount];
  optionsToSettingsCharacters(options, characters);
  *os << std::string(characters, kOptionCharacterCount);
}
}  // namespace kestrava::engine

namespace kestrava::ui {
namespace {

using engine::ProcessingOptions;

// Options in settings-file order by the window's item numbers, for tables that read as the file does.
ProcessingOptions opts(int timestamp, int rename, bool strip, bool backup, int date, int scope, int types,
                       int calendar, int weekday) {
  // Each int is cast to its enum unchecked, so rows can hold values past a group's last item, as
  // the writing test does. Weekday is true only for exactly 1, so opts(..., 2) gives false rather
  // than an out-of-range value.
  return ProcessingOptions{static_cast<engine::TimestampMode>(timestamp),
                           static_cast<engine::RenamePattern>(rename),
                           strip,
                           backup,
                           static_cast<engine::DateSource>(date),
                           static_cast<engine::Scope>(scope),
                           static_cast<engine::TypeFilter>(types),
                           static_cast<engine::CalendarStyle>(calendar),
                           weekday == 1};
}

// A file too short to reach any digit reads as this: item 0 everywhere, but backup checked,
// because only a '0' at offset 3 clears it. It differs from ProcessingOptions{}, which encodes as
// 020110000X (rename item 2, date item 1).
const ProcessingOptions kAllFirstItems = opts(0, 0, false, true, 0, 0, 0, 0, 0);

// One reading row: the file bytes, and the options and directory decodeSettings must give. The
// row's name becomes the test's name, so it is written as a single identifier.
struct ReadCase {
  const char* what;
  std::string bytes;
  ProcessingOptions options;
  std::string directory;
};

// Rows print as their name: a failure then shows the row, and no test name shows memory.
void PrintTo(const ReadCase& row, std::ostream* os) {
  *os << row.what;
}

class SettingsReading : public ::testing::TestWithParam<ReadCase> {};

// The reading and writing tests loop over this pair, so every check inside the loop runs once per
// encoding.
constexpr DirectoryEncoding kBothEncodings[] = {DirectoryEncoding::Utf8, DirectoryEncoding::Cp932};

// The rows hold ASCII directories, which both encodings keep as they are.
TEST_P(SettingsReading, GivesTheOptionsAndDirectory) {
  for (const DirectoryEncoding encoding : kBothEncodings) {
    // Labels each failure with the encoding, because both passes of the loop share one test name.
    SCOPED_TRACE(encoding == DirectoryEncoding::Utf8 ? "UTF-8" : "CP932");
    const StoredSettings settings = decodeSettings(GetParam().bytes, encoding);
    EXPECT_EQ(settings.options, GetParam().options);
    EXPECT_EQ(settings.directory, GetParam().directory);
  }
}

// Traced rows. In 070110000X, offset 1 holds 7, past rename items 0..6, so rename falls to 0. In
// 020130000X, the 3 at offset 4 is no date item and gives 0. At offset 3 only '0' clears backup,
// so a 9 keeps it. 0209100002 shows that offset 9 is not checked: its 2 is ignored and the
// directory after it is empty. Of 300 d's, 270 are kept. The directory stops at a NUL or at CR LF,
// but a lone LF stays in it.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsReading,
    ::testing::Values(
        ReadCase{"EmptyFile", "", kAllFirstItems, ""},
        ReadCase{"ThreeBytesKeepBackupChecked", "121", opts(1, 2, true, true, 0, 0, 0, 0, 0), ""},
        ReadCase{"SevenAtOffset1IsNoRenaming", "070110000X\r\n", opts(0, 0, false, true, 1, 0, 0, 0, 0), ""},
        ReadCase{"ThreeAtOffset4IsDateSource0", "020130000X\r\n", opts(0, 2, false, true, 0, 0, 0, 0, 0), ""},
        ReadCase{"ZeroAtOffset3ClearsBackup", "020010000X\r\n", opts(0, 2, false, false, 1, 0, 0, 0, 0), ""},
        ReadCase{"OtherByteAtOffset3ChecksBackup", "0209100002\r\n", opts(0, 2, false, true, 1, 0, 0, 0, 0),
                 ""},
        ReadCase{"EveryLastItem", "161121321X/home/u/Photos\r\n", opts(1, 6, true, true, 2, 1, 3, 2, 1),
                 "/home/u/Photos"},
        ReadCase{"UnknownDigitsGiveFirstItems", "9999999999/x\r\n", kAllFirstItems, "/x"},
        ReadCase{"PercentInDirectory", "020110000X/home/u/100%_%s done\r\n",
                 opts(0, 2, false, true, 1, 0, 0, 0, 0), "/home/u/100%_%s done"},
        ReadCase{"DirectoryCutAt270Bytes", "020110000X" + std::string(300, 'd') + "\r\n",
                 opts(0, 2, false, true, 1, 0, 0, 0, 0), std::string(270, 'd')},
        ReadCase{"DirectoryEndsAtNul", std::string("020110000X/a\0b\r\n", 16),
                 opts(0, 2, false, true, 1, 0, 0, 0, 0), "/a"},
        ReadCase{"DirectoryWithoutLineEnd", "020110000X/card", opts(0, 2, false, true, 1, 0, 0, 0, 0),
                 "/card"},
        ReadCase{"LineFeedAloneDoesNotEndIt", "020110000X/a\nb\r\n", opts(0, 2, false, true, 1, 0, 0, 0, 0),
                 "/a\nb"}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.what); });

TEST(SettingsWriting, LaysOutDigitsMarkerDirectoryAndLineEnd) {
  for (const DirectoryEncoding encoding : kBothEncodings) {
    // ProcessingOptions{} writes 020110000X, the digits of the form's default items.
    EXPECT_EQ(encodeSettings(ProcessingOptions{}, "", encoding), "020110000X\r\n");
    // The digits 1 6 1 0 2 1 3 2 1 are timestamp, rename, strip, backup, date, scope, types,
    // calendar and weekday. In the next check, 2, 7, 3, 2, 4 and 3 lie past their groups' items
    // and each writes 0. Weekday 2 became false in opts, so only backup's 1 survives.
    EXPECT_EQ(encodeSettings(opts(1, 6, true, false, 2, 1, 3, 2, 1), "/home/u/Photos", encoding),
              "161021321X/home/u/Photos\r\n");
    // Values no control can hold write the first item.
    EXPECT_EQ(encodeSettings(opts(2, 7, false, true, 3, 2, 4, 3, 2), "/", encoding), "000100000X/\r\n");
  }
}

TEST(SettingsWriting, LinuxKeepsTheDirectoryInUtf8AsItIs) {
  // Under Utf8 the directory goes out byte for byte, even a character that Cp932 lacks, and with
  // no mark in front.
  EXPECT_EQ(encodeSettings(ProcessingOptions{}, "/home/u/写真/\xF0\xA0\xAE\xB7", DirectoryEncoding::Utf8),
            "020110000X/home/u/写真/\xF0\xA0\xAE\xB7\r\n");
  // Reading under Utf8 keeps the three bytes that Cp932 reading takes as the mark as part of the
  // directory. Only the Cp932 rule strips them.
  EXPECT_EQ(decodeSettings("020110000X\xEF\xBB\xBF/a\r\n", DirectoryEncoding::Utf8).directory,
            "\xEF\xBB\xBF/a");
}

TEST(SettingsWriting, ReadingBackRestoresEveryOptionAndTheDirectory) {
  const struct {
    ProcessingOptions options;
    std::string directory;
  } samples[] = {
      {ProcessingOptions{}, ""},
      {opts(1, 6, true, false, 2, 1, 3, 2, 1), "/media/u/CARD/DCIM/100_%d"},
      {opts(0, 3, false, true, 0, 0, 2, 1, 0), "/"},
      {opts(1, 1, true, true, 1, 1, 1, 0, 1), "/home/u/写真 2007"},
  };
  // The samples cover percent sequences and non-ASCII text in the directory, and every option
  // moved off its default at least once.
  for (const auto& sample : samples) {
    const std::string bytes = encodeSettings(sample.options, sample.directory, DirectoryEncoding::Utf8);
    // Ten characters plus CR LF: the empty directory gives 12 bytes and "/" gives 13.
    EXPECT_EQ(bytes.size(), 12 + sample.directory.size());
    const StoredSettings back = decodeSettings(bytes, DirectoryEncoding::Utf8);
    // Streaming the encoded bytes shows which digit lost its value when a round trip fails.
    EXPECT_EQ(back.options, sample.options) << bytes;
    EXPECT_EQ(back.directory, sample.directory);
  }
}

// ---- The directory as Windows keeps it ------------------------------------------------------------

// "𠮷" (U+20BB7) and "📷" (U+1F4F7), which code page 932 lacks, in UTF-8.
const std::string kYoshi = "\xF0\xA0\xAE\xB7";
const std::string kCamera = "\xF0\x9F\x93\xB7";
// Goes in front of a directory that Cp932 cannot hold, after which the directory is stored as
// UTF-8. Cp932 reading strips it again.
const std::string kMark = "\xEF\xBB\xBF";

// One Windows row. The directory must encode to stored and decode back from it, so every row is a
// round trip.
struct DirectoryCase {
  const char* what;
  std::string directory;  // as the program holds it, UTF-8
  std::string stored;     // the bytes at offset 10
};

void PrintTo(const DirectoryCase& row, std::ostream* os) {
  *os << row.what;
}

class WindowsDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(WindowsDirectory, IsStoredAsTheEarlierProgramStoredItAndReadBack) {
  // These digits are the ones that opts(1, 6, true, false, 2, 1, 3, 2, 1) below encodes to, so the
  // whole file is compared, not only the directory.
  const std::string file = "161021321X" + GetParam().stored + "\r\n";
  const ProcessingOptions options = opts(1, 6, true, false, 2, 1, 3, 2, 1);
  EXPECT_EQ(encodeSettings(options, GetParam().directory, DirectoryEncoding::Cp932), file);
  const StoredSettings back = decodeSettings(file, DirectoryEncoding::Cp932);
  // Decoding drops the mark, so marked rows read back as exactly the UTF-8 directory given.
  EXPECT_EQ(back.directory, GetParam().directory);
  EXPECT_EQ(back.options, options);
}

// Trail bytes equal to a backslash and a trailing % must pass unchanged. The empty directory
// stores nothing after the marker. One character outside the code page makes the whole directory
// UTF-8 behind the mark, not just that character.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsDirectory,
    ::testing::Values(
        DirectoryCase{"ShiftJis", "C:\\写真\\2005", "C:\\\x8E\xCA\x90\x5E\\2005"},
        // The second bytes of "ソ" and "表" are a backslash's.
        DirectoryCase{"SecondByteIsABackslash", "C:\\ソフト\\表", "C:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C"},
        DirectoryCase{"HalfWidthKatakana", "D:\\ﾃﾞｼﾞｶﾒ", "D:\\\xC3\xDE\xBC\xDE\xB6\xD2"},
        DirectoryCase{"UncPath", "\\\\photos\\共有\\100%", "\\\\photos\\\x8B\xA4\x97\x4C\\100%"},
        DirectoryCase{"Empty", "", ""},
        DirectoryCase{"KanjiCp932LacksIsMarkedUtf8", "C:\\写真\\" + kYoshi, kMark + "C:\\写真\\" + kYoshi},
        DirectoryCase{"EmojiIsMarkedUtf8", "C:\\" + kCamera + "\\2005", kMark + "C:\\" + kCamera + "\\2005"},
        // Windows would write "Cafe" for a best fit: a folder of another name.
        DirectoryCase{"NoNearMatchForALetterCp932Lacks", "C:\\Café", kMark + "C:\\Café"}),
    [](const ::testing::TestParamInfo<DirectoryCase>& row) { return std::string(row.param.what); });

TEST(WindowsDirectoryReading, DropsACharacterCutByTheLimitAndTextThatIsNoCp932) {
  // This prefix is two bytes short of the 270-byte limit, so the next character decides what fits.
  const std::string inFront = "C:\\" + std::string(265, 'a');  // 268 bytes
  // Traced: 268 bytes plus a two-byte character is exactly 270, so the character is kept. 268 plus
  // 'a' is 269, so a double-byte character would end at 271 and is dropped along with all after
  // it. The mark's 3 bytes plus 265 letters make 268, and the first 3-byte UTF-8 character would
  // end at 271, so it goes. A lead byte followed by a space is no Cp932 text, and the directory
  // reads as empty.
  const struct {
    const char* what;
    std::string stored;
    std::string directory;
  } cases[] = {
      {"a whole double-byte character at the limit", inFront + "\x8E\xCA", inFront + "写"},
      {"a double-byte character cut", inFront + "a\x8E\xCA\\2005", inFront + "a"},
      {"a character after the mark cut", kMark + inFront.substr(0, 265) + "写真", inFront.substr(0, 265)},
      {"a lead byte before a blank", "C:\\\x81 x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeSettings("020110000X" + c.stored + "\r\n", DirectoryEncoding::Cp932).directory,
              c.directory);
  }
}

// ---- Where the file lies on Windows ---------------------------------------------------------------

const platform::PathRules kWindowsHostRules{platform::PathStyle::Windows, 32767,
                                            platform::PathEncoding::Utf8};

// The place lists, in order, the program path, whether its folder takes files, the config folder,
// and whether a settings file already lies there.
struct WindowsPathCase {
  const char* what;
  ProgramPlace place;
  std::string expected;
};

void PrintTo(const WindowsPathCase& row, std::ostream* os) {
  *os << row.what;
}

class WindowsSettingsPath : public ::testing::TestWithParam<WindowsPathCase> {};

// The rules are passed in, so Windows paths are tested on any host.
TEST_P(WindowsSettingsPath, FollowsTheProgramOrTheUsersAppData) {
  EXPECT_EQ(settingsPathFor(GetParam().place, kWindowsHostRules), GetParam().expected);
}

// %APPDATA%\Kestrava\ as the host gives it (Env::configFolder; which %APPDATA% counts is the host's test).
const std::string kSettingsFolder = "C:\\Users\\山田\\AppData\\Roaming\\Kestrava\\";

// The file goes beside the program when its folder takes files and the config folder holds no
// file, or when the config folder is empty. Otherwise it goes in the config folder, as it also
// does when the program path is empty. The name is the program's with its extension, of any case,
// replaced by .cnf. A dot in a folder name is no extension, and an empty program path gives
// kestrava.cnf.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsSettingsPath,
    ::testing::Values(
        WindowsPathCase{"BesideTheProgram",
                        {"C:\\Tools\\Kestrava.exe", true, kSettingsFolder, false},
                        "C:\\Tools\\Kestrava.cnf"},
        WindowsPathCase{"DotInFolderIsNoExtension",
                        {"C:\\Tools.v2\\kestrava", true, kSettingsFolder, false},
                        "C:\\Tools.v2\\kestrava.cnf"},
        WindowsPathCase{"UnwritableGoesToAppData",
                        {"C:\\Program Files\\Kestrava\\kestrava.exe", false, kSettingsFolder, false},
                        kSettingsFolder + "kestrava.cnf"},
        WindowsPathCase{
            "AppDataOnAServer",
            {"C:\\Program Files\\Kestrava\\kestrava.exe", false, "\\\\srv\\u\\Roaming\\Kestrava\\", false},
            "\\\\srv\\u\\Roaming\\Kestrava\\kestrava.cnf"},
        WindowsPathCase{"FileInAppDataIsReadFirst",
                        {"C:\\Program Files\\Kestrava\\kestrava.exe", true, kSettingsFolder, true},
                        kSettingsFolder + "kestrava.cnf"},
        WindowsPathCase{"RenamedProgramKeepsItsName",
                        {"C:\\Program Files\\Kestrava\\Kestrava2.EXE", false, kSettingsFolder, false},
                        kSettingsFolder + "Kestrava2.cnf"},
        WindowsPathCase{
            "ProgramPathUnknown", {"", true, kSettingsFolder, false}, kSettingsFolder + "kestrava.cnf"},
        WindowsPathCase{"NoAppDataStaysBesideTheProgram",
                        {"C:\\Program Files\\Kestrava\\kestrava.exe", false, "", false},
                        "C:\\Program Files\\Kestrava\\kestrava.cnf"}),
    [](const ::testing::TestParamInfo<WindowsPathCase>& row) { return std::string(row.param.what); });

TEST(SettingsMessages, ShowThePathAsItIsEvenWithPercentSigns) {
  const std::string path = "C:\\100%s\\%d\\kestrava.cnf";
  // The path goes into the message as text, so %s and %d in it come out as they stand rather than
  // acting as format conversions.
  EXPECT_EQ(settingsWriteErrorText(path), "設定ファイル(C:\\100%s\\%d\\kestrava.cnf)書込エラー");
  EXPECT_EQ(settingsSavedText(path),
            "現在の設定状態を\n\nC:\\100%s\\%d\\kestrava.cnf\n\n       に保存しました。");
}

}  // namespace
}  // namespace kestrava::ui
