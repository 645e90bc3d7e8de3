// The Windows host on a real folder (under Wine on the build machine): what the POSIX host's tests check
// on Linux, with what only Windows has (the read-only attribute, hidden and system files, drive and UNC
// paths, paths past MAX_PATH, names in UTF-16).
#include "platform/env_windows.h"
#include "platform/testing/read_at_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/directory_search.h"
#include "platform/local_time.h"
#include "platform/temporary_name.h"
#include "platform/testing/time_zone.h"

namespace kestrava::platform {
namespace {

namespace fs = std::filesystem;
using kestrava::platform::testing::expectReadAtKeepsThePosition;
using ::testing::ElementsAre;

// "写真" and "写真.jpg" in UTF-8.
const std::string kPhotosFolder = "\xe5\x86\x99\xe7\x9c\x9f";
const std::string kJapaneseName = kPhotosFolder + ".jpg";

std::string utf8Of(const fs::path& path) {
  const std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A fresh folder under the temporary folder for one test, removed with everything in it afterwards.
class WindowsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kestrava-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(GetTickCount64()));
    fs::create_directories(root_);
    folderPath_ = utf8Of(root_) + "\\";
  }
  void TearDown() override { removeTree(L"\\\\?\\" + root_.wstring()); }

  // Through the "\\?\" prefix, which reaches past MAX_PATH where std::filesystem does not; read-only
  // entries too.
  static void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
          continue;
        }
        const std::wstring child = path + L"\\" + name;
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          removeTree(child);
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(search, &data));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }

  fs::path on(const std::string& name) const { return root_ / pathOf(name); }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(on(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(on(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<Directory> folder(const std::string& path) {
    std::unique_ptr<Directory> opened;
    EXPECT_TRUE(env_->openDirectory(path, &opened)) << path;
    return opened;
  }
  std::unique_ptr<Directory> folder() { return folder(folderPath_); }

  std::string readThrough(Directory& directory, const std::string& name) {
    std::unique_ptr<File> file;
    if (!directory.openForReading(name, &file)) {
      return "<cannot open>";
    }
    std::string bytes(4096, '\0');
    std::size_t got = 0;
    return file->read(bytes.data(), bytes.size(), &got) ? bytes.substr(0, got) : "<cannot read>";
  }

  fs::path root_;
  std::string folderPath_;  // UTF-8, with its trailing "\"
  std::unique_ptr<Env> env_ = newWindowsEnv();
};

// Renames, replacements and exact times are contracts of every host: env_contract.h runs them here too.

// ReadFile at an offset moves a synchronous handle's position; the host puts it back.
TEST_F(WindowsHostTest, APositionedReadLeavesThePositionWhereItWas) {
  write("a.jpg", "0123456789");
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder()->openExisting("a.jpg", &file));
  expectReadAtKeepsThePosition(*file);
}

// A volume that can't clone clusters (NTFS, and every disk under Wine, where ReFS can't be tried) says so
// before a clone is tried, and a clone tried all the same is refused, the file as it was: the rewrite is
// then copied.
TEST_F(WindowsHostTest, AVolumeWithoutBlockCloningRefusesAClone) {
  write("a.jpg", std::string(70000, 'a'));
  std::unique_ptr<Directory> directory = folder();
  std::unique_ptr<File> source;
  ASSERT_TRUE(directory->openForReading("a.jpg", &source));
  std::unique_ptr<File> file;
  std::string name;
  ASSERT_TRUE(directory->createTemporaryFor("b.jpg", NewFileAttributes{}, &file, &name));
  ASSERT_TRUE(file->write("FFD8", 4));
  EXPECT_EQ(file->cloneBlockSize(), 0u);
  const Status refused = file->cloneFrom(*source, 0, 70000);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isCloneRefusal(refused.errorNumber())) << refused.errorNumber();
  ASSERT_TRUE(file->write("end", 3));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read(name), "FFD8end");
}

// A journal's log: what was appended can be read while it is open (the rest of its mapped step reads as
// zero bytes), and close cuts the file to what was appended; a name taken is EEXIST.
TEST_F(WindowsHostTest, AnAppendLogReadsWhileOpenAndIsCutToWhatWasAppended) {
  auto directory = folder();
  std::unique_ptr<AppendLog> log;
  ASSERT_TRUE(directory->createLog("run.journal", 0600, &log));
  ASSERT_TRUE(log->append("first line\n"));
  const std::string open = readThrough(*directory, "run.journal");  // as the store reads a journal
  EXPECT_EQ(open.substr(0, open.find('\0')), "first line\n");
  ASSERT_TRUE(log->append(std::string(3 << 20, 'x')));  // past several steps of the mapping
  ASSERT_TRUE(log->append("end\n"));
  ASSERT_TRUE(log->close());
  EXPECT_EQ(read("run.journal"), "first line\n" + std::string(3 << 20, 'x') + "end\n");
  EXPECT_EQ(directory->createLog("run.journal", 0600, &log).errorNumber(), EEXIST);
}

