// A power cut at any moment of a run, on a journaling disk and on a card: the run stops at each call in
// turn, the disk then holds only what was written out (CrashStateEnv gives every state its model allows),
// and in each of those states every original is still in the folder under a visible name, no visible file
// is empty or partial, and the next run settles the folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "engine/backup.h"
#include "engine/conversion.h"
#include "engine/test_support.h"
#include "platform/testing/crash_state_env.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"

namespace kestrava::batch {
namespace {

using engine::testing::exifJpeg;
using engine::testing::withoutExifSegment;
using platform::testing::CrashStateEnv;
using platform::testing::FaultInjectionEnv;
using platform::testing::MemoryEnv;
using platform::testing::RecordingMessageBox;

const std::string kCard = "/card/";

bool isHiddenName(const std::string& name) {
  return !name.empty() && name[0] == '.';
}

bool isBackupName(const std::string& name) {
  return name.ends_with(".bak");
}

// A card's folder in memory, with what the checks need to know of its pictures.
struct CardFolder {
  MemoryEnv memory;
  std::map<std::string, std::string> originals;  // every file's bytes at the start, by name
  std::set<std::string> pictures;                // the originals that are pictures, not backups
  std::set<std::string> allowedBytes;            // what a visible file may hold: an original or its rewrite

  void add(const std::string& name, const std::string& bytes) {
    memory.putFile(kCard + name, bytes);
    originals[name] = bytes;
    allowedBytes.insert(bytes);
    if (!isBackupName(name)) {
      pictures.insert(bytes);
      allowedBytes.insert(bytes.size() >= 10 && engine::startsWithExifSegment(bytes.data())
                              ? withoutExifSegment(bytes)
                              : bytes);
    }
  }

  // Every file of the folder, by name.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const std::string& path : memory.paths()) {
      if (path.starts_with(kCard)) {
        all[path.substr(kCard.size())] = *memory.contents(path);
      }
    }
    return all;
  }

  // Every original is still there under a visible name, and no visible file holds anything but an
  // original or a complete rewrite of one (so none is empty or partial).
  void expectNothingLost() const {
    std::multiset<std::string> present;
    for (const auto& [name, bytes] : files()) {
      if (!isHiddenName(name)) {
        present.insert(bytes);
        EXPECT_EQ(allowedBytes.count(bytes), 1u)
            << name << " holds " << (bytes.empty() ? "nothing" : "a partial or unknown file");
      }
    }
    for (const auto& [name, bytes] : originals) {
      EXPECT_GE(present.count(bytes), 1u) << "the original of " << name << " is gone";
    }
  }

  // After a complete run: every picture under a visible name that is no backup, no temporary file.
  void expectSettled() const {
    std::set<std::string> underPictureNames;
    for (const auto& [name, bytes] : files()) {
      EXPECT_FALSE(isHiddenName(name)) << name << " is left behind";
      if (!isBackupName(name)) {
        underPictureNames.insert(bytes);
      }
    }
    for (const std::string& picture : pictures) {
      EXPECT_TRUE(underPictureNames.count(picture) != 0 ||
                  underPictureNames.count(withoutExifSegment(picture)) != 0)
          << "a picture is under no visible name";
    }
  }

  // The files as one line, for a failure's message.
  std::string describe() const {
    std::string text;
    for (const auto& [name, bytes] : files()) {
      text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    }
    return text;
  }
};

// Two pictures of one second (the second gets a letter), one whose old backup holds other bytes and
// stays, one whose old backup holds the same bytes and gives way where the disk allows, and a clip of the
// first one's stem.
void fillCard(CardFolder& folder) {
  const std::string first = exifJpeg("2005:08:27 16:42:08", 300);
  const std::string second = exifJpeg("2005:08:27 16:42:08", 500);
  folder.add("IMG_0001.JPG", first);
  folder.add("IMG_0001.bak", "an older backup of another picture");
  folder.add("IMG_0002.JPG", second);
  folder.add("IMG_0002.bak", second);
  folder.add("IMG_0001.AVI", std::string("RIFF....AVI 2005:08:27 16:42:10") + std::string(100, 'v'));
}

struct RunMode {
  const char* what;
  bool keepBackup;
  bool stripExif;
};

const RunMode kModes[] = {
    {"rename only", false, false},
    {"backup", true, false},
    {"backup and Exif removal", true, true},
};

engine::ProcessingOptions optionsFor(const RunMode& mode) {
  engine::ProcessingOptions options;
  options.keepBackup = mode.keepBackup;
  options.stripExif = mode.stripExif;
  options.renamePattern = engine::RenamePattern::DateTime;
  options.scope = engine::Scope::Directory;
  return options;
}

// How a run's files fall into groups whose rewrites are synced together, where the disk keeps renames in
// order (on a card each rewrite is synced on its own, whatever the bound): one group per pass, or one pass
// of every file (the backups among them passed over) in groups of 2 and of 3, so that one group holds two
// files of one date name and two files of one backup name.
struct Grouping {
  const char* what;
  engine::TypeFilter filter;
  engine::GroupBound bound;
};

