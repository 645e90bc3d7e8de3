#include "cli/cli.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/messages.h"
#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/forwarding.h"
#include "platform/testing/by_path.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::cli {
namespace {

using engine::testing::exifJpeg;
using engine::testing::localTime;
using kestrava::platform::testing::byPath;
using platform::FileTime;

const std::string kCountLine1 = "1 件 処理しました\n";

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zone.installed()) {
      GTEST_SKIP() << zone.missing();
    }
  }

  CliRun run(std::vector<std::string> args, bool terminal = false, const std::string& journalFolder = {}) {
    std::ostringstream out;
    std::ostringstream err;
    Streams streams{out, err, terminal};
    const int status = execute(args, streams, *env, journalFolder);
    return CliRun{status, out.str(), err.str()};
  }

  void makePhoto(const std::string& name, const std::string& date) {
    dir.write(name, exifJpeg(date) + name);
    dir.setLastWriteTime(name, kOldTime);
  }

  // Every entry of the directory with its bytes and last-write time.
  std::map<std::string, std::pair<std::string, FileTime>> snapshot() const {
    std::map<std::string, std::pair<std::string, FileTime>> files;
    for (const std::string& name : dir.names()) {
      files[name] = {dir.read(name), dir.lastWriteTime(name)};
    }
    return files;
  }

  static constexpr FileTime kOldTime{981140706, 123456789};

  engine::testing::ScopedTimeZone zone{"Asia/Tokyo"};
  platform::testing::TempDir dir;
  std::unique_ptr<platform::Env> env = platform::newPosixEnv();
};

TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--timestamp=change|keep", "--rename=0..6", "--strip-exif", "--no-backup",
                             "--date-source=", "--calendar=", "--weekday", "--options=DIGITS", "--dir",
                             "--types=", "--dry-run", "--verbose"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const CliRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kestrava-cli (Kestrava) 2.03 (2.3.0)\n");
}

// Each bad usage says what is wrong in one line on standard error; a mistake in the flags adds the usage
// text (the one --help prints), a FILE that is missing or a directory without --dir does not.
TEST_F(CliTest, BadUsageExitsWith2AndSaysWhy) {
  dir.write("a.jpg", "x");
  const std::string usage = run({"--help"}).out;
  ASSERT_FALSE(usage.empty());
  auto withUsage = [&](const std::string& error) { return "kestrava-cli: " + error + "\n\n" + usage; };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"nothing", {}, withUsage("no FILE given")},
      {"patternOutOfRange", {"--rename=7", dir.file("a.jpg")}, withUsage("invalid value for --rename: '7'")},
      {"unknownWord",
       {"--timestamp=later", dir.file("a.jpg")},
       withUsage("invalid value for --timestamp: 'later'")},
      {"missingValue", {"--calendar", dir.file("a.jpg")}, withUsage("invalid value for --calendar: ''")},
      {"valueOnASwitch", {"--weekday=yes", dir.file("a.jpg")}, withUsage("--weekday takes no value")},
      {"unknownFlag", {"--bogus", dir.file("a.jpg")}, withUsage("unknown option --bogus")},
      {"tenOptionCharacters",
       {"--options=0201100001", dir.file("a.jpg")},
       withUsage("--options takes at most nine option characters, e.g. --options=020110000")},
      {"twoFiles", {dir.file("a.jpg"), dir.file("b.jpg")}, withUsage("only one FILE may be given")},
      {"directoryWithoutDir",
       {dir.path()},
       "kestrava-cli: " + dir.path() + " is a directory; give --dir to convert its files\n"},
      {"missingFile",
       {dir.file("missing.jpg")},
       "kestrava-cli: " + dir.file("missing.jpg") + ": no such file or directory\n"},
      {"missingDirectory",
       {"--dir", dir.file("missing/")},
       "kestrava-cli: " + dir.file("missing/") + ": no such file or directory\n"},
      {"undoWithDir", {"--undo", "--dir", dir.path()}, withUsage("--dir can't be given with --undo")},
      {"undoWithStripExif",
       {"--strip-exif", "--undo", dir.path()},
       withUsage("--strip-exif can't be given with --undo")},
      {"undoWithRename",
       {"--undo", "--force", "--rename=6", dir.path()},
       withUsage("--rename can't be given with --undo")},
      {"historyWithDir", {"--history", "--dir"}, withUsage("--dir can't be given with --history")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun result = run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(dir.read("a.jpg"), "x");
}

TEST_F(CliTest, ConvertsOneFileWithTheWindowsDefaults) {
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  const CliRun result = run({dir.file("IMG_0001.JPG")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kCountLine1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"050827_164208.JPG", "IMG_0001.bak"}));
  EXPECT_EQ(dir.lastWriteTime("050827_164208.JPG"), localTime(2005, 8, 27, 16, 42, 8));
  EXPECT_EQ(dir.lastWriteTime("IMG_0001.bak"), kOldTime);
  EXPECT_EQ(dir.read("IMG_0001.bak"), dir.read("050827_164208.JPG"));
}

TEST_F(CliTest, FlagsSetTheOptionsAndLaterOnesWin) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> names;
  } cases[] = {
      {{"--calendar=kanji", "--weekday"}, {"IMG_0001.bak", "平成17年08月27日(土)16時42分08秒.JPG"}},
      {{"--calendar=wareki", "--rename=6"}, {"H170827_164208.JPG", "IMG_0001.bak"}},
      {{"--options=000000000"}, {"IMG_0001.JPG"}},
      {{"--options=000000000", "--rename=4"}, {"050827_IMG_0001.JPG"}},
      {{"--rename=4", "--options=020110000"}, {"050827_164208.JPG", "IMG_0001.bak"}},
      {{"--no-backup", "--rename=1"}, {"7_164208.JPG"}},
  };
  for (const Case& c : cases) {
    platform::testing::TempDir own;
    own.write("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08"));
    std::vector<std::string> args = c.flags;
    args.push_back(own.file("IMG_0001.JPG"));
    const CliRun result = run(args);
    EXPECT_EQ(result.status, 0) << c.flags[0];
    EXPECT_EQ(own.names(), c.names) << c.flags[0];
  }
}

