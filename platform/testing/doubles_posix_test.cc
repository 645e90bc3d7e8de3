/*
 * Tests the file-system test doubles against real disk state on the POSIX host. FaultInjectionEnv
 * wraps a POSIX Env, refuses chosen kinds of calls by path and count, cuts writes at a byte, caps
 * allocations and logs every call. CaseFoldingEnv over a folder is checked to look names up
 * regardless of ASCII letter case, and CardAgreementTest runs the same expectations against a real
 * FAT mount where one is available. The TempDir helpers that every test uses to arrange and read
 * the disk directly are tested too.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/env_posix.h"
#include "platform/forwarding.h"
#include "platform/testing/by_path.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/read_through.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::platform::testing {
namespace {

using kestrava::platform::testing::byPath;
using Op = FaultInjectionEnv::Op;

// Counts the open descriptors of this process as the entries of /proc/self/fd, or gives -1 when
// that directory cannot be opened. The DIR handle is itself listed, but it is counted on every
// call, so differences between two counts still equal the change.
int openDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    // Skips "." and ".."; descriptor entries are numeric names and are all counted.
    count += entry->d_name[0] != '.';
  }
  ::closedir(dir);
  return count;
}

// One call of each kind through a FaultInjectionEnv, on files of its own. prepare() creates the files
// and opens what the call needs, before any fault is armed, and gives the call: 0 when it succeeded,
// otherwise its errno (-1 for a probe that answered false).
struct Scenario {
  Op op;
  const char* name;
  // Runs before any fault is armed and returns the call itself. Each closure holds `env` by
  // reference, so the FaultInjectionEnv must outlive every call made with it.
  std::function<std::function<int()>(FaultInjectionEnv&, const TempDir&)> prepare;
  // Whether the call's change reached the disk; empty for calls that change nothing.
  std::function<bool(const TempDir&)> reachedDisk;
};

// Returns shared ownership because each closure must be copyable to sit in a std::function, and a
// closure holding a unique_ptr is move-only. If the open fails, the failure is recorded and an
// empty pointer is returned.
std::shared_ptr<File> openShared(FaultInjectionEnv& env, const std::string& path) {
  std::unique_ptr<File> file;
  EXPECT_TRUE(byPath(env).openExisting(path, &file)) << path;
  return std::shared_ptr<File>(std::move(file));
}

// A new, empty file open for writing under `name` (openExisting gives read-only files): made as a
// temporary file, then given the name.
std::unique_ptr<File> createNamed(Env& env, const TempDir& d, const std::string& name) {
  std::unique_ptr<File> file;
  std::string path;
  // The handle keeps pointing at the same file after the rename, so later writes land under
  // `name`. FaultInjectionEnv still reports and matches those calls under the temporary path, as
  // LogsEveryCallInOrder expects.
  EXPECT_TRUE(byPath(env).createTemporaryFor(d.file(name), {}, &file, &path));
  EXPECT_TRUE(byPath(env).renameNoReplace(path, d.file(name)));
  return file;
}

// The two stamps only need to differ, so that a changed last-write time can be seen on disk.
const FileTime kOldTime{1000000000, 0};
const FileTime kNewTime{1125160928, 0};

// Each scenario uses names of its own, so all of them can share one TempDir without touching each
// other's files. A closure returns -2 for a result that is not an errno, such as a wrong count, so
// a wrong outcome cannot be mistaken for success or for the injected number.
std::vector<Scenario> scenarios() {
  return {
      {Op::OpenExisting, "OpenExisting",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("open.jpg", "x");
         // The path is copied into the closure, so it stays valid after prepare returns.
         return [&env, path = d.file("open.jpg")] {
           std::unique_ptr<File> file;
           return byPath(env).openExisting(path, &file).errorNumber();
         };
       },
       nullptr},
      {Op::CreateTemporary, "CreateTemporary",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.makeDirectory("tmp");
         // The temporary is made inside "tmp", so reachedDisk only has to check whether that
         // directory is still empty.
         return [&env, target = d.file("tmp/a.jpg")] {
           std::unique_ptr<File> file;
           std::string path;
           return byPath(env).createTemporaryFor(target, {}, &file, &path).errorNumber();
         };
       },
       [](const TempDir& d) { return !d.names("tmp").empty(); }},
      {Op::CanOpenForReading, "CanOpenForReading",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("probe.jpg", "x");
         // A probe answers with a bool and has no errno, so a refusal can only show as false,
         // mapped here to -1.
         return [&env, path = d.file("probe.jpg")] { return byPath(env).canOpenForReading(path) ? 0 : -1; };
       },
       nullptr},
      {Op::Exists, "Exists",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("exists.jpg", "x");
         return [&env, path = d.file("exists.jpg")] { return byPath(env).exists(path) ? 0 : -1; };
       },
       nullptr},
      {Op::Remove, "Remove",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("remove.jpg", "x");
         return [&env, path = d.file("remove.jpg")] { return byPath(env).removeFile(path).errorNumber(); };
       },
       [](const TempDir& d) { return !d.exists("remove.jpg"); }},
      {Op::Rename, "Rename",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("rename.jpg", "x");
         return [&env, from = d.file("rename.jpg"), to = d.file("renamed.jpg")] {
           return byPath(env).renameNoReplace(from, to).errorNumber();
         };
       },
       [](const TempDir& d) { return d.exists("renamed.jpg"); }},
      {Op::Replace, "Replace",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("new.cnf", "new");
         d.write("old.cnf", "old");
         // replace is a Directory call, so the directory is opened through the env instead of
         // going through byPath. On success "old.cnf" ends up holding "new", which is what
         // reachedDisk checks.
         return [&env, directory = d.path()] {
           std::unique_ptr<Directory> folder;
           return env.openDirectory(directory, &folder) ? folder->replace("new.cnf", "old.cnf").errorNumber()
                                                        : -2;
         };
       },
       [](const TempDir& d) { return d.read("old.cnf") == "new"; }},
      {Op::MakeDirectory, "MakeDirectory",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         // Nothing is prepared: "made" must not exist until the call creates it.
         return
             [&env, directory = d.file("made")] { return env.makeDirectory(directory, 0700).errorNumber(); };
       },
       [](const TempDir& d) { return d.exists("made"); }},
      {Op::LockDirectory, "LockDirectory",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         return [&env, directory = d.path()] {
           std::unique_ptr<DirectoryLock> lock;
           // The lock lives only for the duration of the call, so the later repeat of this call in
           // the same test does not meet a lock still held.
           return byPath(env).lockDirectory(directory, {}, &lock).errorNumber();
         };
       },
       nullptr},
      {Op::ListDirectory, "ListDirectory",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.makeDirectory("list");
         d.write("list/a.jpg", "x");
         return [&env, directory = d.file("list")] {
           std::vector<DirEntry> entries;
           const Status status = byPath(env).listDirectory(directory, &entries);
           // The listing must hold exactly the one file written above.
           return status ? (entries.size() == 1 ? 0 : -2) : status.errorNumber();
         };
       },
       nullptr},
      {Op::Allocate, "Allocate",
       [](FaultInjectionEnv& env, const TempDir&) -> std::function<int()> {
         return [&env] {
           Buffer buffer;
           return env.allocate(16, &buffer).errorNumber();
         };
       },
       nullptr},
      {Op::Read, "Read",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("read.jpg", "abc");
         // The file is opened during prepare, before arming, so a refused OpenExisting cannot keep
         // this call from being made.
         return [file = openShared(env, d.file("read.jpg"))] {
           char bytes[8];
           std::size_t got = 0;
           const Status status = file->read(bytes, sizeof bytes, &got);
           return status ? (got == 3 ? 0 : -2) : status.errorNumber();
         };
       },
       nullptr},
      {Op::Write, "Write",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         // createNamed runs its create and rename before arming, so only the write itself can be
         // refused.
         return [file = std::shared_ptr<File>(createNamed(env, d, "write.jpg"))] {
           return file->write("XYZ", 3).errorNumber();
         };
       },
       [](const TempDir& d) { return d.read("write.jpg") == "XYZ"; }},
      {Op::SetTime, "SetTime",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("time.jpg", "abc");
         // Stamping the old time first lets reachedDisk tell whether the new one was applied.
         d.setLastWriteTime("time.jpg", kOldTime);
         return [file = openShared(env, d.file("time.jpg"))] {
           return file->setLastWriteTime(kNewTime).errorNumber();
         };
       },
       [](const TempDir& d) { return d.lastWriteTime("time.jpg") == kNewTime; }},
      {Op::Sync, "Sync",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("sync.jpg", "abc");
         return [&env, path = d.file("sync.jpg")] { return byPath(env).syncEntry(path).errorNumber(); };
       },
       nullptr},
      {Op::SyncDirectory, "SyncDirectory",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         return [&env, directory = d.path()] { return byPath(env).syncDirectory(directory).errorNumber(); };
       },
       nullptr},
      {Op::SyncAll, "SyncAll",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         return [&env, directory = d.path()] { return byPath(env).syncAll(directory).errorNumber(); };
       },
       nullptr},
      {Op::Close, "Close",
       [](FaultInjectionEnv& env, const TempDir& d) -> std::function<int()> {
         d.write("close.jpg", "abc");
         return [file = openShared(env, d.file("close.jpg"))] { return file->close().errorNumber(); };
       },
       nullptr},
  };
}

// posix is declared before env, so it is built first and destroyed last, and the wrapper never
// outlives its target.
class FaultInjectionEnvTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<Env> posix = newPosixEnv();
  FaultInjectionEnv env{*posix};
};

// For each kind of call in turn, one refusal is armed and every kind is then called once. The
// expected results: only the chosen kind fails, the others succeed, and a refused change never
// reaches the disk.
TEST_F(FaultInjectionEnvTest, FailNextRefusesTheChosenKindOfCallAndNoOther) {
  const std::vector<Scenario> all = scenarios();
  for (std::size_t chosen = 0; chosen < all.size(); ++chosen) {
    SCOPED_TRACE(std::string("failing ") + all[chosen].name);
    // A fresh folder and env for each chosen kind, so neither files nor leftover rules carry into
    // the next round.
    TempDir d;
    FaultInjectionEnv faults(*posix);
    std::vector<std::function<int()>> calls;
    for (const Scenario& s : all) {
      calls.push_back(s.prepare(faults, d));
    }
    // 1000 plus the index is a number no real call returns and differs per kind. For example,
    // chosen = 6 (Replace) arms errno 1006, and only the Replace call is expected to return it.
    const int injected = 1000 + static_cast<int>(chosen);
    faults.failNext(all[chosen].op, injected);
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(std::string("calling ") + all[i].name);
      const bool isProbe = all[i].op == Op::CanOpenForReading || all[i].op == Op::Exists;
      const int expected = i != chosen ? 0 : isProbe ? -1 : injected;
      EXPECT_EQ(calls[i](), expected);
      if (all[i].reachedDisk) {
        // A call that went through must show its change, and the refused one must leave none.
        EXPECT_EQ(all[i].reachedDisk(d), i != chosen);
      }
    }
    // One refusal only: the same call now goes through.
    EXPECT_EQ(calls[chosen](), 0);
  }
}

// The refused close still reports EIO, but the descriptor count returns to its value before the
// open, so the file was really closed.
TEST_F(FaultInjectionEnvTest, RefusedCloseStillClosesTheFile) {
  dir.write("a.jpg", "abc");
  const int before = openDescriptorCount();
  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(env).openExisting(dir.file("a.jpg"), &file));
  EXPECT_EQ(openDescriptorCount(), before + 1);
  env.failNext(Op::Close, EIO);
  EXPECT_EQ(file->close().errorNumber(), EIO);
  EXPECT_EQ(openDescriptorCount(), before);
}

// `pathPart` limits which calls are counted (empty matches all). `skip` is how many matching calls
// pass first, and `times` is how many are then refused, with -1 meaning no end. `answers` are the
// expected results of exists() for `calls`.
struct CountingCase {
  const char* what;
  std::string pathPart;
  int skip;
  int times;
  std::vector<std::string> calls;  // names probed with exists(), in order
  std::vector<bool> answers;
};

// Only calls that match the path are counted. In the fourth case, the calls on b, a, a, b, b give:
// the first b is skipped, both a calls are neither counted nor refused, the second b is refused,
// and the third passes because times is 1. In the second case, skip 1 and times 2 give pass,
// refuse, refuse, pass.
TEST_F(FaultInjectionEnvTest, SkipAndTimesCountOnlyTheMatchingCalls) {
  dir.write("a.jpg", "x");
  dir.write("b.jpg", "x");
  const std::vector<CountingCase> cases = {
      {"the first call", "", 0, 1, {"a.jpg", "a.jpg"}, {false, true}},
      {"the second and third", "", 1, 2, {"a.jpg", "a.jpg", "a.jpg", "a.jpg"}, {true, false, false, true}},
      {"for ever", "", 0, -1, {"a.jpg", "b.jpg", "a.jpg", "b.jpg"}, {false, false, false, false}},
      {"the second call on b.jpg",
       "b.jpg",
       1,
       1,
       {"b.jpg", "a.jpg", "a.jpg", "b.jpg", "b.jpg"},
       {true, true, true, false, true}},
      {"every call on b.jpg after the first",
       "b.jpg",
       1,
       -1,
       {"b.jpg", "a.jpg", "b.jpg", "a.jpg", "b.jpg"},
       {true, true, false, true, false}},
      {"part of a directory name", "/DCIM/", 0, -1, {"a.jpg", "b.jpg"}, {true, true}},
  };
  for (const CountingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's env is shared by all cases, so the previous case's rule must be dropped before
    // arming the next one.
    env.clearFaults();
    env.failNext(Op::Exists, EIO, c.pathPart, c.skip, c.times);
    std::vector<bool> answers;
    for (const std::string& name : c.calls) {
      answers.push_back(byPath(env).exists(dir.file(name)));
    }
    EXPECT_EQ(answers, c.answers);
  }
}

TEST_F(FaultInjectionEnvTest, RenameMatchesItsSourceOrItsTarget) {
  for (const char* name : {"a.jpg", "DCIM-a.jpg", "c.jpg"}) {
    dir.write(name, name);
  }
  // The rule matches if either the source or the target path contains "DCIM", as the first two
  // renames show. c.jpg -> d.jpg matches neither and goes through.
  env.failNext(Op::Rename, EXDEV, "DCIM", 0, -1);
  EXPECT_EQ(byPath(env).renameNoReplace(dir.file("a.jpg"), dir.file("DCIM-b.jpg")).errorNumber(), EXDEV);
  EXPECT_EQ(byPath(env).renameNoReplace(dir.file("DCIM-a.jpg"), dir.file("b.jpg")).errorNumber(), EXDEV);
  EXPECT_TRUE(byPath(env).renameNoReplace(dir.file("c.jpg"), dir.file("d.jpg")));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"DCIM-a.jpg", "a.jpg", "d.jpg"}));
}

TEST_F(FaultInjectionEnvTest, FileCallsMatchThePathTheFileWasOpenedOrCreatedWith) {
  dir.write("a.jpg", "");
  dir.setLastWriteTime("a.jpg", kOldTime);
  // Armed before either file exists. The test relies on the temporary's generated name containing
  // ".kestrava-" while a.jpg's path does not, so only the temporary's calls are refused.
  env.failNext(Op::SetTime, ENOSPC, ".kestrava-", 0, -1);
  std::unique_ptr<File> opened;
  ASSERT_TRUE(byPath(env).openExisting(dir.file("a.jpg"), &opened));
  std::unique_ptr<File> temporary;
  std::string path;
  ASSERT_TRUE(byPath(env).createTemporaryFor(dir.file("a.jpg"), {}, &temporary, &path));
  EXPECT_TRUE(opened->setLastWriteTime(kNewTime));
  EXPECT_EQ(temporary->setLastWriteTime(kNewTime).errorNumber(), ENOSPC);
  EXPECT_EQ(dir.lastWriteTime("a.jpg"), kNewTime);
  // Strips the folder prefix to get the temporary's name relative to the TempDir; this relies on
  // path() ending with '/', which HelpersWriteReadAndStamp checks.
  EXPECT_NE(dir.lastWriteTime(path.substr(dir.path().size())), kNewTime);
}

struct ByteFailureCase {
  // Byte offset, counted from the arming call, at which the write that reaches it fails.
  std::uint64_t k;
  std::vector<std::size_t> writeSizes;
  std::size_t failingWrite;  // index into writeSizes; writeSizes.size() when none fails
};

// Each write is expected to store the bytes before byte k and then fail. For {2, {1, 0, 1, 3}}:
// the first three writes cover bytes 0 and 1 (the empty write covers none), and the fourth covers
// bytes 2 to 4, so it fails and "01" remains. For {9, {4, 5}}: the nine bytes end at byte 8, byte
// 9 is never reached, and all bytes remain.
TEST_F(FaultInjectionEnvTest, WriteAtByteKLeavesExactlyKBytes) {
  const std::vector<ByteFailureCase> cases = {
      {0, {4, 5}, 0}, {3, {4, 5}, 0}, {4, {4, 5}, 1}, {5, {4, 5}, 1},
      {8, {4, 5}, 1}, {9, {4, 5}, 2}, {0, {0, 1}, 1}, {2, {1, 0, 1, 3}, 3},
  };
  const std::string source = "0123456789";
  for (const ByteFailureCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "k=" << c.k << " failing write " << c.failingWrite);
    TempDir d;
    FaultInjectionEnv faults(*posix);
    std::unique_ptr<File> file = createNamed(faults, d, "a.jpg");
    faults.failWriteAtByte(c.k, ENOSPC);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.writeSizes.size(); ++i) {
      const Status status = file->write(source.data() + offset, c.writeSizes[i]);
      EXPECT_EQ(status.errorNumber(), i == c.failingWrite ? ENOSPC : 0) << "write " << i;
      // The offset also grows by the failing write's size, so `total` overcounts when a write
      // fails; that is why `kept` uses k in that case.
      offset += c.writeSizes[i];
      if (!status) {
        break;
      }
    }
    const std::size_t total = offset;
    const std::size_t kept = c.failingWrite < c.writeSizes.size() ? static_cast<std::size_t>(c.k) : total;
    EXPECT_EQ(d.read("a.jpg"), source.substr(0, kept));
  }
}

TEST_F(FaultInjectionEnvTest, WriteAtByteCountsFromTheCallOnAcrossFiles) {
  std::unique_ptr<File> first = createNamed(env, dir, "first.jpg");
  std::unique_ptr<File> second = createNamed(env, dir, "second.jpg");
  ASSERT_TRUE(first->write("ab", 2));  // before the call: not counted
  // With no errno given, the refusal comes back as EIO, as the next lines expect. Bytes are
  // counted across all files from this call on.
  env.failWriteAtByte(5);
  ASSERT_TRUE(first->write("cdef", 4));                    // bytes 0..3
  EXPECT_EQ(second->write("ghij", 4).errorNumber(), EIO);  // byte 5 is its second
  EXPECT_EQ(dir.read("first.jpg"), "abcdef");
  EXPECT_EQ(dir.read("second.jpg"), "g");
  // Once only.
  EXPECT_TRUE(second->write("hij", 3));
  EXPECT_EQ(dir.read("second.jpg"), "ghij");
}

// The limit is inclusive: 100 bytes are given and 101 refused with ENOMEM, leaving the refused
// buffer empty. clearFaults lifts the limit.
TEST_F(FaultInjectionEnvTest, RefusesAllocationsOverTheLimitUntilCleared) {
  env.refuseAllocationsOver(100);
  Buffer buffer;
  EXPECT_TRUE(env.allocate(100, &buffer));
  EXPECT_EQ(buffer.size(), 100u);
  Buffer refused;
  EXPECT_EQ(env.allocate(101, &refused).errorNumber(), ENOMEM);
  EXPECT_FALSE(refused);
  env.clearFaults();
  EXPECT_TRUE(env.allocate(101, &refused));
}

TEST_F(FaultInjectionEnvTest, ClearFaultsDropsEveryRule) {
  dir.write("a.jpg", "");
  env.failNext(Op::Exists, EIO, "", 0, -1);
  // Without clearFaults, this rule would cut the very first write below at byte 0.
  env.failWriteAtByte(0);
  env.clearFaults();
  EXPECT_TRUE(byPath(env).exists(dir.file("a.jpg")));
  std::unique_ptr<File> file = createNamed(env, dir, "b.jpg");
  EXPECT_TRUE(file->write("abc", 3));
}

// Expects one log line per call, in call order. File calls are logged under the path they were
// opened or created with, so the new file's write, setTime and close appear under the temporary
// `path`, not under `jpg`. The refused remove is logged too, and so is info, which has no Op of
// its own.
TEST_F(FaultInjectionEnvTest, LogsEveryCallInOrder) {
  dir.write("IMG_0001.JPG", "photo");
  const std::string jpg = dir.file("IMG_0001.JPG");
  const std::string bak = dir.file("IMG_0001.bak");
  env.failNext(Op::Remove, EBUSY);
  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(env).openExisting(jpg, &file));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  char bytes[16];
  std::size_t got = 0;
  ASSERT_TRUE(file->read(bytes, sizeof bytes, &got));
  ASSERT_TRUE(file->close());
  Buffer buffer;
  ASSERT_TRUE(env.allocate(53, &buffer));
  EXPECT_EQ(byPath(env).removeFile(bak).errorNumber(), EBUSY);
  ASSERT_TRUE(byPath(env).renameNoReplace(jpg, bak));
  std::unique_ptr<File> created;
  std::string path;
  ASSERT_TRUE(byPath(env).createTemporaryFor(jpg, {}, &created, &path));
  ASSERT_TRUE(created->write("photo", 5));
  ASSERT_TRUE(created->setLastWriteTime(kNewTime));
  ASSERT_TRUE(created->close());
  EXPECT_FALSE(byPath(env).canOpenForReading(jpg));
  EXPECT_TRUE(byPath(env).exists(bak));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(env).listDirectory(dir.path(), &entries));

  const std::vector<std::string> expected = {
      "openExisting " + jpg,
      "info " + jpg,
      "read " + jpg,
      "close " + jpg,
      "allocate 53",
      "remove " + bak,
      "rename " + jpg + " -> " + bak,
      "createTemporary " + jpg,
      "write " + path,
      "setTime " + path,
      "close " + path,
      "canOpenForReading " + jpg,
      "exists " + bak,
      "listDirectory " + dir.path(),
  };
  EXPECT_EQ(env.log(), expected);
  env.clearLog();
  EXPECT_TRUE(env.log().empty());
}

TEST_F(FaultInjectionEnvTest, LockDirectoryIsLoggedForwardedAndRefusable) {
  // A fresh env, so the log holds only the two lock calls.
  FaultInjectionEnv faulty(*posix);
  faulty.failNext(Op::LockDirectory, ENOLCK);
  std::unique_ptr<DirectoryLock> lock;
  EXPECT_EQ(byPath(faulty).lockDirectory(dir.path(), {}, &lock).errorNumber(), ENOLCK);
  // A refused lock leaves `lock` empty; the second attempt, with the refusal used up, returns a
  // held lock.
  EXPECT_EQ(lock, nullptr);
  ASSERT_TRUE(byPath(faulty).lockDirectory(dir.path(), {}, &lock));
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(faulty.log(),
            (std::vector<std::string>{"lockDirectory " + dir.path(), "lockDirectory " + dir.path()}));
}

// Every test starts with two files and a directory whose names are all upper case, so any
// lower-case spelling in a test differs from the name on disk.
class CaseFoldingEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("IMG_0001.JPG", "photo");
    dir.write("050827_164208.JPG", "dated");
    dir.makeDirectory("DCIM");
  }

  TempDir dir;
  std::unique_ptr<Env> posix = newPosixEnv();
  CaseFoldingEnv card{*posix};
};

// resolve gives the path with the spelling found on disk, and each path call accepts any mix of
// letter cases, for directories as well as files.
TEST_F(CaseFoldingEnvTest, FindsTheEntryWhateverTheLetterCase) {
  for (const char* spelling : {"IMG_0001.JPG", "img_0001.jpg", "Img_0001.Jpg"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(card.resolve(dir.file(spelling)), dir.file("IMG_0001.JPG"));
    EXPECT_TRUE(byPath(card).exists(dir.file(spelling)));
    EXPECT_TRUE(byPath(card).canOpenForReading(dir.file(spelling)));
    EXPECT_EQ(readThrough(card, dir.file(spelling)), "photo");
  }
  EXPECT_TRUE(byPath(card).exists(dir.file("dcim")));
  std::vector<DirEntry> entries;
  EXPECT_TRUE(byPath(card).listDirectory(dir.file("dcim"), &entries));
}

// Spellings that differ in more than ASCII letter case (bytes outside ASCII, a shorter or longer
// extension, another separator) are not matched, and resolve returns them unchanged.
TEST_F(CaseFoldingEnvTest, FoldsOnlyAsciiLettersAndWholeNames) {
  dir.write("\xC3\x89T\xC3\x89.JPG", "accented");  // ÉTÉ.JPG
  for (const char* other : {"\xC3\xA9t\xC3\xA9.jpg", "IMG_0001.JP", "IMG_0001.JPEG", "IMG-0001.JPG"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(byPath(card).exists(dir.file(other)));
    EXPECT_EQ(card.resolve(dir.file(other)), dir.file(other));
  }
  // This spelling differs from the written name only in an ASCII letter, so it folds to it.
  EXPECT_TRUE(byPath(card).exists(dir.file("\xC3\x89t\xC3\x89.jpg")));
}

// When two entries fold equal, each exact spelling opens its own file.
TEST_F(CaseFoldingEnvTest, PrefersTheExactSpellingWhereTheDiskHoldsSeveral) {
  dir.write("a.jpg", "lower");
  dir.write("A.JPG", "upper");
  EXPECT_EQ(readThrough(card, dir.file("a.jpg")), "lower");
  EXPECT_EQ(readThrough(card, dir.file("A.JPG")), "upper");
}

TEST_F(CaseFoldingEnvTest, RemovesTheEntryNamedInAnotherCase) {
  ASSERT_TRUE(byPath(card).removeFile(dir.file("img_0001.jpg")));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"050827_164208.JPG", "DCIM"}));
}

struct RenameCase {
  const char* from;
  const char* to;
  int error;
  std::vector<std::string> namesAfter;
};

// renameNoReplace refuses any target that folds equal to an existing entry, including the source's
// own spelling and a directory. A rename that changes only letter case succeeds and leaves the new
// spelling on disk, and a missing source gives ENOENT.
TEST_F(CaseFoldingEnvTest, RenamesAsACardDoes) {
  const std::vector<RenameCase> cases = {
      {"IMG_0001.JPG", "050827_164208.jpg", EEXIST, {"050827_164208.JPG", "DCIM", "IMG_0001.JPG"}},
      {"IMG_0001.JPG", "dcim", EEXIST, {"050827_164208.JPG", "DCIM", "IMG_0001.JPG"}},
      {"IMG_0001.JPG", "IMG_0001.JPG", EEXIST, {"050827_164208.JPG", "DCIM", "IMG_0001.JPG"}},
      {"IMG_0001.JPG", "img_0001.jpg", 0, {"050827_164208.JPG", "DCIM", "img_0001.jpg"}},
      {"img_0001.jpg", "050827_164208a.JPG", 0, {"050827_164208.JPG", "050827_164208a.JPG", "DCIM"}},
      {"missing.jpg", "new.jpg", ENOENT, {"050827_164208.JPG", "DCIM", "IMG_0001.JPG"}},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // A fresh folder for each case, so one case's rename does not change what the next one finds.
    TempDir d;
    d.write("IMG_0001.JPG", "photo");
    d.write("050827_164208.JPG", "dated");
    d.makeDirectory("DCIM");
    EXPECT_EQ(byPath(card).renameNoReplace(d.file(c.from), d.file(c.to)).errorNumber(), c.error);
    EXPECT_EQ(d.names(), c.namesAfter);
    // The dated file must survive every case, including the refused rename onto a spelling of its
    // own name.
    EXPECT_EQ(d.read("050827_164208.JPG"), "dated");
  }
}

// The listing gives the names as spelled on disk, sorted here so the comparison does not depend on
// listing order.
TEST_F(CaseFoldingEnvTest, ListsTheRealSpellings) {
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(card).listDirectory(dir.path(), &entries));
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) {
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"050827_164208.JPG", "DCIM", "IMG_0001.JPG"}));
}

// Creates temporaries under names given in advance, so that a collision can be arranged.
class ScriptedTemporaryEnv final : public ForwardingEnv {
 public:
  ScriptedTemporaryEnv(Env& target, std::vector<std::string> names)
      : ForwardingEnv(target), names_(std::move(names)) {}

  // Directory operations go through a Folder, so temporary creation is scripted; all other calls
  // are forwarded to the target.
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    return openWrapped<Folder>(directory, out, *this);
  }

 private:
  class Folder final : public ForwardingDirectory {
   public:
    Folder(std::unique_ptr<Directory> target, ScriptedTemporaryEnv& env)
        : ForwardingDirectory(std::move(target)), env_(env) {}

    // Ignores the target name and attributes and takes the next scripted name. Once the list is
    // used up it gives EEXIST. O_EXCL refuses a name whose exact spelling already exists.
    Status createTemporaryFor(const std::string&, const NewFileAttributes&, std::unique_ptr<File>* out,
                              std::string* name) override {
      if (env_.next_ >= env_.names_.size()) {
        return Status::error(EEXIST, path());
      }
      // The index moves on even when the create below fails, so a retry gets the next name.
      const std::string made = env_.names_[env_.next_++];
      const int fd = ::open((path() + made).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        return Status::error(errno, made);
      }
      ::close(fd);
      *name = made;
      // The file is made and closed above, then reopened through the target under its new name.
      return target().openExisting(made, out);
    }

   private:
    ScriptedTemporaryEnv& env_;
  };

  std::vector<std::string> names_;
  // Kept on the env rather than on each Folder, so successive opened directories continue the same
  // script.
  std::size_t next_ = 0;
};

// The first scripted name folds equal to the existing entry. The test expects it to be given up
// with no file left under it, the second name to be returned, and the older file's bytes to be
// untouched.
TEST_F(CaseFoldingEnvTest, CreatingANameThatFoldsEqualToAnEntryIsNotAccepted) {
  dir.write(".KESTRAVA-ABCDEF", "older");
  ScriptedTemporaryEnv scripted(*posix, {".kestrava-abcdef", ".kestrava-ghijkl"});
  CaseFoldingEnv scriptedCard(scripted);
  std::unique_ptr<File> file;
  std::string path;
  ASSERT_TRUE(byPath(scriptedCard).createTemporaryFor(dir.file("IMG_0001.JPG"), {}, &file, &path));
  EXPECT_EQ(path, dir.file(".kestrava-ghijkl"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".KESTRAVA-ABCDEF", ".kestrava-ghijkl",
                                                   "050827_164208.JPG", "DCIM", "IMG_0001.JPG"}));
  EXPECT_EQ(dir.read(".KESTRAVA-ABCDEF"), "older");
}

// The double and a real FAT file system agree on what the conversion relies on.
class CardAgreementTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // true runs on a real FAT mount, where the file system ignores case and the plain POSIX env is
    // used; false runs on CaseFoldingEnv over an ordinary folder.
    if (GetParam()) {
      // Skips the FAT row, with the reason given, where no mount can be made.
      if (const std::string reason = FatMount::unavailableReason(); !reason.empty()) {
        GTEST_SKIP() << reason;
      }
      fat = std::make_unique<FatMount>();
      root = fat->path();
      card = posix.get();
    } else {
      root = dir.path();
      folding = std::make_unique<CaseFoldingEnv>(*posix);
      card = folding.get();
    }
    // The files are written through `card`, so both rows create them the same way.
    write("IMG_0001.JPG", "photo");
    write("050827_164208.JPG", "dated");
  }

  // Writes each file as a temporary and then renames it into place without replacing, the same
  // steps on both rows.
  void write(const std::string& name, const std::string& bytes) {
    std::unique_ptr<File> file;
    std::string created;
    ASSERT_TRUE(byPath(*card).createTemporaryFor(root + name, {}, &file, &created));
    ASSERT_TRUE(file->write(bytes.data(), bytes.size()));
    ASSERT_TRUE(file->close());
    ASSERT_TRUE(byPath(*card).renameNoReplace(created, root + name));
  }

  std::vector<std::string> names() {
    std::vector<DirEntry> entries;
    EXPECT_TRUE(byPath(*card).listDirectory(root, &entries));
    std::vector<std::string> names;
    for (const DirEntry& entry : entries) {
      names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::unique_ptr<Env> posix = newPosixEnv();
  std::unique_ptr<FatMount> fat;
  std::unique_ptr<CaseFoldingEnv> folding;
  // Points at either posix or folding, both owned above.
  Env* card = nullptr;
  std::string root;
};

TEST_P(CardAgreementTest, LooksUpNamesIgnoringCase) {
  EXPECT_TRUE(byPath(*card).exists(root + "img_0001.jpg"));
  EXPECT_TRUE(byPath(*card).canOpenForReading(root + "Img_0001.Jpg"));
  EXPECT_EQ(readThrough(*card, root + "img_0001.JPG"), "photo");
  EXPECT_FALSE(byPath(*card).exists(root + "img_0002.jpg"));
  EXPECT_EQ(names(), (std::vector<std::string>{"050827_164208.JPG", "IMG_0001.JPG"}));
}

TEST_P(CardAgreementTest, NeverRenamesOntoAnEntryOfAnotherCase) {
  EXPECT_EQ(byPath(*card).renameNoReplace(root + "IMG_0001.JPG", root + "050827_164208.jpg").errorNumber(),
            EEXIST);
  EXPECT_EQ(readThrough(*card, root + "IMG_0001.JPG"), "photo");
  EXPECT_EQ(readThrough(*card, root + "050827_164208.JPG"), "dated");
  ASSERT_TRUE(byPath(*card).renameNoReplace(root + "img_0001.jpg", root + "050827_164208a.JPG"));
  EXPECT_EQ(names(), (std::vector<std::string>{"050827_164208.JPG", "050827_164208a.JPG"}));
  // The renamed file is found again under another mix of cases.
  EXPECT_EQ(readThrough(*card, root + "050827_164208A.jpg"), "photo");
}

// Names each row after the env under test, so results show which side disagreed.
INSTANTIATE_TEST_SUITE_P(DoubleAndFat, CardAgreementTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "FatMount" : "CaseFoldingEnv";
                         });

// Destroying a TempDir removes everything inside, even a directory stripped of write permission.
// Links are removed but not followed: the outside file survives and the folder itself no longer
// exists.
TEST(TempDirTest, RemovesEverythingInsideButNothingALinkPointsTo) {
  TempDir outside;
  outside.write("keep.jpg", "keep");
  std::string path;
  {
    TempDir d;
    path = d.path();
    d.makeDirectory("DCIM");
    d.write("DCIM/a.jpg", "a");
    d.setMode("DCIM", 0500);
    d.makeSymlink(outside.path(), "link");
    d.makeSymlink(outside.file("keep.jpg"), "file-link");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"DCIM", "file-link", "link"}));
    EXPECT_EQ(d.names("DCIM"), std::vector<std::string>{"a.jpg"});
  }
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(outside.read("keep.jpg"), "keep");
}

TEST(TempDirTest, HelpersWriteReadAndStamp) {
  TempDir d;
  // path() ends with '/', so names can be appended to it directly.
  ASSERT_EQ(d.path().back(), '/');
  // The three-byte string keeps its embedded NUL through write and read.
  d.write("a.jpg", std::string("a\0b", 3));
  EXPECT_EQ(d.read("a.jpg"), std::string("a\0b", 3));
  d.write("a.jpg", "c");
  EXPECT_EQ(d.read("a.jpg"), "c");
  d.setLastWriteTime("a.jpg", FileTime{1125160928, 42});
  EXPECT_EQ(d.lastWriteTime("a.jpg"), (FileTime{1125160928, 42}));
  EXPECT_TRUE(d.exists("a.jpg"));
  EXPECT_FALSE(d.exists("b.jpg"));
  EXPECT_THROW(d.read("b.jpg"), std::runtime_error);

  d.makeDirectory("DCIM");
  d.makeSymlink("../a.jpg", "DCIM/a.jpg");  // the target text is kept as given
  char target[64] = {};
  // readlink does not append a NUL; the zeroed buffer and the size minus one keep the text
  // terminated, and 8 is the length of "../a.jpg".
  EXPECT_EQ(::readlink(d.file("DCIM/a.jpg").c_str(), target, sizeof target - 1), 8);
  EXPECT_STREQ(target, "../a.jpg");
  EXPECT_EQ(d.names("DCIM"), std::vector<std::string>{"a.jpg"});
  EXPECT_THROW(d.makeDirectory("DCIM"), std::runtime_error);
  EXPECT_THROW(d.makeSymlink("x", "a.jpg"), std::runtime_error);
  d.setMode("a.jpg", 0640);
  struct stat st {};
  ASSERT_EQ(::stat(d.file("a.jpg").c_str(), &st), 0);
  // Only the permission bits are compared; the file-type bits are masked off.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_THROW(d.setMode("b.jpg", 0640), std::runtime_error);
}

}  // namespace
}  // namespace kestrava::platform::testing
