// File::cloneFrom on the real host: blocks shared on btrfs and XFS (loop-mounted images), a refusal that
// changes nothing wherever they can't be.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/env_posix.h"
#include "platform/testing/loop_mount.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::platform {
namespace {

using testing::LoopMount;
using testing::TempDir;

constexpr std::uint64_t kBlock = 4096;

std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4099) % 253);
  }
  return bytes;
}

std::string readAll(Directory& folder, const std::string& name) {
  std::unique_ptr<File> file;
  EXPECT_TRUE(folder.openForReading(name, &file));
  std::string bytes(16 << 20, '\0');
  std::size_t got = 0;
  EXPECT_TRUE(file && file->read(bytes.data(), bytes.size(), &got));
  bytes.resize(got);
  return bytes;
}

// A new file of `folder` whose first bytes are `prefix`, and then the clone of `source`'s bytes from
// `offset` to its end; its name.
Status cloneInto(Directory& folder, File& source, const std::string& prefix, std::uint64_t offset,
                 std::uint64_t sourceLength, std::string* name) {
  std::unique_ptr<File> file;
  EXPECT_TRUE(folder.createTemporaryFor("copy", NewFileAttributes{}, &file, name));
  EXPECT_TRUE(file->write(prefix.data(), prefix.size()));
  EXPECT_EQ(file->cloneBlockSize(), kBlock);
  const Status status = file->cloneFrom(source, offset, sourceLength - offset);
  if (status) {
    // The position is past the clone: what is written next follows it.
    EXPECT_TRUE(file->write("end", 3));
  }
  EXPECT_TRUE(file->close());
  return status;
}

class ClonePosixTest : public ::testing::TestWithParam<LoopMount::Kind> {};

// The whole file, and a range at block boundaries of both files, share the source's blocks (FIEMAP says
// so) and read as its bytes; a range whose offsets are not at block boundaries is refused and the file
// keeps what it had.
TEST_P(ClonePosixTest, SharesAlignedRangesAndRefusesOthers) {
  if (const std::string reason = LoopMount::unavailableReason(GetParam()); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  LoopMount disk(GetParam());
  std::unique_ptr<Env> env = newPosixEnv();
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(env->openDirectory(disk.path(), &folder));
  const std::string original = pattern(64 * kBlock + 1234);
  {
    std::unique_ptr<File> file;
    std::string name;
    ASSERT_TRUE(folder->createTemporaryFor("original", NewFileAttributes{}, &file, &name));
    ASSERT_TRUE(file->write(original.data(), original.size()));
    ASSERT_TRUE(file->sync());
    ASSERT_TRUE(file->close());
    ASSERT_TRUE(folder->renameNoReplace(name, "original"));
  }
  std::unique_ptr<File> source;
  ASSERT_TRUE(folder->openForReading("original", &source));

  std::string whole;
  ASSERT_TRUE(cloneInto(*folder, *source, "", 0, original.size(), &whole));
  EXPECT_TRUE(readAll(*folder, whole) == original + "end");
  EXPECT_GE(LoopMount::sharedBlocks(disk.path() + whole), 64);

  std::string range;
  const std::string prefix = pattern(2 * kBlock);
  ASSERT_TRUE(cloneInto(*folder, *source, prefix, 5 * kBlock, original.size(), &range));
  EXPECT_TRUE(readAll(*folder, range) == prefix + original.substr(5 * kBlock) + "end");
  EXPECT_GE(LoopMount::sharedBlocks(disk.path() + range), 59);

  std::string misaligned;
  const Status refused = cloneInto(*folder, *source, "FF", 5 * kBlock, original.size(), &misaligned);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isCloneRefusal(refused.errorNumber())) << refused.errorNumber();
  EXPECT_EQ(readAll(*folder, misaligned), "FF");
}

INSTANTIATE_TEST_SUITE_P(Disks, ClonePosixTest,
                         ::testing::Values(LoopMount::Kind::Btrfs, LoopMount::Kind::Xfs),
                         [](const auto& row) { return std::string(LoopMount::nameOf(row.param)); });

// A disk that shares no blocks (the test folder's), and a source on another file system, refuse: the
// caller copies.
TEST(ClonePosixRefusalTest, ADiskWithoutSharedBlocksAndAnotherDiskRefuse) {
  TempDir dir;
  dir.write("original", pattern(8 * kBlock));
  std::unique_ptr<Env> env = newPosixEnv();
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(env->openDirectory(dir.path(), &folder));
  std::unique_ptr<File> source;
  ASSERT_TRUE(folder->openForReading("original", &source));
  std::unique_ptr<File> file;
  std::string name;
  ASSERT_TRUE(folder->createTemporaryFor("copy", NewFileAttributes{}, &file, &name));
  const Status here = file->cloneFrom(*source, 0, 8 * kBlock);
  if (!here) {
    EXPECT_TRUE(isCloneRefusal(here.errorNumber())) << here.errorNumber();
  }

  if (const std::string reason = LoopMount::unavailableReason(LoopMount::Kind::Btrfs); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  LoopMount disk(LoopMount::Kind::Btrfs);
  std::unique_ptr<Directory> other;
  ASSERT_TRUE(env->openDirectory(disk.path(), &other));
  std::unique_ptr<File> elsewhere;
  ASSERT_TRUE(other->createTemporaryFor("copy", NewFileAttributes{}, &elsewhere, &name));
  const Status crossing = elsewhere->cloneFrom(*source, 0, 8 * kBlock);
  ASSERT_FALSE(crossing);
  EXPECT_TRUE(isCloneRefusal(crossing.errorNumber())) << crossing.errorNumber();
  FileInfo info;
  ASSERT_TRUE(elsewhere->info(&info));
  EXPECT_EQ(info.length, 0u);
  EXPECT_TRUE(elsewhere->close());
}

}  // namespace
}  // namespace kestrava::platform
