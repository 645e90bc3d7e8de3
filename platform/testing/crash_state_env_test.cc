/*
 * Checks that the crash host, over an in-memory target, yields exactly the folder states each disk
 * model allows after a power cut. Each parameterised case seeds /card/ with a.jpg and b.jpg, opens
 * it through the crash host, runs a script of writes, renames, syncs and removals, then compares
 * the set of described states with the expected set. Further tests cover seeded random subsets
 * once unsynced writes pass the exhaustive limit, the torn-rename counts a state reports, and
 * restore putting a state on the target and starting over from it.
 */
#include "platform/testing/crash_state_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/memory_env.h"

namespace kestrava::platform::testing {
namespace {

using Model = CrashStateEnv::Model;

// describe reads only this folder, through at(), so every state compared must hold it.
const std::string kCard = "/card/";

// A state as one line: "a.jpg=A b.jpg=" (a temporary file is TEMP, a time set shows as @seconds).
std::string describe(const CrashStateEnv::State& state) {
  // Names come in std::map order, and a dot sorts before letters, so a temporary shows first:
  // "TEMP=new b.jpg=B".
  std::string text;
  for (const auto& [name, image] : state.folders.at(kCard)) {
    text += text.empty() ? "" : " ";
    // Any name starting with a dot prints as TEMP, so the name createTemporaryFor picked never
    // enters the expected strings. A file with empty bytes prints as "c.jpg=" with nothing after.
    text += (name[0] == '.' ? "TEMP" : name) + "=" + (image.bytesFreed ? "FREED" : image.bytes);
    // Only nonzero seconds print, so a file put without a time adds nothing; nanoseconds are never
    // shown.
    if (image.lastWriteTime.seconds != 0) {
      text += "@" + std::to_string(image.lastWriteTime.seconds);
    }
  }
  return text;
}

// A set drops crashStates' order and merges states that describe alike, so the cases compare only
// which states occur.
std::set<std::string> describeAll(const std::vector<CrashStateEnv::State>& states) {
  std::set<std::string> all;
  for (const CrashStateEnv::State& state : states) {
    all.insert(describe(state));
  }
  return all;
}

// What a script does to the folder, through the crash host; it may fail the test.
using Script = std::function<void(Directory&)>;

// An ASSERT in a void helper returns only from the helper; the failure is still recorded, but the
// calling script goes on.
void rename(Directory& folder, const std::string& from, const std::string& to) {
  ASSERT_TRUE(folder.renameNoReplace(from, to));
}

// A new file with `bytes`, synced or not, then renamed to `name`.
void writeNew(Directory& folder, const std::string& name, const std::string& bytes, bool syncFirst) {
  // Without syncFirst the bytes are lost at a cut, so the final name can appear empty, as in
  // "c.jpg=".
  std::unique_ptr<File> file;
  std::string temporary;
  ASSERT_TRUE(folder.createTemporaryFor(name, {}, &file, &temporary));
  ASSERT_TRUE(file->write(bytes.data(), bytes.size()));
  if (syncFirst) {
    ASSERT_TRUE(file->sync());
  }
  ASSERT_TRUE(file->close());
  rename(folder, temporary, name);
}

struct CrashCase {
  const char* what;
  Model model;
  Script script;
  std::set<std::string> states;  // every state a cut may leave, and no other
};

// Lets gtest print a failing parameter by its description.
void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << c.what;
}

class CrashStateTest : public ::testing::TestWithParam<CrashCase> {};

// The folder starts with a.jpg ("A") and b.jpg ("B"), as the disk holds them.
TEST_P(CrashStateTest, ACutLeavesWhatTheDisksModelKeeps) {
  const CrashCase& c = GetParam();
  MemoryEnv memory;
  memory.putFile(kCard + "a.jpg", "A");
  memory.putFile(kCard + "b.jpg", "B");
  // Each case builds a fresh target and host, so no unsynced writes carry over between cases.
  CrashStateEnv crash(memory, c.model);
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(crash.openDirectory(kCard, &folder));
  // Only Journaling reports renames kept in order; both card models answer false.
  EXPECT_EQ(folder->keepsRenamesInOrder(), c.model == Model::Journaling);
  c.script(*folder);
  const std::vector<CrashStateEnv::State> states = crash.crashStates();
  EXPECT_EQ(describeAll(states), c.states);
}

// First case traced: the temporary's creation and its rename are two unsynced changes, and their
// bytes are unsynced too. The prefixes give none, the creation alone ("TEMP="), or both
// ("c.jpg="), with the bytes lost each time.
const CrashCase kCrashCases[] = {
    {"journaling: unsynced bytes are lost and the new names land in order",
     Model::Journaling,
     [](Directory& folder) { writeNew(folder, "c.jpg", "new", false); },
     {"a.jpg=A b.jpg=B", "TEMP= a.jpg=A b.jpg=B", "a.jpg=A b.jpg=B c.jpg="}},
    {"journaling: a file's sync writes its bytes and every change before it",
     Model::Journaling,
     [](Directory& folder) {
       rename(folder, "a.jpg", "x.jpg");
       // The temporary's sync also writes the earlier rename of a.jpg, so no state keeps a.jpg.
       // Only the final rename is left unsynced.
       writeNew(folder, "c.jpg", "new", true);
     },
     {"TEMP=new b.jpg=B x.jpg=A", "b.jpg=B c.jpg=new x.jpg=A"}},
    {"journaling: a later rename never lands without an earlier one",
     Model::Journaling,
     [](Directory& folder) {
       rename(folder, "a.jpg", "c.jpg");
       // Three changes give three prefixes; d.jpg never shows without c.jpg.
       rename(folder, "b.jpg", "d.jpg");
     },
     {"a.jpg=A b.jpg=B", "b.jpg=B c.jpg=A", "c.jpg=A d.jpg=B"}},
    {"journaling: a folder's sync writes every change, not the bytes",
     Model::Journaling,
     [](Directory& folder) {
       writeNew(folder, "c.jpg", "new", false);
       ASSERT_TRUE(folder.sync());
     },
     {"a.jpg=A b.jpg=B c.jpg="}},
    {"card: a rename is two writes, the new entry first",
     Model::Fat,
     [](Directory& folder) { rename(folder, "a.jpg", "c.jpg"); },
     {"a.jpg=A b.jpg=B", "a.jpg=A b.jpg=B c.jpg=A", "b.jpg=B c.jpg=A"}},
    {"card, either half first: a rename may leave the file under no name",
     Model::FatEitherHalfFirst,
     [](Directory& folder) { rename(folder, "a.jpg", "c.jpg"); },
     {"a.jpg=A b.jpg=B", "a.jpg=A b.jpg=B c.jpg=A", "b.jpg=B c.jpg=A", "b.jpg=B"}},
    {"card: each rename's writes land on their own",
     Model::Fat,
     [](Directory& folder) {
       // Four writes, but no removal lands before its own new entry. Each rename has three
       // outcomes, so 3 × 3 = 9 states.
       rename(folder, "a.jpg", "c.jpg");
       rename(folder, "b.jpg", "d.jpg");
     },
     {"a.jpg=A b.jpg=B", "a.jpg=A b.jpg=B c.jpg=A", "b.jpg=B c.jpg=A", "a.jpg=A b.jpg=B d.jpg=B",
      "a.jpg=A b.jpg=B c.jpg=A d.jpg=B", "b.jpg=B c.jpg=A d.jpg=B", "a.jpg=A d.jpg=B",
      "a.jpg=A c.jpg=A d.jpg=B", "c.jpg=A d.jpg=B"}},
    {"card: syncing the new name writes its entry, not the old one's removal",
     Model::Fat,
     [](Directory& folder) {
       rename(folder, "a.jpg", "c.jpg");
       // The new entry is written, so only the old entry's removal can still land or not.
       ASSERT_TRUE(folder.syncEntry("c.jpg"));
     },
     {"a.jpg=A b.jpg=B c.jpg=A", "b.jpg=B c.jpg=A"}},
    {"card: a folder's sync writes its entries, which name a file without its unsynced bytes",
     Model::Fat,
     [](Directory& folder) {
       writeNew(folder, "c.jpg", "new", false);
       ASSERT_TRUE(folder.sync());
     },
     {"a.jpg=A b.jpg=B c.jpg="}},
    {"card: a file's sync writes its bytes and its own entry only",
     Model::Fat,
     [](Directory& folder) {
       rename(folder, "a.jpg", "x.jpg");
       std::unique_ptr<File> file;
       std::string temporary;
       ASSERT_TRUE(folder.createTemporaryFor("c.jpg", {}, &file, &temporary));
       ASSERT_TRUE(file->write("new", 3));
       // The file is neither closed nor renamed. Its sync writes its bytes and its temporary
       // entry, leaving the a.jpg rename as two unsynced writes, hence three states.
       ASSERT_TRUE(file->sync());
     },
     {"TEMP=new a.jpg=A b.jpg=B", "TEMP=new a.jpg=A b.jpg=B x.jpg=A", "TEMP=new b.jpg=B x.jpg=A"}},
    {"card: a time is an entry write of its own",
     Model::Fat,
     [](Directory& folder) {
       std::unique_ptr<File> file;
       ASSERT_TRUE(folder.openExisting("a.jpg", &file));
       // The time is one unsynced entry write, so the cut either keeps it or not.
       ASSERT_TRUE(file->setLastWriteTime(FileTime{1125157328, 0}));
     },
     {"a.jpg=A b.jpg=B", "a.jpg=A@1125157328 b.jpg=B"}},
    {"card: a removal is two writes, the entry and the freed clusters, which land apart",
     Model::Fat,
     [](Directory& folder) { ASSERT_TRUE(folder.removeFile("b.jpg")); },
     {"a.jpg=A b.jpg=B", "a.jpg=A", "a.jpg=A b.jpg=FREED"}},
    {"card: another file's sync writes the freed clusters, not the removal's entry",
     Model::Fat,
     [](Directory& folder) {
       ASSERT_TRUE(folder.removeFile("b.jpg"));
       // a.jpg's sync writes the allocation table, freeing b.jpg's clusters, but not b.jpg's
       // removed entry.
       ASSERT_TRUE(folder.syncEntry("a.jpg"));
     },
     {"a.jpg=A b.jpg=FREED", "a.jpg=A"}},
    {"card: a file removed while open keeps its clusters until its last close",
     Model::Fat,
     [](Directory& folder) {
       std::unique_ptr<File> held;
       ASSERT_TRUE(folder.openForReading("b.jpg", &held));
       ASSERT_TRUE(folder.removeFile("b.jpg"));
       // The removal's entry is written while the handle still holds the clusters. The close then
       // frees them under no name, which describes the same as the entry gone, so one state is
       // left.
       ASSERT_TRUE(folder.syncAll());  // nothing unsynced, but for what the close does
       ASSERT_TRUE(held->close());
     },
     {"a.jpg=A"}},
    {"card, either half first: a removal held open until its entry is written frees nothing under a name",
     Model::FatEitherHalfFirst,
     [](Directory& folder) {
       std::unique_ptr<File> held;
       ASSERT_TRUE(folder.openForReading("b.jpg", &held));
       ASSERT_TRUE(folder.removeFile("b.jpg"));
       ASSERT_TRUE(folder.sync());
       // The folder sync writes the removal; the reset's close frees clusters no name lists.
       held.reset();  // a handle dropped closes as well
     },
     {"a.jpg=A"}},
    {"card: a file removed while open and closed before its entry is written frees its clusters anyway",
     Model::Fat,
     [](Directory& folder) {
       std::unique_ptr<File> held;
       ASSERT_TRUE(folder.openForReading("b.jpg", &held));
       ASSERT_TRUE(folder.removeFile("b.jpg"));
       // The close frees the clusters while the removal's entry is still unsynced, so either may
       // land without the other.
       ASSERT_TRUE(folder.syncEntry("a.jpg"));  // the allocation table goes out, but nothing is freed yet
       ASSERT_TRUE(held->close());
     },
     {"a.jpg=A b.jpg=B", "a.jpg=A", "a.jpg=A b.jpg=FREED"}},
    {"card: a rename over a file frees the replaced file's clusters",
     Model::Fat,
     [](Directory& folder) { ASSERT_TRUE(folder.replace("a.jpg", "b.jpg")); },
     {"a.jpg=A b.jpg=B", "a.jpg=A b.jpg=A", "b.jpg=A", "a.jpg=A b.jpg=FREED"}},
    {"journaling: a removal lands whole",
     Model::Journaling,
     [](Directory& folder) { ASSERT_TRUE(folder.removeFile("b.jpg")); },
     {"a.jpg=A b.jpg=B", "a.jpg=A"}},
    {"card: syncAll writes everything, bytes too",
     Model::Fat,
     [](Directory& folder) {
       writeNew(folder, "c.jpg", "new", false);
       rename(folder, "a.jpg", "x.jpg");
       // After syncAll nothing is unsynced, so exactly one state remains, bytes included.
       ASSERT_TRUE(folder.syncAll());
     },
     {"b.jpg=B c.jpg=new x.jpg=A"}},
    {"journaling: syncAll writes everything, bytes too",
     Model::Journaling,
     [](Directory& folder) {
       writeNew(folder, "c.jpg", "new", false);
       rename(folder, "a.jpg", "x.jpg");
       ASSERT_TRUE(folder.syncAll());
     },
     {"b.jpg=B c.jpg=new x.jpg=A"}},
};

// Every non-alphanumeric character becomes '_' to form the test name. The cast keeps isalnum off
// negative char values.
INSTANTIATE_TEST_SUITE_P(Cuts, CrashStateTest, ::testing::ValuesIn(kCrashCases), [](const auto& row) {
  std::string name = row.param.what;
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

// Twelve renames on a card are 24 writes: too many for every subset, so a seed draws some, the same ones
// for the same seed, and more than the two ends.
TEST(CrashStateEnvTest, ManyUnsyncedWritesGiveSeededRandomSubsets) {
  const auto statesFor = [](std::uint32_t seed) {
    MemoryEnv memory;
    for (char letter = 'a'; letter < 'a' + 12; ++letter) {
      memory.putFile(kCard + letter + ".jpg", std::string(1, letter));
    }
    CrashStateEnv crash(memory, Model::Fat);
    std::unique_ptr<Directory> folder;
    EXPECT_TRUE(crash.openDirectory(kCard, &folder));
    for (char letter = 'a'; letter < 'a' + 12; ++letter) {
      // Each rename is two card writes, so twelve give the 24 checked next, above the limit of 10
      // for every subset.
      EXPECT_TRUE(folder->renameNoReplace(std::string(1, letter) + ".jpg", std::string(1, letter) + ".JPG"));
    }
    EXPECT_EQ(crash.unsyncedEntryWrites(), 24u);
    return describeAll(crash.crashStates(seed, 10, 20));
  };
  const std::set<std::string> first = statesFor(7);
  EXPECT_EQ(first, statesFor(7));
  EXPECT_NE(first, statesFor(8));
  // The two ends plus at most 20 drawn subsets give at most 22 distinct states; repeated draws may
  // merge.
  EXPECT_GT(first.size(), 10u);
  EXPECT_LE(first.size(), 22u);
  // No file is ever under no name: each rename's new entry lands before its old one's removal.
  for (const std::string& state : first) {
    for (char letter = 'a'; letter < 'a' + 12; ++letter) {
      const std::string lower = std::string(1, letter) + ".jpg=";
      const std::string upper = std::string(1, letter) + ".JPG=";
      EXPECT_TRUE(state.find(lower) != std::string::npos || state.find(upper) != std::string::npos) << state;
    }
  }
}

// Each state says which renames it tears (the old entry gone, the new one not landed), so that a test
// can tell the one window no order closes from a rename left unsynced.
TEST(CrashStateEnvTest, AStateSaysWhichRenamesItTears) {
  MemoryEnv memory;
  memory.putFile(kCard + "a.jpg", "A");
  memory.putFile(kCard + "b.jpg", "B");
  CrashStateEnv crash(memory, Model::FatEitherHalfFirst);
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(crash.openDirectory(kCard, &folder));
  rename(*folder, "a.jpg", "c.jpg");
  rename(*folder, "b.jpg", "d.jpg");
  std::map<std::string, std::pair<int, bool>> torn;  // by state: torn renames, the newest among them
  for (const CrashStateEnv::State& state : crash.crashStates()) {
    torn[describe(state)] = {state.tornRenames, state.newestRenameTorn};
  }
  // Two renames in either order are four independent writes, 2^4 = 16 subsets, each describing
  // differently.
  EXPECT_EQ(torn.size(), 16u);
  EXPECT_EQ(torn["a.jpg=A b.jpg=B"], std::make_pair(0, false));
  EXPECT_EQ(torn["a.jpg=A b.jpg=B c.jpg=A d.jpg=B"], std::make_pair(0, false));
  // a.jpg was removed without c.jpg landing, so the older rename is torn. The newest rename, b.jpg
  // to d.jpg, landed its new entry.
  EXPECT_EQ(torn["b.jpg=B d.jpg=B"], std::make_pair(1, false));
  EXPECT_EQ(torn["a.jpg=A c.jpg=A"], std::make_pair(1, true));
  // Both old entries are gone and neither new one landed, so both renames are torn, the newest
  // among them.
  EXPECT_EQ(torn[""], std::make_pair(2, true));
}

// A state restored is what the target holds, and what the host then knows as synced.
TEST(CrashStateEnvTest, RestoringAStatePutsItOnTheTargetWithNothingUnsynced) {
  MemoryEnv memory;
  // A time on a.jpg shows as @100, so restore is checked to carry times to the target.
  memory.putFile(kCard + "a.jpg", "A", FileTime{100, 0});
  memory.putFile(kCard + "b.jpg", "B");
  CrashStateEnv crash(memory, Model::Journaling);
  std::unique_ptr<Directory> folder;
  ASSERT_TRUE(crash.openDirectory(kCard, &folder));
  writeNew(*folder, "c.jpg", "new", false);
  rename(*folder, "a.jpg", "x.jpg");
  const std::vector<CrashStateEnv::State> states = crash.crashStates();
  // The temporary's creation, its rename to c.jpg and the rename of a.jpg are three changes,
  // giving four prefixes.
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(describe(states[0]), "a.jpg=A@100 b.jpg=B");  // first, nothing unsynced landed
  ASSERT_EQ(describe(states[2]), "a.jpg=A@100 b.jpg=B c.jpg=");
  ASSERT_TRUE(crash.restore(states[2]));
  // The restore leaves no temporary and no x.jpg on the target.
  EXPECT_EQ(memory.paths(), (std::vector<std::string>{kCard + "a.jpg", kCard + "b.jpg", kCard + "c.jpg"}));
  EXPECT_EQ(memory.contents(kCard + "c.jpg"), "");
  EXPECT_EQ(memory.lastWriteTime(kCard + "a.jpg"), (FileTime{100, 0}));
  EXPECT_EQ(crash.unsyncedEntryWrites(), 0u);
  // The restored state is the disk's now, so it is the only state a cut can leave.
  EXPECT_EQ(describeAll(crash.crashStates()), std::set<std::string>{"a.jpg=A@100 b.jpg=B c.jpg="});
  // The host goes on from the restored state.
  rename(*folder, "b.jpg", "y.jpg");
  // The new rename is the only unsynced change, so a cut keeps it or not.
  EXPECT_EQ(describeAll(crash.crashStates()),
            (std::set<std::string>{"a.jpg=A@100 b.jpg=B c.jpg=", "a.jpg=A@100 c.jpg= y.jpg=B"}));
}

}  // namespace
}  // namespace kestrava::platform::testing
