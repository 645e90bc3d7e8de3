#include "ui/settings_file.h"

#include <gtest/gtest.h>

#include <string>

// The settings file's encoding; its place and its reading and writing on real folders are tested on the
// POSIX host (settings_file_posix_test.cc).
namespace kestrava::engine {
// Failures show the options as the nine characters the settings file would hold.
void PrintTo(const ProcessingOptions& options, std::ostream* os) {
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

const ProcessingOptions kAllFirstItems = opts(0, 0, false, true, 0, 0, 0, 0, 0);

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

TEST_P(SettingsReading, GivesTheOptionsAndDirectory) {
  const StoredSettings settings = decodeSettings(GetParam().bytes);
  EXPECT_EQ(settings.options, GetParam().options);
  EXPECT_EQ(settings.directory, GetParam().directory);
}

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
  EXPECT_EQ(encodeSettings(ProcessingOptions{}, ""), "020110000X\r\n");
  EXPECT_EQ(encodeSettings(opts(1, 6, true, false, 2, 1, 3, 2, 1), "/home/u/Photos"),
            "161021321X/home/u/Photos\r\n");
  // Values no control can hold write the first item.
  EXPECT_EQ(encodeSettings(opts(2, 7, false, true, 3, 2, 4, 3, 2), "/"), "000100000X/\r\n");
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
  for (const auto& sample : samples) {
    const std::string bytes = encodeSettings(sample.options, sample.directory);
    EXPECT_EQ(bytes.size(), 12 + sample.directory.size());
    const StoredSettings back = decodeSettings(bytes);
    EXPECT_EQ(back.options, sample.options) << bytes;
    EXPECT_EQ(back.directory, sample.directory);
  }
}

}  // namespace
}  // namespace kestrava::ui
