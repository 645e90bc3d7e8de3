#include "platform/mount_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::platform {
namespace {

// A card mounted twice (the desktop's mount and a bind of one of its folders), a card whose mount point
// holds a space, the root on another device, and a tmpfs mounted over a folder of the card.
constexpr char kMountInfo[] =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 28 8:17 / /media/user/CARD rw,nosuid,nodev,relatime shared:20 - vfat /dev/sdb1 rw,flush\n"
    "41 28 8:17 /DCIM /srv/photos rw,relatime shared:20 master:3 - vfat /dev/sdb1 rw\n"
    "42 28 8:33 / /media/user/MY\\040CARD rw,relatime - exfat /dev/sdc1 rw\n"
    "43 40 0:50 / /media/user/CARD/TMP rw - tmpfs tmpfs rw\n"
    "a line the kernel never writes\n"
    "44 28 8:49 / /mnt/torn\n";

TEST(MountInfoTest, ReadsEachMountUndoingEscapesAndSkippingTheOptionalFields) {
  const std::vector<MountEntry> mounts = parseMountInfo(kMountInfo);
  ASSERT_EQ(mounts.size(), 6u);
  EXPECT_EQ(mounts[3].major, 8u);
  EXPECT_EQ(mounts[3].minor, 17u);
  EXPECT_EQ(mounts[3].root, "/DCIM");
  EXPECT_EQ(mounts[3].mountPoint, "/srv/photos");
  EXPECT_EQ(mounts[3].source, "/dev/sdb1");
  EXPECT_EQ(mounts[4].mountPoint, "/media/user/MY CARD");
  EXPECT_EQ(mounts[5].source, "tmpfs");
}

// The folder's path within its volume is the same whichever mount of it is used, and wherever it is.
TEST(MountInfoTest, FindsTheFoldersMountAndItsPathWithinTheVolume) {
  const std::vector<MountEntry> mounts = parseMountInfo(kMountInfo);
  struct Case {
    unsigned major, minor;
    const char* path;
    const char* mountPoint;  // null: no mount holds it
    const char* within;
  } cases[] = {
      {8, 17, "/media/user/CARD/DCIM/100CANON/", "/media/user/CARD", "/DCIM/100CANON/"},
      {8, 17, "/media/user/CARD", "/media/user/CARD", "/"},
      {8, 17, "/srv/photos/100CANON", "/srv/photos", "/DCIM/100CANON/"},
      {8, 33, "/media/user/MY CARD/DCIM", "/media/user/MY CARD", "/DCIM/"},
      {8, 1, "/home/user/Pictures/", "/", "/home/user/Pictures/"},
      {0, 50, "/media/user/CARD/TMP/x", "/media/user/CARD/TMP", "/x/"},
      // The device tells the mounts apart: "/media/user/CARDS" is not below "/media/user/CARD".
      {8, 17, "/media/user/CARDS/DCIM", nullptr, ""},
      {8, 99, "/media/user/CARD/DCIM", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const MountEntry* mount = mountHolding(mounts, c.major, c.minor, c.path);
    if (c.mountPoint == nullptr) {
      EXPECT_EQ(mount, nullptr);
      continue;
    }
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->mountPoint, c.mountPoint);
    EXPECT_EQ(pathWithinVolume(*mount, c.path), c.within);
  }
}

// Of two mounts at one mount point, the later is the one the path reaches.
TEST(MountInfoTest, TheLaterOfTwoMountsAtOnePointHoldsThePath) {
  const std::vector<MountEntry> mounts = parseMountInfo(
      "40 28 8:17 / /mnt/card rw - vfat /dev/sdb1 rw\n"
      "50 40 8:17 /DCIM /mnt/card rw - vfat /dev/sdb1 rw\n");
  const MountEntry* mount = mountHolding(mounts, 8, 17, "/mnt/card/100CANON");
  ASSERT_NE(mount, nullptr);
  EXPECT_EQ(pathWithinVolume(*mount, "/mnt/card/100CANON"), "/DCIM/100CANON/");
}

}  // namespace
}  // namespace kestrava::platform