// Each date converts with its own year's daylight-saving rule, not today's offset. A Windows process keeps
// the zone it starts in: CTest starts each of these in its zone (TZ, which Wine takes up).
struct ZoneCase {
  CalendarTime local;
  std::int64_t utc;
};

void expectConversions(const std::vector<ZoneCase>& cases) {
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.utc);
    std::int64_t seconds = 0;
    ASSERT_TRUE(fromLocalCalendar(c.local, &seconds));
    EXPECT_EQ(seconds, c.utc);
    CalendarTime back;
    ASSERT_TRUE(toLocalCalendar(c.utc, &back));
    EXPECT_EQ(back, c.local);
  }
}

TEST(WindowsLocalTimeTest, TokyoDatesConvertWithoutDaylightSaving) {
  testing::ScopedTimeZone zone("Asia/Tokyo");
  if (!zone.installed()) {
    GTEST_SKIP() << zone.missing();
  }
  expectConversions({{{2005, 8, 27, 16, 42, 8}, 1125128528},  // 07:42:08 UTC
                     {{2005, 1, 15, 9, 0, 0}, 1105747200}});  // 00:00:00 UTC
}

TEST(WindowsLocalTimeTest, BerlinDatesConvertWithTheirOwnDaylightSaving) {
  testing::ScopedTimeZone zone("Europe/Berlin");
  if (!zone.installed()) {
    GTEST_SKIP() << zone.missing();
  }
  expectConversions({{{2005, 7, 15, 12, 0, 0}, 1121421600},     // summer time: 10:00 UTC
                     {{2005, 12, 15, 12, 0, 0}, 1134644400}});  // winter time: 11:00 UTC
  // A wall-clock time that the spring change skips is no real time.
  std::int64_t skipped = 0;
  EXPECT_FALSE(fromLocalCalendar(CalendarTime{2005, 3, 27, 2, 30, 0}, &skipped));
}

TEST_F(WindowsHostTest, ListingMatchesMasksWithoutLetterCaseAndPassesOverHiddenAndSystemFiles) {
  for (const char* name : {"A.JPG", "b.jpg", "c.Jpg", "hidden.jpg", "system.jpg", "d.txt"}) {
    write(name, "x");
  }
  fs::create_directory(on("e.jpg"));
  SetFileAttributesW(on("hidden.jpg").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(on("system.jpg").c_str(), FILE_ATTRIBUTE_SYSTEM);
  std::vector<std::string> names;
  ASSERT_TRUE(findFiles(*folder(), "*.jpg", &names));
  EXPECT_THAT(names, ElementsAre("A.JPG", "b.jpg", "c.Jpg"));
}

TEST_F(WindowsHostTest, AJapaneseNameIsOpenedRenamedAndListedAsItIs) {
  fs::create_directory(on(kPhotosFolder));
  write(kPhotosFolder + "\\" + kJapaneseName, "photo");
  auto directory = folder(folderPath_ + kPhotosFolder);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(directory->list(&entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, kJapaneseName);
  EXPECT_EQ(readThrough(*directory, kJapaneseName), "photo");
  ASSERT_TRUE(directory->renameNoReplace(kJapaneseName, kPhotosFolder + ".bak"));
  EXPECT_EQ(read(kPhotosFolder + "\\" + kPhotosFolder + ".bak"), "photo");
}

// Folders nested past MAX_PATH (260 UTF-16 units) are opened and used, with either separator.
TEST_F(WindowsHostTest, PathsPastMaxPathWork) {
  std::string relative;
  for (int level = 0; level < 6; ++level) {
    relative += std::string(60, static_cast<char>('a' + level)) + "\\";
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + on(relative).wstring()).c_str(), nullptr)) << level;
  }
  const std::string deep = folderPath_ + relative;
  ASSERT_GT(deep.size(), 300u);
  for (const std::string& spelling : {deep, std::string(deep).replace(deep.find('\\'), 1, "/")}) {
    SCOPED_TRACE(spelling.substr(0, 40));
    auto directory = folder(spelling);
    ASSERT_NE(directory, nullptr);
    std::unique_ptr<File> file;
    std::string temporary;
    if (!directory->exists("a.jpg")) {
      ASSERT_TRUE(directory->createTemporaryFor("a.jpg", {}, &file, &temporary));
      ASSERT_TRUE(file->write("deep", 4));
      ASSERT_TRUE(file->close());
      ASSERT_TRUE(directory->renameNoReplace(temporary, "a.jpg"));
    }
    EXPECT_EQ(readThrough(*directory, "a.jpg"), "deep");
    std::vector<DirEntry> entries;
    ASSERT_TRUE(directory->list(&entries));
    ASSERT_EQ(entries.size(), 1u);
  }
}

