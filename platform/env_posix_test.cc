/*
 * Checks the POSIX host returned by newPosixEnv against real folders. Most tests take a fresh
 * TempDir and a default Env from the fixture, and reach path-based calls through byPath. They
 * compare what comes back with what lstat, the TempDir helpers and the probe of another lock
 * holder see on disk. Rename tests run twice, once with the RENAME_NOREPLACE flag and once with
 * the forced fallback. A second group holds a Directory open and works by name within it. Further
 * groups cover directory locks, a FAT card mounted through FUSE (skipped where no mount can be
 * made), and the user's state and settings folders.
 */
#include "platform/env_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/temporary_name.h"
#include "platform/testing/by_path.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/lock_probe.h"
#include "platform/testing/read_through.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::platform {
namespace {

using kestrava::platform::testing::byPath;
using testing::FatMount;
using testing::lockedByAnotherHolder;
using testing::readThrough;
using testing::TempDir;

// Uses lstat, so a symbolic link is described itself and never followed. On failure it records a
// nonfatal failure and returns a zeroed stat, so callers go on with mode 0, which S_ISREG treats
// as no regular file.
struct stat lstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Fills a buffer with a pattern that is not all one byte, so that a short, shifted or repeated
// read shows up in a comparison. Example: i=0 gives 0, i=1 gives 7, and i=251 gives (1757+1)&0xFF
// = 222. The i/251 term shifts the pattern, so the bytes do not repeat every 256 as i*7 alone
// would.
std::string bytesOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

// A path under `directory` of exactly `length` bytes whose components stay below NAME_MAX, so that
// the host itself would accept its length.
std::string pathOfLength(const std::string& directory, std::size_t length) {
  // The directory must end with its separator. Whole components of 200 'd' plus '/' (201 bytes)
  // are added while more than 201 bytes remain; the rest goes into one final name of 1 to 201
  // bytes. Example: a 7-byte directory and length 500 give 7, 208, 409, then 91 'f' to reach 500.
  // At exactly 201 bytes left, the else branch takes them all as one name, so the path never ends
  // in a separator.
  std::string path = directory;
  while (path.size() < length) {
    const std::size_t room = length - path.size();
    if (room > 201) {
      path += std::string(200, 'd') + "/";
    } else {
      path += std::string(room, 'f');
    }
  }
  return path;
}

// Each test gets its own temporary folder and an Env built with default options. Both go away with
// the fixture.
class PosixEnvTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<Env> env = newPosixEnv();
};

// "" names the current folder in every call that takes a folder.
TEST_F(PosixEnvTest, TheEmptyFolderIsTheCurrentOne) {
  // Every call is made while the current folder is the temporary one, but results are only checked
  // after chdir back. An ASSERT failing earlier would return with the process still in a folder
  // that is about to be deleted.
  dir.write("a.jpg", "x");
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::vector<DirEntry> entries;
  const Status listed = byPath(*env).listDirectory("", &entries);
  std::unique_ptr<Directory> folder;
  const Status opened = env->openDirectory("", &folder);
  std::unique_ptr<DirectoryLock> lock;
  // The lock is released before the folder handle is listed, so holding it cannot affect the
  // listing.
  const Status locked = byPath(*env).lockDirectory("", {}, &lock);
  lock.reset();
  std::vector<DirEntry> throughFolder;
  // If opening failed there is no handle to list through, so EBADF stands in as a failed status,
  // which the checks below then report.
  const Status listedThroughFolder = folder ? folder->list(&throughFolder) : Status::error(EBADF);
  folder.reset();
  ASSERT_EQ(::chdir(previous), 0);

  EXPECT_TRUE(listed);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a.jpg");
  EXPECT_TRUE(opened);
  EXPECT_TRUE(listedThroughFolder);
  ASSERT_EQ(throughFolder.size(), 1u);
  EXPECT_EQ(throughFolder[0].name, "a.jpg");
  EXPECT_TRUE(locked);
}

// One case for OpenExisting: what the case is called, how it prepares its folder, and the error
// numbers any of which the status may carry. Hosts differ on some of them, such as EISDIR or
// EINVAL for a directory.
struct RefusedOpen {
  const char* what;
  std::function<void(const TempDir&)> setUp;
  std::vector<int> errors;  // any of them
};

TEST_F(PosixEnvTest, OpenExistingRefusesWhatItMustNotWrite) {
  const std::vector<RefusedOpen> cases = {
      {"missing", [](const TempDir&) {}, {ENOENT}},
      {"read-only, even for root",
       [](const TempDir& d) {
         d.write("target", "old bytes");
         ASSERT_EQ(::chmod(d.file("target").c_str(), 0444), 0);
       },
       {EACCES}},
      {"directory", [](const TempDir& d) { d.makeDirectory("target"); }, {EISDIR, EINVAL}},
      {"symbolic link to a file",
       [](const TempDir& d) {
         d.write("real", "old bytes");
         d.makeSymlink("real", "target");
       },
       {ELOOP}},
      {"FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("target").c_str(), 0644), 0); }, {EINVAL}},
  };
  for (const RefusedOpen& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own folder, so that one case's entries cannot meet another's target.
    TempDir d;
    c.setUp(d);
    // The names taken before the call are compared afterwards, so the refusal must neither create
    // nor remove an entry.
    const std::vector<std::string> before = d.names();
    std::unique_ptr<File> file;
    const Status status = byPath(*env).openExisting(d.file("target"), &file);
    EXPECT_FALSE(status);
    EXPECT_TRUE(std::find(c.errors.begin(), c.errors.end(), status.errorNumber()) != c.errors.end())
        << status.toString();
    // The context carries only the name "target", not the folder in front of it.
    EXPECT_EQ(status.context(), "target");
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(d.names(), before);
    // Both the target and the file behind the link must keep their bytes. Only regular files are
    // read; lstat keeps the link itself, directories and the FIFO out.
    for (const char* name : {"target", "real"}) {
      if (d.exists(name) && S_ISREG(lstatOf(d.file(name)).st_mode)) {
        EXPECT_EQ(d.read(name), "old bytes");
      }
    }
  }
}

TEST_F(PosixEnvTest, OpenExistingAcceptsAFileWithAnyWriteBit) {
  // Each mode has some write bit. 0420 and 0402 put it on the group or on others, and 0200 has no
  // read bit. Success is only required for root or for an owner holding read and write (0600). For
  // other modes the kernel may refuse, and the test then checks only that the call returns.
  for (const unsigned mode : {0600u, 0420u, 0402u, 0200u}) {
    SCOPED_TRACE(mode);
    dir.write("a.jpg", "x");
    ASSERT_EQ(::chmod(dir.file("a.jpg").c_str(), mode), 0);
    std::unique_ptr<File> file;
    const Status status = byPath(*env).openExisting(dir.file("a.jpg"), &file);
    if (::geteuid() == 0 || (mode & 0600) == 0600) {
      EXPECT_TRUE(status) << status.toString();
    }
    // Gives the file back owner read and write, so that the next round's write and the folder's
    // cleanup start from the same state.
    ASSERT_EQ(::chmod(dir.file("a.jpg").c_str(), 0600), 0);
  }
}

// The file is opened for reading only (on a FAT card mounted with `flush`, closing a file opened for
// writing writes the folder out): a write through it is refused and changes nothing.
TEST_F(PosixEnvTest, ReadsTheWholeFileAndNeverWritesThroughIt) {
  // 3 MiB plus 17 bytes (3145745): large enough to need more than one pass of any smaller inner
  // read, and not a round size.
  const std::string content = bytesOfSize(3 * 1024 * 1024 + 17);
  dir.write("a.jpg", content);
  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(*env).openExisting(dir.file("a.jpg"), &file));

  // The buffer is 100 bytes longer than the file, so one read call must return the whole file and
  // report its exact length.
  std::string got(content.size() + 100, '\0');
  std::size_t n = 0;
  ASSERT_TRUE(file->read(got.data(), got.size(), &n));
  EXPECT_EQ(n, content.size());
  EXPECT_EQ(got.substr(0, n), content);
  ASSERT_TRUE(file->read(got.data(), 10, &n));
  EXPECT_EQ(n, 0u);
  // The handle is open for reading only, so the host's write fails with EBADF, and the check below
  // shows the bytes are unchanged.
  EXPECT_EQ(file->write("XYZ", 3).errorNumber(), EBADF);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(dir.read("a.jpg"), content);
}

