#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/by_path.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/read_at_check.h"

// The host in memory. The doubles that wrap a real folder are tested on the POSIX host
// (doubles_posix_test.cc).
namespace kestrava::platform::testing {
namespace {

TEST(MemoryEnvTest, APositionedReadLeavesThePositionWhereItWas) {
  MemoryEnv env(PathRules{PathStyle::Posix, 32}, 1024);
  env.putFile("/card/a.jpg", "0123456789");
  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(env).openExisting("/card/a.jpg", &file));
  expectReadAtKeepsThePosition(*file);
}

TEST(MemoryEnvTest, KeepsTheContractsOfTheHost) {
  MemoryEnv env(PathRules{PathStyle::Posix, 32}, 1024);
  env.putFile("/card/a.jpg", "abc", FileTime{5, 0}, 0644);
  env.putFile("/card/ro.jpg", "r", {}, 0444);
  env.putFile("/other/b.jpg", "b");

  std::unique_ptr<File> file;
  EXPECT_EQ(byPath(env).openExisting("/card/none.jpg", &file).errorNumber(), ENOENT);
  EXPECT_EQ(byPath(env).openExisting("/card/ro.jpg", &file).errorNumber(), EACCES);
  EXPECT_EQ(byPath(env).openExisting("/card/" + std::string(40, 'n'), &file).errorNumber(), ENAMETOOLONG);
  EXPECT_FALSE(byPath(env).exists("/card/none.jpg"));

  // A temporary file is new, hidden, in the folder asked for; a rename never replaces.
  std::unique_ptr<File> temporary;
  std::string temporaryPath;
  ASSERT_TRUE(byPath(env).createTemporaryFor("/card/b.jpg", {}, &temporary, &temporaryPath));
  EXPECT_EQ(temporaryPath.rfind("/card/.", 0), 0u) << temporaryPath;
  ASSERT_TRUE(temporary->write("new", 3));
  ASSERT_TRUE(temporary->close());
  EXPECT_EQ(byPath(env).renameNoReplace(temporaryPath, "/card/a.jpg").errorNumber(), EEXIST);
  EXPECT_EQ(env.contents("/card/a.jpg"), "abc");

  // An open file follows its bytes through a rename, as a descriptor does.
  ASSERT_TRUE(byPath(env).openExisting("/card/a.jpg", &file));
  ASSERT_TRUE(byPath(env).renameNoReplace("/card/a.jpg", "/card/a.bak"));
  ASSERT_TRUE(file->write("X", 1));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.length, 3u);
  EXPECT_EQ(info.lastWriteTime, (FileTime{5, 0}));
  EXPECT_EQ(env.contents("/card/a.bak"), "Xbc");
  ASSERT_TRUE(byPath(env).renameNoReplace(temporaryPath, "/card/a.jpg"));
  EXPECT_EQ(env.contents("/card/a.jpg"), "new");

  std::vector<DirEntry> entries;
  for (const char* spelling : {"/card", "/card/"}) {
    ASSERT_TRUE(byPath(env).listDirectory(spelling, &entries));
    std::vector<std::string> names;
    for (const DirEntry& entry : entries) {
      names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.bak", "a.jpg", "ro.jpg"})) << spelling;
  }
  ASSERT_TRUE(byPath(env).removeFile("/card/a.bak"));
  EXPECT_EQ(byPath(env).removeFile("/card/a.bak").errorNumber(), ENOENT);
  EXPECT_EQ(env.paths(), (std::vector<std::string>{"/card/a.jpg", "/card/ro.jpg", "/other/b.jpg"}));

  Buffer buffer;
  EXPECT_TRUE(env.allocate(1024, &buffer));
  EXPECT_EQ(env.allocate(1025, &buffer).errorNumber(), ENOMEM);
}

}  // namespace
}  // namespace kestrava::platform::testing
