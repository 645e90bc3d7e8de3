#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/temporary_name.h"
#include "platform/testing/by_path.h"
#include "platform/testing/read_at_check.h"

// The contracts of env.h as one suite of cases, run against every host: the real one of the system built
// for, the one in memory, and every wrapper over them. Each test binary that has hosts instantiates it
// (INSTANTIATE_TEST_SUITE_P(..., EnvContractTest, ::testing::Values(rows...))) with a row per host; what
// differs from host to host is a column of the row or a question the host answers (keepsWrittenBytes),
// never a test of its own.
namespace kestrava::platform::testing {

// A host made for one test, with a fresh, empty folder of its own.
class HostUnderTest {
 public:
  virtual ~HostUnderTest() = default;
  virtual Env& env() = 0;
  // The folder, with its separator.
  virtual const std::string& folder() const = 0;
};

struct HostRow {
  const char* name;
  std::function<std::unique_ptr<HostUnderTest>()> make;
  bool foldsLetterCase;  // two spellings of a name are one entry
  bool replaces = true;  // false: replace refuses with ENOTSUP (the dry run changes no file the program owns)
  // False where a new file's permission bits have no counterpart and every file made is writable (the
  // Windows host).
  bool makesReadOnlyFiles = true;
  // True where a name that begins with a dot is hidden and a hidden entry is typed Other (the Windows
  // host under Wine, which hides such names as Linux does).
  bool typesDotNamesOther = false;
  // True where a rename to another spelling of the file's own name is refused as taken (Windows).
  bool refusesCaseOnlyRename = false;
  // False where a sync has nothing to wait for and so names no entry: a sync of a missing name succeeds
  // (the dry run, which writes nothing to the disk).
  bool syncsFindTheirEntry = true;
  // True where a folder is only the start of its files' paths, so that every folder is there, empty until
  // a file is put in it (the host in memory).
  bool foldersAreImplied = false;
};

inline void PrintTo(const HostRow& row, std::ostream* out) {
  *out << row.name;
}

inline std::string hostRowName(const ::testing::TestParamInfo<HostRow>& info) {
  return info.param.name;
}

// A fresh folder under the system's temporary folder, in UTF-8 with the host's separator; removed with
// everything in it, read-only files too.
class RealFolder {
 public:
  RealFolder() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("kestrava-contract-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
    const std::u8string bytes = root_.u8string();
    path_.assign(bytes.begin(), bytes.end());
    path_ += static_cast<char>(std::filesystem::path::preferred_separator);
  }
  ~RealFolder() {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  RealFolder(const RealFolder&) = delete;
  RealFolder& operator=(const RealFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::filesystem::path root_;
  std::string path_;
};

class EnvContractTest : public ::testing::TestWithParam<HostRow> {
 protected:
  void SetUp() override {
    host_ = GetParam().make();
    ASSERT_TRUE(env().openDirectory(host_->folder(), &folder_)) << host_->folder();
  }

  Env& env() { return host_->env(); }
  Directory& folder() { return *folder_; }

  // A file with these bytes and permission bits, made as a run makes one: a temporary file given its name.
  void put(const std::string& name, const std::string& bytes, unsigned permissions = 0644) {
    std::unique_ptr<File> file;
    std::string temporary;
    NewFileAttributes attributes;
    attributes.permissions = permissions;
    ASSERT_TRUE(folder().createTemporaryFor(name, attributes, &file, &temporary)) << name;
    ASSERT_TRUE(file->write(bytes.data(), bytes.size())) << name;
    ASSERT_TRUE(file->close()) << name;
    ASSERT_TRUE(folder().renameNoReplace(temporary, name)) << name;
  }

  // The file's bytes where the host keeps them, else its length as a text ("<3 bytes>").
  std::string contentOf(const std::string& name, std::size_t written) {
    if (!env().keepsWrittenBytes()) {
      EntryInfo info;
      return folder().entryInfo(name, &info) ? "<" + std::to_string(info.length) + " bytes>" : "<none>";
    }
    std::unique_ptr<File> file;
    if (!folder().openForReading(name, &file)) {
      return "<none>";
    }
    std::string bytes(written + 16, '\0');
    std::size_t got = 0;
    return file->read(bytes.data(), bytes.size(), &got) ? bytes.substr(0, got) : "<unreadable>";
  }

  // What contentOf gives for these bytes on this host.
  std::string expected(const std::string& bytes) {
    return env().keepsWrittenBytes() ? bytes : "<" + std::to_string(bytes.size()) + " bytes>";
  }

  std::vector<std::string> names() {
    std::vector<DirEntry> entries;
    EXPECT_TRUE(folder().list(&entries));
    std::vector<std::string> found;
    for (const DirEntry& entry : entries) {
      found.push_back(entry.name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::unique_ptr<HostUnderTest> host_;
  std::unique_ptr<Directory> folder_;
};

TEST_P(EnvContractTest, AMissingNameOpensNothingAndIsNotMade) {
  std::unique_ptr<File> file;
  EntryInfo info;
  EXPECT_EQ(folder().openExisting("none.jpg", &file).errorNumber(), ENOENT);
  EXPECT_EQ(folder().openForReading("none.jpg", &file).errorNumber(), ENOENT);
  EXPECT_EQ(folder().entryInfo("none.jpg", &info).errorNumber(), ENOENT);
  EXPECT_FALSE(folder().exists("none.jpg"));
  EXPECT_FALSE(folder().canOpenForReading("none.jpg"));
  EXPECT_EQ(folder().removeFile("none.jpg").errorNumber(), ENOENT);
  EXPECT_TRUE(names().empty());
}

TEST_P(EnvContractTest, ATemporaryFileIsNewHiddenAndNamedAfterItsTarget) {
  std::unique_ptr<File> first;
  std::unique_ptr<File> second;
  std::string firstName;
  std::string secondName;
  ASSERT_TRUE(folder().createTemporaryFor("a.jpg", {}, &first, &firstName));
  ASSERT_TRUE(folder().createTemporaryFor("a.jpg", {}, &second, &secondName));
  EXPECT_NE(firstName, secondName);
  for (const std::string& name : {firstName, secondName}) {
    EXPECT_EQ(name.front(), '.') << name;
    EXPECT_EQ(targetOfTemporaryName(name), "a.jpg") << name;
  }
  ASSERT_TRUE(first->write("abc", 3));
  ASSERT_TRUE(first->close());
  ASSERT_TRUE(second->close());
  EntryInfo info;
  ASSERT_TRUE(folder().entryInfo(firstName, &info));
  EXPECT_EQ(info.type, GetParam().typesDotNamesOther ? EntryType::Other : EntryType::RegularFile);
  EXPECT_EQ(info.length, 3u);
  std::vector<std::string> made = {firstName, secondName};
  std::sort(made.begin(), made.end());
  EXPECT_EQ(names(), made);
}

TEST_P(EnvContractTest, ARenameNeverReplacesAndATakenNameChangesNothing) {
  put("a.jpg", "first");
  put("b.jpg", "second");
  EXPECT_EQ(folder().renameNoReplace("a.jpg", "b.jpg").errorNumber(), EEXIST);
  if (GetParam().foldsLetterCase) {
    EXPECT_EQ(folder().renameNoReplace("a.jpg", "B.JPG").errorNumber(), EEXIST);
  }
  EXPECT_EQ(folder().renameNoReplace("gone.jpg", "new.jpg").errorNumber(), ENOENT);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(contentOf("a.jpg", 5), expected("first"));
  EXPECT_EQ(contentOf("b.jpg", 6), expected("second"));
  ASSERT_TRUE(folder().renameNoReplace("a.jpg", "c.jpg"));
  EXPECT_EQ(names(), (std::vector<std::string>{"b.jpg", "c.jpg"}));
  EXPECT_EQ(contentOf("c.jpg", 5), expected("first"));
}

// Where the host refuses it (Windows, a FAT card), a rename to another spelling of the file's own name
// changes nothing; elsewhere the file takes the new spelling.
TEST_P(EnvContractTest, ARenameToAnotherSpellingOfItsOwnNameIsRefusedOrRespellsIt) {
  put("IMG_0001.JPG", "the photo");
  const Status renamed = folder().renameNoReplace("IMG_0001.JPG", "img_0001.jpg");
  if (GetParam().refusesCaseOnlyRename) {
    EXPECT_EQ(renamed.errorNumber(), EEXIST);
    EXPECT_EQ(names(), (std::vector<std::string>{"IMG_0001.JPG"}));
  } else {
    EXPECT_TRUE(renamed);
    EXPECT_EQ(names(), (std::vector<std::string>{"img_0001.jpg"}));
  }
  EXPECT_EQ(contentOf(names().front(), 9), expected("the photo"));
}

TEST_P(EnvContractTest, AReplacementTakesTheNameOfAnExistingFile) {
  put("settings.cnf", "old");
  put("new.cnf", "newer");
  if (!GetParam().replaces) {
    EXPECT_EQ(folder().replace("new.cnf", "settings.cnf").errorNumber(), ENOTSUP);
    EXPECT_EQ(names(), (std::vector<std::string>{"new.cnf", "settings.cnf"}));
    return;
  }
  ASSERT_TRUE(folder().replace("new.cnf", "settings.cnf"));
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.cnf"}));
  EXPECT_EQ(contentOf("settings.cnf", 5), expected("newer"));
}

TEST_P(EnvContractTest, AFileWithoutWriteBitsIsRefusedForWritingAndStillReads) {
  put("ro.jpg", "kept", 0444);
  std::unique_ptr<File> file;
  if (!GetParam().makesReadOnlyFiles) {
    ASSERT_TRUE(folder().openExisting("ro.jpg", &file));
    FileInfo info;
    ASSERT_TRUE(file->info(&info));
    EXPECT_NE(info.permissions & 0222, 0u);
    return;
  }
  EXPECT_EQ(folder().openExisting("ro.jpg", &file).errorNumber(), EACCES);
  EXPECT_TRUE(folder().canOpenForReading("ro.jpg"));
  EXPECT_EQ(contentOf("ro.jpg", 4), expected("kept"));
  if (!env().keepsWrittenBytes()) {
    return;  // a file the host keeps no bytes of can't be opened for reading
  }
  ASSERT_TRUE(folder().openForReading("ro.jpg", &file));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.length, 4u);
  EXPECT_EQ(info.permissions & 0222, 0u);
}

TEST_P(EnvContractTest, TheLastWriteTimeIsSetAndReadBackExactly) {
  put("a.jpg", "abc");
  // A time that every host keeps whole: seconds and a multiple of 100 ns.
  const FileTime time{1125157328, 123456700};
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder().openExisting("a.jpg", &file));
  ASSERT_TRUE(file->setLastWriteTime(time));
  ASSERT_TRUE(file->close());
  EntryInfo entry;
  ASSERT_TRUE(folder().entryInfo("a.jpg", &entry));
  EXPECT_EQ(entry.lastWriteTime, time);
  EXPECT_EQ(entry.length, 3u);
  ASSERT_TRUE(folder().openExisting("a.jpg", &file));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.lastWriteTime, time);
  EXPECT_EQ(info.length, 3u);
  EXPECT_EQ(contentOf("a.jpg", 3), expected("abc"));
}

TEST_P(EnvContractTest, AnOpenFileIsReadFromItsStartAndToItsEnd) {
  const std::string bytes(5000, 'x');
  put("a.jpg", bytes + "end");
  if (!env().keepsWrittenBytes()) {
    GTEST_SKIP() << "the host keeps no written bytes";
  }
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder().openExisting("a.jpg", &file));
  std::string read(6000, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(file->read(read.data(), read.size(), &got));
  EXPECT_EQ(read.substr(0, got), bytes + "end");
  ASSERT_TRUE(file->read(read.data(), read.size(), &got));
  EXPECT_EQ(got, 0u);
}

TEST_P(EnvContractTest, APositionedReadLeavesThePositionWhereItWas) {
  put("a.jpg", "0123456789");
  if (!env().keepsWrittenBytes()) {
    GTEST_SKIP() << "the host keeps no written bytes";
  }
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder().openExisting("a.jpg", &file));
  expectReadAtKeepsThePosition(*file);
}

TEST_P(EnvContractTest, AFileIsRemovedAndAFolderIsListedWithoutItsDots) {
  put("a.jpg", "a");
  put("b.jpg", "b");
  ASSERT_TRUE(folder().removeFile("a.jpg"));
  EXPECT_FALSE(folder().exists("a.jpg"));
  EXPECT_EQ(folder().removeFile("a.jpg").errorNumber(), ENOENT);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(folder().list(&entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "b.jpg");
  EXPECT_EQ(entries[0].type, EntryType::RegularFile);
}

TEST_P(EnvContractTest, TwoSpellingsOfANameAreOneEntryExactlyWhereTheFolderFoldsLetterCase) {
  put("IMG_0001.JPG", "a");
  const bool folds = GetParam().foldsLetterCase;
  EXPECT_EQ(folder().foldsLetterCase(), folds);
  EXPECT_EQ(folder().exists("img_0001.jpg"), folds);
  EXPECT_EQ(folder().sameEntry("IMG_0001.JPG", "img_0001.jpg"), folds);
  EXPECT_TRUE(folder().sameEntry("IMG_0001.JPG", "IMG_0001.JPG"));
  std::unique_ptr<File> file;
  std::string name;
  ASSERT_TRUE(folder().createTemporaryFor("b.jpg", {}, &file, &name));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(folder().renameNoReplace(name, "img_0001.jpg").errorNumber() == EEXIST, folds);
}

TEST_P(EnvContractTest, ANameIsOneNameOfTheFolder) {
  EXPECT_TRUE(folder().fits("a.jpg"));
  EXPECT_FALSE(folder().fits(""));
  EXPECT_FALSE(
      folder().fits(std::string("a") + (env().pathRules().style == PathStyle::Windows ? '\\' : '/') + "b"));
}

// Every operation by name refuses, before reaching the disk, what is no name: empty, or holding a
// separator (which would reach into another folder).
TEST_P(EnvContractTest, EveryOperationRefusesWhatIsNoName) {
  put("a.jpg", "outer");
  const char separator = env().pathRules().style == PathStyle::Windows ? '\\' : '/';
  for (const std::string& bad : {std::string(), std::string("sub") + separator + "a.jpg"}) {
    SCOPED_TRACE(bad);
    std::unique_ptr<File> file;
    std::string name;
    EntryInfo info;
    EXPECT_EQ(folder().openExisting(bad, &file).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder().openForReading(bad, &file).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder().createTemporaryFor(bad, NewFileAttributes{}, &file, &name).errorNumber(),
              ENAMETOOLONG);
    EXPECT_EQ(folder().entryInfo(bad, &info).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder().removeFile(bad).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder().renameNoReplace("a.jpg", bad).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder().renameNoReplace(bad, "b.jpg").errorNumber(), ENAMETOOLONG);
    EXPECT_FALSE(folder().exists(bad));
    EXPECT_FALSE(folder().canOpenForReading(bad));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg"}));
  EXPECT_EQ(contentOf("a.jpg", 5), expected("outer"));
}

TEST_P(EnvContractTest, ALogIsNewAndHoldsWhatWasAppended) {
  std::unique_ptr<AppendLog> log;
  ASSERT_TRUE(folder().createLog("run.journal", 0600, &log));
  ASSERT_TRUE(log->append("first line\n"));
  ASSERT_TRUE(log->append("second line\n"));
  ASSERT_TRUE(log->close());
  EXPECT_EQ(contentOf("run.journal", 23), expected("first line\nsecond line\n"));
  std::unique_ptr<AppendLog> again;
  EXPECT_EQ(folder().createLog("run.journal", 0600, &again).errorNumber(), EEXIST);
}

TEST_P(EnvContractTest, AFolderOpensWithOrWithoutItsSeparatorAsOneFolder) {
  put("a.jpg", "a");
  const std::string& withSeparator = host_->folder();
  const std::string withoutSeparator = withSeparator.substr(0, withSeparator.size() - 1);
  for (const std::string& spelling : {withSeparator, withoutSeparator}) {
    std::unique_ptr<Directory> opened;
    ASSERT_TRUE(env().openDirectory(spelling, &opened)) << spelling;
    EXPECT_EQ(opened->path(), withSeparator) << spelling;
    EXPECT_TRUE(opened->exists("a.jpg")) << spelling;
    std::vector<DirEntry> entries;
    ASSERT_TRUE(opened->list(&entries)) << spelling;
    ASSERT_EQ(entries.size(), 1u) << spelling;
    EXPECT_EQ(entries[0].name, "a.jpg") << spelling;
  }
}

// A folder's identity is one text for every spelling of it, and not another folder's; a host that can't
// tell gives none for either.
TEST_P(EnvContractTest, AFolderHasOneIdentityWithOrWithoutItsSeparator) {
  const std::string& withSeparator = host_->folder();
  const std::string withoutSeparator = withSeparator.substr(0, withSeparator.size() - 1);
  const std::string identity = env().folderIdentity(withSeparator);
  EXPECT_EQ(env().folderIdentity(withoutSeparator), identity);
  const std::string parent =
      env().folderIdentity(directoryWithSeparator(withoutSeparator, env().pathRules()));
  EXPECT_EQ(parent.empty(), identity.empty());
  if (!identity.empty()) {
    EXPECT_NE(parent, identity);
  }
}

TEST_P(EnvContractTest, AFolderIsLocked) {
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_TRUE(folder().lock(nullptr, &lock));
  EXPECT_NE(lock, nullptr);
}

TEST_P(EnvContractTest, MemoryIsGivenWhole) {
  Buffer buffer;
  ASSERT_TRUE(env().allocate(4096, &buffer));
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer.size(), 4096u);
  std::fill(buffer.data(), buffer.data() + buffer.size(), '\x5a');
  EXPECT_EQ(buffer.data()[buffer.size() - 1], '\x5a');
}

TEST_P(EnvContractTest, AClosedFileRefusesWorkAndClosesOnlyOnce) {
  put("a.jpg", "bytes");
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder().openExisting("a.jpg", &file));
  ASSERT_TRUE(file->close());
  EXPECT_TRUE(file->close());
  char c;
  std::size_t got = 1;
  EXPECT_EQ(file->read(&c, 1, &got).errorNumber(), EBADF);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file->write("x", 1).errorNumber(), EBADF);
  EXPECT_EQ(file->sync().errorNumber(), EBADF);
  EXPECT_EQ(contentOf("a.jpg", 5), expected("bytes"));
}

// Each sync reaches the host and waits for it; one that names nothing fails with the name, where the host
// has anything to sync.
TEST_P(EnvContractTest, SyncsReachTheHostAndFailForAMissingName) {
  put("a.jpg", "bytes");
  EXPECT_TRUE(folder().syncEntry("a.jpg"));
  EXPECT_TRUE(folder().sync());
  EXPECT_TRUE(folder().syncAll());
  EXPECT_TRUE(byPath(env()).syncEntry(host_->folder() + "a.jpg"));
  EXPECT_TRUE(byPath(env()).syncDirectory(host_->folder()));
  EXPECT_TRUE(byPath(env()).syncAll(host_->folder()));
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder().openExisting("a.jpg", &file));
  EXPECT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  if (GetParam().syncsFindTheirEntry) {
    const Status missing = folder().syncEntry("missing.jpg");
    EXPECT_EQ(missing.errorNumber(), ENOENT);
    EXPECT_EQ(missing.context(), "missing.jpg");
    EXPECT_EQ(byPath(env()).syncEntry(host_->folder() + "missing.jpg").errorNumber(), ENOENT);
  }
  EXPECT_EQ(contentOf("a.jpg", 5), expected("bytes"));
}

