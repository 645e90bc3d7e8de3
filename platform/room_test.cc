#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/temporary_name.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"

namespace kestrava::platform {
namespace {

using testing::FaultInjectionEnv;
using testing::MemoryEnv;

// The 32-byte entries a name takes: on FAT a short entry and one per 13 UTF-16 units, on exFAT two and
// one per 15.
std::size_t fatEntries(std::size_t units) {
  return 1 + (units + 12) / 13;
}
std::size_t exfatEntries(std::size_t units) {
  return 2 + (units + 14) / 15;
}

struct Card {
  Card() : memory(PathRules{PathStyle::Posix, 4095}), disk(memory) {
    memory.putFile("/card/IMG_0001.JPG", "picture");
    disk.answerKeepsRenamesInOrder(false);
  }
  std::unique_ptr<Directory> folder() {
    std::unique_ptr<Directory> out;
    EXPECT_TRUE(disk.openDirectory("/card/", &out));
    return out;
  }
  // The names the room was made of, from the log.
  std::vector<std::string> roomMade() const {
    std::vector<std::string> names;
    for (const std::string& call : disk.log()) {
      if (call.starts_with("createEmpty ")) {
        names.push_back(call.substr(call.rfind('/') + 1));
      }
    }
    return names;
  }
  MemoryEnv memory;
  FaultInjectionEnv disk;
};

// The room covers what was asked on either kind of card, is written out, and leaves the folder as it was.
TEST(RoomTest, RoomForTheNamesAskedIsWrittenOutThenGivenBack) {
  const struct {
    std::size_t count;
    std::size_t longest;
  } asks[] = {{1, 12}, {3, 255}, {300, 30}, {3000, 80}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(std::to_string(ask.count) + " names of " + std::to_string(ask.longest) + " bytes");
    Card card;
    ASSERT_TRUE(card.folder()->makeRoomForNames(ask.count, ask.longest));
    std::size_t fat = 0;
    std::size_t exfat = 0;
    for (const std::string& name : card.roomMade()) {
      EXPECT_TRUE(isRoomName(name)) << name;
      EXPECT_TRUE(isTemporaryName(name)) << name;
      fat += fatEntries(name.size());
      exfat += exfatEntries(name.size());
    }
    EXPECT_GE(fat, ask.count * fatEntries(ask.longest));
    EXPECT_GE(exfat, ask.count * exfatEntries(ask.longest));
    // Made, removed, and the folder written out once, last: what a run writes later finds the folder at
    // its new size on the disk.
    const std::vector<std::string>& log = card.disk.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "syncDirectory /card/");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& call) { return call.starts_with("sync"); }),
              1);
    EXPECT_EQ(card.memory.paths(), std::vector<std::string>{"/card/IMG_0001.JPG"});
  }
}

// A disk that keeps renames in order, and a run with nothing to name, make no room.
TEST(RoomTest, NoRoomWhereNoneIsNeeded) {
  Card card;
  ASSERT_TRUE(card.folder()->makeRoomForNames(0, 30));
  card.disk.answerKeepsRenamesInOrder(true);
  ASSERT_TRUE(card.folder()->makeRoomForNames(100, 30));
  EXPECT_TRUE(card.disk.log().empty());
}

// A card that takes no more entries (full, or its folder at its largest) stops the room there: the
// failure is answered, and the files made so far go all the same. What a kill left of a room goes with
// the next room made, and nothing else does, a rewrite's temporary file included.
TEST(RoomTest, AFullCardAndAKilledRoomLeaveNothingBehind) {
  Card card;
  card.disk.failNext(FaultInjectionEnv::Op::CreateEmpty, ENOSPC, "", 5);
  EXPECT_EQ(card.folder()->makeRoomForNames(3000, 80).errorNumber(), ENOSPC);
  EXPECT_EQ(card.roomMade().size(), 6u);  // five made, and the one refused
  EXPECT_EQ(card.memory.paths(), std::vector<std::string>{"/card/IMG_0001.JPG"});

  card.disk.clearLog();
  card.disk.failNext(FaultInjectionEnv::Op::Remove, EIO, "", 0, -1);  // as a kill before the removals
  (void)card.folder()->makeRoomForNames(100, 30);
  const std::size_t left = card.roomMade().size();
  ASSERT_GT(left, 0u);
  EXPECT_EQ(card.memory.paths().size(), 1 + left);
  card.memory.putFile("/card/.IMG_0001.JPG.kestrava-a8Zk03", "");
  card.disk.clearFaults();
  ASSERT_TRUE(card.folder()->makeRoomForNames(100, 30));
  EXPECT_EQ(card.memory.paths(),
            (std::vector<std::string>{"/card/.IMG_0001.JPG.kestrava-a8Zk03", "/card/IMG_0001.JPG"}));
}

}  // namespace
}  // namespace kestrava::platform