TEST_F(PosixEnvTest, InfoGivesLengthBeyond32BitsTimeWithNanosecondsAndModeBits) {
  dir.write("big.avi", "");
  // 5 << 30 is 5368709120 bytes, past the 4294967295 a 32-bit length could hold.
  ASSERT_EQ(::truncate(dir.file("big.avi").c_str(), 5LL << 30), 0);  // sparse, takes no space
  const FileTime time{1125160928, 123456789};
  dir.setLastWriteTime("big.avi", time);
  // 02640 includes the set-group-ID bit, so the permissions reported must carry the full 12 mode
  // bits, not only the 9 rwx bits.
  ASSERT_EQ(::chmod(dir.file("big.avi").c_str(), 02640), 0);

  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(*env).openExisting(dir.file("big.avi"), &file));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.length, std::uint64_t{5} << 30);
  EXPECT_EQ(info.lastWriteTime, time);
  EXPECT_EQ(info.permissions, 02640u);
}

TEST_F(PosixEnvTest, SetLastWriteTimeKeepsNanosecondsAndLeavesTheAccessTime) {
  dir.write("a.jpg", "bytes");
  // An access time later than every other time, so that no relatime update can move it either.
  struct timespec initial[2] = {{1900000000, 111}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a.jpg").c_str(), initial, 0), 0);

  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(*env).openExisting(dir.file("a.jpg"), &file));
  // A nonzero nanosecond part shows the time is set to the nanosecond and not rounded to whole
  // seconds.
  const FileTime stamp{1197800430, 987654321};
  ASSERT_TRUE(file->setLastWriteTime(stamp));
  ASSERT_TRUE(file->close());

  const struct stat st = lstatOf(dir.file("a.jpg"));
  EXPECT_EQ(dir.lastWriteTime("a.jpg"), stamp);
  // The access time, nanoseconds included, must be exactly what utimensat set before the call.
  EXPECT_EQ(st.st_atim.tv_sec, 1900000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 111);
}

// The parameter chooses the no-replace flag (false) or the forced check-then-rename fallback
// (true) for every RenameTest.
class RenameTest : public PosixEnvTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<Env> renamer = newPosixEnv(PosixEnvOptions{.forceRenameFallback = GetParam()});
};

TEST_P(RenameTest, RefusesAnExistingTargetAndChangesNeitherFile) {
  dir.write("IMG_0001.JPG", "the photo");
  dir.write("050827_164208.JPG", "another photo");
  const Status status =
      byPath(*renamer).renameNoReplace(dir.file("IMG_0001.JPG"), dir.file("050827_164208.JPG"));
  EXPECT_EQ(status.errorNumber(), EEXIST) << status.toString();
  // The status context must name the source, so a caller can tell which file could not be moved.
  EXPECT_NE(status.context().find("IMG_0001.JPG"), std::string::npos);
  EXPECT_EQ(dir.read("IMG_0001.JPG"), "the photo");
  EXPECT_EQ(dir.read("050827_164208.JPG"), "another photo");
}

TEST_P(RenameTest, RefusesATargetThatIsADanglingSymbolicLink) {
  dir.write("IMG_0001.JPG", "the photo");
  // The target is a link to nothing. A check that followed links would find no file there, so the
  // link itself must count as taken, and it stays a link afterwards.
  dir.makeSymlink("nowhere", "050827_164208.JPG");
  EXPECT_EQ(
      byPath(*renamer).renameNoReplace(dir.file("IMG_0001.JPG"), dir.file("050827_164208.JPG")).errorNumber(),
      EEXIST);
  EXPECT_EQ(dir.read("IMG_0001.JPG"), "the photo");
  EXPECT_TRUE(S_ISLNK(lstatOf(dir.file("050827_164208.JPG")).st_mode));
}

TEST_P(RenameTest, MovesTheFileWithItsBytesAndTime) {
  dir.write("IMG_0001.JPG", "the photo");
  const FileTime time{1125160928, 5};
  dir.setLastWriteTime("IMG_0001.JPG", time);
  ASSERT_TRUE(byPath(*renamer).renameNoReplace(dir.file("IMG_0001.JPG"), dir.file("050827_164208.JPG")));
  // Exactly one name remains afterwards: the source is gone and nothing else is left behind.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"050827_164208.JPG"});
  EXPECT_EQ(dir.read("050827_164208.JPG"), "the photo");
  EXPECT_EQ(dir.lastWriteTime("050827_164208.JPG"), time);
}

