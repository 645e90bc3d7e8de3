#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/by_path.h"
#include "platform/testing/memory_env.h"

// The host in memory. The doubles that wrap a real folder are tested on the POSIX host
// (doubles_posix_test.cc).
namespace kestrava::platform::testing {
namespace {

// What the contract suite (env_contract.h) cannot ask of every host: a limit of this double's own making.

TEST(MemoryEnvTest, ANameLongerThanItsPathLimitIsRefused) {
  MemoryEnv env(PathRules{PathStyle::Posix, 32}, 1024);
  env.putFile("/card/a.jpg", "abc");
  std::unique_ptr<File> file;
  EXPECT_EQ(byPath(env).openExisting("/card/" + std::string(40, 'n'), &file).errorNumber(), ENAMETOOLONG);
  EXPECT_EQ(env.paths(), (std::vector<std::string>{"/card/a.jpg"}));
}

TEST(MemoryEnvTest, GivesMemoryUpToItsLargestAllocation) {
  MemoryEnv env(PathRules{PathStyle::Posix, 32}, 1024);
  Buffer buffer;
  EXPECT_TRUE(env.allocate(1024, &buffer));
  Buffer refused;
  EXPECT_EQ(env.allocate(1025, &refused).errorNumber(), ENOMEM);
  EXPECT_FALSE(refused);
}

// What is done in one folder leaves every other as it was.
TEST(MemoryEnvTest, ChangesInOneFolderLeaveTheOthers) {
  MemoryEnv env(PathRules{PathStyle::Posix, 32}, 1024);
  env.putFile("/card/a.jpg", "abc");
  env.putFile("/other/a.jpg", "b");
  ASSERT_TRUE(byPath(env).renameNoReplace("/card/a.jpg", "/card/a.bak"));
  ASSERT_TRUE(byPath(env).removeFile("/card/a.bak"));
  EXPECT_EQ(byPath(env).removeFile("/card/a.bak").errorNumber(), ENOENT);
  EXPECT_EQ(env.paths(), (std::vector<std::string>{"/other/a.jpg"}));
  EXPECT_EQ(env.contents("/other/a.jpg"), "b");
}

}  // namespace
}  // namespace kestrava::platform::testing