TEST_F(WindowsHostTest, TheReadOnlyAttributeIsAFileThatCantBeWritten) {
  write("ro.jpg", "read-only photo");
  SetFileAttributesW(on("ro.jpg").c_str(), FILE_ATTRIBUTE_READONLY);
  auto directory = folder();
  std::unique_ptr<File> file;
  EXPECT_EQ(directory->openExisting("ro.jpg", &file).errorNumber(), EACCES);
  ASSERT_TRUE(directory->openForReading("ro.jpg", &file));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.permissions & 0222, 0u);
  EXPECT_EQ(readThrough(*directory, "ro.jpg"), "read-only photo");
}

TEST_F(WindowsHostTest, RefusesWhatIsNoFileAndNamesThatDoNotFit) {
  fs::create_directory(on("DCIM"));
  auto directory = folder();
  std::unique_ptr<File> file;
  EXPECT_EQ(directory->openExisting("DCIM", &file).errorNumber(), EINVAL);
  EXPECT_EQ(directory->openExisting("missing.jpg", &file).errorNumber(), ENOENT);
  EXPECT_FALSE(directory->canOpenForReading("DCIM"));
  for (const std::string& bad : {std::string(256, 'n'), std::string(), std::string("a\\b.jpg"),
                                 std::string("a/b.jpg"), std::string("a:b.jpg")}) {
    EXPECT_FALSE(directory->fits(bad)) << bad.size();
    EXPECT_EQ(directory->openExisting(bad, &file).errorNumber(), ENAMETOOLONG);
  }
  EXPECT_TRUE(directory->fits(std::string(255, 'n')));
  // 255 characters of three UTF-8 bytes each are 255 UTF-16 units: a name Windows takes.
  std::string japanese;
  for (int i = 0; i < 255; ++i) {
    japanese += kPhotosFolder.substr(0, 3);
  }
  EXPECT_TRUE(directory->fits(japanese));
  std::unique_ptr<Directory> none;
  EXPECT_EQ(env_->openDirectory(folderPath_ + "missing", &none).errorNumber(), ENOENT);
  write("file.jpg", "x");
  EXPECT_EQ(env_->openDirectory(folderPath_ + "file.jpg", &none).errorNumber(), ENOTDIR);
}

// A temporary file carries its target's name and is made anew each time, never over another file.
TEST_F(WindowsHostTest, TemporaryFilesAreNamedAfterTheirTargetAndNeverReused) {
  auto directory = folder();
  std::unique_ptr<File> first;
  std::unique_ptr<File> second;
  std::string firstName;
  std::string secondName;
  ASSERT_TRUE(directory->createTemporaryFor("IMG_0001.JPG", {}, &first, &firstName));
  ASSERT_TRUE(directory->createTemporaryFor("IMG_0001.JPG", {}, &second, &secondName));
  EXPECT_NE(firstName, secondName);
  EXPECT_EQ(targetOfTemporaryName(firstName), "IMG_0001.JPG");
  ASSERT_TRUE(first->write("one", 3));
  ASSERT_TRUE(first->sync());
  ASSERT_TRUE(first->close());
  ASSERT_TRUE(second->close());
  EXPECT_EQ(read(firstName), "one");
  EXPECT_TRUE(directory->syncEntry(firstName));
  EXPECT_TRUE(directory->sync());
  EXPECT_TRUE(directory->syncAll());
  ASSERT_TRUE(directory->removeFile(secondName));
  EXPECT_FALSE(fs::exists(on(secondName)));
}

TEST_F(WindowsHostTest, FoldersFoldLetterCaseAndTwoSpellingsAreOneEntry) {
  write("IMG_0001.JPG", "photo");
  write("other.jpg", "other");
  auto directory = folder();
  EXPECT_TRUE(directory->foldsLetterCase());
  EXPECT_TRUE(directory->exists("img_0001.jpg"));
  EXPECT_TRUE(directory->sameEntry("IMG_0001.JPG", "img_0001.jpg"));
  EXPECT_FALSE(directory->sameEntry("IMG_0001.JPG", "other.jpg"));
}