TEST_P(RenameTest, MissingSourceFailsAndCreatesNothing) {
  EXPECT_EQ(byPath(*renamer).renameNoReplace(dir.file("gone.jpg"), dir.file("new.jpg")).errorNumber(),
            ENOENT);
  // Even the fallback's check-then-rename must leave no entry when the source is missing.
  EXPECT_TRUE(dir.names().empty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutFallback, RenameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           // Gives the two instantiations readable names in the test output in
                           // place of 0 and 1.
                           return row.param ? "Fallback" : "NoReplaceFlag";
                         });

TEST_F(PosixEnvTest, CreateTemporaryGivesAFreshHiddenFileWithExactlyThePermissions) {
  dir.write("IMG_0001.JPG", "photo");
  std::set<std::string> paths;
  // Three files for one target: each must get a new path, and the original file keeps its bytes.
  for (const unsigned permissions : {0666u, 0640u, 0400u}) {
    SCOPED_TRACE(permissions);
    std::unique_ptr<File> file;
    std::string path;
    NewFileAttributes attributes;
    attributes.permissions = permissions;
    ASSERT_TRUE(byPath(*env).createTemporaryFor(dir.file("IMG_0001.JPG"), attributes, &file, &path));
    // The path is the folder followed by "."; with no '/' after the folder, the file is a hidden
    // entry of that same folder.
    EXPECT_EQ(path.substr(0, dir.path().size() + 1), dir.path() + ".");
    EXPECT_EQ(path.find('/', dir.path().size()), std::string::npos);
    EXPECT_TRUE(paths.insert(path).second) << path;
    // The umask would take 0666 down to 0644; the bits must be exactly those asked for.
    EXPECT_EQ(lstatOf(path).st_mode & 07777, permissions);
    // The write succeeds even for 0400, because the handle was opened for writing when the file
    // was created; the mode only governs later opens.
    ASSERT_TRUE(file->write("new", 3));
    FileInfo info;
    ASSERT_TRUE(file->info(&info));
    EXPECT_EQ(info.length, 3u);
    ASSERT_TRUE(file->close());
    // Cutting off the folder prefix gives the name relative to the TempDir.
    EXPECT_EQ(dir.read(path.substr(dir.path().size())), "new");
  }
  EXPECT_EQ(dir.read("IMG_0001.JPG"), "photo");
  // The original plus the three temporary files: closing a temporary file does not remove it.
  EXPECT_EQ(dir.names().size(), 4u);
}

// Opening a folder is the one operation that takes a whole path; names are the folder's matter (below).
// A log's appends are in the file's own pages at once: a writer killed without closing it leaves every
// line appended, then zero bytes; a closed log is cut to what was appended. Its name is never reused.
TEST_F(PosixEnvTest, AnAppendLogKeepsWhatWasAppendedThroughAKill) {
  // The folder is opened before fork, so the child uses an inherited handle.
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(env->openDirectory(dir.path(), &folder));
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::unique_ptr<AppendLog> log;
    if (!folder->createLog("killed.journal", 0600, &log) || !log->append("first line\n") ||
        !log->append("second line\n")) {
      ::_exit(1);
    }
    ::_exit(0);  // no close, no destructor: as a kill leaves it
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string killed = dir.read("killed.journal");
  // Bytes after the appended lines may be zeros, so only the part up to the first zero byte is
  // compared.
  EXPECT_EQ(killed.substr(0, killed.find('\0')), "first line\nsecond line\n");
  EXPECT_EQ(lstatOf(dir.file("killed.journal")).st_mode & 07777, 0600u);

  std::unique_ptr<AppendLog> log;
  ASSERT_TRUE(folder->createLog("closed.journal", 0600, &log));
  // 3 << 20 is 3145728 bytes; with "end\n" the closed log must hold exactly 3145732 bytes, and any
  // zeros past the appends are cut.
  ASSERT_TRUE(log->append(std::string(3 << 20, 'x')));  // past several chunks
  ASSERT_TRUE(log->append("end\n"));
  ASSERT_TRUE(log->close());
  EXPECT_EQ(dir.read("closed.journal"), std::string(3 << 20, 'x') + "end\n");
  // An existing log is refused with EEXIST and left as it was; the size check shows it was not
  // truncated.
  EXPECT_EQ(folder->createLog("closed.journal", 0600, &log).errorNumber(), EEXIST);
  EXPECT_EQ(dir.read("closed.journal").size(), (3u << 20) + 4);
}

TEST_F(PosixEnvTest, FolderPathsTooLongAreRefusedAndPathsAtTheLimitReachTheHost) {
  // The limit comes from the host's own path rules, so the test follows whatever maximum it
  // reports.
  const std::size_t limit = env->pathRules().maxPathBytes;
  dir.write("a.jpg", "photo");
  std::unique_ptr<Directory> folder;
  // One byte over the limit is refused with ENAMETOOLONG before any directory is looked up.
  EXPECT_EQ(env->openDirectory(pathOfLength(dir.path(), limit + 1), &folder).errorNumber(), ENAMETOOLONG);
  // Its directories do not exist, so the host answers ENOENT: the length was not held against it.
  EXPECT_EQ(env->openDirectory(pathOfLength(dir.path(), limit), &folder).errorNumber(), ENOENT);
  EXPECT_EQ(env->makeDirectory(pathOfLength(dir.path(), limit + 1), 0700).errorNumber(), ENAMETOOLONG);
  EXPECT_EQ(env->makeDirectory(pathOfLength(dir.path(), limit), 0700).errorNumber(), ENOENT);
  // Neither call made a directory, and the file already there is untouched.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(dir.read("a.jpg"), "photo");
}

TEST_F(PosixEnvTest, ListDirectoryGivesEveryEntryWithItsOwnType) {
  dir.write("IMG_0001.JPG", "photo");
  dir.makeDirectory("DCIM");
  dir.makeSymlink("DCIM", "to-dir");
  dir.makeSymlink("nowhere", "dangling");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  dir.write(".hidden", "");

  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(*env).listDirectory(dir.path(), &entries));
  std::vector<std::pair<std::string, EntryType>> got;
  for (const DirEntry& entry : entries) {
    got.emplace_back(entry.name, entry.type);
  }
  // Listing order is not fixed, so both sides are sorted before comparing.
  std::sort(got.begin(), got.end());
  // "." and ".." are absent. Each link is reported as a link whatever it points at, a directory or
  // nothing, and a FIFO is Other.
  const std::vector<std::pair<std::string, EntryType>> expected = {
      {".hidden", EntryType::RegularFile},
      {"DCIM", EntryType::Directory},
      {"IMG_0001.JPG", EntryType::RegularFile},
      {"dangling", EntryType::SymbolicLink},
      {"fifo", EntryType::Other},
      {"to-dir", EntryType::SymbolicLink},
  };
  EXPECT_EQ(got, expected);
}