TEST_F(CliTest, AFailureGoesToStandardErrorAndExitsWith1) {
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  // Every backup name taken by a directory, which never gives way.
  dir.makeDirectory("IMG_0001.bak");
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    dir.makeDirectory(std::string("IMG_0001") + letter + ".bak");
  }
  const CliRun result = run({dir.file("IMG_0001.JPG")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rename error : 17\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(dir.exists("IMG_0001.JPG"));
}

TEST_F(CliTest, ASkippedFileCountsZero) {
  makePhoto("IMG_0001.bak", "2005:08:27 16:42:08");
  const CliRun result = run({dir.file("IMG_0001.bak")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "0 件 処理しました\n");
}

TEST_F(CliTest, ADirectoryRunTakesTheMatchingFilesInNameOrder) {
  makePhoto("b.jpg", "2005:08:27 16:42:08");
  makePhoto("A.JPG", "2005:08:27 16:42:08");
  makePhoto("B.JPG", "2005:08:27 16:42:08");
  makePhoto("c.avi", "2006:01:02 03:04:05");
  makePhoto("d.txt", "2007:01:02 03:04:05");
  // The run takes the directory of a file, or a directory given with or without its trailing slash.
  const std::vector<std::function<std::string(const platform::testing::TempDir&)>> givens = {
      [](const auto& d) { return d.file("b.jpg"); },
      [](const auto& d) { return d.path(); },
      [](const auto& d) { return d.path().substr(0, d.path().size() - 1); },
  };
  for (const auto& given : givens) {
    platform::testing::TempDir own;
    for (const char* name : {"b.jpg", "A.JPG", "B.JPG", "c.avi", "d.txt"}) {
      own.write(name, dir.read(name));
    }
    const std::string target = given(own);
    const CliRun result = run({"--dir", "--no-backup", target});
    EXPECT_EQ(result.status, 0) << target;
    EXPECT_EQ(result.out, "4 件 処理しました\n") << target;
    EXPECT_EQ(own.read("050827_164208.JPG"), dir.read("A.JPG"))
        << target;  // A, then B (the raw bytes break the tie with b)
    EXPECT_EQ(own.read("050827_164208a.JPG"), dir.read("B.JPG")) << target;
    EXPECT_EQ(own.read("050827_164208.jpg"), dir.read("b.jpg")) << target;  // the extension differs
    EXPECT_TRUE(own.exists("060102_030405.avi")) << target;
    EXPECT_TRUE(own.exists("d.txt")) << target;
  }
  const CliRun onlyAvi = run({"--dir", "--types=avi", "--verbose", dir.path()});
  EXPECT_EQ(onlyAvi.out, dir.file("c.avi") +
                             " -> 060102_030405.avi | time 2006-01-02 03:04:04 | backup c.bak" +
                             " | exif kept\n" + kCountLine1);
  EXPECT_TRUE(dir.exists("A.JPG"));
}

TEST_F(CliTest, ADryRunChangesNothingAndPlansExactlyWhatTheRealRunDoes) {
  makePhoto("P1.JPG", "2005:08:27 16:42:08");
  makePhoto("P2.JPG", "2005:08:27 16:42:08");
  makePhoto("P3.JPG", "2005:08:27 16:42:08");
  makePhoto("clip.avi", "2006:01:02 03:04:05");
  dir.write("no-date.jpg", std::string(100, 'x'));
  makePhoto("050827_164208b.JPG", "2004:01:01 00:00:00");  // read-only: skipped, its name stepped over
  dir.setMode("050827_164208b.JPG", 0444);
  makePhoto("old.bak", "2005:08:27 16:42:08");
  makePhoto("IMG_0001.JPG", "2006:01:02 03:04:06");
  dir.write("IMG_0001.bak", "an older backup of other bytes");  // stays; the new backup takes a letter
  const auto before = snapshot();

  const CliRun plan = run({"--dir", "--strip-exif", "--types=all", "--dry-run", dir.path()});
  EXPECT_EQ(plan.status, 0);
  EXPECT_EQ(snapshot(), before);

  const CliRun real = run({"--dir", "--strip-exif", "--types=all", "--verbose", dir.path()});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(plan.out, real.out);
  // One line per file in the order of the folder's listing, then the count.
  const std::string skipped = " -> unchanged | time unchanged | backup no | exif kept | skipped: ";
  const std::string removed = " | exif removed\n";
  const std::string expected =
      dir.file("050827_164208b.JPG") + skipped + "read-only\n" +  //
      dir.file("clip.avi") + " -> 060102_030405.avi | time 2006-01-02 03:04:04 | backup clip.bak" + removed +
      dir.file("IMG_0001.bak") + skipped + ".bak\n" +  //
      dir.file("IMG_0001.JPG") + " -> 060102_030406.JPG | time 2006-01-02 03:04:06 | backup IMG_0001a.bak" +
      removed +  //
      dir.file("no-date.jpg") + " -> unchanged | time unchanged | backup no-date.bak | exif kept\n" +
      dir.file("old.bak") + skipped + ".bak\n" +  //
      dir.file("P1.JPG") + " -> 050827_164208.JPG | time 2005-08-27 16:42:08 | backup P1.bak" + removed +
      dir.file("P2.JPG") + " -> 050827_164208a.JPG | time 2005-08-27 16:42:08 | backup P2.bak" + removed +
      dir.file("P3.JPG") + " -> 050827_164208c.JPG | time 2005-08-27 16:42:08 | backup P3.bak" + removed +
      "6 件 処理しました\n";
  EXPECT_EQ(real.out, expected);
  EXPECT_EQ(dir.read("IMG_0001.bak"), "an older backup of other bytes");
  EXPECT_EQ(dir.read("IMG_0001a.bak"), before.at("IMG_0001.JPG").first);
  EXPECT_TRUE(dir.exists("050827_164208c.JPG"));
  EXPECT_EQ(dir.read("050827_164208b.JPG"), before.at("050827_164208b.JPG").first);
  EXPECT_EQ(dir.lastWriteTime("050827_164208a.JPG"), localTime(2005, 8, 27, 16, 42, 8));
}

// Each line of a plan or a verbose run is one file: a name with a newline or an escape sequence is
// shown escaped, and every file passed over says why.
TEST_F(CliTest, PlanAndVerboseLinesEscapeNamesAndGiveEverySkipItsReason) {
  makePhoto("e\x1b[31m.jpg", "2005:08:27 16:42:08");
  makePhoto("n\nl.jpg", "2005:08:27 16:42:08");
  makePhoto("ro.jpg", "2005:08:27 16:42:08");
  dir.setMode("ro.jpg", 0444);
  dir.write("short.jpg", "2005:08:27");
  makePhoto("x\\\x7f\xc2\x9b.jpg", "2005:08:27 16:42:08");
  makePhoto("z.bak", "2005:08:27 16:42:08");
  const std::string kept = " | time 2005-08-27 16:42:08 | backup no | exif kept\n";
  const std::string passedOver = " -> unchanged | time unchanged | backup no | exif kept | skipped: ";
  const std::string expected =
      dir.file("e\\x1b[31m.jpg") + " -> e\\x1b[31m_050827_164208.jpg" + kept + dir.file("n\\nl.jpg") +
      " -> n\\nl_050827_164208.jpg" + kept + dir.file("ro.jpg") + passedOver + "read-only\n" +  //
      dir.file("short.jpg") + passedOver + "shorter than 20 bytes\n" + dir.file("x\\\\\\x7f\\xc2\\x9b.jpg") +
      " -> x\\\\\\x7f\\xc2\\x9b_050827_164208.jpg" + kept +  //
      dir.file("z.bak") + passedOver + ".bak\n" + "3 件 処理しました\n";

  const CliRun plan = run({"--dir", "--types=all", "--rename=3", "--no-backup", "--dry-run", dir.path()});
  EXPECT_EQ(plan.out, expected);
  const CliRun real = run({"--dir", "--types=all", "--rename=3", "--no-backup", "--verbose", dir.path()});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.out, expected);
  EXPECT_TRUE(dir.exists("n\nl_050827_164208.jpg"));

  dir.makeSymlink("z.bak", "link.jpg");
  const CliRun link = run({"--verbose", dir.file("link.jpg")});
  EXPECT_EQ(link.out, dir.file("link.jpg") + passedOver + "not a regular file\n0 件 処理しました\n");
}

TEST_F(CliTest, OnAFatCardTheDryRunPlansTheLettersTheCardWillGive) {
  if (const std::string reason = platform::testing::FatMount::unavailableReason(); !reason.empty()) {
    GTEST_SKIP() << "no FAT image can be mounted here: " << reason;
  }
  platform::testing::FatMount card;
  // Names that differ only in the case of their extension want one name on the card.
  for (const char* name : {"a.JPG", "b.jpg", "c.Jpg"}) {
    const std::string bytes = exifJpeg("2005:08:27 16:42:08") + name;
    FILE* file = std::fopen((card.path() + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
  const CliRun plan = run({"--dir", "--dry-run", card.path()});
  const CliRun real = run({"--dir", "--verbose", card.path()});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(plan.out, real.out);
  const std::string kept = " | time 2005-08-27 16:42:08 | backup ";
  EXPECT_EQ(real.out, card.path() + "a.JPG -> 050827_164208.JPG" + kept + "a.bak | exif kept\n" +
                          card.path() + "b.jpg -> 050827_164208a.jpg" + kept + "b.bak | exif kept\n" +
                          card.path() + "c.Jpg -> 050827_164208b.Jpg" + kept + "c.bak | exif kept\n" +
                          "3 件 処理しました\n");
}

TEST_F(CliTest, OnAFatCardARunAndItsUndoGiveTheCardBack) {
  if (const std::string reason = platform::testing::FatMount::unavailableReason(); !reason.empty()) {
    GTEST_SKIP() << "no FAT image can be mounted here: " << reason;
  }
  platform::testing::TempDir state;
  platform::testing::FatMount card;
  const auto cardFiles = [&] {
    std::map<std::string, std::pair<std::string, FileTime>> files;
    DIR* folder = ::opendir(card.path().c_str());
    for (const dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr; entry != nullptr;
         entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      struct stat info {};
      if (name != "." && name != ".." && ::stat((card.path() + name).c_str(), &info) == 0) {
        std::ifstream in(card.path() + name, std::ios::binary);
        // FAT keeps times to two seconds; a time just written may read back to the odd second until the
        // mount writes it out, so times compare as the card holds them.
        files[name] = {std::string(std::istreambuf_iterator<char>(in), {}),
                       FileTime{info.st_mtim.tv_sec & ~1L, 0}};
      }
    }
    if (folder != nullptr) {
      ::closedir(folder);
    }
    return files;
  };
  for (const char* name : {"a.JPG", "b.jpg", "c.Jpg", "A.bak"}) {
    const std::string bytes = exifJpeg("2005:08:27 16:42:08") + name;
    FILE* file = std::fopen((card.path() + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
  const auto camera = cardFiles();
  ASSERT_EQ(run({"--dir", "--strip-exif", card.path()}, false, state.path()).status, 0);
  ASSERT_NE(cardFiles(), camera);
  const CliRun undone = run({"--undo", card.path()}, false, state.path());
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(cardFiles(), camera);
}

// --- A second run in one folder ---------------------------------------------------------------------

// Standard error of a run in another thread: every write lands in text() at once, and a test can wait
// until a text has appeared.
class WatchedStream : public std::streambuf {
 public:
  bool waitFor(const std::string& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return text_.find(part) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char byte = traits_type::to_char_type(c);
      xsputn(&byte, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    written_.notify_all();
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable written_;
  std::string text_;
};

// True once some process or thread is blocked in flock on the directory (the kernel lists waiters in
// /proc/locks with "->").
bool someoneWaitsToLock(const std::string& directory) {
  struct stat st {};
  EXPECT_EQ(::stat(directory.c_str(), &st), 0);
  const std::string inodeSuffix = ":" + std::to_string(st.st_ino);
  for (int attempt = 0; attempt < 3000; ++attempt) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      const bool onThisInode =
          line.find(inodeSuffix + " ") != std::string::npos;  // "maj:min:inode start end"
      if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos && onThisInode) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(CliTest, ASecondRunWaitsAndSaysSoOnlyOnATerminal) {
  makePhoto("a.jpg", "2005:08:27 16:42:08");
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "no terminal");
    std::unique_ptr<platform::DirectoryLock> firstRun;
    ASSERT_TRUE(byPath(*env).lockDirectory(dir.path(), {}, &firstRun));
    WatchedStream err;
    std::ostream errStream(&err);
    std::ostringstream out;
    std::future<int> status = std::async(std::launch::async, [&] {
      Streams streams{out, errStream, terminal};
      return execute({"--dir", "--no-backup", "--rename=0", dir.path()}, streams, *env);
    });
    const std::string waitingLine = "\r\033[Kwaiting for another run in " + dir.path() + " ...";
    if (terminal) {
      EXPECT_TRUE(err.waitFor(waitingLine));
    } else if (std::ifstream("/proc/locks")) {
      EXPECT_TRUE(someoneWaitsToLock(dir.path()));
    }
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    firstRun.reset();  // also after a failure above, so that the run ends
    EXPECT_EQ(status.get(), 0);
    EXPECT_EQ(out.str(), "1 件 処理しました\n");
    if (terminal) {
      // The waiting line is cleared before the progress takes its place.
      EXPECT_EQ(err.text().rfind(waitingLine + "\r\033[K", 0), 0u) << err.text();
    } else {
      EXPECT_EQ(err.text(), "");
    }
  }
}

// Two runs over the folder, then two undos, newest first: the folder as the camera left it, names, bytes
// and times to the nanosecond; the journals are kept apart from the photos.
TEST_F(CliTest, RunsAreUndoneNewestFirstToTheFolderAsItWas) {
  platform::testing::TempDir state;
  dir.makeDirectory("DCIM");
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
    dir.write(std::string("DCIM/") + name, exifJpeg("2005:08:27 16:42:08") + name);
    dir.setLastWriteTime(std::string("DCIM/") + name, kOldTime);
  }
  dir.write("DCIM/NODATE.JPG", std::string(100, 'x'));
  const auto before = [&] {
    std::map<std::string, std::pair<std::string, FileTime>> files;
    for (const std::string& name : dir.names("DCIM")) {
      files[name] = {dir.read("DCIM/" + name), dir.lastWriteTime("DCIM/" + name)};
    }
    return files;
  };
  const auto camera = before();
  const std::string folder = dir.file("DCIM");
  ASSERT_EQ(run({"--dir", folder}, false, state.path()).status, 0);
  ASSERT_EQ(run({"--dir", "--strip-exif", "--rename=6", folder}, false, state.path()).status, 0);
  ASSERT_NE(before(), camera);
  const CliRun history = run({"--history", folder}, false, state.path());
  EXPECT_EQ(history.status, 0);
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 2) << history.out;
  EXPECT_NE(history.out.find(" | 4 files | not undone | " + folder + "/\n"), std::string::npos)
      << history.out;

  const auto afterBoth = before();
  const CliRun planned = run({"--undo", "--dry-run", folder}, false, state.path());
  EXPECT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.out.find("(dry run)"), std::string::npos);
  EXPECT_EQ(before(), afterBoth);

  EXPECT_EQ(run({"--undo", folder}, false, state.path()).status, 0);
  const CliRun second = run({"--undo", dir.file("DCIM/IMG_0001.JPG")}, false, state.path());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(before(), camera);
  EXPECT_EQ(run({"--undo", folder}, false, state.path()).status, 1);  // nothing left to undo
  EXPECT_EQ(dir.names("DCIM").size(), 4u);
}

// A rerun over pictures of one second moves each to a lettered name another of them had: a run that
// names a group of rewrites after writing them all journals every creation first. One undo per run gives
// the folder back.
TEST_F(CliTest, ARerunOverPicturesOfOneSecondIsUndoneInOnePassPerRun) {
  platform::testing::TempDir state;
  for (const char* name : {"P1.JPG", "P2.JPG", "P3.JPG", "P4.JPG"}) {
    makePhoto(name, "2005:08:27 16:49:11");
  }
  const auto camera = snapshot();
  ASSERT_EQ(run({"--dir", dir.path()}, false, state.path()).status, 0);
  const auto afterFirst = snapshot();
  ASSERT_EQ(run({"--dir", dir.path()}, false, state.path()).status, 0);
  ASSERT_NE(snapshot(), afterFirst);

  const CliRun second = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(snapshot(), afterFirst);
  const CliRun first = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(snapshot(), camera);
}

// What an interrupted rewrite left beside its file is removed by the next run; the undo of that run
// leaves it removed: nothing of the user's was in it, and an undo makes no hidden name.
TEST_F(CliTest, ALeftoverTheRunRemovedStaysRemovedByItsUndo) {
  platform::testing::TempDir state;
  makePhoto("IMG_0001.JPG", "2005:08:27 16:49:11");
  const auto camera = snapshot();
  for (const std::string& leftover : {std::string(), exifJpeg("2005:08:27 16:49:11")}) {
    dir.write(".IMG_0001.JPG.kestrava-AbCdEf", leftover);
    ASSERT_EQ(run({"--dir", dir.path()}, false, state.path()).status, 0);
    ASSERT_FALSE(dir.exists(".IMG_0001.JPG.kestrava-AbCdEf"));
    const CliRun undone = run({"--undo", dir.path()}, false, state.path());
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(snapshot(), camera) << leftover.size();
  }
}

// The plan of an undo names each change by the files the user sees, never a temporary name, and changes
// nothing.
TEST_F(CliTest, AnUndoDryRunPrintsEachChangeAsThePlanOfARun) {
  using ::testing::AllOf;
  using ::testing::ElementsAre;
  using ::testing::EndsWith;
  using ::testing::StartsWith;
  platform::testing::TempDir state;
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  const auto camera = snapshot();
  const auto planOfUndo = [&] {
    const auto before = snapshot();
    const CliRun planned = run({"--undo", "--dry-run", dir.path()}, false, state.path());
    EXPECT_EQ(planned.status, 0) << planned.err;
    EXPECT_EQ(snapshot(), before);
    std::vector<std::string> lines;
    std::istringstream text(planned.out);
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    return lines;
  };
  // A rewrite: the original comes back from its backup, with its own time, and the rewrite goes.
  ASSERT_EQ(run({"--dir", "--strip-exif", dir.path()}, false, state.path()).status, 0);
  EXPECT_THAT(planOfUndo(), ElementsAre(dir.file("IMG_0001.bak") + " -> IMG_0001.JPG",
                                        dir.file("050827_164208.JPG") + " -> removed",
                                        EndsWith(": 2 changes undone (dry run)")));
  ASSERT_EQ(run({"--undo", dir.path()}, false, state.path()).status, 0);
  EXPECT_EQ(snapshot(), camera);

  // A rename: the old name and the old time.
  ASSERT_EQ(run({"--dir", "--no-backup", dir.path()}, false, state.path()).status, 0);
  EXPECT_THAT(planOfUndo(), ElementsAre(dir.file("050827_164208.JPG") + " -> IMG_0001.JPG",
                                        dir.file("IMG_0001.JPG") + " -> time 2001-02-03 04:05:06",
                                        EndsWith(": 2 changes undone (dry run)")));
}

// A host whose folders answer keepsRenamesInOrder as told and that, once the rewrite of `victim` has been
// made, runs `edit` at the next sync of the folder: another program changing the file between the run's
// read of it and its move aside (after a group's one sync, or a card's sync of the rewrite).
class EditAtSyncEnv final : public platform::ForwardingEnv {
 public:
  EditAtSyncEnv(platform::Env& target, bool inOrder, std::string victim, std::function<void()> edit)
      : ForwardingEnv(target), inOrder_(inOrder), victim_(std::move(victim)), edit_(std::move(edit)) {}

  platform::Status openDirectory(const std::string& directory,
                                 std::unique_ptr<platform::Directory>* out) override {
    return openWrapped<Folder>(directory, out, *this);
  }
  int edits = 0;

 private:
  class Folder final : public platform::ForwardingDirectory {
   public:
    Folder(std::unique_ptr<platform::Directory> target, EditAtSyncEnv& env)
        : ForwardingDirectory(std::move(target)), env_(env) {}
    bool keepsRenamesInOrder() override { return env_.inOrder_; }
    platform::Status createTemporaryFor(const std::string& targetName,
                                        const platform::NewFileAttributes& attributes,
                                        std::unique_ptr<platform::File>* out, std::string* name) override {
      env_.armed_ = env_.armed_ || targetName == env_.victim_;
      return ForwardingDirectory::createTemporaryFor(targetName, attributes, out, name);
    }
    platform::Status syncEntry(const std::string& name) override {
      env_.editOnce();
      return ForwardingDirectory::syncEntry(name);
    }
    platform::Status sync() override {
      env_.editOnce();
      return ForwardingDirectory::sync();
    }
    platform::Status syncAll() override {
      env_.editOnce();
      return ForwardingDirectory::syncAll();
    }

   private:
    EditAtSyncEnv& env_;
  };

  void editOnce() {
    if (armed_ && edits == 0) {
      ++edits;
      edit_();
    }
  }

  bool inOrder_;
  std::string victim_;
  std::function<void()> edit_;
  bool armed_ = false;
};

// A file another program changes after the run read it (its length, its time, or both) stays under its
// name as it now is, with no backup of it: the rewrite of its older bytes goes, the run stops there with
// the message as after any failed file, the files before it are converted and counted, those after it
// untouched; and the undo of that run finishes cleanly. In a group and on a card alike.
TEST_F(CliTest, AFileChangedAfterItWasReadKeepsItsNameAndStopsTheRun) {
  constexpr FileTime kEditTime{1700000000, 5};
  struct Case {
    const char* what;
    bool appends;
    bool newTime;
  };
  const Case changes[] = {{"length", true, false}, {"time", false, true}, {"length and time", true, true}};
  for (const bool inOrder : {true, false}) {
    for (const Case& c : changes) {
      SCOPED_TRACE(std::string(inOrder ? "grouped, " : "card, ") + c.what);
      platform::testing::TempDir folder;
      platform::testing::TempDir state;
      const auto photo = [&](const std::string& name, const std::string& date) {
        folder.write(name, exifJpeg(date) + name);
        folder.setLastWriteTime(name, kOldTime);
      };
      photo("IMG_0001.JPG", "2005:08:27 16:42:08");
      photo("IMG_0002.JPG", "2005:08:28 16:42:08");
      photo("IMG_0003.JPG", "2005:08:29 16:42:08");
      const std::string third = folder.read("IMG_0003.JPG");
      const std::string edited = folder.read("IMG_0002.JPG") + (c.appends ? "USEREDIT" : "");
      const FileTime editedTime = c.newTime ? kEditTime : kOldTime;
      EditAtSyncEnv editing(*env, inOrder, "IMG_0002.JPG", [&] {
        folder.write("IMG_0002.JPG", edited);
        folder.setLastWriteTime("IMG_0002.JPG", editedTime);
      });
      std::ostringstream out;
      std::ostringstream err;
      Streams streams{out, err, false};
      const int status = execute({"--dir", "--verbose", folder.path()}, streams, editing, state.path());
      ASSERT_EQ(editing.edits, 1);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err.str(), engine::formatText(engine::kChangedWhileConvertingMessage,
                                              folder.file("IMG_0002.JPG").c_str()) +
                               "\n");
      // The report has the converted file and the changed one, failed; a stopped run reports no count.
      EXPECT_EQ(out.str(), folder.file("IMG_0001.JPG") +
                               " -> 050827_164208.JPG | time 2005-08-27 16:42:08 | backup IMG_0001.bak | "
                               "exif kept\n" +
                               folder.file("IMG_0002.JPG") +
                               " -> unchanged | time unchanged | backup no | exif kept | failed\n");
      // The run's journal counts the one file converted.
      EXPECT_THAT(run({"--history"}, false, state.path()).out,
                  ::testing::HasSubstr(" | 1 file | not undone | " + folder.path()));
      EXPECT_EQ(folder.names(), (std::vector<std::string>{"050827_164208.JPG", "IMG_0001.bak", "IMG_0002.JPG",
                                                          "IMG_0003.JPG"}));
      EXPECT_EQ(folder.read("IMG_0002.JPG"), edited);
      EXPECT_EQ(folder.lastWriteTime("IMG_0002.JPG"), editedTime);
      EXPECT_EQ(folder.read("IMG_0003.JPG"), third);
      EXPECT_EQ(folder.lastWriteTime("IMG_0003.JPG"), kOldTime);

      const CliRun undone = run({"--undo", folder.path()}, false, state.path());
      EXPECT_EQ(undone.status, 0) << undone.err;
      EXPECT_EQ(folder.names(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
      EXPECT_EQ(folder.read("IMG_0002.JPG"), edited);
      EXPECT_EQ(folder.lastWriteTime("IMG_0001.JPG"), kOldTime);
    }
  }
}

// What changed since the run stays as it is, with a line saying why, and the exit status says so.
TEST_F(CliTest, AnUndoLeavesWhatChangedSinceAndExitsWith1) {
  platform::testing::TempDir state;
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  makePhoto("IMG_0002.JPG", "2006:01:02 03:04:05");
  ASSERT_EQ(run({"--dir", "--no-backup", dir.path()}, false, state.path()).status, 0);
  dir.write("050827_164208.JPG", "edited since");
  const CliRun undone = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(undone.status, 1);
  EXPECT_NE(undone.err.find("050827_164208.JPG: changed since the run"), std::string::npos) << undone.err;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"050827_164208.JPG", "IMG_0002.JPG"}));
  EXPECT_EQ(dir.lastWriteTime("IMG_0002.JPG"), kOldTime);
  // What was left keeps the run the one to undo, until --force marks it undone with the file as it is.
  EXPECT_NE(run({"--history"}, false, state.path()).out.find(" | 2 files | partly undone, 1 left | "),
            std::string::npos);
  const CliRun again = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("050827_164208.JPG: changed since the run"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find(": 0 changes undone\n"), std::string::npos) << again.out;
  const CliRun forced = run({"--undo", "--force", dir.path()}, false, state.path());
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(forced.err.find("is marked undone with 1 change left as they are (--force)"), std::string::npos)
      << forced.err;
  EXPECT_NE(run({"--history"}, false, state.path()).out.find(" | 2 files | undone | "), std::string::npos);
  const CliRun last = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(last.status, 1);
  EXPECT_EQ(last.err, "kestrava-cli: no run to undo in " + dir.path() + "; every run kept for " + dir.path() +
                          " is undone\n");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"050827_164208.JPG", "IMG_0002.JPG"}));
}

