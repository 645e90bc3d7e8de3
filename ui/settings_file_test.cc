#include "ui/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/env_posix.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/temp_dir.h"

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
using platform::testing::FaultInjectionEnv;
using platform::testing::TempDir;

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

TEST(SettingsWriting, StoresTheDirectoryOfTheChosenPath) {
  const platform::PathRules host = platform::PathRules::host();
  EXPECT_EQ(storedDirectoryOf("/home/u/Photos/a.jpg", host), "/home/u/Photos");
  EXPECT_EQ(storedDirectoryOf("/a.jpg", host), "/");
  EXPECT_EQ(storedDirectoryOf("a.jpg", host), "");
  EXPECT_EQ(storedDirectoryOf("", host), "");
}

struct PathCase {
  const char* what;
  ProgramPlace place;
  std::string expected;
};

void PrintTo(const PathCase& row, std::ostream* os) {
  *os << row.what;
}

class SettingsPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPath, FollowsTheProgram) {
  EXPECT_EQ(settingsPathFor(GetParam().place), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsPath,
    ::testing::Values(
        PathCase{"NoExtensionAppends",
                 {"/w/build/release/ui/kestrava", true, "", "/root"},
                 "/w/build/release/ui/kestrava.cnf"},
        PathCase{"ExtensionReplaced", {"/opt/k/kestrava.bin", true, "", "/root"}, "/opt/k/kestrava.cnf"},
        PathCase{
            "DotInDirectoryIsNoExtension", {"/opt/k.d/kestrava", true, "", "/root"}, "/opt/k.d/kestrava.cnf"},
        PathCase{"UnwritableUsesXdgConfigHome",
                 {"/usr/bin/kestrava", false, "/home/u/cfg", "/home/u"},
                 "/home/u/cfg/kestrava/kestrava.cnf"},
        PathCase{"XdgConfigHomeWithSlash",
                 {"/usr/bin/kestrava", false, "/home/u/cfg/", "/home/u"},
                 "/home/u/cfg/kestrava/kestrava.cnf"},
        PathCase{"UnwritableDefaultsToDotConfig",
                 {"/usr/bin/kestrava", false, "", "/home/u"},
                 "/home/u/.config/kestrava/kestrava.cnf"},
        PathCase{"ProgramPathUnknown", {"", false, "", "/home/u"}, "/home/u/.config/kestrava/kestrava.cnf"},
        PathCase{"RelativeXdgConfigHomeIgnored",
                 {"/usr/bin/kestrava", false, "cfg", "/home/u"},
                 "/home/u/.config/kestrava/kestrava.cnf"}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.what); });

TEST(SettingsPath, HostPlaceIsTheRunningProgramNotItsArgument) {
  const ProgramPlace place = hostProgramPlace(*platform::newPosixEnv());
  ASSERT_FALSE(place.programPath.empty());
  EXPECT_EQ(place.programPath.front(), '/');
  EXPECT_EQ(platform::namePart(place.programPath, platform::PathRules::host()), "settings_test");
}

TEST(SettingsFileReading, ReadsAtMost290BytesAndRefusesWhatIsNoFile) {
  TempDir dir;
  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  std::string bytes;
  EXPECT_FALSE(readSettingsFile(*disk, dir.file("missing.cnf"), &bytes));
  dir.makeDirectory("folder.cnf");
  EXPECT_FALSE(readSettingsFile(*disk, dir.file("folder.cnf"), &bytes));

  dir.write("empty.cnf", "");
  ASSERT_TRUE(readSettingsFile(*disk, dir.file("empty.cnf"), &bytes));
  EXPECT_EQ(bytes, "");

  const std::string longFile = "020110000X" + std::string(400, 'p');
  dir.write("long.cnf", longFile);
  ASSERT_TRUE(readSettingsFile(*disk, dir.file("long.cnf"), &bytes));
  EXPECT_EQ(bytes, longFile.substr(0, 290));
}

class SettingsFileWriting : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
};

TEST_F(SettingsFileWriting, CreatesThenReplacesTheFileLeavingNothingElse) {
  const std::string path = dir.file("kestrava.cnf");
  ASSERT_TRUE(writeSettingsFile(*disk, path, "020110000X\r\n").isOk());
  EXPECT_EQ(dir.read("kestrava.cnf"), "020110000X\r\n");
  ASSERT_TRUE(writeSettingsFile(*disk, path, "162121321X/a\r\n").isOk());
  EXPECT_EQ(dir.read("kestrava.cnf"), "162121321X/a\r\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kestrava.cnf"});
}

TEST_F(SettingsFileWriting, KeepsTheModeOfTheFileItReplaces) {
  const std::string path = dir.file("kestrava.cnf");
  dir.write("kestrava.cnf", "old");
  dir.setMode("kestrava.cnf", 0600);
  ASSERT_TRUE(writeSettingsFile(*disk, path, "020110000X\r\n").isOk());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(SettingsFileWriting, MakesTheMissingConfigFolder) {
  const std::string path = dir.file("cfg/kestrava/kestrava.cnf");
  ASSERT_TRUE(writeSettingsFile(*disk, path, "020110000X\r\n").isOk());
  EXPECT_EQ(dir.read("cfg/kestrava/kestrava.cnf"), "020110000X\r\n");
}

TEST_F(SettingsFileWriting, DirectoryInItsPlaceFailsAndStays) {
  dir.makeDirectory("kestrava.cnf");
  dir.write("kestrava.cnf/inside", "kept");
  EXPECT_FALSE(writeSettingsFile(*disk, dir.file("kestrava.cnf"), "020110000X\r\n").isOk());
  EXPECT_EQ(dir.read("kestrava.cnf/inside"), "kept");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kestrava.cnf"});
}

TEST_F(SettingsFileWriting, FailedWriteOrCloseLeavesTheOldContent) {
  const struct {
    const char* what;
    std::function<void(FaultInjectionEnv&)> arrange;
  } cases[] = {
      {"write fails midway", [](FaultInjectionEnv& env) { env.failWriteAtByte(5, ENOSPC); }},
      {"close fails", [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::Close, EIO); }},
      {"sync fails", [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::Sync, EIO); }},
      {"the replacement fails",
       [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::Replace, EXDEV); }},
      {"no temporary file",
       [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::CreateTemporary, EROFS); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("kestrava.cnf", "162121321X/old\r\n");
    FaultInjectionEnv env(*disk);
    c.arrange(env);
    EXPECT_FALSE(writeSettingsFile(env, dir.file("kestrava.cnf"), "020110000X/new/directory\r\n").isOk());
    EXPECT_EQ(dir.read("kestrava.cnf"), "162121321X/old\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"kestrava.cnf"});
  }
}

}  // namespace
}  // namespace kestrava::ui