// The POSIX host names a folder it cannot list as it names every folder, with its separator.
TEST_F(PosixEnvTest, ListDirectoryOfAMissingDirectoryNamesItWithItsSeparator) {
  std::vector<DirEntry> entries;
  const Status status = byPath(*env).listDirectory(dir.file("missing"), &entries);
  EXPECT_EQ(status.errorNumber(), ENOENT);
  // The context is the missing folder's path with its trailing separator.
  EXPECT_EQ(status.context(), dir.file("missing/"));
}

// A directory is no file to open, as on the Windows host: its name counts as free to the renaming probe.
TEST_F(PosixEnvTest, ProbesTellReadableNamesAndAnyEntry) {
  dir.write("photo.jpg", "x");
  dir.makeDirectory("DCIM");
  dir.makeSymlink("nowhere", "dangling");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  struct Probe {
    const char* name;
    bool readable;
    bool exists;
  };
  // canOpenForReading is true for the file and the FIFO, false for the directory and the dangling
  // link. exists is true for every entry there, the dangling link included.
  for (const Probe& p : std::vector<Probe>{{"photo.jpg", true, true},
                                           {"missing.jpg", false, false},
                                           {"DCIM", false, true},
                                           {"dangling", false, true},
                                           {"fifo", true, true}}) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(byPath(*env).canOpenForReading(dir.file(p.name)), p.readable);
    EXPECT_EQ(byPath(*env).exists(dir.file(p.name)), p.exists);
  }
  // Probing a missing name must not create it.
  EXPECT_FALSE(dir.exists("missing.jpg"));
}

TEST_F(PosixEnvTest, SameEntryTellsOneFileFromTwo) {
  dir.write("a.jpg", "the photo");
  dir.write("A.JPG", "the photo");  // same bytes, another file on a case-sensitive disk
  ASSERT_EQ(::link(dir.file("a.jpg").c_str(), dir.file("link.jpg").c_str()), 0);
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  // The hard link shares the file, so it counts as the same entry. Same bytes under another case
  // do not, and a missing name is not the same entry even as itself.
  for (const Pair& p : std::vector<Pair>{{"a.jpg", "a.jpg", true},
                                         {"a.jpg", "link.jpg", true},
                                         {"a.jpg", "A.JPG", false},
                                         {"a.jpg", "missing.jpg", false},
                                         {"missing.jpg", "missing.jpg", false}}) {
    SCOPED_TRACE(std::string(p.a) + " = " + p.b);
    EXPECT_EQ(byPath(*env).sameEntry(dir.file(p.a), dir.file(p.b)), p.same);
  }
}

// The folder answers for itself, through the Env and through a Directory alike, and the Env's sameEntry
// follows that answer; a double that folds as a card does is told from the disk below it.
TEST_F(PosixEnvTest, FoldsLetterCaseIsTheFoldersOwnAnswer) {
  dir.write("IMG_0001.JPG", "the photo");
  dir.makeDirectory("digits");
  dir.write("digits/0001", "no letter");
  testing::CaseFoldingEnv card(*env);
  struct Case {
    const char* what;
    Env* host;
    std::string folder;
    bool folds;
  };
  // Paths with and without the trailing separator must give the same answer. A folder whose only
  // name has no letter, and a folder that is missing, both answer false. Only the case-folding
  // double over the same disk answers true.
  for (const Case& c :
       {Case{"case-sensitive disk", env.get(), dir.path(), false},
        Case{"without the separator", env.get(), dir.path().substr(0, dir.path().size() - 1), false},
        Case{"no name with a letter", env.get(), dir.file("digits/"), false},
        Case{"missing folder", env.get(), dir.file("missing/"), false},
        Case{"card over the disk", &card, dir.path(), true}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(byPath(*c.host).foldsLetterCase(c.folder), c.folds);
  }
  // On the disk itself the two spellings are two names, but through the case-folding double they
  // reach one file. A different number stays a different file.
  EXPECT_FALSE(byPath(*env).sameEntry(dir.file("IMG_0001.JPG"), dir.file("img_0001.jpg")));
  EXPECT_TRUE(byPath(card).sameEntry(dir.file("IMG_0001.JPG"), dir.file("img_0001.jpg")));
  EXPECT_FALSE(byPath(card).sameEntry(dir.file("IMG_0001.JPG"), dir.file("img_0002.jpg")));
}

TEST_F(PosixEnvTest, EntryInfoAndOpenForReadingReachReadOnlyFilesButNotOthers) {
  dir.write("ro.jpg", "read-only photo");
  ASSERT_EQ(::chmod(dir.file("ro.jpg").c_str(), 0444), 0);
  dir.makeDirectory("DCIM");
  dir.makeSymlink("ro.jpg", "link");
  EntryInfo info;
  const FileTime time{1125160928, 123456789};
  dir.setLastWriteTime("ro.jpg", time);
  ASSERT_TRUE(byPath(*env).entryInfo(dir.file("ro.jpg"), &info));
  EXPECT_EQ(info.type, EntryType::RegularFile);
  // "read-only photo" is 15 bytes.
  EXPECT_EQ(info.length, 15u);
  EXPECT_EQ(info.lastWriteTime, time);
  // The link is described itself, as a link, not as the file it points to.
  ASSERT_TRUE(byPath(*env).entryInfo(dir.file("link"), &info));
  EXPECT_EQ(info.type, EntryType::SymbolicLink);
  EXPECT_EQ(byPath(*env).entryInfo(dir.file("missing"), &info).errorNumber(), ENOENT);

  std::unique_ptr<File> file;
  // Opening for reading reaches a 0444 file, since it asks for no write access.
  ASSERT_TRUE(byPath(*env).openForReading(dir.file("ro.jpg"), &file));
  char bytes[32];
  std::size_t got = 0;
  ASSERT_TRUE(file->read(bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "read-only photo");
  EXPECT_FALSE(byPath(*env).openForReading(dir.file("DCIM"), &file));
  // Both a directory and a link to a readable file are refused.
  EXPECT_FALSE(byPath(*env).openForReading(dir.file("link"), &file));
}

TEST_F(PosixEnvTest, CreateTemporaryForNamesTheFileAfterItsTargetWithItsModeAndOwner) {
  NewFileAttributes attributes;
  attributes.permissions = 0640;
  attributes.ownerId = 1234;
  attributes.groupId = 5678;
  std::unique_ptr<File> file;
  std::string path;
  ASSERT_TRUE(byPath(*env).createTemporaryFor(dir.file("IMG_0001.JPG"), attributes, &file, &path));
  // The temporary name keeps the target's name between a leading '.' and a ".kestrava-" suffix,
  // and targetOfTemporaryName gets the target back out of it.
  const std::string name = namePart(path, env->pathRules());
  EXPECT_EQ(targetOfTemporaryName(name), "IMG_0001.JPG");
  EXPECT_EQ(name.rfind(".IMG_0001.JPG.kestrava-", 0), 0u) << name;
  const struct stat st = lstatOf(path);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Only for root are the owner and group set; for others, creation still succeeds and the file
  // keeps their own ids.
  if (::geteuid() == 0) {  // only root may give a file away; others keep their own, as the contract says
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  // The handle's info reports the owner and group the file actually has, whichever branch above
  // applied.
  EXPECT_EQ(info.ownerId, st.st_uid);
  EXPECT_EQ(info.groupId, st.st_gid);

  // Any name the host takes has a temporary name within NAME_MAX, shortened where the full form passes it.
  for (const std::string& target :
       {std::string(NAME_MAX - kTemporaryNameOverhead, 'n'), std::string(NAME_MAX - 4, 'n') + ".JPG"}) {
    ASSERT_TRUE(byPath(*env).createTemporaryFor(dir.file(target), attributes, &file, &path));
    EXPECT_TRUE(isTemporaryNameFor(namePart(path, env->pathRules()), target));
  }
  // "a." plus NAME_MAX - 2 'e' is a NAME_MAX-byte name that is almost all extension, and for it
  // the call answers ENAMETOOLONG.
  EXPECT_EQ(byPath(*env)
                .createTemporaryFor(dir.file("a." + std::string(NAME_MAX - 2, 'e')), attributes, &file, &path)
                .errorNumber(),
            ENAMETOOLONG);
}

TEST_F(PosixEnvTest, RemoveFileUnlinksOnlyTheNameGiven) {
  dir.write("real.jpg", "x");
  dir.makeSymlink("real.jpg", "link.jpg");
  dir.makeDirectory("DCIM");
  // Removing the link removes only the link; real.jpg stays, as the final listing shows.
  ASSERT_TRUE(byPath(*env).removeFile(dir.file("link.jpg")));
  EXPECT_EQ(byPath(*env).removeFile(dir.file("link.jpg")).errorNumber(), ENOENT);
  // A directory is refused with EISDIR rather than removed.
  EXPECT_EQ(byPath(*env).removeFile(dir.file("DCIM")).errorNumber(), EISDIR);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"DCIM", "real.jpg"}));
}

