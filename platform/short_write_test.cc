// A write(2) that takes nothing without an error: no disk answers so, but a file system driver may, and
// the host must then fail with a status that names the file, not loop or read past its own buffers.
// This program stands in for write(2) itself (the definition below takes the place of the C library's
// for every call in it), so it is a program of its own.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/env_posix.h"
#include "platform/testing/by_path.h"
#include "platform/testing/temp_dir.h"

namespace {

// The descriptor whose next writes take nothing; -1: none.
int refusingDescriptor = -1;

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  if (fd == refusingDescriptor && n > 0) {
    return 0;
  }
  return syscall(SYS_write, fd, buf, n);
}

namespace kestrava::platform {
namespace {

using kestrava::platform::testing::byPath;
using testing::TempDir;

// The descriptor this process holds open on `path`; -1: none.
int descriptorOf(const std::string& path) {
  const auto wanted = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == wanted) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

TEST(ShortWrite, AWriteThatTakesNothingFailsWithTheFilesOwnName) {
  TempDir dir;
  auto env = newPosixEnv();
  // The first temporary has a longer name than the second, so that whatever the second file's room holds
  // beyond its own name is the first one's bytes, never a terminating zero.
  const std::string longTarget = dir.file(std::string(200, 'L') + ".jpg");
  const std::string shortTarget = dir.file("a.jpg");
  std::string longPath;
  std::string shortPath;
  {
    std::unique_ptr<File> file;
    ASSERT_TRUE(byPath(*env).createTemporaryFor(longTarget, {}, &file, &longPath));
    ASSERT_TRUE(file->write("x", 1));
    ASSERT_TRUE(file->close());
  }
  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(*env).createTemporaryFor(shortTarget, {}, &file, &shortPath));
  refusingDescriptor = descriptorOf(shortPath);
  ASSERT_NE(refusingDescriptor, -1);

  const Status status = file->write("bytes", 5);
  refusingDescriptor = -1;

  EXPECT_EQ(status.errorNumber(), EIO);
  EXPECT_EQ(status.context(), namePart(shortPath, env->pathRules()));
  ASSERT_TRUE(file->close());
}

}  // namespace
}  // namespace kestrava::platform