// A run whose undo left a file (its backup moved away) stays the one to undo: the next undo takes it
// again, never the run before it, and once the backup is back the runs are undone newest first.
TEST_F(CliTest, AnUndoThatLeftFilesIsTakenAgainOnceTheyAreBack) {
  platform::testing::TempDir state;
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:01");
  const auto camera = snapshot();
  ASSERT_EQ(run({dir.file("IMG_0001.JPG")}, false, state.path()).status, 0);
  ASSERT_EQ(run({"--rename=6", dir.file("050827_164201.JPG")}, false, state.path()).status, 0);
  const std::string newest = dir.file("20050827_164201.JPG");
  ASSERT_TRUE(dir.exists("20050827_164201.JPG"));
  dir.makeDirectory("aside");
  ASSERT_EQ(::rename(dir.file("050827_164201.bak").c_str(), dir.file("aside/050827_164201.bak").c_str()), 0);

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const CliRun left = run({"--undo", dir.path()}, false, state.path());
    EXPECT_EQ(left.status, 1);
    EXPECT_NE(left.err.find("left as it is: 050827_164201.bak: gone since the run"), std::string::npos)
        << left.err;
    EXPECT_NE(left.err.find("left as it is: 20050827_164201.JPG"), std::string::npos) << left.err;
    EXPECT_NE(left.err.find("stays the one to undo, 2 changes being left"), std::string::npos) << left.err;
    EXPECT_TRUE(dir.exists("20050827_164201.JPG"));
    EXPECT_TRUE(dir.exists("IMG_0001.bak"));
    const CliRun history = run({"--history", dir.path()}, false, state.path());
    EXPECT_NE(history.out.find(" | 1 file | partly undone, 2 left | "), std::string::npos) << history.out;
    EXPECT_NE(history.out.find(" | 1 file | not undone | "), std::string::npos) << history.out;
  }

  ASSERT_EQ(::rename(dir.file("aside/050827_164201.bak").c_str(), dir.file("050827_164201.bak").c_str()), 0);
  ASSERT_EQ(::rmdir(dir.file("aside").c_str()), 0);
  const CliRun second = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(": 2 changes undone\n"), std::string::npos) << second.out;
  EXPECT_TRUE(dir.exists("050827_164201.JPG"));
  const CliRun first = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(snapshot(), camera);
  EXPECT_EQ(run({"--history", dir.path()}, false, state.path()).out.find("not undone"), std::string::npos);
}