TEST_F(PosixEnvTest, AllocateGivesUsableMemoryOrENOMEM) {
  Buffer buffer;
  ASSERT_TRUE(env->allocate(1 << 20, &buffer));
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer.size(), 1u << 20);
  // Writing every byte and reading the last one back shows the whole size is usable memory, not
  // only reserved.
  std::fill(buffer.data(), buffer.data() + buffer.size(), '\x5a');
  EXPECT_EQ(buffer.data()[buffer.size() - 1], '\x5a');

  // SIZE_MAX and PTRDIFF_MAX + 1 are larger than any object can be, so both are refused with
  // ENOMEM and the buffer stays empty.
  for (const std::size_t size : {SIZE_MAX, static_cast<std::size_t>(PTRDIFF_MAX) + 1}) {
    Buffer refused;
    EXPECT_EQ(env->allocate(size, &refused).errorNumber(), ENOMEM);
    EXPECT_FALSE(refused);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ and Clang answers through __has_feature, so either compiler
// marks an address-sanitized build.
#define KESTRAVA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRAVA_ASAN 1
#endif
#endif

TEST_F(PosixEnvTest, AllocateReportsWhatTheHostCannotGive) {
#ifdef KESTRAVA_ASAN
  GTEST_SKIP() << "the address sanitizer ends the program on a request of this size";
#else
  // More than the 47-bit user address space: no overcommit setting can grant it.
  Buffer refused;
  // 1 << 50 bytes is 1 PiB, 8192 times the 128 TiB that 47 bits address.
  EXPECT_EQ(env->allocate(std::size_t{1} << 50, &refused).errorNumber(), ENOMEM);
#endif
}

// --- A folder held open ----------------------------------------------------------------------------

class PosixDirectoryTest : public PosixEnvTest {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
  // returns null, and a caller that calls through it will crash.
  std::unique_ptr<Directory> open(const std::string& path) {
    std::unique_ptr<Directory> folder;
    EXPECT_TRUE(env->openDirectory(path, &folder)) << path;
    return folder;
  }
};

TEST_F(PosixDirectoryTest, OpensFoldersOnlyAndGivesTheirPathWithItsSeparator) {
  dir.write("a.jpg", "bytes");
  // With or without its separator, the path given back ends in one, and the empty path stays
  // empty.
  EXPECT_EQ(open(dir.path())->path(), dir.path());
  EXPECT_EQ(open(dir.path().substr(0, dir.path().size() - 1))->path(), dir.path());
  EXPECT_EQ(open("")->path(), "");
  std::unique_ptr<Directory> folder;
  EXPECT_EQ(env->openDirectory(dir.file("a.jpg"), &folder).errorNumber(), ENOTDIR);
  EXPECT_EQ(env->openDirectory(dir.file("missing"), &folder).errorNumber(), ENOENT);
  // After the failed opens the output is still null.
  EXPECT_EQ(folder, nullptr);
}

// Every operation by name refuses, before reaching the disk, a name that is not one: too long for the
// host, empty, or holding a separator (which would reach into another folder).
TEST_F(PosixDirectoryTest, EveryOperationRefusesWhatIsNoName) {
  dir.makeDirectory("sub");
  dir.write("sub/a.jpg", "inner");
  dir.write("a.jpg", "outer");
  std::unique_ptr<Directory> folder = open(dir.path());
  // A name one byte past NAME_MAX, the empty name, and a name that reaches into "sub".
  // SCOPED_TRACE tells them apart by length.
  for (const std::string& bad : {std::string(NAME_MAX + 1, 'n'), std::string(), std::string("sub/a.jpg")}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(folder->fits(bad));
    std::unique_ptr<File> file;
    std::string name;
    EntryInfo info;
    // All three are refused with ENAMETOOLONG, the empty name and the one with a separator
    // included.
    EXPECT_EQ(folder->openExisting(bad, &file).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder->openForReading(bad, &file).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder->createTemporaryFor(bad, NewFileAttributes{}, &file, &name).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder->entryInfo(bad, &info).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder->removeFile(bad).errorNumber(), ENAMETOOLONG);
    // The name is checked on either side of a rename.
    EXPECT_EQ(folder->renameNoReplace("a.jpg", bad).errorNumber(), ENAMETOOLONG);
    EXPECT_EQ(folder->renameNoReplace(bad, "b.jpg").errorNumber(), ENAMETOOLONG);
    // Both probes answer false, even though "sub/a.jpg" exists on disk.
    EXPECT_FALSE(folder->exists(bad));
    EXPECT_FALSE(folder->canOpenForReading(bad));
  }
  // A name of exactly NAME_MAX bytes fits.
  EXPECT_TRUE(folder->fits(std::string(NAME_MAX, 'n')));
  // The files inside and outside "sub" keep their bytes, and no entry was added.
  EXPECT_EQ(dir.read("sub/a.jpg"), "inner");
  EXPECT_EQ(dir.read("a.jpg"), "outer");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg", "sub"}));
}

// The fstat made at the open answers info() until the file changes; a write or a new time asks again.
TEST_F(PosixDirectoryTest, InfoFollowsTheFileThroughWritesAndTimes) {
  dir.write("a.jpg", "12345");
  std::unique_ptr<Directory> folder = open(dir.path());
  std::unique_ptr<File> file;
  ASSERT_TRUE(folder->openExisting("a.jpg", &file));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.length, 5u);
  std::string bytes(5, '\0');
  std::size_t got = 0;
  // A read leaves the file unchanged, but setting the time must show in the next info.
  ASSERT_TRUE(file->read(bytes.data(), bytes.size(), &got));
  const FileTime time{1125160928, 0};
  ASSERT_TRUE(file->setLastWriteTime(time));
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.lastWriteTime, time);
  ASSERT_TRUE(file->close());

  std::unique_ptr<File> created;
  std::string name;
  ASSERT_TRUE(folder->createTemporaryFor("b.jpg", NewFileAttributes{}, &created, &name));
  ASSERT_TRUE(created->info(&info));
  EXPECT_EQ(info.length, 0u);
  ASSERT_TRUE(created->write("678", 3));
  // After writing three bytes, info reports a length of 3, not the 0 it gave at creation.
  ASSERT_TRUE(created->info(&info));
  EXPECT_EQ(info.length, 3u);
  ASSERT_TRUE(created->close());
  // The name given back is relative to the folder, so it can be read through the TempDir directly.
  EXPECT_EQ(dir.read(name), "678");
}

