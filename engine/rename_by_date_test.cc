/*
 * Tests renaming by date in two ways. One goes through a Converter, which reads the date inside a
 * JPEG and stamps and renames the file in a temporary folder. The other calls renameByDate
 * directly. The cases pin each pattern's name, the letters 'a'..'z' that taken names get, and the
 * file's own name counting as taken. They also pin the failures: every name taken, a directory in
 * the way, and a name too long. Each failure checks the message shown and that no file was
 * replaced, and a recording Env shows when no probe or disk call happened.
 */
#include "engine/rename_by_date.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "engine/conversion_test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/fault_injection_env.h"

namespace kestrava::engine {
namespace {

using platform::FileTime;
using platform::testing::FaultInjectionEnv;
using testing::ConversionFixture;
using testing::exifJpeg;
using testing::localTime;

// 17 is EEXIST on Linux. This is the collision text that every taken-name failure here shows.
const std::string kCollisionMessage17 = "rename error : 17\n\n同一ファイル名が発生しました。";

class RenameTest : public ConversionFixture {
 protected:
  // Pattern DateTime gives names like 050827_164208.JPG, which most tests expect.
  RenameTest() { options.value().renamePattern = RenamePattern::DateTime; }

  // Files with the same date inside, so that they want the same name.
  void makePhoto(const std::string& name, const std::string& date = "2005:08:27 16:42:08") {
    // Appending the name makes each file's bytes distinct, so reading a target shows which source
    // landed there.
    makeFile(name, exifJpeg(date) + name);  // the name at the end tells the files apart
  }
};

TEST_F(RenameTest, EachPatternGivesItsName) {
  struct Case {
    int pattern;
    int calendar;
    int weekday;
    std::string name;
  } cases[] = {
      {1, 0, 0, "7_164208.JPG"},
      {2, 0, 0, "050827_164208.JPG"},
      {3, 0, 0, "IMG_0001_050827_164208.JPG"},
      {4, 0, 0, "050827_IMG_0001.JPG"},
      {5, 0, 0, "050827-1642_IMG_0001.JPG"},
      {6, 0, 0, "20050827_164208.JPG"},
      {2, 1, 1, "H170827_DO_164208.JPG"},
      {2, 2, 1, "平成17年08月27日(土)16時42分08秒.JPG"},
  };
  for (const Case& c : cases) {
    // A fresh folder per case. With keepBackup on, the original stays as IMG_0001.bak beside the
    // renamed file, and timestampMode Change sets the date inside as its last-write time.
    platform::testing::TempDir own;
    own.write("IMG_0001.JPG", exifJpeg("2005:08:27 16:42:08"));
    options.value().renamePattern = static_cast<RenamePattern>(c.pattern);  // the window's item numbers
    options.value().calendarStyle = static_cast<CalendarStyle>(c.calendar);
    options.value().showWeekday = c.weekday == 1;
    Converter converter(*posix, options, messages, &observer);
    EXPECT_EQ(converter.file_syori(own.file("IMG_0001.JPG")), ConversionResult::Counted) << c.name;
    std::vector<std::string> expected{"IMG_0001.bak", c.name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(own.names(), expected) << c.pattern;
    EXPECT_EQ(own.lastWriteTime(c.name), localTime(2005, 8, 27, 16, 42, 8)) << c.name;
  }
  // One settled file per case, eight in all.
  EXPECT_EQ(observer.settled, 8);
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(RenameTest, NamesWithoutAThreeLetterExtensionOrWithSeveralDots) {
  // Without a backup, the folder holds only the renamed file, so names() must equal it alone.
  options.value().keepBackup = false;
  struct Case {
    int pattern;
    std::string name;
    std::string renamed;
  } cases[] = {
      {3, "clip.mpeg", "clip._050827_164208.mpeg"},
      {3, "README", "RE_050827_164208"},
      {4, "a.b.jpg", "050827_a.b.jpg"},
      {5, "a.b.jpg", "050827-1642_a.b.jpg"},
      {4, ".jpg", "050827_.jpg.jpg"},
  };
  for (const Case& c : cases) {
    platform::testing::TempDir own;
    own.write(c.name, exifJpeg("2005:08:27 16:42:08"));
    options.value().renamePattern = static_cast<RenamePattern>(c.pattern);
    Converter converter(*posix, options, messages, &observer);
    EXPECT_EQ(converter.file_syori(own.file(c.name)), ConversionResult::Counted) << c.name;
    EXPECT_EQ(own.names(), std::vector<std::string>{c.renamed}) << c.name;
  }
}

TEST_F(RenameTest, FilesOfTheSameSecondGetLettersInConversionOrder) {
  // P1 takes the plain name. P2 and P3 find the earlier names readable and move on to 'a' and then
  // 'b'.
  for (const char* name : {"P1.JPG", "P2.JPG", "P3.JPG"}) {
    makePhoto(name);
    EXPECT_EQ(convert(name), ConversionResult::Counted);
  }
  EXPECT_EQ(dir.read("050827_164208.JPG"), exifJpeg("2005:08:27 16:42:08") + "P1.JPG");
  EXPECT_EQ(dir.read("050827_164208a.JPG"), exifJpeg("2005:08:27 16:42:08") + "P2.JPG");
  EXPECT_EQ(dir.read("050827_164208b.JPG"), exifJpeg("2005:08:27 16:42:08") + "P3.JPG");
}

TEST_F(RenameTest, PatternOneCollidesOnDaysEndingInTheSameDigit) {
  // Pattern 1 keeps only the day's last digit, so the 7th and the 17th both want 7_164208.JPG.
  options.value().renamePattern = RenamePattern::DayDigitTime;
  makePhoto("a.JPG", "2005:08:07 16:42:08");
  makePhoto("b.JPG", "2005:08:17 16:42:08");
  convert("a.JPG");
  convert("b.JPG");
  EXPECT_TRUE(dir.exists("7_164208.JPG"));
  EXPECT_TRUE(dir.exists("7_164208a.JPG"));
}

TEST_F(RenameTest, AFileThatBearsItsDateNameStaysAndStillCounts) {
  makePhoto("050827_164208.JPG");
  FaultInjectionEnv recording(*posix);
  // prepare finds the plain candidate equal to the name and returns before any probe, so the
  // recording Env must log no canOpenForReading call. The file is still counted and settled.
  EXPECT_EQ(convertWith(recording, "050827_164208.JPG"), ConversionResult::Counted);
  EXPECT_EQ(observer.settled, 1);
  EXPECT_TRUE(dir.exists("050827_164208.JPG"));
  EXPECT_FALSE(dir.exists("050827_164208a.JPG"));
  for (const std::string& line : recording.log()) {
    // rfind at position 0 returns 0 only when the logged line starts with the probe's name.
    EXPECT_NE(line.rfind("canOpenForReading", 0), 0u) << "probed " << line;
  }
}

TEST_F(RenameTest, ALetteredFileMovesBetweenLettersBecauseItsOwnNameCountsAsTaken) {
  makePhoto("050827_164208.JPG");
  makePhoto("050827_164208a.JPG");
  // The plain name is held by the other file and 'a' is the file's own name, so 'b' is the first
  // free candidate. Converting 'b' then finds 'a' free again.
  EXPECT_EQ(convert("050827_164208a.JPG"), ConversionResult::Counted);
  EXPECT_TRUE(dir.exists("050827_164208b.JPG"));
  EXPECT_FALSE(dir.exists("050827_164208a.JPG"));
  EXPECT_EQ(convert("050827_164208b.JPG"), ConversionResult::Counted);
  EXPECT_TRUE(dir.exists("050827_164208a.JPG"));
  EXPECT_FALSE(dir.exists("050827_164208b.JPG"));
}

TEST_F(RenameTest, WhenEveryNameIsTakenNothingIsRenamedOrReplaced) {
  options.value().keepBackup = false;
  // The plain name and all 26 lettered names are held. Each rename fails with EEXIST on a readable
  // file, and the loop ends with 17 after the last letter.
  std::vector<std::string> taken{"050827_164208.JPG"};
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    taken.push_back(std::string("050827_164208") + letter + ".JPG");
  }
  for (const std::string& name : taken) {
    dir.write(name, "holder " + name);
  }
  makePhoto("IMG_0001.JPG");
  // The run stops. The file was stamped before the rename failed, and it keeps its name and bytes.
  EXPECT_EQ(convert("IMG_0001.JPG"), ConversionResult::Stop);
  EXPECT_EQ(messages.texts, std::vector<std::string>{kCollisionMessage17});
  EXPECT_EQ(observer.settled, 0);
  EXPECT_EQ(dir.read("IMG_0001.JPG"), exifJpeg("2005:08:27 16:42:08") + "IMG_0001.JPG");
  EXPECT_EQ(dir.lastWriteTime("IMG_0001.JPG"), localTime(2005, 8, 27, 16, 42, 8));  // stamped, not renamed
  for (const std::string& name : taken) {
    EXPECT_EQ(dir.read(name), "holder " + name);
  }
}

// A directory cannot be opened as a file, so its name counts as free; the rename then finds it taken
// and the run stops with the duplicate-name message, as on the Windows host.
TEST_F(RenameTest, ADirectoryAtTheTargetNameStopsWithTheDuplicateNameMessage) {
  dir.makeDirectory("050827_164208.JPG");
  makePhoto("IMG_0001.JPG");
  EXPECT_EQ(convert("IMG_0001.JPG"), ConversionResult::Stop);
  EXPECT_EQ(messages.texts, std::vector<std::string>{kCollisionMessage17});
  EXPECT_EQ(observer.settled, 0);
  EXPECT_EQ(dir.read("IMG_0001.JPG"), exifJpeg("2005:08:27 16:42:08") + "IMG_0001.JPG");
  // The first failure ends the step, so no lettered name is ever tried.
  EXPECT_FALSE(dir.exists("050827_164208a.JPG"));
}

TEST_F(RenameTest, NoDateWithTheDateInsideOnlyIsCountedButNotRenamed) {
  options.value().dateSource = DateSource::FileOnly;
  // 100 bytes of 'x' hold no date. With FileOnly the file is counted, yet it is neither renamed
  // nor settled.
  makeFile("IMG_0001.JPG", std::string(100, 'x'));
  EXPECT_EQ(convert("IMG_0001.JPG"), ConversionResult::Counted);
  EXPECT_TRUE(dir.exists("IMG_0001.JPG"));
  EXPECT_EQ(observer.settled, 0);
}

TEST_F(RenameTest, NoDateFallsBackToTheOwnTimeWithAnEvenSecond) {
  options.value().dateSource = DateSource::FileThenOwnTime;
  makeFile("IMG_0001.JPG", std::string(100, 'x'));
  // 1985 lies in the DOS range, so the own time is read from the DOS form, whose even second turns
  // 31 into 30 in the name.
  dir.setLastWriteTime("IMG_0001.JPG", localTime(1985, 11, 3, 10, 20, 31));
  options.value().calendarStyle = CalendarStyle::EraLetter;
  options.value().showWeekday = true;
  EXPECT_EQ(convert("IMG_0001.JPG"), ConversionResult::Counted);
  EXPECT_TRUE(dir.exists("S601103_NICHI_102030.JPG"));
}

TEST_F(RenameTest, ADateInsideNamesTheFileEvenWhenItsTimeIsKept) {
  options.value().timestampMode = TimestampMode::Keep;
  makePhoto("IMG_0001.JPG");
  EXPECT_EQ(convert("IMG_0001.JPG"), ConversionResult::Counted);
  // Keep leaves the fixture's old time on the file, while the date inside still names it.
  EXPECT_EQ(dir.lastWriteTime("050827_164208.JPG"), kOldTime);
}

TEST_F(RenameTest, ATargetLongerThanTheLongestNameFailsBeforeReachingTheDisk) {
  RenameRequest request;
  // The longest name that fits; the tag in front of the name makes it too long.
  request.workName = std::string(NAME_MAX - 4, 'x') + ".JPG";
  request.fileExtension = ".JPG";
  request.renamePattern = RenamePattern::DateThenName;
  request.date = naming::DateParts{2005, 8, 27, 16, 42, 8};
  makePhoto(request.workName);
  FaultInjectionEnv recording(*posix);
  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(recording.openDirectory(dir.path(), &folder));
  // The tagged stem is longer than the name, so prepare matches no candidate to it and probes
  // nothing. moveFrom's first candidate then fails fits, so the step ends before any disk call
  // with ENAMETOOLONG, which is 36 on Linux.
  const RenameOutcome outcome = renameByDate(*folder, messages, request);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"rename error : 36\n\n同一ファイル名が発生しました。"});
  EXPECT_TRUE(recording.log().empty());
  EXPECT_EQ(dir.names(), std::vector<std::string>{request.workName});
}

TEST_F(RenameTest, TheRenameFallbackStillNeverReplacesAFile) {
  // An Env built with PosixEnvOptions{true}. The second file must still get 'a' rather than
  // replace the first.
  const std::unique_ptr<platform::Env> fallback = platform::newPosixEnv(platform::PosixEnvOptions{true});
  makePhoto("P1.JPG");
  makePhoto("P2.JPG");
  EXPECT_EQ(convertWith(*fallback, "P1.JPG"), ConversionResult::Counted);
  EXPECT_EQ(convertWith(*fallback, "P2.JPG"), ConversionResult::Counted);
  EXPECT_EQ(dir.read("050827_164208.JPG"), exifJpeg("2005:08:27 16:42:08") + "P1.JPG");
  EXPECT_EQ(dir.read("050827_164208a.JPG"), exifJpeg("2005:08:27 16:42:08") + "P2.JPG");
}

TEST_F(RenameTest, OnARealFatCardANameTakenInOtherLettersGetsALetter) {
  // Skipped wherever no FAT image can be mounted.
  if (const std::string reason = platform::testing::FatMount::unavailableReason(); !reason.empty()) {
    GTEST_SKIP() << "no FAT image can be mounted here: " << reason;
  }
  platform::testing::FatMount card;
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  // The plain target exists only with a lower-case extension. On a card that ignores case, the
  // rename to .JPG finds it taken and the probe opens it, so the next letter is used.
  for (const char* name : {"050827_164208.jpg", "IMG_0001.JPG"}) {
    testing::writeFileAt(card.path() + name, jpeg + name);
  }
  Converter converter(*posix, options, messages, &observer);
  EXPECT_EQ(converter.file_syori(card.path() + "IMG_0001.JPG"), ConversionResult::Counted);
  EXPECT_TRUE(messages.texts.empty());
  // The lower-case file keeps its name, the converted file takes 'a', and the backup keeps the
  // original's stem.
  EXPECT_EQ(testing::sortedNames(*posix, card.path()),
            (std::vector<std::string>{"050827_164208.jpg", "050827_164208a.JPG", "IMG_0001.bak"}));
}

}  // namespace
}  // namespace kestrava::engine