// The picture under its old name again, as a cut in an undo's rename back leaves it on a card (there the
// undo can't tell two names over one chain of clusters from a copy) or as its user's copy leaves it: the
// undo leaves both names and says what the disk makes of it; once one of them is gone (as a card's checker
// may take either away) the next undo finishes.
class CliOldNameHoldsThePictureTest : public CliTest {
 protected:
  static std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::map<std::string, std::string> filesOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    DIR* listing = ::opendir(folder.c_str());
    for (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr; entry != nullptr;
         entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        files[name] = contentsOf(folder + name);
      }
    }
    if (listing != nullptr) {
      ::closedir(listing);
    }
    return files;
  }

  void undoWithThePictureUnderBothNames(const std::string& folder, const std::string& says,
                                        const std::string& takenAway) {
    platform::testing::TempDir state;
    write(folder + "IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08") + "first");
    write(folder + "IMG_0002.JPG", exifJpeg("2006:01:02 03:04:05") + "second");
    const auto camera = filesOf(folder);
    ASSERT_EQ(run({"--dir", "--no-backup", "--timestamp=keep", folder}, false, state.path()).status, 0);
    const std::string renamed = folder + "050827_164208.JPG";
    // A copy with the time of the file it copies, as `cp -p` makes it and as both names of a card carry.
    write(folder + "IMG_0001.JPG", contentsOf(renamed));
    struct stat info {};
    ASSERT_EQ(::stat(renamed.c_str(), &info), 0);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "IMG_0001.JPG").c_str(), times, 0), 0);

    const CliRun left = run({"--undo", folder}, false, state.path());
    EXPECT_EQ(left.status, 1) << left.out << left.err;
    EXPECT_NE(left.err.find("kestrava-cli: left as it is: 050827_164208.JPG: " + says + "\n"),
              std::string::npos)
        << left.err;
    EXPECT_EQ(contentsOf(renamed), camera.at("IMG_0001.JPG"));
    EXPECT_EQ(contentsOf(folder + "IMG_0001.JPG"), camera.at("IMG_0001.JPG"));
    EXPECT_EQ(contentsOf(folder + "IMG_0002.JPG"), camera.at("IMG_0002.JPG"));

    ASSERT_EQ(::unlink((folder + takenAway).c_str()), 0);
    const CliRun finished = run({"--undo", folder}, false, state.path());
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(filesOf(folder), camera);
  }
};