TEST_F(PosixDirectoryTest, RenameByNameNeverReplacesWithOrWithoutTheFlag) {
  // Each round takes its own folder and an Env built with that round's option.
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback);
    TempDir own;
    own.write("IMG_0001.JPG", "the photo");
    own.write("050827_164208.JPG", "another photo");
    std::unique_ptr<Env> renamer = newPosixEnv(PosixEnvOptions{.forceRenameFallback = fallback});
    std::unique_ptr<Directory> folder;
    ASSERT_TRUE(renamer->openDirectory(own.path(), &folder));
    EXPECT_EQ(folder->renameNoReplace("IMG_0001.JPG", "050827_164208.JPG").errorNumber(), EEXIST);
    EXPECT_EQ(own.read("IMG_0001.JPG"), "the photo");
    EXPECT_EQ(own.read("050827_164208.JPG"), "another photo");
    ASSERT_TRUE(folder->renameNoReplace("IMG_0001.JPG", "050827_164208a.JPG"));
    EXPECT_EQ(own.read("050827_164208a.JPG"), "the photo");
    // The source was moved in the step before, so renaming it again fails with ENOENT.
    EXPECT_EQ(folder->renameNoReplace("IMG_0001.JPG", "x.JPG").errorNumber(), ENOENT);
    std::vector<DirEntry> entries;
    ASSERT_TRUE(folder->list(&entries));
    // Two entries remain: the untouched file and the one renamed under a new name.
    EXPECT_EQ(entries.size(), 2u);
  }
}

// A new file made with the mode the umask leaves whole needs no fchmod; one the umask would cut gets its
// bits all the same. Either way the mode is exactly the original's, and root gives it the original's
// owner.
TEST_F(PosixDirectoryTest, TemporaryFilesGetExactlyTheModeAndOwnerAsked) {
  std::unique_ptr<Directory> folder = open(dir.path());
  // The list includes modes the umask leaves whole and modes it would cut, and 04755 carries the
  // set-user-ID bit.
  for (const unsigned permissions : {0600u, 0640u, 0644u, 0666u, 0604u, 04755u}) {
    SCOPED_TRACE(permissions);
    NewFileAttributes attributes;
    attributes.permissions = permissions;
    // Root asks for other ids and must get them. Others ask for their own, so the checks below
    // hold for every user.
    attributes.ownerId = ::geteuid() == 0 ? 1234u : ::geteuid();
    attributes.groupId = ::geteuid() == 0 ? 5678u : ::getegid();
    std::unique_ptr<File> file;
    std::string name;
    ASSERT_TRUE(folder->createTemporaryFor("IMG_0001.JPG", attributes, &file, &name));
    EXPECT_EQ(targetOfTemporaryName(name), "IMG_0001.JPG");
    const struct stat st = lstatOf(dir.file(name));
    EXPECT_EQ(st.st_mode & 07777, permissions);
    EXPECT_EQ(st.st_uid, *attributes.ownerId);
    EXPECT_EQ(st.st_gid, *attributes.groupId);
    // Each file is removed, so the next round starts from an empty folder.
    ASSERT_TRUE(folder->removeFile(name));
  }
}

// --- Directory locks ---------------------------------------------------------------------------------

TEST_F(PosixEnvTest, LockDirectoryHoldsAFlockUntilTheHandleGoes) {
  // The lock is taken through both spellings of the folder, with and without its separator.
  for (const std::string& spelling : {dir.path(), dir.path().substr(0, dir.path().size() - 1)}) {
    SCOPED_TRACE(spelling);
    int waits = 0;
    std::unique_ptr<DirectoryLock> lock;
    ASSERT_TRUE(byPath(*env).lockDirectory(
        spelling, [&] { ++waits; }, &lock));
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->held());
    // The probe answers from outside this handle: the folder is locked while the handle lives and
    // free once it is reset.
    EXPECT_TRUE(lockedByAnotherHolder(dir.path()));
    lock.reset();
    EXPECT_FALSE(lockedByAnotherHolder(dir.path()));
    // With no other holder, the wait callback is never called.
    EXPECT_EQ(waits, 0);
  }
}

