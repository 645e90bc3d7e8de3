#include "platform/directory_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env_posix.h"
#include "platform/testing/temp_dir.h"

// The search over a real folder of the POSIX host; the rules themselves are tested over listings in
// memory (directory_search_test.cc).
namespace kestrava::platform {
namespace {

using ::testing::ElementsAre;

TEST(FindFilesOnDiskTest, PassesOverDirectoriesLinksFifosAndHiddenFiles) {
  testing::TempDir dir;
  for (const char* name : {"a.jpg", "B.JPG", ".e.jpg", "d.txt"}) {
    dir.write(name, "x");
  }
  dir.makeDirectory("x.jpg");
  dir.makeSymlink(dir.file("a.jpg"), "f.jpg");
  ASSERT_EQ(::mkfifo(dir.file("p.jpg").c_str(), 0644), 0);
  const std::unique_ptr<Env> env = newPosixEnv();
  std::vector<std::string> names;
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(env->openDirectory(dir.path(), &folder));
  ASSERT_TRUE(findFiles(*folder, "*.jpg", &names));
  EXPECT_THAT(names, ElementsAre("a.jpg", "B.JPG"));
}

}  // namespace
}  // namespace kestrava::platform
