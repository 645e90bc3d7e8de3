// The command line over a folder of 300 pictures, killed with SIGKILL at random moments and run again
// after each kill: no original is ever lost, no visible file is ever partial, and the run after the kill
// leaves every picture under a visible name and no temporary file. Killed runs are undone too, and the
// undos killed in turn: every picture goes back as the camera left it.
//
// KESTRAVA_KILL_COUNT sets the number of kills (20 by default; 200 for a long campaign) and
// KESTRAVA_KILL_SEED the random seed (printed, so that a failing campaign can be repeated).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/test_support.h"
#include "platform/testing/temp_dir.h"

namespace kestrava {
namespace {

using engine::testing::exifJpeg;
using engine::testing::withoutExifSegment;
using platform::testing::TempDir;

constexpr int kPictures = 300;

int fromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

bool isBackupName(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".bak") == 0;
}

// Pictures in pairs of one second, so that every second one takes a collision letter.
std::map<std::string, std::string> makePictures(const TempDir& dir) {
  std::map<std::string, std::string> pictures;
  for (int i = 1; i <= kPictures; ++i) {
    char name[32];
    char date[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    std::snprintf(date, sizeof date, "2005:08:27 %02d:%02d:%02d", 10 + i / 60 % 10, i / 2 % 60,
                  (i / 2 * 7) % 60);
    const std::string bytes = exifJpeg(date, 1500 + static_cast<std::size_t>(i) * 53) + name;
    dir.write(name, bytes);
    pictures[name] = bytes;
  }
  return pictures;
}

// Starts the command line over the folder, a run or (`undo`) an undo of the newest run; its journals go
// to `state`, its output nowhere.
pid_t startRun(const TempDir& dir, const TempDir& state, bool undo = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::freopen("/dev/null", "r", stdin);
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const std::string folder = dir.path();
    if (undo) {
      ::execl(KESTRAVA_CLI_PATH, KESTRAVA_CLI_PATH, "--undo", folder.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(KESTRAVA_CLI_PATH, KESTRAVA_CLI_PATH, "--dir", "--strip-exif", folder.c_str(),
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

struct Campaign {
  int kills = 0;         // runs that were still working when killed
  int losses = 0;        // originals missing after a kill or after the run that followed
  int partialFiles = 0;  // visible files holding neither an original nor a complete rewrite
  int unsettled = 0;     // after the following run: pictures under no visible name, temporary files
};

void check(const TempDir& dir, const std::map<std::string, std::string>& pictures, bool afterCompleteRun,
           Campaign& campaign) {
  std::multiset<std::string> visible;
  std::set<std::string> underPictureNames;
  for (const std::string& name : dir.names()) {
    if (name[0] == '.') {
      if (afterCompleteRun) {
        ADD_FAILURE() << name << " is left behind";
        ++campaign.unsettled;
      }
      continue;
    }
    const std::string bytes = dir.read(name);
    visible.insert(bytes);
    if (!isBackupName(name)) {
      underPictureNames.insert(bytes);
    }
  }
  std::set<std::string> allowed;
  for (const auto& [name, bytes] : pictures) {
    allowed.insert(bytes);
    allowed.insert(withoutExifSegment(bytes));
    if (visible.count(bytes) == 0) {
      ADD_FAILURE() << "the original of " << name << " is gone";
      ++campaign.losses;
    }
    if (afterCompleteRun && underPictureNames.count(withoutExifSegment(bytes)) == 0) {
      ADD_FAILURE() << name << " is under no visible name";
      ++campaign.unsettled;
    }
  }
  for (const std::string& bytes : visible) {
    if (allowed.count(bytes) == 0) {
      ++campaign.partialFiles;
      ADD_FAILURE() << "a visible file of " << bytes.size() << " bytes is partial";
    }
  }
}

TEST(KillTest, KilledRunsNeverLoseAnOriginalAndTheNextRunSettles) {
  const int killCount = fromEnvironment("KESTRAVA_KILL_COUNT", 20);
  const auto seed =
      static_cast<unsigned>(fromEnvironment("KESTRAVA_KILL_SEED", static_cast<int>(::time(nullptr))));
  std::mt19937 random(seed);

  // How long an uninterrupted run takes, so that the kills fall anywhere inside one.
  std::chrono::microseconds runTime{};
  {
    TempDir dir;
    TempDir state;
    const std::map<std::string, std::string> pictures = makePictures(dir);
    const auto start = std::chrono::steady_clock::now();
    const int status = waitFor(startRun(dir, state));
    runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    Campaign unused;
    check(dir, pictures, true, unused);
  }

  Campaign campaign;
  std::uniform_int_distribution<long long> moment(0, runTime.count());
  for (int i = 0; i < killCount && !HasFatalFailure(); ++i) {
    TempDir dir;
    TempDir state;
    const std::map<std::string, std::string> pictures = makePictures(dir);
    const pid_t pid = startRun(dir, state);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    if (WIFSIGNALED(waitFor(pid))) {
      ++campaign.kills;
    }
    check(dir, pictures, false, campaign);
    const int status = waitFor(startRun(dir, state));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run after kill " << i;
    check(dir, pictures, true, campaign);
  }
  std::printf(
      "kill test: seed %u, %d runs of %d pictures killed (of %d tries, a run taking %lld us), "
      "%d originals lost, %d partial files, %d unsettled\n",
      seed, campaign.kills, kPictures, killCount, static_cast<long long>(runTime.count()), campaign.losses,
      campaign.partialFiles, campaign.unsettled);
  EXPECT_GT(campaign.kills, 0) << "no kill landed inside a run";
}

// Every picture's name with its bytes and time as the camera left them.
struct Original {
  std::string bytes;
  platform::FileTime time;
};

std::map<std::string, Original> originalsOf(const TempDir& dir) {
  std::map<std::string, Original> originals;
  for (const std::string& name : dir.names()) {
    originals[name] = Original{dir.read(name), dir.lastWriteTime(name)};
  }
  return originals;
}

// After an undo: every picture under its old name, with its bytes and its time to the nanosecond, and no
// other visible file. A hidden temporary file may stay where a kill came between its making and its line
// in the journal; the next run settles it, as after any kill.
int expectOriginalsBack(const TempDir& dir, const std::map<std::string, Original>& originals) {
  int notBack = 0;
  for (const auto& [name, original] : originals) {
    if (!dir.exists(name) || dir.read(name) != original.bytes || dir.lastWriteTime(name) != original.time) {
      ADD_FAILURE() << name << " is not back as it was";
      ++notBack;
    }
  }
  for (const std::string& name : dir.names()) {
    if (originals.count(name) == 0 && name[0] != '.') {
      ADD_FAILURE() << name << " is left after the undo";
      ++notBack;
    }
  }
  return notBack;
}

// A run killed at a random moment, then undone; in every second trial the undo is killed too and a
// second undo finishes it. Every picture is then as the camera left it.
TEST(KillTest, KilledRunsAndKilledUndosPutEveryPictureBackAsItWas) {
  const int killCount = fromEnvironment("KESTRAVA_KILL_COUNT", 20);
  const auto seed =
      static_cast<unsigned>(fromEnvironment("KESTRAVA_KILL_SEED", static_cast<int>(::time(nullptr))));
  std::mt19937 random(seed);

  std::chrono::microseconds runTime{};
  std::chrono::microseconds undoTime{};
  {
    TempDir dir;
    TempDir state;
    makePictures(dir);
    const std::map<std::string, Original> originals = originalsOf(dir);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waitFor(startRun(dir, state)), 0);
    runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(waitFor(startRun(dir, state, true)), 0);
    undoTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(expectOriginalsBack(dir, originals), 0);
  }

  int runsKilled = 0;
  int undosKilled = 0;
  int notBack = 0;
  for (int i = 0; i < killCount && !HasFatalFailure(); ++i) {
    TempDir dir;
    TempDir state;
    const std::map<std::string, std::string> pictures = makePictures(dir);
    const std::map<std::string, Original> originals = originalsOf(dir);
    const pid_t run = startRun(dir, state);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long long>(0, runTime.count())(random)));
    ::kill(run, SIGKILL);
    runsKilled += WIFSIGNALED(waitFor(run)) ? 1 : 0;
    if (i % 2 == 1) {
      const pid_t undo = startRun(dir, state, true);
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<long long>(0, undoTime.count())(random)));
      ::kill(undo, SIGKILL);
      undosKilled += WIFSIGNALED(waitFor(undo)) ? 1 : 0;
      Campaign campaign;
      check(dir, pictures, false, campaign);  // nothing lost in the middle of an undo either
    }
    // Exit 1 only where there is nothing left to undo: a run killed before its first change, or an undo
    // killed after its last.
    const int status = waitFor(startRun(dir, state, true));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the undo after kill " << i;
    notBack += expectOriginalsBack(dir, originals);
  }
  std::printf(
      "undo kill test: seed %u, %d runs and %d undos of %d pictures killed (of %d tries; a run takes %lld "
      "us, "
      "its undo %lld us), %d pictures not back as they were\n",
      seed, runsKilled, undosKilled, kPictures, killCount, static_cast<long long>(runTime.count()),
      static_cast<long long>(undoTime.count()), notBack);
  EXPECT_GT(runsKilled, 0) << "no kill landed inside a run";
  EXPECT_GT(undosKilled, 0) << "no kill landed inside an undo";
}

}  // namespace
}  // namespace kestrava