TEST_F(PosixEnvTest, LockDirectoryWaitsForTheHolderAndSaysSoOnce) {
  std::unique_ptr<DirectoryLock> first;
  ASSERT_TRUE(byPath(*env).lockDirectory(dir.path(), {}, &first));
  std::promise<void> waiting;
  std::atomic<int> waits{0};
  std::unique_ptr<DirectoryLock> second;
  // The second request runs on another thread, because it blocks until the first lock goes.
  std::future<Status> taken = std::async(std::launch::async, [&] {
    return byPath(*env).lockDirectory(
        dir.path(),
        [&] {
          ++waits;
          waiting.set_value();
        },
        &second);
  });
  // The callback sets the promise, so that becoming ready shows the request reached its wait. 30
  // seconds only bounds a hung run.
  const bool sawTheWait =
      waiting.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(sawTheWait);
  // Still waiting while the first holds it.
  EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  first.reset();  // also on a failure above, so that the waiting thread ends
  EXPECT_TRUE(taken.get());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->held());
  // The callback ran exactly once for the whole wait.
  EXPECT_EQ(waits.load(), 1);
  // The second handle now holds the lock.
  EXPECT_TRUE(lockedByAnotherHolder(dir.path()));
}

TEST_F(PosixEnvTest, LockDirectoryGoesOnWithoutALockWhereTheFileSystemHasNone) {
  // Locking is made to fail as a file system without locks would (ENOLCK), and the call must still
  // succeed.
  std::unique_ptr<Env> lockless = newPosixEnv(PosixEnvOptions{.forceNoDirectoryLocks = true});
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_TRUE(byPath(*lockless).lockDirectory(
      dir.path(), [] { ADD_FAILURE() << "no wait without locks"; }, &lock));
  ASSERT_NE(lock, nullptr);
  // The handle exists but holds nothing, so nothing outside it sees a lock, and no wait is
  // reported.
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(lockedByAnotherHolder(dir.path()));
}

TEST_F(PosixEnvTest, LockDirectoryFailsForWhatIsNoDirectory) {
  dir.write("a.jpg", "x");
  const struct {
    const char* what;
    std::string path;
    int errorNumber;
  } cases[] = {
      {"missing", dir.file("missing/"), ENOENT},
      {"file", dir.file("a.jpg"), ENOTDIR},
      {"tooLong", dir.file(std::string(5000, 'a')), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    std::unique_ptr<DirectoryLock> lock;
    EXPECT_EQ(byPath(*env).lockDirectory(c.path, {}, &lock).errorNumber(), c.errorNumber) << c.what;
    // On every failure the output handle stays null.
    EXPECT_EQ(lock, nullptr) << c.what;
  }
}

class PosixEnvOnFatTest : public ::testing::Test {
 protected:
  // Skips with the reason where no FAT mount can be made. The mount is only created after that
  // check, so a skipped test never builds one.
  void SetUp() override {
    if (const std::string reason = FatMount::unavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    card = std::make_unique<FatMount>();
  }

  // The card's path ends with its separator, so a name is simply appended.
  std::string file(const std::string& name) const { return card->path() + name; }

  std::unique_ptr<FatMount> card;
  std::unique_ptr<Env> env = newPosixEnv();
};

// Creates a file on the card through a temporary file and a no-replace rename. Its ASSERTs only
// end this helper, so the calling test goes on to its own checks.
void writeThrough(Env& env, const std::string& path, const std::string& bytes) {
  std::unique_ptr<File> file;
  std::string created;
  ASSERT_TRUE(byPath(env).createTemporaryFor(path, {}, &file, &created));
  ASSERT_TRUE(file->write(bytes.data(), bytes.size()));
  ASSERT_TRUE(file->close());
  ASSERT_TRUE(byPath(env).renameNoReplace(created, path));
}

TEST_F(PosixEnvOnFatTest, RenameFallsBackAndStillRefusesATargetDifferingOnlyInCase) {
  // Creating through a temporary and renaming it already takes the fallback: fusefat refuses the flag.
  writeThrough(*env, file("IMG_0001.JPG"), "the photo");
  writeThrough(*env, file("050827_164208.JPG"), "another photo");

  // On the card the new spelling differs only in case from an existing file, so the rename must
  // refuse it with EEXIST.
  EXPECT_EQ(byPath(*env).renameNoReplace(file("IMG_0001.JPG"), file("050827_164208.jpg")).errorNumber(),
            EEXIST);
  EXPECT_EQ(readThrough(*env, file("IMG_0001.JPG")), "the photo");
  EXPECT_EQ(readThrough(*env, file("050827_164208.JPG")), "another photo");

  // A name that no existing file matches in any case is taken, and the old name is gone.
  ASSERT_TRUE(byPath(*env).renameNoReplace(file("IMG_0001.JPG"), file("050827_164208a.JPG")));
  EXPECT_EQ(readThrough(*env, file("050827_164208a.JPG")), "the photo");
  EXPECT_FALSE(byPath(*env).exists(file("IMG_0001.JPG")));
}

TEST_F(PosixEnvOnFatTest, CaseOnlyRenameOfAFileIsRefusedWithoutHarm) {
  // The no-replace check sees the file itself under the new spelling.
  writeThrough(*env, file("IMG_0001.JPG"), "the photo");
  EXPECT_EQ(byPath(*env).renameNoReplace(file("IMG_0001.JPG"), file("img_0001.jpg")).errorNumber(), EEXIST);
  EXPECT_EQ(readThrough(*env, file("IMG_0001.JPG")), "the photo");
}

TEST_F(PosixEnvOnFatTest, CreateTemporaryWorksWithoutPermissionBits) {
  std::unique_ptr<File> created;
  std::string path;
  // Default attributes ask for no owner or group, and creation works on a card that keeps no
  // permission bits.
  ASSERT_TRUE(byPath(*env).createTemporaryFor(file("IMG_0001.JPG"), {}, &created, &path));
  ASSERT_TRUE(created->write("abc", 3));
  ASSERT_TRUE(created->close());
  EXPECT_EQ(readThrough(*env, path), "abc");
}

TEST_F(PosixEnvOnFatTest, SameEntryKnowsTwoSpellingsOfOneNameAndCreateTemporaryForWorks) {
  writeThrough(*env, file("IMG_0001.bak"), "the photo");
  writeThrough(*env, file("IMG_0002.JPG"), "another photo");
  // Both spellings reach one file. A file that is missing in both spellings is not the same entry.
  EXPECT_TRUE(byPath(*env).sameEntry(file("IMG_0001.BAK"), file("IMG_0001.bak")));
  EXPECT_FALSE(byPath(*env).sameEntry(file("IMG_0001.BAK"), file("IMG_0002.JPG")));
  EXPECT_FALSE(byPath(*env).sameEntry(file("IMG_0003.BAK"), file("IMG_0003.bak")));
  // The Env and an open Directory both report that the card folds letter case.
  EXPECT_TRUE(byPath(*env).foldsLetterCase(card->path()));
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(env->openDirectory(card->path(), &folder));
  EXPECT_TRUE(folder->foldsLetterCase());
  EXPECT_TRUE(folder->sameEntry("IMG_0001.BAK", "img_0001.bak"));

  std::unique_ptr<File> temporary;
  std::string path;
  NewFileAttributes attributes;
  attributes.ownerId = 1234;  // a card keeps no owners: refused, and accepted
  ASSERT_TRUE(byPath(*env).createTemporaryFor(file("IMG_0002.JPG"), attributes, &temporary, &path));
  ASSERT_TRUE(temporary->write("abc", 3));
  ASSERT_TRUE(temporary->close());
  // The temporary name still belongs to its target on the card.
  EXPECT_EQ(targetOfTemporaryName(namePart(path, env->pathRules())), "IMG_0002.JPG");
  EXPECT_EQ(readThrough(*env, path), "abc");
}

TEST_F(PosixEnvOnFatTest, ListDirectoryTellsFilesFromDirectories) {
  writeThrough(*env, file("IMG_0001.JPG"), "the photo");
  // A directory is made on the card directly, and the listing must report it as a Directory.
  ASSERT_EQ(::mkdir(file("DCIM").c_str(), 0755), 0);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(*env).listDirectory(card->path(), &entries));
  std::vector<std::pair<std::string, EntryType>> got;
  for (const DirEntry& entry : entries) {
    got.emplace_back(entry.name, entry.type);
  }
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, EntryType>> expected = {{"DCIM", EntryType::Directory},
                                                                   {"IMG_0001.JPG", EntryType::RegularFile}};
  EXPECT_EQ(got, expected);
}

// A camera card is where two runs meet most often; its FUSE mount must keep the lock too.
// A FUSE file system can't tell how its renames reach the disk, so the card gets the sync after each.
TEST_F(PosixEnvOnFatTest, ACardDoesNotKeepRenamesInOrder) {
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(env->openDirectory(card->path(), &folder));
  // Both the Directory and the Env report that the card does not keep renames in order.
  EXPECT_FALSE(folder->keepsRenamesInOrder());
  EXPECT_FALSE(byPath(*env).keepsRenamesInOrder(card->path()));
  writeThrough(*env, file("a.jpg"), "bytes");
  // Syncing a single entry, the folder and everything all succeed on the card.
  EXPECT_TRUE(folder->syncEntry("a.jpg"));
  EXPECT_TRUE(folder->sync());
  EXPECT_TRUE(folder->syncAll());
}

TEST_F(PosixEnvOnFatTest, LockDirectoryHoldsOnTheCard) {
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_TRUE(byPath(*env).lockDirectory(card->path(), {}, &lock));
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->held());
  // The lock on the card is seen from outside the handle while it lives and is gone once it is
  // reset.
  EXPECT_TRUE(lockedByAnotherHolder(card->path()));
  lock.reset();
  EXPECT_FALSE(lockedByAnotherHolder(card->path()));
}