TEST_F(CliOldNameHoldsThePictureTest, OnACardTheCheckIsAskedForBeforeTheNextUndo) {
  if (const std::string reason = platform::testing::FatMount::unavailableReason(); !reason.empty()) {
    GTEST_SKIP() << "no FAT image can be mounted here: " << reason;
  }
  platform::testing::FatMount card;
  undoWithThePictureUnderBothNames(card.path(),
                                   "the picture is under both names after a change that was cut short; let "
                                   "the computer check the card (fsck, or Windows' error checking) before "
                                   "the next undo",
                                   "IMG_0001.JPG");
}

TEST_F(CliOldNameHoldsThePictureTest, OnAJournaledDiskTheOldNameIsOnlyTaken) {
  undoWithThePictureUnderBothNames(dir.path(), "its old name is taken", "050827_164208.JPG");
}

// A journal whose last line is torn (its run cut off as it wrote it) is undone as far as it goes, and the
// undo says so in one line.
TEST_F(CliTest, ATornLastJournalLineIsUndoneUpToItAndSaid) {
  platform::testing::TempDir state;
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:01");
  makePhoto("IMG_0002.JPG", "2005:08:27 16:42:02");
  ASSERT_EQ(run({"--dir", "--rename=0", "--no-backup", dir.path()}, false, state.path()).status, 0);
  ASSERT_EQ(state.names().size(), 1u);
  const std::string journal = state.names()[0];
  const std::string text = state.read(journal);
  state.write(journal, text.substr(0, text.size() - 5));
  const std::string runId = journal.substr(0, journal.find(".journal"));

  const CliRun undone = run({"--undo", dir.path()}, false, state.path());
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, runId + ": 1 change undone\n");
  EXPECT_EQ(undone.err, "kestrava-cli: the last line of the journal of run " + runId +
                            " is incomplete: the run was cut off as it wrote it, and the change that line "
                            "was about, if it was made, is not undone\n");
  EXPECT_EQ(dir.lastWriteTime("IMG_0001.JPG"), kOldTime);
  EXPECT_NE(dir.lastWriteTime("IMG_0002.JPG"), kOldTime);
}