// A second run in the folder waits for the first, whatever spelling of the folder it was given.
TEST_F(WindowsHostTest, ASecondLockOnTheFolderWaitsForTheFirst) {
  fs::create_directory(on("DCIM"));
  std::unique_ptr<DirectoryLock> first;
  ASSERT_TRUE(folder(folderPath_ + "DCIM")->lock({}, &first));
  ASSERT_TRUE(first->held());
  std::atomic<int> waits{0};
  std::atomic<bool> taken{false};
  std::thread second([&] {
    std::unique_ptr<DirectoryLock> lock;
    std::unique_ptr<Directory> other;
    ASSERT_TRUE(env_->openDirectory(folderPath_ + "dcim\\", &other));
    ASSERT_TRUE(other->lock([&] { ++waits; }, &lock));
    taken = true;
  });
  Sleep(200);
  EXPECT_FALSE(taken.load());
  first.reset();
  second.join();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(waits.load(), 1);
}

TEST_F(WindowsHostTest, KnowsItsOwnProgramAndMakesFolders) {
  const std::string program = env_->programPath();
  EXPECT_NE(program.find("platform_windows_test"), std::string::npos) << program;
  ASSERT_TRUE(env_->makeDirectory(folderPath_ + "made", 0700));
  EXPECT_TRUE(fs::is_directory(on("made")));
  EXPECT_EQ(env_->makeDirectory(folderPath_ + "made", 0700).errorNumber(), EEXIST);
  EXPECT_TRUE(folder()->mayAddEntries());
}

// A folder is known by its volume's serial and its path on the volume, as the file system spells it:
// every spelling of it (a relative part, other letter case) gives the one identity, another folder another.
TEST_F(WindowsHostTest, EverySpellingOfAFolderGivesItsOneIdentity) {
  fs::create_directories(on("DCIM"));
  fs::create_directories(on("MISC"));
  const std::string identity = env_->folderIdentity(folderPath_ + "DCIM");
  EXPECT_TRUE(identity.starts_with("volume:")) << identity;
  EXPECT_TRUE(identity.ends_with("\\DCIM\\")) << identity;
  for (const std::string& spelling :
       {folderPath_ + "DCIM\\", folderPath_ + "MISC\\..\\DCIM", folderPath_ + "dcim"}) {
    EXPECT_EQ(env_->folderIdentity(spelling), identity) << spelling;
  }
  EXPECT_NE(env_->folderIdentity(folderPath_ + "MISC"), identity);
  EXPECT_EQ(env_->folderIdentity(folderPath_ + "gone"), "");
}

// The user's folders for state (%LOCALAPPDATA%) and settings (%APPDATA%) follow one rule: an absolute
// folder, a drive's or a server's, with Kestrava in it; a relative or empty variable names none.
TEST(WindowsHostFoldersTest, TheUsersFoldersForStateAndSettingsFollowOneRule) {
  struct Row {
    const char* what;
    const wchar_t* value;
    const char* folder;
  };
  const Row rows[] = {
      {"a drive's folder", L"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\Kestrava\\"},
      {"with its backslash", L"C:\\Users\\u\\AppData\\Roaming\\",
       "C:\\Users\\u\\AppData\\Roaming\\Kestrava\\"},
      {"a drive's root", L"D:\\", "D:\\Kestrava\\"},
      {"on a server", L"\\\\srv\\u\\Roaming", "\\\\srv\\u\\Roaming\\Kestrava\\"},
      {"a relative one: none", L"AppData\\Roaming", ""},
      {"empty: none", L"", ""},
  };
  const std::unique_ptr<Env> env = newWindowsEnv();
  for (const wchar_t* variable : {L"APPDATA", L"LOCALAPPDATA"}) {
    const std::wstring saved = _wgetenv(variable) != nullptr ? _wgetenv(variable) : L"";
    for (const Row& row : rows) {
      ASSERT_EQ(_wputenv_s(variable, row.value), 0);
      const std::string folder =
          std::wstring_view(variable) == L"APPDATA" ? env->configFolder() : env->stateFolder();
      EXPECT_EQ(folder, row.folder) << row.what;
    }
    ASSERT_EQ(_wputenv_s(variable, saved.c_str()), 0);
  }
}

}  // namespace
}  // namespace kestrava::platform