// Sets (or, with nullptr, unsets) a variable of the process's environment until it goes.
class ScopedVariable {
 public:
  // The old value is copied into a string, because setenv may invalidate the pointer getenv
  // returned. A null value unsets the variable.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) {
      old_ = old;
    }
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores the old value, or unsets the variable if there was none.
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  // Copying is refused, so each saved value is restored only once.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Kept as a pointer, so the name must outlive the object, as the string literals passed here do.
  const char* name_;
  std::optional<std::string> old_;
};

// The user's folders for state and settings follow one rule: the XDG variable where it is absolute, else
// the folder under $HOME, else none.
TEST(PosixHostTest, TheUsersFoldersForStateAndSettingsFollowOneRule) {
  struct Row {
    const char* what;
    const char* xdg;  // the XDG variable of the folder, nullptr: unset
    const char* home;
    const char* state;
    const char* config;
  };
  // One value feeds both XDG_STATE_HOME and XDG_CONFIG_HOME. A trailing slash gives the same
  // folder. Empty and relative values fall back to the home folder. A relative home gives "" for
  // both, and a root home gives no doubled separator.
  const Row rows[] = {
      {"the variable", "/home/u/cfg", "/home/u", "/home/u/cfg/kestrava/", "/home/u/cfg/kestrava/"},
      {"the variable with its slash", "/home/u/cfg/", "/home/u", "/home/u/cfg/kestrava/",
       "/home/u/cfg/kestrava/"},
      {"unset: under the home folder", nullptr, "/home/u", "/home/u/.local/state/kestrava/",
       "/home/u/.config/kestrava/"},
      {"empty counts as unset", "", "/home/u", "/home/u/.local/state/kestrava/", "/home/u/.config/kestrava/"},
      {"a relative one counts as unset", "cfg", "/home/u", "/home/u/.local/state/kestrava/",
       "/home/u/.config/kestrava/"},
      {"no absolute home: none", "cfg", "home", "", ""},
      {"the root as home", nullptr, "/", "/.local/state/kestrava/", "/.config/kestrava/"},
  };
  const std::unique_ptr<Env> env = newPosixEnv();
  for (const Row& row : rows) {
    // HOME is set for the whole row and restored when the row ends.
    const ScopedVariable home("HOME", row.home);
    {
      // The inner block restores XDG_STATE_HOME before XDG_CONFIG_HOME is set, so each query sees
      // only its own variable changed.
      const ScopedVariable state("XDG_STATE_HOME", row.xdg);
      EXPECT_EQ(env->stateFolder(), row.state) << row.what;
    }
    const ScopedVariable config("XDG_CONFIG_HOME", row.xdg);
    EXPECT_EQ(env->configFolder(), row.config) << row.what;
  }
}

}  // namespace
}  // namespace kestrava::platform