// A path that is not there never stands for the folder it would be in: the undo and the history refuse
// it as a run does, and the folder's runs stay as they are.
TEST_F(CliTest, AnUndoOrHistoryOfAMissingPathIsRefused) {
  platform::testing::TempDir state;
  dir.makeDirectory("CARD");
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:01");
  makePhoto("CARD/IMG_0002.JPG", "2005:08:27 16:42:02");
  ASSERT_EQ(run({"--dir", dir.path()}, false, state.path()).status, 0);
  ASSERT_EQ(run({"--dir", dir.file("CARD")}, false, state.path()).status, 0);
  const auto converted = std::make_pair(dir.names(), dir.names("CARD"));
  const std::string history = run({"--history"}, false, state.path()).out;
  for (const std::string& missing :
       {dir.file("CRAD"), dir.file("CRAD/"), dir.file("CARD/IMG_9999.JPG"), dir.file("nowhere/IMG_0001.JPG"),
        std::string("/nonexistent-kestrava")}) {
    for (const char* command : {"--undo", "--history"}) {
      SCOPED_TRACE(std::string(command) + " " + missing);
      const CliRun refused = run({command, missing}, false, state.path());
      EXPECT_EQ(refused.status, 2);
      EXPECT_EQ(refused.err, "kestrava-cli: " + missing + ": no such file or directory\n");
      EXPECT_EQ(refused.out, "");
    }
  }
  EXPECT_EQ(std::make_pair(dir.names(), dir.names("CARD")), converted);
  EXPECT_EQ(run({"--history"}, false, state.path()).out, history);
  // The name a run took away from a file still names its folder.
  const CliRun byOldName = run({"--undo", dir.file("IMG_0001.JPG")}, false, state.path());
  EXPECT_EQ(byOldName.status, 0) << byOldName.err;
  EXPECT_TRUE(dir.exists("IMG_0001.JPG"));
}

// Runs the command in a child process as the user nobody (the tests run as root, whom no permission
// bit stops). The child's answer comes back through a pipe: the exit status, then its two streams.
CliRun runAsNobody(const std::vector<std::string>& args) {
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "pipe";
    return CliRun{-1, "", ""};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    std::ostringstream out;
    std::ostringstream err;
    int status = 99;  // the privileges could not be dropped
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0) {
      Streams streams{out, err, false};
      std::unique_ptr<platform::Env> host = platform::newPosixEnv();
      status = execute(args, streams, *host);
    }
    const std::string answer = std::to_string(status) + '\n' + out.str() + '\0' + err.str();
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t written = ::write(pipeEnds[1], answer.data() + done, answer.size() - done);
      if (written <= 0) {
        break;
      }
      done += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string answer;
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
    answer.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int waited = 0;
  ::waitpid(child, &waited, 0);
  const std::size_t lineEnd = answer.find('\n');
  const std::size_t streamsEnd = answer.find('\0', lineEnd == std::string::npos ? 0 : lineEnd);
  if (lineEnd == std::string::npos || streamsEnd == std::string::npos) {
    ADD_FAILURE() << "the child gave no answer";
    return CliRun{-1, "", ""};
  }
  return CliRun{std::stoi(answer.substr(0, lineEnd)), answer.substr(lineEnd + 1, streamsEnd - lineEnd - 1),
                answer.substr(streamsEnd + 1)};
}

// A folder that the user may enter and write but not list, as a shared drop folder is: its file is
// reached by name and converted, while the folder's own run lists nothing and converts nothing, as a
// folder that can't be listed does.
TEST_F(CliTest, InAFolderThatCannotBeListedTheFileIsConvertedByNameAndTheFolderRunFindsNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as the user nobody";
  }
  // Every folder above the test's own must let nobody pass.
  for (std::string above = dir.path(); above.size() > 1;) {
    above = above.substr(0, above.find_last_of('/', above.size() - 2) + 1);
    struct stat st;
    if (::stat(above.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      GTEST_SKIP() << above << " does not let other users pass";
    }
  }
  struct Row {
    unsigned mode;
    bool ownedByNobody;  // else root's, the others' bits letting nobody in
  };
  for (const Row& row : {Row{0733, false}, Row{0311, true}}) {
    SCOPED_TRACE(testing::Message() << std::oct << row.mode);
    platform::testing::TempDir drop;
    drop.write("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08") + "IMG_0001.JPG");
    drop.setLastWriteTime("IMG_0001.JPG", kOldTime);
    ASSERT_EQ(::chown(drop.file("IMG_0001.JPG").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(drop.path().c_str(), row.mode), 0);
    if (row.ownedByNobody) {
      ASSERT_EQ(::chown(drop.path().c_str(), 65534, 65534), 0);
    }

    const CliRun folderRun = runAsNobody({"--dir", drop.file("IMG_0001.JPG")});
    EXPECT_EQ(folderRun.status, 0) << folderRun.err;
    EXPECT_EQ(folderRun.out, "0 件 処理しました\n");
    EXPECT_EQ(drop.names(), (std::vector<std::string>{"IMG_0001.JPG"}));

    const CliRun fileRun = runAsNobody({drop.file("IMG_0001.JPG")});
    EXPECT_EQ(fileRun.status, 0) << fileRun.err;
    EXPECT_EQ(fileRun.out, kCountLine1);
    EXPECT_EQ(fileRun.err, "");
    EXPECT_EQ(drop.names(), (std::vector<std::string>{"050827_164208.JPG", "IMG_0001.bak"}));
    EXPECT_EQ(drop.lastWriteTime("050827_164208.JPG"), localTime(2005, 8, 27, 16, 42, 8));
    ASSERT_EQ(::chmod(drop.path().c_str(), 0700), 0);
  }
}

