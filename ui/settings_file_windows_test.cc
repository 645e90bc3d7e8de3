// The settings file on the Windows host (under Wine on the build machine): beside the program or in
// %APPDATA%\Kestrava\, a file as the earlier Windows program wrote it, and the write that replaces the
// file whole or leaves it as it was.
#include <gtest/gtest.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env_windows.h"
#include "platform/environment.h"
#include "platform/forwarding.h"
#include "platform/testing/fault_injection_env.h"
#include "ui/settings_file.h"

namespace kestrava::ui {
namespace {

namespace fs = std::filesystem;
using platform::testing::FaultInjectionEnv;

// A file of the earlier program: options, "X", and "C:\写真\2005" in code page 932.
const std::string kEarlierFile = "151021121XC:\\\x8E\xCA\x90\x5E\\2005\r\n";
// "𠮷", which code page 932 lacks, in UTF-8.
const std::string kYoshi = "\xF0\xA0\xAE\xB7";

// Copies the path's UTF-8 form byte for byte, so paths compare with the UTF-8 strings that the
// settings code returns.
std::string utf8Of(const fs::path& path) {
  const std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

// Building from a u8string makes std::filesystem read the bytes as UTF-8 rather than in the narrow
// code page, so names with characters outside any code page survive.
fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void setEnvironmentVariable(const wchar_t* name, const std::string& utf8) {
  // _wputenv_s takes UTF-16, so the UTF-8 value is converted through a path. On failure the ASSERT
  // ends only this helper, and gtest still marks the test failed.
  ASSERT_EQ(_wputenv_s(name, pathOf(utf8).wstring().c_str()), 0);
}

// A fresh folder for each test, and %APPDATA% in it (with a character of no code page in its path) for as
// long as the test runs.
class WindowsSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id and the test name give each test process and each test its own folder.
    // remove_all clears anything an interrupted run left.
    root_ = fs::temp_directory_path() / ("kestrava-settings-" + std::to_string(_getpid()) + "-" + test);
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The config folder lies inside root_, so the tests can read what the code creates there, and
    // TearDown removes it with the rest.
    appData_ = utf8Of(root_ / pathOf(kYoshi + "田") / "AppData" / "Roaming");
    // Kept so TearDown can restore %APPDATA%, since _wputenv_s changes it for the whole process.
    savedAppData_ = platform::environmentVariable("APPDATA");
    setEnvironmentVariable(L"APPDATA", appData_);
  }

  void TearDown() override {
    setEnvironmentVariable(L"APPDATA", savedAppData_);
    // The error_code overload keeps TearDown from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string file(const std::string& name) const { return utf8Of(root_ / pathOf(name)); }

  void write(const std::string& name, const std::string& bytes) const {
    fs::create_directories((root_ / pathOf(name)).parent_path());
    std::ofstream(root_ / pathOf(name), std::ios::binary) << bytes;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(root_ / pathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> names(const std::string& folder = "") const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_ / pathOf(folder))) {
      found.push_back(utf8Of(entry.path().filename()));
    }
    // Sorted, so listings compare against a fixed vector whatever order the directory gives.
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string appDataFile(const std::string& programName) const {
    // Joined with backslashes, as the host gives the config folder, so it compares equal to
    // settingsPathFor's result.
    return appData_ + "\\Kestrava\\" + programName + ".cnf";
  }

  fs::path root_;
  std::string appData_;
  std::string savedAppData_;
  // The real Windows host. The fault-injecting and moved-program wrappers in the tests forward to
  // it.
  std::unique_ptr<platform::Env> env_ = platform::newWindowsEnv();
};

// The host as it is, but for the program's path.
class MovedProgramEnv final : public platform::ForwardingEnv {
 public:
  MovedProgramEnv(platform::Env& target, std::string programPath)
      : ForwardingEnv(target), programPath_(std::move(programPath)) {}
  // Only the program path is replaced. Writability and the config folder still come from the real
  // host, which now looks at this path.
  std::string programPath() override { return programPath_; }

