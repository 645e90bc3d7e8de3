#include "engine/durability.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/crash_state_env.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"

namespace kestrava::engine {
namespace {

using platform::Directory;
using platform::Status;
using platform::testing::CrashStateEnv;
using platform::testing::FaultInjectionEnv;
using platform::testing::MemoryEnv;
using Model = CrashStateEnv::Model;

using Removal = std::function<Status(Directory&, const std::string&)>;

Status removeThenSyncFolder(Directory& folder, const std::string& name) {
  Status status = folder.removeFile(name);
  return status ? folder.sync() : status;
}

struct RemovalCase {
  const char* what;
  Removal remove;
  Model model;
  bool leavesANameOverFreeClusters;
};

void PrintTo(const RemovalCase& c, std::ostream* os) {
  *os << c.what;
}

class RemovalCutTest : public ::testing::TestWithParam<RemovalCase> {};

// The removal of b.jpg beside a.jpg, cut by a power cut after each of its calls in turn: in every state
// the disk may then hold, a.jpg is whole, and b.jpg is whole under its name or gone, or (the fault a card
// shows after the plain removal) listed over clusters the card counts as free.
TEST_P(RemovalCutTest, NoCutLeavesANameOverFreeClustersOnAnyDisk) {
  const RemovalCase& c = GetParam();
  bool nameOverFreeClusters = false;
  for (int cut = 0;; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " calls");
    MemoryEnv memory;
    memory.putFile("/card/a.jpg", "A");
    memory.putFile("/card/b.jpg", "B");
    CrashStateEnv disk(memory, c.model);
    int calls = 0;
    {
      FaultInjectionEnv stopping(disk);
      std::unique_ptr<Directory> folder;
      ASSERT_TRUE(stopping.openDirectory("/card/", &folder));
      const int before = stopping.callCount();
      stopping.crashAfter(cut);
      disk.cutPowerWhen([&stopping, before, cut] { return stopping.callCount() - before > cut; });
      const Status removed = c.remove(*folder, "b.jpg");
      calls = stopping.callCount() - before;
      if (calls <= cut) {
        EXPECT_TRUE(removed) << removed.toString();
      }
      disk.cutPowerWhen([] { return true; });
    }
    for (const CrashStateEnv::State& state : disk.crashStates()) {
      const auto& files = state.folders.at("/card/");
      ASSERT_EQ(files.count("a.jpg"), 1u);
      EXPECT_EQ(files.at("a.jpg").bytes, "A");
      EXPECT_FALSE(files.at("a.jpg").bytesFreed);
      if (const auto b = files.find("b.jpg"); b != files.end()) {
        nameOverFreeClusters = nameOverFreeClusters || b->second.bytesFreed;
        EXPECT_TRUE(b->second.bytesFreed || b->second.bytes == "B");
      }
    }
    if (calls <= cut) {
      break;  // the cut came after the removal's last call
    }
  }
  EXPECT_EQ(nameOverFreeClusters, c.leavesANameOverFreeClusters);
}

const RemovalCase kRemovalCases[] = {
    {"settled removal on a card", removeAndSettle, Model::Fat, false},
    {"settled removal on a card writing a rename's halves in either order", removeAndSettle,
     Model::FatEitherHalfFirst, false},
    {"settled removal on a journaling disk", removeAndSettle, Model::Journaling, false},
    {"plain removal and a folder sync on a card", removeThenSyncFolder, Model::Fat, true},
    {"plain removal and a folder sync on a journaling disk", removeThenSyncFolder, Model::Journaling, false},
};

INSTANTIATE_TEST_SUITE_P(Removals, RemovalCutTest, ::testing::ValuesIn(kRemovalCases), [](const auto& row) {
  std::string name = row.param.what;
  for (char& ch : name) {
    ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
});

// A name that is not there is the removal's own failure, on either disk: the undo stops on it rather than
// count a removal it did not make.
TEST(RemoveAndSettleTest, ANameThatIsGoneFailsOnEitherDisk) {
  MemoryEnv memory;
  memory.putFile("/card/a.jpg", "A");
  for (const bool card : {true, false}) {
    FaultInjectionEnv host(memory);
    host.answerKeepsRenamesInOrder(!card);
    std::unique_ptr<Directory> folder;
    ASSERT_TRUE(host.openDirectory("/card/", &folder));
    EXPECT_EQ(removeAndSettle(*folder, "gone.jpg").errorNumber(), ENOENT) << card;
    EXPECT_EQ(memory.contents("/card/a.jpg"), "A");
  }
}

}  // namespace
}  // namespace kestrava::engine