// A file in a folder that the user may not even enter is refused as such, not taken for a missing one.
TEST_F(CliTest, AFileTheUserMayNotReachIsRefusedWithTheHostsReason) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as the user nobody";
  }
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  const CliRun refused = runAsNobody({dir.file("IMG_0001.JPG")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, ::testing::HasSubstr(dir.file("IMG_0001.JPG") + ": Permission denied"));
  const CliRun missing = runAsNobody({"/nonexistent-kestrava/IMG_0001.JPG"});
  EXPECT_EQ(missing.err, "kestrava-cli: /nonexistent-kestrava/IMG_0001.JPG: no such file or directory\n");
}

// An undo takes the folder's lock, the one a run holds: while a run holds the folder, two undos wait and
// change nothing; then they take the two runs one after the other, newest first.
TEST_F(CliTest, UndosWaitForARunAndTwoUndosTakeTwoRuns) {
  platform::testing::TempDir state;
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  makePhoto("IMG_0002.JPG", "2006:01:02 03:04:05");
  const auto camera = snapshot();
  ASSERT_EQ(run({"--dir", dir.path()}, false, state.path()).status, 0);
  ASSERT_EQ(run({"--dir", "--strip-exif", "--rename=6", dir.path()}, false, state.path()).status, 0);
  const auto afterRuns = snapshot();

  std::unique_ptr<platform::DirectoryLock> aRun;
  ASSERT_TRUE(byPath(*env).lockDirectory(dir.path(), {}, &aRun));
  std::ostringstream out[2];
  std::ostringstream err[2];
  std::vector<std::future<int>> undos;
  for (int i = 0; i < 2; ++i) {
    undos.push_back(std::async(std::launch::async, [&, i] {
      Streams streams{out[i], err[i], false};
      return execute({"--undo", dir.path()}, streams, *env, state.path());
    }));
  }
  if (std::ifstream("/proc/locks")) {
    EXPECT_TRUE(someoneWaitsToLock(dir.path()));
  }
  for (std::future<int>& undo : undos) {
    EXPECT_EQ(undo.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  }
  EXPECT_EQ(snapshot(), afterRuns);
  aRun.reset();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(undos[static_cast<std::size_t>(i)].get(), 0) << err[i].str();
    EXPECT_NE(err[i].str().find("waiting for another run or undo in " + dir.path()), std::string::npos);
  }
  const auto idOf = [](const std::string& text) { return text.substr(0, text.find(':')); };
  EXPECT_NE(idOf(out[0].str()), idOf(out[1].str()));  // two runs, one each
  EXPECT_EQ(snapshot(), camera);
  const CliRun history = run({"--history"}, false, state.path());
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 2) << history.out;
  EXPECT_EQ(history.out.find("not undone"), std::string::npos) << history.out;
}

// On a card, an empty file with the picture's time under the name the picture goes back to is what the
// card's check leaves of the second of two names after a cut rename: the plan shows its removal and the
// undo removes it and says so. The picture is back as the camera left it.
TEST_F(CliTest, AnEmptiedNameOnACardIsRemovedAndSaid) {
  platform::testing::TempDir state;
  platform::testing::FaultInjectionEnv card(*env);
  card.answerKeepsRenamesInOrder(false);
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  const auto camera = snapshot();
  const auto onCard = [&](std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    Streams streams{out, err, false};
    const int status = execute(args, streams, card, state.path());
    return CliRun{status, out.str(), err.str()};
  };
  ASSERT_EQ(onCard({"--dir", dir.path()}).status, 0);
  dir.write("IMG_0001.JPG", "");
  dir.setLastWriteTime("IMG_0001.JPG", kOldTime);
  const std::string removal = dir.file("IMG_0001.JPG") + " -> removed (empty)";

  const CliRun plan = onCard({"--undo", "--dry-run", dir.path()});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(plan.out.find(removal + "\n"), std::string::npos) << plan.out;
  EXPECT_EQ(dir.read("IMG_0001.JPG"), "");

  const CliRun undone = onCard({"--undo", dir.path()});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_NE(undone.err.find("kestrava-cli: " + removal + ": "), std::string::npos) << undone.err;
  EXPECT_EQ(snapshot(), camera);
}