const Grouping kGroupings[] = {
    {"a group per pass", engine::TypeFilter::JpgJpeAvi, {}},
    {"groups of 2", engine::TypeFilter::All, {2, 1 << 30}},
    {"groups of 3", engine::TypeFilter::All, {3, 1 << 30}},
};

BatchOutcome runDirectory(platform::Env& env, const engine::ProcessingOptions& options,
                          const Grouping& grouping, const std::string& chosen) {
  engine::FixedOptions fixed(options);
  RecordingMessageBox messages;
  engine::Converter converter(env, fixed, messages);
  BatchObserver observer;
  BatchRequest request{kCard + chosen, engine::Scope::Directory, grouping.filter};
  request.groupBound = grouping.bound;
  return runBatch(request, converter, env, messages, observer);
}

// The calls an undisturbed run makes on this disk.
std::vector<std::string> callsOfARun(CrashStateEnv::Model model, const engine::ProcessingOptions& options,
                                     const Grouping& grouping) {
  CardFolder folder;
  fillCard(folder);
  CrashStateEnv disk(folder.memory, model);
  FaultInjectionEnv recording(disk);
  EXPECT_TRUE(runDirectory(recording, options, grouping, "IMG_0001.JPG").completed);
  folder.expectNothingLost();
  folder.expectSettled();
  return recording.log();
}

const char* describe(CrashStateEnv::Model model) {
  switch (model) {
    case CrashStateEnv::Model::Journaling:
      return "a journaling disk";
    case CrashStateEnv::Model::Fat:
      return "a card";
    case CrashStateEnv::Model::FatEitherHalfFirst:
      return "a card writing a rename's halves in either order";
  }
  return "?";
}

// On a card whose driver may write a rename's removal of the old entry before its new entry, a cut
// between the rename and the sync of the new name can leave the file under no name, whatever the program
// does: that state, and only for the rename just made, is the window no order closes. Any other torn
// rename is one the run left unsynced.
bool isTheWindowNoOrderCloses(const CrashStateEnv::State& state, const std::string& lastCall) {
  return state.tornRenames == 1 && state.newestRenameTorn && lastCall.starts_with("rename ");
}

TEST(CrashStateTest, APowerCutAtEveryCallLosesNothingAndTheNextRunSettles) {
  for (const RunMode& mode : kModes) {
    for (const CrashStateEnv::Model model : {CrashStateEnv::Model::Journaling, CrashStateEnv::Model::Fat,
                                             CrashStateEnv::Model::FatEitherHalfFirst}) {
      for (const Grouping& grouping : kGroupings) {
        SCOPED_TRACE(std::string(mode.what) + " on " + describe(model) + ", " + grouping.what);
        const engine::ProcessingOptions options = optionsFor(mode);
        const std::vector<std::string> calls = callsOfARun(model, options, grouping);
        ASSERT_FALSE(HasFailure());
        std::size_t statesTried = 0;
        std::size_t inTheWindow = 0;
        for (std::size_t cut = 0; cut <= calls.size(); ++cut) {
          CardFolder folder;
          fillCard(folder);
          CrashStateEnv disk(folder.memory, model);
          {
            FaultInjectionEnv stopping(disk);
            stopping.crashAfter(static_cast<int>(cut));
            runDirectory(stopping, options, grouping, "IMG_0001.JPG");
          }
          const std::vector<CrashStateEnv::State> states =
              disk.crashStates(static_cast<std::uint32_t>(cut) + 1);
          const std::string lastCall = cut == 0 ? std::string("none") : calls[cut - 1];
          for (std::size_t k = 0; k < states.size(); ++k) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + " calls (" + lastCall + "), state " +
                         std::to_string(k) + " of " + std::to_string(states.size()));
            if (isTheWindowNoOrderCloses(states[k], lastCall)) {
              ++inTheWindow;
              continue;
            }
            ASSERT_TRUE(disk.restore(states[k]));
            const std::string left = folder.describe();
            folder.expectNothingLost();
            // The chosen file may be gone by now; the next run is started from a file every mode leaves.
            EXPECT_TRUE(runDirectory(disk, options, grouping, "IMG_0002.bak").completed);
            folder.expectNothingLost();
            folder.expectSettled();
            ++statesTried;
            if (HasFailure()) {
              ADD_FAILURE() << "the cut left: " << left << "\nthe next run left: " << folder.describe();
              return;  // one broken state tells enough; the rest would repeat it
            }
          }
        }
        // Each cut gives at least its own state, and the unsynced writes give more.
        EXPECT_GT(statesTried, calls.size() + 1);
        std::printf("%s on %s, %s: %zu calls, %zu states checked, %zu in the window no order closes\n",
                    mode.what, describe(model), grouping.what, calls.size(), statesTried, inTheWindow);
      }
    }
  }
}

}  // namespace
}  // namespace kestrava::batch
