/*
 * Tests the settings file's public functions against the POSIX host's path rules and a temporary
 * folder on disk. storedDirectoryOf and settingsPathFor are checked directly, the latter through a
 * table of ProgramPlace rows. hostProgramPlace is checked on the running test process.
 * readSettingsFile and writeSettingsFile go through a real POSIX Env, and the failure cases wrap
 * that Env in a FaultInjectionEnv that fails one chosen step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env_posix.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/temp_dir.h"
#include "ui/settings_file.h"

// The settings file's place under the POSIX host's rules and its reading and writing on real folders; its
// encoding is tested without a host (settings_file_test.cc).
namespace kestrava::ui {
namespace {

using platform::testing::FaultInjectionEnv;
using platform::testing::TempDir;

// A path without any separator, such as "a.jpg" or "", has no directory part, so nothing is
// stored.
TEST(SettingsWriting, StoresTheDirectoryOfTheChosenPath) {
  const platform::PathRules host = platform::PathRules::host();
  EXPECT_EQ(storedDirectoryOf("/home/u/Photos/a.jpg", host), "/home/u/Photos");
  EXPECT_EQ(storedDirectoryOf("/a.jpg", host), "/");
  EXPECT_EQ(storedDirectoryOf("a.jpg", host), "");
  EXPECT_EQ(storedDirectoryOf("", host), "");
}

// `place` is filled in field order (programPath, programDirectoryWritable, configFolder), with
// userFileExists left false unless a fourth value is given; `what` also becomes the generated
// test's name, so it must be a valid identifier.
struct PathCase {
  const char* what;
  ProgramPlace place;
  std::string expected;
};

// Lets gtest name a failing row by `what` instead of dumping its bytes.
void PrintTo(const PathCase& row, std::ostream* os) {
  *os << row.what;
}

class SettingsPath : public ::testing::TestWithParam<PathCase> {};

// The default rules are the host's, which are POSIX here, so settingsPathFor skips its
// Windows-only branch and never consults userFileExists.
TEST_P(SettingsPath, FollowsTheProgram) {
  EXPECT_EQ(settingsPathFor(GetParam().place), GetParam().expected);
}

// Example "ProgramPathUnknown": the empty program path falls back to "kestrava", giving
// "kestrava.cnf"; the program's folder is unwritable and there is a settings folder, so the result
// is "/home/u/.config/kestrava/" plus "kestrava.cnf". In the last row, userFileExists is true but
// ignored, because the rules are not Windows-style.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsPath,
    ::testing::Values(PathCase{"NoExtensionAppends",
                               {"/w/build/release/ui/kestrava", true, "/root/.config/kestrava/"},
                               "/w/build/release/ui/kestrava.cnf"},
                      PathCase{"ExtensionReplaced",
                               {"/opt/k/kestrava.bin", true, "/root/.config/kestrava/"},
                               "/opt/k/kestrava.cnf"},
                      PathCase{"DotInDirectoryIsNoExtension",
                               {"/opt/k.d/kestrava", true, "/root/.config/kestrava/"},
                               "/opt/k.d/kestrava.cnf"},
                      PathCase{"UnwritableUsesTheSettingsFolder",
                               {"/usr/bin/kestrava", false, "/home/u/cfg/kestrava/"},
                               "/home/u/cfg/kestrava/kestrava.cnf"},
                      PathCase{"ProgramPathUnknown",
                               {"", false, "/home/u/.config/kestrava/"},
                               "/home/u/.config/kestrava/kestrava.cnf"},
                      PathCase{"NoSettingsFolderStaysBesideTheProgram",
                               {"/usr/bin/kestrava", false, ""},
                               "/usr/bin/kestrava.cnf"},
                      PathCase{"AFileInTheSettingsFolderMeansNothingHere",
                               {"/opt/k/kestrava", true, "/home/u/.config/kestrava/", true},
                               "/opt/k/kestrava.cnf"}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.what); });

// Expects the test binary to be named settings_test and reported by an absolute path.
TEST(SettingsPath, HostPlaceIsTheRunningProgramNotItsArgument) {
  const ProgramPlace place = hostProgramPlace(*platform::newPosixEnv());
  ASSERT_FALSE(place.programPath.empty());
  EXPECT_EQ(place.programPath.front(), '/');
  EXPECT_EQ(platform::namePart(place.programPath, platform::PathRules::host()), "settings_test");
}

// readSettingsFile resizes the buffer to the bytes actually read, so an empty file gives "" and
// not 290 zero bytes. The 410-byte file is cut to its first 290 bytes.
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

// Each test gets its own empty TempDir and a real POSIX Env.
class SettingsFileWriting : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
};

// Seeing only kestrava.cnf in the folder shows that each temporary file was renamed over the
// target and none was left behind.
TEST_F(SettingsFileWriting, CreatesThenReplacesTheFileLeavingNothingElse) {
  const std::string path = dir.file("kestrava.cnf");
  ASSERT_TRUE(writeSettingsFile(*disk, path, "020110000X\r\n").isOk());
  EXPECT_EQ(dir.read("kestrava.cnf"), "020110000X\r\n");
  ASSERT_TRUE(writeSettingsFile(*disk, path, "162121321X/a\r\n").isOk());
  EXPECT_EQ(dir.read("kestrava.cnf"), "162121321X/a\r\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kestrava.cnf"});
}

// permissionsToKeep copies the old file's 0600 mode instead of using 0644 for new files; the 07777
// mask drops the file-type bits.
TEST_F(SettingsFileWriting, KeepsTheModeOfTheFileItReplaces) {
  const std::string path = dir.file("kestrava.cnf");
  dir.write("kestrava.cnf", "old");
  dir.setMode("kestrava.cnf", 0600);
  ASSERT_TRUE(writeSettingsFile(*disk, path, "020110000X\r\n").isOk());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Both cfg and cfg/kestrava are missing. makeDirectories gets ENOENT, makes cfg, then retries
// cfg/kestrava.
TEST_F(SettingsFileWriting, MakesTheMissingConfigFolder) {
  const std::string path = dir.file("cfg/kestrava/kestrava.cnf");
  ASSERT_TRUE(writeSettingsFile(*disk, path, "020110000X\r\n").isOk());
  EXPECT_EQ(dir.read("cfg/kestrava/kestrava.cnf"), "020110000X\r\n");
}

// With a directory at the target name the write fails; the directory keeps its content, and no
// temporary file remains beside it.
TEST_F(SettingsFileWriting, DirectoryInItsPlaceFailsAndStays) {
  dir.makeDirectory("kestrava.cnf");
  dir.write("kestrava.cnf/inside", "kept");
  EXPECT_FALSE(writeSettingsFile(*disk, dir.file("kestrava.cnf"), "020110000X\r\n").isOk());
  EXPECT_EQ(dir.read("kestrava.cnf/inside"), "kept");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kestrava.cnf"});
}

// Each case fails at a different step: creating the temporary file, then write, sync or close
// inside writeWhole, then the final replace.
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
    // Restoring the old content and wrapping a fresh FaultInjectionEnv on each pass means no
    // earlier case's file or fault carries over.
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
