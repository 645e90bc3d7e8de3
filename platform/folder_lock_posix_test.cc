#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/env_posix.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::platform {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;

// A process that takes a folder's lock as `user` and says how it goes on a pipe: 'w' when it must wait,
// 'h' once it holds the lock, 'e' when it can't take it; it holds the lock until it reads a byte.
class Locker {
 public:
  Locker(uid_t user, const std::string& folder, const std::string& lockFolder) {
    int said[2];
    int told[2];
    if (::pipe(said) != 0 || ::pipe(told) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said[0]);
      ::close(told[1]);
      run(user, folder, lockFolder, said[1], told[0]);
    }
    ::close(said[1]);
    ::close(told[0]);
    said_ = said[0];
    told_ = told[1];
  }
  ~Locker() {
    release();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(said_);
  }
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  // What the process says next, within `milliseconds`; '\0' for nothing.
  char next(int milliseconds) const {
    pollfd ready{said_, POLLIN, 0};
    char byte = '\0';
    if (::poll(&ready, 1, milliseconds) == 1 && ::read(said_, &byte, 1) != 1) {
      byte = '\0';
    }
    return byte;
  }

  void release() {
    if (told_ >= 0) {
      (void)!::write(told_, "x", 1);
      ::close(told_);
      told_ = -1;
    }
  }

 private:
  [[noreturn]] static void run(uid_t user, const std::string& folder, const std::string& lockFolder, int say,
                               int wait) {
    if (user != kRoot && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
      (void)!::write(say, "e", 1);
      ::_exit(1);
    }
    PosixEnvOptions options;
    options.sharedLockFolder = lockFolder;
    std::unique_ptr<Env> env = newPosixEnv(options);
    std::unique_ptr<Directory> directory;
    std::unique_ptr<DirectoryLock> lock;
    const bool held = env->openDirectory(folder, &directory) &&
                      directory->lock([&] { (void)!::write(say, "w", 1); }, &lock) && lock->held();
    (void)!::write(say, held ? "h" : "e", 1);
    char byte;
    (void)!::read(wait, &byte, 1);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int said_ = -1;
  int told_ = -1;
};

// A folder that others may enter and write but not list (a shared drop folder) is locked by each of them
// and by its owner: a second run or undo waits for the first, whoever runs either.
TEST(FolderLockTest, AFolderOthersMayWriteButNotListIsLockedByEveryone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a process as the user nobody";
  }
  testing::TempDir dir;
  for (std::string above = dir.path(); above.size() > 1;) {
    above = above.substr(0, above.find_last_of('/', above.size() - 2) + 1);
    struct stat st;
    if (::stat(above.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      GTEST_SKIP() << above << " does not let other users pass";
    }
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  dir.makeDirectory("locks");
  const std::string locks = dir.file("locks/");
  ASSERT_EQ(::chmod(locks.c_str(), 01777), 0);
  struct Case {
    const char* what;
    unsigned mode;
    uid_t owner;
    uid_t first;
    uid_t second;
  } cases[] = {
      {"two users who may not list it", 0733, kRoot, kNobody, kNobody},
      {"its owner, then one who may not list it", 0733, kRoot, kRoot, kNobody},
      {"one who may not list it, then its owner", 0733, kRoot, kNobody, kRoot},
      {"its owner, who may not list it either, twice", 0311, kNobody, kNobody, kNobody},
      {"root, then its owner, who may not list it", 0311, kNobody, kRoot, kNobody},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string drop = dir.file("drop" + std::to_string(++made));
    ASSERT_EQ(::mkdir(drop.c_str(), 0700), 0);
    ASSERT_EQ(::chown(drop.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(drop.c_str(), c.mode), 0);
    Locker first(c.first, drop, locks);
    ASSERT_EQ(first.next(5000), 'h');
    Locker second(c.second, drop, locks);
    EXPECT_EQ(second.next(5000), 'w');
    EXPECT_EQ(second.next(300), '\0');  // still waiting
    first.release();
    EXPECT_EQ(second.next(5000), 'h');
  }
}

}  // namespace
}  // namespace kestrava::platform
