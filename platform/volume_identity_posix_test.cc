#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/env_posix.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::platform {
namespace {

// Every path to a folder gives its one identity, and two folders two.
TEST(VolumeIdentityTest, EveryPathToAFolderGivesItsOneIdentity) {
  testing::TempDir dir;
  dir.makeDirectory("DCIM");
  dir.makeDirectory("MISC");
  dir.makeSymlink("DCIM", "link");
  std::unique_ptr<Env> env = newPosixEnv();
  const std::string identity = env->folderIdentity(dir.file("DCIM"));
  EXPECT_FALSE(identity.empty());
  for (const std::string& path : {dir.file("DCIM/"), dir.file("./DCIM/../DCIM"), dir.file("link")}) {
    EXPECT_EQ(env->folderIdentity(path), identity) << path;
  }
  EXPECT_NE(env->folderIdentity(dir.file("MISC")), identity);
  EXPECT_EQ(env->folderIdentity(dir.file("gone")), "");
}

// A volume made by the real tools and mounted by the kernel, taken out and mounted elsewhere: its folder
// is known by the volume's UUID and its path on it, and another volume's folder of the same path is not.
TEST(VolumeIdentityTest, AVolumeMountedElsewhereGivesItsFoldersTheSameIdentity) {
  testing::TempDir dir;
  const auto shell = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (!shell("command -v mkfs.ext4")) {
    GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is missing";
  }
  struct Volume {
    const char* image;
    const char* uuid;
  } volumes[] = {{"one.img", "0e0c0a5e-1111-4a4a-8b8b-000000000001"},
                 {"two.img", "0e0c0a5e-2222-4a4a-8b8b-000000000002"}};
  for (const Volume& volume : volumes) {
    ASSERT_TRUE(shell("truncate -s 8M " + dir.file(volume.image) + " && mkfs.ext4 -q -U " + volume.uuid +
                      " " + dir.file(volume.image)));
  }
  dir.makeDirectory("a");
  dir.makeDirectory("b");
  std::unique_ptr<Env> env = newPosixEnv();
  // Mounts the image at the folder, makes DCIM in it, and tells its identity; empty where it can't mount.
  const auto identityOn = [&](const char* image, const char* at) {
    if (!shell("mount -o loop " + dir.file(image) + " " + dir.file(at))) {
      return std::string();
    }
    const std::string folder = dir.file(std::string(at) + "/DCIM");
    (void)shell("mkdir -p " + folder);
    std::string identity = env->folderIdentity(folder);
    EXPECT_EQ(::umount(dir.file(at).c_str()), 0);
    return identity;
  };
  const std::string first = identityOn("one.img", "a");
  if (first.empty()) {
    GTEST_SKIP() << "loop devices can't be mounted here";
  }
  EXPECT_EQ(first, std::string("volume:") + volumes[0].uuid + ":/DCIM/");
  EXPECT_EQ(identityOn("one.img", "b"), first);
  const std::string other = identityOn("two.img", "a");
  EXPECT_EQ(other, std::string("volume:") + volumes[1].uuid + ":/DCIM/");
}

}  // namespace
}  // namespace kestrava::platform