 private:
  const std::string programPath_;
};

TEST_F(WindowsSettingsTest, BesideTheProgramWhileItsFolderTakesFiles) {
  const ProgramPlace place = hostProgramPlace(*env_);
  const platform::PathRules rules = platform::PathRules::host();
  ASSERT_GE(place.programPath.size(), 3u);
  EXPECT_EQ(place.programPath.substr(1, 2), ":\\");
  // The test binary is the program here, so its own name and its own folder decide where the file
  // goes.
  EXPECT_EQ(platform::namePart(place.programPath, rules), "settings_test.exe");
  EXPECT_TRUE(place.programDirectoryWritable);
  EXPECT_EQ(place.configFolder, appData_ + "\\Kestrava\\");
  EXPECT_FALSE(place.userFileExists);
  // With a writable folder and no file in %APPDATA%, the file goes beside the executable with .exe
  // replaced by .cnf.
  EXPECT_EQ(settingsPathFor(place), platform::withExtension(place.programPath, ".cnf", rules));
}

TEST_F(WindowsSettingsTest, AFileInAppDataIsReadFirstAndAnEarlierProgramsFileReadsRight) {
  write(kYoshi + "田/AppData/Roaming/Kestrava/settings_test.cnf", kEarlierFile);
  // A file in the config folder wins even though the program's folder takes files.
  const ProgramPlace place = hostProgramPlace(*env_);
  EXPECT_TRUE(place.programDirectoryWritable);
  EXPECT_TRUE(place.userFileExists);
  const std::string path = settingsPathFor(place);
  EXPECT_EQ(path, appDataFile("settings_test"));

  std::string bytes;
  ASSERT_TRUE(readSettingsFile(*env_, path, &bytes));
  // decodeSettings with its default encoding reads the code page 932 directory. Encoding again
  // gives back the earlier program's bytes exactly, option digits included.
  const StoredSettings stored = decodeSettings(bytes);
  EXPECT_EQ(stored.directory, "C:\\写真\\2005");
  EXPECT_EQ(encodeSettings(stored.options, stored.directory), kEarlierFile);
}

// Wine lets root write anywhere, but not where Linux itself refuses a new file: /proc, as drive Z:.
TEST_F(WindowsSettingsTest, AProgramFolderThatRefusesAFileSavesInAppData) {
  if (!fs::is_directory("Z:\\proc")) {
    GTEST_SKIP() << "no drive Z: onto the Linux root";
  }
  MovedProgramEnv moved(*env_, "Z:\\proc\\kestrava.exe");
  ProgramPlace place = hostProgramPlace(moved);
  EXPECT_FALSE(place.programDirectoryWritable);
  const std::string path = settingsPathFor(place);
  ASSERT_EQ(path, appDataFile("kestrava"));

  // The first save makes %APPDATA% and Kestrava in it.
  const std::string bytes = encodeSettings(engine::ProcessingOptions{}, "C:\\写真");
  // The write creates the missing %APPDATA% folders. The directory lands in code page 932 without
  // the mark, since that code page holds it.
  ASSERT_TRUE(writeSettingsFile(moved, path, bytes).isOk());
  EXPECT_EQ(read(kYoshi + "田/AppData/Roaming/Kestrava/kestrava.cnf"), "020110000XC:\\\x8E\xCA\x90\x5E\r\n");
  // Asked again, the place now finds the file in %APPDATA%, so settingsPathFor gives the same
  // path.
  place = hostProgramPlace(moved);
  EXPECT_TRUE(place.userFileExists);
  EXPECT_EQ(settingsPathFor(place), path);
}

TEST_F(WindowsSettingsTest, DirectoriesOfEitherKindAreSavedAndReadBack) {
  const struct {
    std::string directory;
    std::string stored;
  } cases[] = {
      {"C:\\写真\\2005", "C:\\\x8E\xCA\x90\x5E\\2005"},
      {"C:\\写真\\" + kYoshi, "\xEF\xBB\xBF" + std::string("C:\\写真\\") + kYoshi},
  };
  const std::string path = file("kestrava.cnf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    const engine::ProcessingOptions options{};
    // Each pass writes over the file from the pass before. The listing at the end shows no
    // temporary file left behind.
    ASSERT_TRUE(writeSettingsFile(*env_, path, encodeSettings(options, c.directory)).isOk());
    EXPECT_EQ(read("kestrava.cnf"), "020110000X" + c.stored + "\r\n");
    std::string bytes;
    ASSERT_TRUE(readSettingsFile(*env_, path, &bytes));
    EXPECT_EQ(decodeSettings(bytes).directory, c.directory);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"kestrava.cnf"});
}

// Fails each step of a write in turn: partway through the bytes, the sync, the close, the final
// replace, and the creation of the temporary file. Each time the old bytes must stay and no other
// file may remain.
TEST_F(WindowsSettingsTest, AFailedWriteLeavesTheOldFileAndNothingElse) {
  const struct {
    const char* what;
    std::function<void(FaultInjectionEnv&)> arrange;
  } cases[] = {
      {"write fails midway", [](FaultInjectionEnv& env) { env.failWriteAtByte(5, ENOSPC); }},
      {"sync fails", [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::Sync, EIO); }},
      {"close fails", [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::Close, EIO); }},
      {"the replacement fails",
       [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::Replace, EACCES); }},
      {"no temporary file",
       [](FaultInjectionEnv& env) { env.failNext(FaultInjectionEnv::Op::CreateTemporary, EACCES); }},
  };
  const std::string path = file("kestrava.cnf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again before each case, so every case starts from the same old bytes.
    write("kestrava.cnf", kEarlierFile);
    FaultInjectionEnv faulty(*env_);
    c.arrange(faulty);
    EXPECT_FALSE(writeSettingsFile(faulty, path, encodeSettings({}, "C:\\new\\" + kYoshi)).isOk());
    EXPECT_EQ(read("kestrava.cnf"), kEarlierFile);
    EXPECT_EQ(names(), std::vector<std::string>{"kestrava.cnf"});
  }
}

// A folder where the file should go makes the write fail. The folder and its content stay, and
// nothing else appears.
TEST_F(WindowsSettingsTest, AFolderInTheFilesPlaceFailsAndStays) {
  write("kestrava.cnf/keep", "old");
  const std::string path = file("kestrava.cnf");
  EXPECT_FALSE(writeSettingsFile(*env_, path, encodeSettings({}, "C:\\")).isOk());
  EXPECT_EQ(read("kestrava.cnf/keep"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"kestrava.cnf"});
}

}  // namespace
}  // namespace kestrava::ui