// A missing folder is refused by every call that takes one, and nothing is made in its parent; where
// folders are implied, it is there and empty.
TEST_P(EnvContractTest, AMissingFolderIsRefusedAndNotMade) {
  const std::string missing = host_->folder() + "missing";
  const char separator = env().pathRules().style == PathStyle::Windows ? '\\' : '/';
  std::unique_ptr<Directory> opened;
  if (GetParam().foldersAreImplied) {
    ASSERT_TRUE(env().openDirectory(missing, &opened));
    std::vector<DirEntry> none;
    ASSERT_TRUE(opened->list(&none));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(names().empty());
    return;
  }
  EXPECT_EQ(env().openDirectory(missing, &opened).errorNumber(), ENOENT);
  std::vector<DirEntry> entries;
  const Status listed = byPath(env()).listDirectory(missing, &entries);
  EXPECT_EQ(listed.errorNumber(), ENOENT);
  // The folder is named, with its separator or without as the host spells it.
  EXPECT_EQ(listed.context().rfind(missing, 0), 0u) << listed.context();
  EXPECT_EQ(byPath(env()).syncDirectory(missing).errorNumber(), ENOENT);
  EXPECT_EQ(byPath(env()).syncAll(missing).errorNumber(), ENOENT);
  std::unique_ptr<File> file;
  std::string temporary;
  EXPECT_EQ(
      byPath(env()).createTemporaryFor(missing + separator + "a.jpg", {}, &file, &temporary).errorNumber(),
      ENOENT);
  EXPECT_TRUE(names().empty());
}

// An open file follows its bytes through a rename, as a descriptor does: its length and time are the
// renamed file's, and it reads on where it was.
TEST_P(EnvContractTest, AnOpenFileFollowsItsBytesThroughARename) {
  put("a.jpg", "abc");
  const FileTime time{1125157328, 0};
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder().openExisting("a.jpg", &file));
  ASSERT_TRUE(file->setLastWriteTime(time));
  ASSERT_TRUE(folder().renameNoReplace("a.jpg", "a.bak"));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.length, 3u);
  EXPECT_EQ(info.lastWriteTime, time);
  if (env().keepsWrittenBytes()) {
    std::string read(8, '\0');
    std::size_t got = 0;
    ASSERT_TRUE(file->read(read.data(), read.size(), &got));
    EXPECT_EQ(read.substr(0, got), "abc");
  }
  ASSERT_TRUE(file->close());
  EXPECT_EQ(names(), (std::vector<std::string>{"a.bak"}));
  EXPECT_EQ(contentOf("a.bak", 3), expected("abc"));
}

}  // namespace kestrava::platform::testing