// A journal damaged in its middle, by CR LF line ends or a wrong first line is named, and its run is not
// undone without --force; with it, what can be read is undone and what was skipped is named (exit 1).
TEST_F(CliTest, ADamagedJournalIsNamedAndUndoneOnlyWhenForced) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;
    const char* named;
    const char* files = "at least 2 files";  // what --history counts of the readable lines
  } cases[] = {
      {"a garbled middle line",
       [](const std::string& text) {
         const std::size_t third = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
         return text.substr(0, third + 1) + "rename ???\n" + text.substr(third + 1);
       },
       "can't be read"},
      // A page of the journal never written reads as zero bytes: the lines after it are still read.
      {"zero bytes in a middle line",
       [](const std::string& text) {
         std::string zeroed = text;
         const std::size_t fourth = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
         zeroed[fourth + 1] = '\0';
         zeroed[fourth + 2] = '\0';
         return zeroed;
       },
       "can't be read", "at least 1 file"},
      {"CR LF",
       [](const std::string& text) {
         std::string crlf;
         for (char c : text) {
           crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         }
         return crlf;
       },
       "CR LF"},
      {"a wrong first line",
       [](const std::string& text) { return "kestrava journal 9" + text.substr(text.find('\n')); },
       "first line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::TempDir state;
    for (const std::string& name : dir.names()) {
      ASSERT_EQ(::unlink(dir.file(name).c_str()), 0);
    }
    makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
    makePhoto("IMG_0002.JPG", "2006:01:02 03:04:05");
    const auto camera = snapshot();
    ASSERT_EQ(run({"--dir", "--no-backup", dir.path()}, false, state.path()).status, 0);
    const auto afterRun = snapshot();
    ASSERT_EQ(state.names().size(), 1u);
    const std::string journal = state.names()[0];
    state.write(journal, c.damage(state.read(journal)));

    // What its readable lines name is all a damaged journal tells: the count is a floor.
    const CliRun history = run({"--history", dir.path()}, false, state.path());
    EXPECT_NE(history.out.find(std::string(" | ") + c.files + " | not undone | "), std::string::npos)
        << history.out;
    EXPECT_NE(history.out.find(" | damaged journal\n"), std::string::npos) << history.out;

    const CliRun refused = run({"--undo", dir.path()}, false, state.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is damaged: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(c.named), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was undone"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(), afterRun);

    const CliRun forced = run({"--undo", "--force", dir.path()}, false, state.path());
    EXPECT_EQ(forced.status, 1);
    EXPECT_NE(forced.err.find("skipped, the journal being damaged: "), std::string::npos) << forced.err;
    EXPECT_NE(snapshot(), afterRun);
    for (const auto& [name, file] : snapshot()) {
      EXPECT_EQ(name.rfind('.', 0), std::string::npos) << name;  // nothing hidden
    }
    if (std::string(c.what) != "a garbled middle line" &&
        std::string(c.what) != "zero bytes in a middle line") {
      EXPECT_EQ(snapshot(), camera);  // every line could still be read
    }
  }
}

// The runs of a folder are found by any path to it: ".", "./", a relative path, a symbolic link, a doubled
// separator. A folder renamed since is found where its volume has no id of its own (its device and file
// number stand for it, as on tmpfs), and named where its runs were where the volume's id and the folder's
// path on it tell the folder.
TEST_F(CliTest, RunsAreFoundByTheFolderHoweverItIsNamed) {
  platform::testing::TempDir state;
  dir.makeDirectory("D");
  dir.makeSymlink("D", "link");
  dir.write("D/IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08") + "1");
  dir.setLastWriteTime("D/IMG_0001.JPG", kOldTime);
  const auto folderNow = [&](const std::string& folder = "D") {
    std::map<std::string, std::pair<std::string, FileTime>> files;
    for (const std::string& name : dir.names(folder)) {
      files[name] = {dir.read(folder + "/" + name), dir.lastWriteTime(folder + "/" + name)};
    }
    return files;
  };
  const auto camera = folderNow();
  std::string previous(4096, '\0');
  ASSERT_NE(::getcwd(previous.data(), previous.size()), nullptr);
  ASSERT_EQ(::chdir(dir.file("D").c_str()), 0);
  const struct Case {
    std::vector<std::string> run;
    std::vector<std::string> undo;
  } cases[] = {
      {{"--dir", "."}, {"--undo", "./"}},
      {{"--dir", "./"}, {"--undo", "../D"}},
      {{"--dir", dir.file("link")}, {"--undo", dir.file("D")}},
      {{"--dir", dir.path() + "/D"}, {"--undo", "../link/IMG_0001.JPG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run[1] + " then " + c.undo[1]);
    EXPECT_EQ(run(c.run, false, state.path()).status, 0);
    EXPECT_NE(folderNow(), camera);
    const CliRun undone = run(c.undo, false, state.path());
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(folderNow(), camera);
  }
  ASSERT_EQ(::chdir(previous.c_str()), 0);

  ASSERT_EQ(run({"--dir", dir.file("D")}, false, state.path()).status, 0);
  ASSERT_EQ(::rename(dir.file("D").c_str(), dir.file("E").c_str()), 0);
  const CliRun moved = run({"--undo", dir.file("E")}, false, state.path());
  if (env->folderIdentity(dir.file("E")).starts_with("volume:")) {
    // The volume tells its folders by their path on it: the renamed folder is another.
    EXPECT_EQ(moved.status, 1);
    EXPECT_EQ(moved.err, "kestrava-cli: no run to undo in " + dir.file("E") +
                             "/; the newest runs not undone were in " + dir.file("D") +
                             "/, which is no longer there\n");
  } else {
    // Only the folder's device and file number tell it: renamed, it is still the folder the run changed.
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_TRUE(dir.exists("E/IMG_0001.JPG"));
  }
}

// On a full state disk (a small tmpfs) a run is refused with the reason before it changes anything, and
// --history says when no run is kept.
TEST_F(CliTest, AFullStateDiskRefusesTheRunBeforeItsFirstChange) {
  platform::testing::TempDir state;
  if (::mount("tmpfs", state.path().c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "no tmpfs could be mounted here";
  }
  {
    std::ofstream filler(state.file("filler"), std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler; ++i) {
      filler << block << std::flush;
    }
  }
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  const auto camera = snapshot();
  const CliRun refused = run({"--dir", dir.path()}, false, state.path() + "kestrava/");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the undo journal can't be written in " + state.path() + "kestrava/: "),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("; nothing was changed"), std::string::npos) << refused.err;
  EXPECT_EQ(snapshot(), camera);
  EXPECT_EQ(::umount(state.path().c_str()), 0);
  const CliRun history = run({"--history"}, false, state.path());
  EXPECT_EQ(history.status, 0);
  EXPECT_EQ(history.out, "no runs kept\n");
}

// A run's journal takes room a little at a time: a state disk with a few hundred KB free keeps it.
TEST_F(CliTest, ASmallStateDiskKeepsTheJournal) {
  platform::testing::TempDir state;
  if (::mount("tmpfs", state.path().c_str(), "tmpfs", 0, "size=600k") != 0) {
    GTEST_SKIP() << "no tmpfs could be mounted here";
  }
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  const auto camera = snapshot();
  const CliRun converted = run({dir.file("IMG_0001.JPG")}, false, state.path() + "kestrava/");
  EXPECT_EQ(converted.status, 0) << converted.err;
  const CliRun undone = run({"--undo", dir.path()}, false, state.path() + "kestrava/");
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(snapshot(), camera);
  EXPECT_EQ(::umount(state.path().c_str()), 0);
}

// Names of 250 to 255 bytes, whose rewrites get shortened temporary names, come back whole, and the undo
// leaves no hidden file; a state folder that is a file refuses the run with the journal's own reason.
TEST_F(CliTest, LongNamesRoundTripAndAStatePathThatIsAFileIsNamed) {
  platform::testing::TempDir state;
  for (const std::size_t length : {250u, 253u, 255u}) {
    SCOPED_TRACE(length);
    for (const std::string& name : dir.names()) {
      ASSERT_EQ(::unlink(dir.file(name).c_str()), 0);
    }
    makePhoto(std::string(length - 4, 'L') + ".JPG", "2005:08:27 16:42:08");
    const auto camera = snapshot();
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--dir", "--rename=0"},
                                                 std::vector<std::string>{"--dir", "--strip-exif"}}) {
      std::vector<std::string> args = mode;
      args.push_back(dir.path());
      ASSERT_EQ(run(args, false, state.path()).status, 0);
      const CliRun undone = run({"--undo", dir.path()}, false, state.path());
      EXPECT_EQ(undone.status, 0) << undone.err;
      EXPECT_EQ(snapshot(), camera);
    }
  }
  state.write("file", "not a folder");
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  const auto before = snapshot();
  const CliRun refused = run({"--dir", dir.path()}, false, state.file("file") + "/kestrava/");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kestrava-cli: the undo journal can't be written in " + state.file("file") +
                             "/kestrava/: Not a directory (errno 20); nothing was changed\n");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(CliTest, WithoutAJournalFolderUndoAndHistoryAreBadUsage) {
  makePhoto("IMG_0001.JPG", "2005:08:27 16:42:08");
  EXPECT_EQ(run({"--undo", dir.path()}).status, 2);
  EXPECT_EQ(run({"--history"}).status, 2);
  platform::testing::TempDir state;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--history", "--undo", dir.path()},
                                               std::vector<std::string>{"--force", dir.path()}}) {
    const CliRun refused = run(args, false, state.path());
    EXPECT_EQ(refused.status, 2) << args[0];
    EXPECT_EQ(refused.out, "");
  }
}

TEST_F(CliTest, ProgressIsDrawnOnlyOnATerminal) {
  makePhoto("a.jpg", "2005:08:27 16:42:08");
  makePhoto("b.jpg", "2005:08:28 16:42:08");
  const CliRun quiet = run({"--dir", "--no-backup", "--rename=0", dir.path()});
  EXPECT_EQ(quiet.err, "");
  const CliRun drawn = run({"--dir", "--no-backup", "--rename=0", dir.path()}, true);
  // Each count overwrites the line, which is cleared when the run ends.
  const std::string line = "\r\033[K*.jpg (2 files): ";
  EXPECT_EQ(drawn.err, line + "1 processed" + line + "2 processed\r\033[K");
  EXPECT_EQ(drawn.out, "2 件 処理しました\n");
}

}  // namespace
}  // namespace kestrava::cli
