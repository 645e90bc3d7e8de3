#include "engine/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>

#include "dryrun/overlay.h"
#include "dryrun/test_support.h"
#include "engine/backup.h"
#include "engine/conversion_test_support.h"
#include "platform/path.h"
#include "platform/temporary_name.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/fault_injection_env.h"

namespace kestrava::engine {
namespace {

using platform::FileTime;
using platform::testing::CaseFoldingEnv;
using platform::testing::FaultInjectionEnv;
using testing::ConversionFixture;
using testing::exifJpeg;
using testing::localTime;
using testing::ScopedTimeZone;
using testing::withoutExifSegment;
using Op = FaultInjectionEnv::Op;

class ConversionTest : public ConversionFixture {};

// --- A folder whose path is nearly as long as the host takes ------------------------------------------

// Makes the folder `relative` (components separated by "/") under `base` one component at a time, each
// by mkdirat on its parent's descriptor, as no single path of the whole depth need be handed over.
void makeFoldersStepByStep(const std::string& base, const std::string& relative) {
  int parent = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0) << base;
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t end = relative.find('/', start);
    const std::string component = relative.substr(start, end - start);
    ASSERT_EQ(::mkdirat(parent, component.c_str(), 0755), 0) << component;
    const int child = ::openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(parent);
    ASSERT_GE(child, 0);
    parent = child;
    start = end + 1;
  }
  ::close(parent);
}

// Only each name must fit: the file's path and its new name's fit the host, the temporary file's path
// would not, and the conversion never needs it whole.
TEST_F(ConversionTest, AFolderNearTheLongestPathConvertsWithABackupAndANewName) {
  const std::string newName = "050827_164208.jpg";
  const std::size_t folderLength = PATH_MAX - 1 - newName.size();
  std::string relative;
  while (dir.path().size() + relative.size() < folderLength) {
    const std::size_t room = folderLength - dir.path().size() - relative.size();
    relative += std::string(std::min<std::size_t>(room - 1, 200), 'd') + "/";
  }
  ASSERT_EQ(dir.path().size() + relative.size(), folderLength);
  makeFoldersStepByStep(dir.path(), relative);
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile(relative + "a.jpg", jpeg);
  ASSERT_GT(dir.file(relative + ".a.jpg.kestrava-XXXXXX").size(), static_cast<std::size_t>(PATH_MAX - 1));

  options.value().renamePattern = RenamePattern::DateTime;
  options.value().stripExif = true;
  EXPECT_EQ(convert(relative + "a.jpg"), ConversionResult::Counted);
  EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
  EXPECT_EQ(dir.read(relative + "a.bak"), jpeg);
  EXPECT_EQ(dir.read(relative + newName), withoutExifSegment(jpeg));
  EXPECT_EQ(dir.lastWriteTime(relative + newName), localTime(2005, 8, 27, 16, 42, 8));
  EXPECT_FALSE(dir.exists(relative + "a.jpg"));
}

// A name of 239 to 255 bytes (80 Japanese characters are 240) leaves no room for its rewrite's temporary
// name laid out in full: the temporary name is shortened, the backup made and the time stamped, and only
// the new name, too long itself, fails.
TEST_F(ConversionTest, ANameTooLongForItsTemporaryNameIsStillBackedUpAndStamped) {
  struct Case {
    const char* what;
    std::string name;
  };
  std::string japanese;
  for (int i = 0; i < 80; ++i) {
    japanese += "写";
  }
  for (const Case& c :
       {Case{"247 letters", std::string(247, 'N') + ".jpg"}, Case{"80 kanji", japanese + ".jpg"}}) {
    SCOPED_TRACE(c.what);
    platform::testing::TempDir own;
    const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
    own.write(c.name, jpeg);
    messages.texts.clear();
    options.value().renamePattern = RenamePattern::NameThenDateTime;
    options.value().stripExif = true;
    Converter converter(*posix, options, messages, &observer);
    EXPECT_EQ(converter.file_syori(own.file(c.name)), ConversionResult::Stop);

    const std::string backup = platform::withExtension(c.name, kBackupExtension, posix->pathRules());
    EXPECT_EQ(messages.texts,
              std::vector<std::string>{"rename error : 36\n\n同一ファイル名が発生しました。"});
    EXPECT_EQ(own.names(), (std::vector<std::string>{backup, c.name}));
    EXPECT_EQ(own.read(backup), jpeg);
    EXPECT_EQ(own.read(c.name), withoutExifSegment(jpeg));
    EXPECT_EQ(own.lastWriteTime(c.name), localTime(2005, 8, 27, 16, 42, 8));
  }
}

// What an interrupted rewrite of such a file leaves is settled by the next run like any other: the
// shortened temporary name is known again by the file's name, or by its backup's while the file's own
// name is free.
TEST_F(ConversionTest, TheNextRunSettlesTheShortenedTemporaryFileOfALongName) {
  const std::string name = std::string(247, 'N') + ".JPG";
  struct Case {
    const char* what;
    std::vector<std::string> others;  // the names beside the temporary file
    std::vector<std::string> restored;
    std::vector<std::string> after;
  };
  const std::string stem(247, 'N');
  for (const Case& c : {
           Case{"stopped after the move aside", {stem + ".bak"}, {name}, {stem + ".bak", name}},
           Case{"after the move aside, to a letter",
                {stem + ".bak", stem + "a.bak"},
                {name},
                {stem + ".bak", name, stem + "a.bak"}},
           Case{"stopped before the move aside", {name}, {}, {name}},
           Case{"no backup: may be the only copy", {}, {}, {"temporary"}},
       }) {
    SCOPED_TRACE(c.what);
    platform::testing::TempDir own;
    for (const std::string& other : c.others) {
      own.write(other, "original");
    }
    std::unique_ptr<platform::Directory> folder;
    ASSERT_TRUE(posix->openDirectory(own.path(), &folder));
    std::unique_ptr<platform::File> file;
    std::string temporary;
    ASSERT_TRUE(folder->createTemporaryFor(name, {}, &file, &temporary));
    ASSERT_TRUE(file->write("rewrite", 7));
    ASSERT_TRUE(file->close());
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_TRUE(platform::isTemporaryName(temporary));

    std::vector<std::string> restored;
    finishInterruptedRewrites(*folder, {temporary}, &restored);
    EXPECT_EQ(restored, c.restored);
    std::vector<std::string> after = c.after;
    std::replace(after.begin(), after.end(), std::string("temporary"), temporary);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(own.names(), after);
    if (!c.restored.empty()) {
      EXPECT_EQ(own.read(name), "rewrite");
    }
  }
}

// --- What is skipped, and what is left alone ---------------------------------------------------------

TEST_F(ConversionTest, SkipsALowerCaseBakExtensionWithoutOpeningIt) {
  makeFile("IMG_0001.bak", exifJpeg("2005:08:27 16:42:08"));
  FaultInjectionEnv recording(*posix);
  EXPECT_EQ(convertWith(recording, "IMG_0001.bak"), ConversionResult::Skipped);
  EXPECT_TRUE(recording.log().empty());
  EXPECT_EQ(dir.lastWriteTime("IMG_0001.bak"), kOldTime);
}

TEST_F(ConversionTest, ConvertsOtherSpellingsOfBakOnACaseSensitiveDisk) {
  for (const char* name : {"A.BAK", "B.Bak", "C.bakx"}) {
    makeFile(name, exifJpeg("2005:08:27 16:42:08"));
    EXPECT_EQ(convert(name), ConversionResult::Counted) << name;
    EXPECT_EQ(dir.lastWriteTime(name), localTime(2005, 8, 27, 16, 42, 8)) << name;
  }
  EXPECT_TRUE(dir.exists("A.bak"));
  EXPECT_TRUE(dir.exists("C.bak"));
}

TEST_F(ConversionTest, AMissingPathIsSkippedAndNothingIsCreated) {
  EXPECT_EQ(convert("absent.jpg"), ConversionResult::Skipped);
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(ConversionTest, AFileWithoutWritePermissionIsSkippedEvenForRoot) {
  makeFile("ro.jpg", exifJpeg("2005:08:27 16:42:08"));
  ASSERT_EQ(chmod(dir.file("ro.jpg").c_str(), 0444), 0);
  EXPECT_EQ(convert("ro.jpg"), ConversionResult::Skipped);
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"ro.jpg"});
  EXPECT_EQ(dir.lastWriteTime("ro.jpg"), kOldTime);
}

TEST_F(ConversionTest, SkipsADirectoryAndASymbolicLink) {
  dir.makeDirectory("folder.jpg");
  makeFile("target.jpg", exifJpeg("2005:08:27 16:42:08"));
  dir.makeSymlink("target.jpg", "link.jpg");
  EXPECT_EQ(convert("folder.jpg"), ConversionResult::Skipped);
  EXPECT_EQ(convert("link.jpg"), ConversionResult::Skipped);
  EXPECT_EQ(dir.lastWriteTime("target.jpg"), kOldTime);
  EXPECT_FALSE(dir.exists("link.bak"));
}

TEST_F(ConversionTest, AFileShorterThan20BytesIsRewrittenButNeitherStampedNorRenamed) {
  options.value().renamePattern = RenamePattern::DateTime;
  const std::string nineteen = "2007:12:16 10:20:30";
  makeFile("short.jpg", nineteen);
  EXPECT_EQ(convert("short.jpg"), ConversionResult::Skipped);
  EXPECT_EQ(dir.read("short.jpg"), nineteen);
  EXPECT_EQ(dir.read("short.bak"), nineteen);
  EXPECT_EQ(dir.lastWriteTime("short.bak"), kOldTime);
  EXPECT_NE(dir.lastWriteTime("short.jpg"), localTime(2007, 12, 16, 10, 20, 30));
  EXPECT_EQ(observer.settled, 0);
}

TEST_F(ConversionTest, AFileOf20BytesIsScanned) {
  makeFile("twenty.jpg", "2007:12:16 10:20:30x");
  EXPECT_EQ(convert("twenty.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.lastWriteTime("twenty.jpg"), localTime(2007, 12, 16, 10, 20, 30));
}

TEST_F(ConversionTest, OnlyTheFirst4096BytesAreScanned) {
  options.value().keepBackup = false;
  for (const auto& [endsAt, found] :
       {std::pair<std::size_t, bool>{4095, true}, std::pair<std::size_t, bool>{4096, false}}) {
    std::string bytes(5000, 'x');
    bytes.replace(endsAt - 18, 19, "2007:12:16 10:20:30");
    makeFile("big.jpg", bytes);
    EXPECT_EQ(convert("big.jpg"), ConversionResult::Counted);
    EXPECT_EQ(dir.lastWriteTime("big.jpg") == localTime(2007, 12, 16, 10, 20, 30), found) << endsAt;
  }
}

// --- Time stamping ---------------------------------------------------------------------------------

enum class Ends { FoundDate, OwnTime, RewriteTime };

struct StampCase {
  const char* what;
  TimestampMode timestampMode;
  DateSource dateSource;
  bool keepBackup;
  bool dateInside;
  Ends ends;
};

void PrintTo(const StampCase& c, std::ostream* os) {
  *os << c.what;
}

// The moment now, as the file system's clock would stamp it.
FileTime now() {
  std::timespec time{};
  std::timespec_get(&time, TIME_UTC);
  return FileTime{static_cast<std::int64_t>(time.tv_sec), static_cast<std::int32_t>(time.tv_nsec)};
}

class StampingTest : public ConversionFixture,
                     public ::testing::WithParamInterface<std::tuple<const char*, StampCase>> {};

TEST_P(StampingTest, EndsWithTheTimeTheOptionsAskFor) {
  const auto& [zoneName, c] = GetParam();
  ScopedTimeZone inZone(zoneName);
  if (!inZone.installed()) {
    GTEST_SKIP() << inZone.missing();
  }
  options.value().timestampMode = c.timestampMode;
  options.value().dateSource = c.dateSource;
  options.value().keepBackup = c.keepBackup;
  const std::string bytes = c.dateInside ? exifJpeg("2007:12:16 10:20:31") : std::string(300, 'n');
  makeFile("a.jpg", bytes);
  const FileTime before = now();

  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  const FileTime after = dir.lastWriteTime("a.jpg");
  switch (c.ends) {
    case Ends::FoundDate:
      EXPECT_EQ(after, localTime(2007, 12, 16, 10, 20, 30));  // an odd second is stamped one earlier
      break;
    case Ends::OwnTime:
      EXPECT_EQ(after, kOldTime);  // to the nanosecond
      break;
    case Ends::RewriteTime:
      // The time of the rewrite itself; the file system's coarse clock may lag the one read before it.
      EXPECT_GE(after.seconds, before.seconds - 1);
      EXPECT_LE(after.seconds, now().seconds);
      break;
  }
  EXPECT_EQ(dir.read("a.jpg"), bytes);
  if (c.keepBackup) {
    EXPECT_EQ(dir.lastWriteTime("a.bak"), kOldTime);
  }
}

constexpr StampCase kStampCases[] = {
    {"changeFileFirstBackupDate", TimestampMode::Change, DateSource::FileThenOwnTime, true, true,
     Ends::FoundDate},
    {"changeFileFirstNoBackupDate", TimestampMode::Change, DateSource::FileThenOwnTime, false, true,
     Ends::FoundDate},
    {"changeFileOnlyBackupDate", TimestampMode::Change, DateSource::FileOnly, true, true, Ends::FoundDate},
    {"changeFileOnlyNoBackupDate", TimestampMode::Change, DateSource::FileOnly, false, true, Ends::FoundDate},
    {"changeFileFirstBackupNoDate", TimestampMode::Change, DateSource::FileThenOwnTime, true, false,
     Ends::OwnTime},
    {"changeFileOnlyBackupNoDate", TimestampMode::Change, DateSource::FileOnly, true, false, Ends::OwnTime},
    {"changeFileOnlyNoBackupNoDate", TimestampMode::Change, DateSource::FileOnly, false, false,
     Ends::OwnTime},
    {"changeOwnTimeBackupDate", TimestampMode::Change, DateSource::OwnTime, true, true, Ends::RewriteTime},
    {"changeOwnTimeNoBackupDate", TimestampMode::Change, DateSource::OwnTime, false, true, Ends::OwnTime},
    {"keepFileFirstBackupDate", TimestampMode::Keep, DateSource::FileThenOwnTime, true, true, Ends::OwnTime},
    {"keepOwnTimeBackupNoDate", TimestampMode::Keep, DateSource::OwnTime, true, false, Ends::OwnTime},
    {"keepFileOnlyNoBackupDate", TimestampMode::Keep, DateSource::FileOnly, false, true, Ends::OwnTime},
};

// "Tokyo_changeFileFirstBackupDate": the zone's city, then the row.
std::string stampTestName(const ::testing::TestParamInfo<std::tuple<const char*, StampCase>>& info) {
  const std::string zone = std::get<0>(info.param);
  return zone.substr(zone.rfind('/') + 1) + "_" + std::get<1>(info.param).what;
}

INSTANTIATE_TEST_SUITE_P(ModesSourcesAndBackups, StampingTest,
                         ::testing::Combine(::testing::Values("Asia/Tokyo", "Europe/Berlin"),
                                            ::testing::ValuesIn(kStampCases)),
                         stampTestName);

TEST_F(ConversionTest, ADateThatIsNoRealLocalTimeLeavesTheTimeAndStillCounts) {
  options.value().keepBackup = false;
  for (const char* date : {"2007:00:16 10:20:30", "2007:12:00 10:20:30", "2007:04:31 10:20:30",
                           "1979:12:31 23:59:59", "1901:01:01 00:00:00"}) {
    makeFile("a.jpg", exifJpeg(date));
    EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted) << date;
    EXPECT_EQ(dir.lastWriteTime("a.jpg"), kOldTime) << date;
  }
}

TEST_F(ConversionTest, TheLatestDateTheFormatHoldsIsStamped) {
  makeFile("a.jpg", exifJpeg("2099:12:31 23:59:59"));
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.lastWriteTime("a.jpg"), localTime(2099, 12, 31, 23, 59, 58));
}

TEST_F(ConversionTest, AnOwnTimeOutsideWhatTheFormatHoldsIsKeptExactly) {
  options.value().timestampMode = TimestampMode::Keep;
  for (const FileTime own : {FileTime{157766400, 5}, FileTime{4354819200, 999999999}}) {  // 1975, 2108
    dir.write("a.jpg", exifJpeg("2005:08:27 16:42:08"));
    dir.setLastWriteTime("a.jpg", own);
    EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
    EXPECT_EQ(dir.lastWriteTime("a.jpg"), own);
    EXPECT_EQ(dir.lastWriteTime("a.bak"), own);
  }
}

TEST_F(ConversionTest, FindsTheDateInTheExifSegmentEvenWhenTheRewriteRemovesIt) {
  options.value().stripExif = true;
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("a.jpg", jpeg);
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.read("a.jpg"), withoutExifSegment(jpeg));
  EXPECT_EQ(dir.read("a.bak"), jpeg);
  EXPECT_EQ(dir.lastWriteTime("a.jpg"), localTime(2005, 8, 27, 16, 42, 8));
}

// --- The backup stage ------------------------------------------------------------------------------

TEST_F(ConversionTest, KeepsTheOriginalAsBakAndRewritesTheFileByteForByte) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08", 5000);
  makeFile("a.jpg", jpeg);
  ASSERT_EQ(chmod(dir.file("a.jpg").c_str(), 0604), 0);
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.read("a.jpg"), jpeg);
  EXPECT_EQ(dir.read("a.bak"), jpeg);
  EXPECT_EQ(dir.lastWriteTime("a.bak"), kOldTime);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bak", "a.jpg"}));
  struct stat info;
  ASSERT_EQ(stat(dir.file("a.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);  // the rewritten file keeps the original's permissions
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(ConversionTest, WithoutBackupNothingIsRewrittenEvenWhenExifRemovalIsAsked) {
  options.value().keepBackup = false;
  options.value().stripExif = true;
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("a.jpg", jpeg);
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.read("a.jpg"), jpeg);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.jpg"});
}

TEST_F(ConversionTest, RemovesTheExifSegmentOnlyWhereTheFileBeginsWithOne) {
  options.value().stripExif = true;
  std::string worked(100, '\x55');
  worked.replace(0, 10,
                 std::string("\xFF\xD8\xFF\xE1\x00\x10"
                             "Exif",
                             10));
  std::string app0First = worked;
  app0First[3] = '\xE0';
  std::string capitals = worked;
  capitals.replace(6, 4, "EXIF");
  std::string pastTheEnd = worked;
  pastTheEnd.replace(4, 2, std::string("\x00\x60", 2));  // start = 100: the end of the file
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  struct Case {
    const char* what;
    std::string bytes;
    std::string rewritten;
  } cases[] = {
      {"worked example", worked, worked.substr(0, 2) + worked.substr(20)},
      {"APP0 first", app0First, app0First},
      {"letters in capitals", capitals, capitals},
      {"fewer than 10 bytes", std::string("\xFF\xD8\xFF\xE1\x00\x02"),
       std::string("\xFF\xD8\xFF\xE1\x00\x02")},
      {"length reaching the end", pastTheEnd, std::string("\xFF\xD8")},
      {"camera picture", jpeg, withoutExifSegment(jpeg)},
      {"empty file", std::string(), std::string()},
  };
  for (const Case& c : cases) {
    makeFile("a.jpg", c.bytes);
    ::unlink(dir.file("a.bak").c_str());  // each case begins without a backup of the one before
    convert("a.jpg");
    EXPECT_EQ(dir.read("a.jpg"), c.rewritten) << c.what;
    EXPECT_EQ(dir.read("a.bak"), c.bytes) << c.what;
  }
  EXPECT_EQ(worked.substr(0, 2).size() + worked.substr(20).size(), 82u);
}

TEST_F(ConversionTest, AnOlderBackupGivesWayOnlyToTheSameBytes) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("a.bak", "an older backup");
  makeFile("a.jpg", jpeg);
  options.value().stripExif = true;
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.read("a.bak"), "an older backup");
  EXPECT_EQ(dir.read("aa.bak"), jpeg);
  EXPECT_EQ(observer.reports.back().backupPath, dir.file("aa.bak"));
  // Converting the same file again keeps, as backup, the file as the first conversion wrote it; the
  // third time that backup holds the very bytes again and gives way, so backups do not pile up.
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bak", "a.jpg", "aa.bak", "ab.bak"}));
  EXPECT_EQ(dir.read("a.bak"), "an older backup");
  EXPECT_EQ(dir.read("aa.bak"), jpeg);
  EXPECT_EQ(dir.read("ab.bak"), withoutExifSegment(jpeg));
  EXPECT_EQ(observer.reports.back().backupPath, dir.file("ab.bak"));
}

// On a card a power cut during a rename can leave a file and its backup as two names of one chain of
// clusters; removing one would free the other's bytes. There no old backup gives way, the same bytes
// or not: the new one takes the next letter.
TEST_F(ConversionTest, OnACardAnOlderBackupWithTheSameBytesStays) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("a.bak", jpeg);
  makeFile("a.jpg", jpeg);
  FaultInjectionEnv card(*posix);
  card.answerKeepsRenamesInOrder(false);
  EXPECT_EQ(convertWith(card, "a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bak", "a.jpg", "aa.bak"}));
  EXPECT_EQ(dir.read("a.bak"), jpeg);
  EXPECT_EQ(dir.read("aa.bak"), jpeg);
  for (const std::string& line : card.log()) {
    EXPECT_FALSE(line.starts_with("remove")) << line;
  }
}

TEST_F(ConversionTest, WritesTheNewFileCompletelyBeforeTheOriginalMoves) {
  makeFile("a.jpg", exifJpeg("2005:08:27 16:42:08"));
  FaultInjectionEnv recording(*posix);
  EXPECT_EQ(convertWith(recording, "a.jpg"), ConversionResult::Counted);
  // The steps in order, repeats of one step folded.
  std::vector<std::string> steps;
  for (const std::string& line : recording.log()) {
    const std::string step = line.substr(0, line.find(' '));
    const bool isStep = step == "remove" || step == "createTemporary" || step == "write" || step == "close" ||
                        step == "rename";
    if (isStep && (steps.empty() || steps.back() != step)) {
      steps.push_back(step);
    }
  }
  // The original is read while the new file is written, and closed with it, before anything is renamed.
  EXPECT_EQ(steps, (std::vector<std::string>{"createTemporary", "write", "close", "rename"}));
  EXPECT_EQ(std::count(recording.log().begin(), recording.log().end(),
                       "rename " + dir.file("a.jpg") + " -> " + dir.file("a.bak")),
            1);
}

struct FailureCase {
  const char* what;
  Op op;
  int errorNumber;
  std::string pathPart;
  int skip;
  std::string message;  // %s stands for the path
};

// Rows print as their names, never as their bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.what;
}

class BackupFailureTest : public ConversionFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BackupFailureTest, PutsTheOriginalBackUnderItsNameAndStops) {
  const FailureCase& c = GetParam();
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08", 3000);
  makeFile("a.jpg", jpeg);
  makeFile("a.bak", "older backup");
  FaultInjectionEnv faulty(*posix);
  if (c.op == Op::Write) {
    faulty.failWriteAtByte(1000, c.errorNumber);
  } else {
    faulty.failNext(c.op, c.errorNumber, c.pathPart, c.skip);
  }
  EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Stop);

  std::string expected = c.message;
  if (const std::size_t at = expected.find("%s"); at != std::string::npos) {
    expected.replace(at, 2, dir.file("a.jpg"));
  }
  EXPECT_EQ(messages.texts, std::vector<std::string>{expected});
  EXPECT_EQ(messages.kinds, std::vector<platform::MessageKind>{platform::MessageKind::Failure});
  EXPECT_EQ(dir.read("a.jpg"), jpeg);
  EXPECT_EQ(dir.lastWriteTime("a.jpg"), kOldTime);
  EXPECT_EQ(dir.read("a.bak"), "older backup");  // an older backup with other bytes stays
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bak", "a.jpg"}));
}

const FailureCase kFailureCases[] = {
    {"temporary file refused", Op::CreateTemporary, ENOSPC, "", 0,
     "%s ﾌｧｲﾙ の コピー(open処理）に失敗しました\n\n処理を中止します"},
    {"write fails at byte 1000", Op::Write, EIO, "", 0,
     "%s ﾌｧｲﾙ の コピー中に エラー発生しました\n\n処理を中止します"},
    {"close reports a delayed write error", Op::Close, EIO, ".kestrava", 0,
     "%s ﾌｧｲﾙ の コピー中に エラー発生しました\n\n処理を中止します"},
    {"rename to the backup refused", Op::Rename, EACCES, "aa.bak", 0, "rename error : 13"},
    // A folder that takes no new entry refuses the temporary file: the number, as the rename would give.
    {"folder refuses new entries", Op::CreateTemporary, EACCES, "", 0, "rename error : 13"},
    {"folder not permitted", Op::CreateTemporary, EPERM, "", 0, "rename error : 1"},
    {"read-only file system", Op::CreateTemporary, EROFS, "", 0, "rename error : 30"},
    {"new file refused its name", Op::Rename, EIO, ".kestrava", 0,
     "%s ﾌｧｲﾙ の コピー(open処理）に失敗しました\n\n処理を中止します"},
};

INSTANTIATE_TEST_SUITE_P(Failures, BackupFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& row) {
                           std::string name = row.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch)))
                               ch = '_';
                           }
                           return name;
                         });

// The rewrite can't take the name, and the original can't come back from its backup either: the failure
// is shown, the original's bytes stay in the backup, and the rewrite stays for the next run to finish.
TEST_F(ConversionTest, ARefusedRollbackLeavesTheOriginalInItsBackupAndTheRewriteForTheNextRun) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08", 3000);
  makeFile("a.jpg", jpeg);
  makeFile("a.bak", "older backup");
  FaultInjectionEnv faulty(*posix);
  faulty.failNext(Op::Rename, EIO, ".kestrava");
  faulty.failNext(Op::Rename, EIO, "aa.bak", 1);  // the move back; the move aside before it goes through
  EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Stop);

  EXPECT_EQ(messages.texts,
            std::vector<std::string>{dir.file("a.jpg") + " ﾌｧｲﾙ の コピー(open処理）に失敗しました"
                                                         "\n\n処理を中止します"});
  const std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].rfind(".a.jpg.kestrava-", 0), 0u) << names[0];
  EXPECT_EQ(names[1], "a.bak");
  EXPECT_EQ(names[2], "aa.bak");
  EXPECT_EQ(dir.read("aa.bak"), jpeg);
  EXPECT_EQ(dir.read("a.bak"), "older backup");

  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(posix->openDirectory(dir.path(), &folder));
  std::vector<std::string> restored;
  finishInterruptedRewrites(*folder, {names[0]}, &restored);
  EXPECT_EQ(restored, std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(dir.read("a.jpg"), jpeg);  // without stripExif the rewrite has the same bytes
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bak", "a.jpg", "aa.bak"}));
}

TEST_F(ConversionTest, EveryBackupNameTakenStopsWithTheExistingFileNumber) {
  makeFile("a.jpg", exifJpeg("2005:08:27 16:42:08"));
  makeFile("a.bak", "older backup");
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    makeFile(std::string("a") + letter + ".bak", "older backup");
  }
  FaultInjectionEnv recording(*posix);
  EXPECT_EQ(convertWith(recording, "a.jpg"), ConversionResult::Stop);
  EXPECT_EQ(std::count_if(recording.log().begin(), recording.log().end(),
                          [](const std::string& line) { return line.starts_with("createTemporary"); }),
            0);
  EXPECT_EQ(dir.names().size(), 28u);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"rename error : 17"});
  EXPECT_EQ(dir.read("a.jpg"), exifJpeg("2005:08:27 16:42:08"));
  EXPECT_TRUE(hasNoTemporaryFiles());
}

// A rewrite is read and copied through two blocks, whatever the file's length: refused, they are the only
// memory failure a long clip can meet, and the run stops before anything changes.
TEST_F(ConversionTest, RefusedMemoryShowsTheBlockSizeAndStops) {
  makeFile("clip.avi", "RIFF....AVI LIST");
  // A sparse clip of 3 GiB: its length needs more than 32 bits.
  ASSERT_EQ(truncate(dir.file("clip.avi").c_str(), 3221225472LL), 0);
  dir.setLastWriteTime("clip.avi", kOldTime);
  FaultInjectionEnv faulty(*posix);
  faulty.refuseAllocationsOver(1 << 20);
  EXPECT_EQ(convertWith(faulty, "clip.avi"), ConversionResult::Stop);
  EXPECT_EQ(messages.texts,
            std::vector<std::string>{dir.file("clip.avi") +
                                     " ﾌｧｲﾙ の処理のため，\n\n2097200 Byte ﾒﾓﾘｰ 確保しようとしましたが，\n\n"
                                     "メモリ 不足の為 処理できませんでした\n\n処理を中止します"});
  EXPECT_EQ(dir.lastWriteTime("clip.avi"), kOldTime);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"clip.avi"});
}

// A file longer than many blocks is copied whole, with and without its Exif segment, through no more
// memory than two blocks: each block lands at its place (a block repeated or left out changes the bytes).
TEST_F(ConversionTest, ALongFileIsCopiedBlockByBlockThroughTwoBlocksOfMemory) {
  std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  std::string tail(3 * 1024 * 1024 + 12345, '\0');
  for (std::size_t i = 0; i < tail.size(); ++i) {
    tail[i] = static_cast<char>((i * 7919 + i / 4093) % 251);
  }
  jpeg += tail;
  for (const bool stripExif : {false, true}) {
    SCOPED_TRACE(stripExif ? "without its Exif segment" : "whole");
    makeFile("a.jpg", jpeg);
    options.value().stripExif = stripExif;
    options.value().renamePattern = RenamePattern::None;
    FaultInjectionEnv faulty(*posix);
    faulty.refuseAllocationsOver((2 << 20) + 48);
    EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Counted);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_TRUE(dir.read("a.jpg") == (stripExif ? withoutExifSegment(jpeg) : jpeg));
    EXPECT_TRUE(dir.read("a.bak") == jpeg);
    ASSERT_EQ(unlink(dir.file("a.bak").c_str()), 0);
    ASSERT_EQ(unlink(dir.file("a.jpg").c_str()), 0);
  }
}

// The bytes a file takes on the disk.
std::uint64_t allocatedBytes(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A sparse clip's holes stay holes in the rewrite (a hole in the middle, and one at its end that only
// the length makes), with and without the Exif segment, which moves every hole by its length.
TEST_F(ConversionTest, TheHolesOfASparseFileStayHoles) {
  constexpr off_t kMiB = 1 << 20;
  std::string head = exifJpeg("2005:08:27 16:42:08");
  head.resize(kMiB + 5000, 'd');
  const std::string middle(100000, 'm');
  for (const bool stripExif : {false, true}) {
    SCOPED_TRACE(stripExif ? "without its Exif segment" : "whole");
    makeFile("clip.jpg", head);
    const int fd = open(dir.file("clip.jpg").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, middle.data(), middle.size(), 9 * kMiB + 123), static_cast<ssize_t>(middle.size()));
    ASSERT_EQ(ftruncate(fd, 20 * kMiB + 7), 0);
    ASSERT_EQ(close(fd), 0);
    const std::uint64_t sparse = allocatedBytes(dir.file("clip.jpg"));
    if (sparse > 4 * static_cast<std::uint64_t>(kMiB)) {
      GTEST_SKIP() << "the test folder's file system keeps no holes";
    }
    const std::string original = dir.read("clip.jpg");
    options.value().stripExif = stripExif;
    options.value().renamePattern = RenamePattern::None;
    EXPECT_EQ(convertWith(*posix, "clip.jpg"), ConversionResult::Counted);
    EXPECT_TRUE(dir.read("clip.bak") == original);
    EXPECT_TRUE(dir.read("clip.jpg") == (stripExif ? withoutExifSegment(original) : original));
    // Each moved hole boundary may take one more block of the file system's on either side.
    EXPECT_LE(allocatedBytes(dir.file("clip.jpg")), sparse + 4 * 65536);
    ASSERT_EQ(unlink(dir.file("clip.bak").c_str()), 0);
    ASSERT_EQ(unlink(dir.file("clip.jpg").c_str()), 0);
  }
}

// Where the holes of a long file can't be told, or a hole can't be made, the copy fails like a read or a
// write that fails, and the file stays as it was.
TEST_F(ConversionTest, AHoleThatCantBeFoundOrMadeFailsTheCopy) {
  std::string clip = exifJpeg("2005:08:27 16:42:08");
  clip.resize(1 << 20, 'd');
  for (const Op op : {Op::NextData, Op::WriteHole}) {
    SCOPED_TRACE(op == Op::NextData ? "nextData" : "writeHole");
    makeFile("clip.jpg", clip);
    ASSERT_EQ(truncate(dir.file("clip.jpg").c_str(), 8 << 20), 0);
    const std::string original = dir.read("clip.jpg");
    messages.texts.clear();
    FaultInjectionEnv faulty(*posix);
    faulty.failNext(op, ENOSPC);
    EXPECT_EQ(convertWith(faulty, "clip.jpg"), ConversionResult::Stop);
    EXPECT_EQ(messages.texts,
              std::vector<std::string>{dir.file("clip.jpg") +
                                       " ﾌｧｲﾙ の コピー中に エラー発生しました\n\n処理を中止します"});
    EXPECT_TRUE(dir.read("clip.jpg") == original);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"clip.jpg"});
  }
}

// A copy that fails at any of its blocks (a read error, the file ending early, a write error part-way
// through a block) stops the run with the copy's message and leaves the file as it was, under its name,
// with no temporary file beside it.
TEST_F(ConversionTest, ACopyFailingAtAnyBlockLeavesTheFileAsItWas) {
  constexpr std::uint64_t kBlock = 1 << 20;
  constexpr int kBlocks = 5;
  std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  jpeg.resize((kBlocks - 1) * kBlock + 777, 'x');
  enum class Fault { ReadError, EndsEarly, WriteError };
  for (const Fault fault : {Fault::ReadError, Fault::EndsEarly, Fault::WriteError}) {
    for (int block = 0; block < kBlocks; ++block) {
      SCOPED_TRACE(static_cast<int>(fault) * 100 + block);
      makeFile("a.jpg", jpeg);
      dir.setLastWriteTime("a.jpg", kOldTime);
      messages.texts.clear();
      FaultInjectionEnv faulty(*posix);
      const std::uint64_t intoBlock = block * kBlock + (block == kBlocks - 1 ? 500 : 4097);
      switch (fault) {
        case Fault::ReadError:
          faulty.failNext(Op::Read, EIO, "a.jpg", block);
          break;
        case Fault::EndsEarly:
          faulty.endReadsAtByte(intoBlock);  // the bytes are read in order from the start
          break;
        case Fault::WriteError:
          faulty.failWriteAtByte(intoBlock);
          break;
      }
      // The first block is read before anything is written: a file that can't be read is passed over.
      if (block == 0 && fault != Fault::WriteError) {
        EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Skipped);
        EXPECT_TRUE(messages.texts.empty());
      } else {
        EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Stop);
        EXPECT_EQ(messages.texts,
                  std::vector<std::string>{dir.file("a.jpg") +
                                           " ﾌｧｲﾙ の コピー中に エラー発生しました\n\n処理を中止します"});
      }
      EXPECT_TRUE(dir.read("a.jpg") == jpeg);
      EXPECT_EQ(dir.lastWriteTime("a.jpg"), kOldTime);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"a.jpg"});
    }
  }
}

TEST_F(ConversionTest, WithoutBackupOnlyTheFirst4096BytesAreRequested) {
  options.value().keepBackup = false;
  makeFile("a.jpg", exifJpeg("2005:08:27 16:42:08", 100000));
  FaultInjectionEnv faulty(*posix);
  faulty.refuseAllocationsOver(4096 + 48);
  EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.lastWriteTime("a.jpg"), localTime(2005, 8, 27, 16, 42, 8));
}

TEST_F(ConversionTest, AReadErrorLeavesTheFileAlone) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("a.jpg", jpeg);
  FaultInjectionEnv faulty(*posix);
  faulty.failNext(Op::Read, EIO);
  EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Skipped);
  EXPECT_EQ(dir.read("a.jpg"), jpeg);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.jpg"});
}

// The original is opened once; the rewrite is stamped through the descriptor that wrote it, before it is
// closed, and goes from its temporary name straight to its date name.
TEST_F(ConversionTest, TheRewriteIsStampedThroughItsOwnDescriptorAndOpenedByNoOtherCall) {
  options.value().renamePattern = RenamePattern::DateTime;
  makeFile("a.jpg", exifJpeg("2005:08:27 16:42:08"));
  FaultInjectionEnv recording(*posix);
  EXPECT_EQ(convertWith(recording, "a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.lastWriteTime("050827_164208.jpg"), localTime(2005, 8, 27, 16, 42, 8));
  EXPECT_EQ(dir.read("a.bak"), exifJpeg("2005:08:27 16:42:08"));
  std::vector<std::string> steps;
  for (const std::string& line : recording.log()) {
    const std::string step = line.substr(0, line.find(' '));
    if (step == "openExisting" || step == "createTemporary" || step == "setTime" || step == "close" ||
        step == "rename") {
      const bool onTemporary = step != "rename" && line.find(".kestrava-") != std::string::npos;
      steps.push_back(onTemporary ? step + " temporary" : step);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"openExisting", "createTemporary", "close", "setTime temporary",
                                             "close temporary", "rename", "rename"}));
  EXPECT_EQ(std::count_if(recording.log().begin(), recording.log().end(),
                          [&](const std::string& line) {
                            return line.starts_with("rename " + dir.path() + ".a.jpg.kestrava-") &&
                                   line.ends_with(" -> " + dir.file("050827_164208.jpg"));
                          }),
            1);
}

TEST_F(ConversionTest, ATimeTheFileSystemRefusesChangesNothingElse) {
  makeFile("a.jpg", exifJpeg("2005:08:27 16:42:08"));
  FaultInjectionEnv faulty(*posix);
  faulty.failNext(Op::SetTime, EPERM);
  EXPECT_EQ(convertWith(faulty, "a.jpg"), ConversionResult::Counted);
  EXPECT_TRUE(messages.texts.empty());
}

// --- Case-folding file systems -----------------------------------------------------------------------

TEST_F(ConversionTest, OnACaseFoldingDiskABakNameThatIsTheFileItselfIsSkipped) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("IMG_0001.BAK", jpeg);
  CaseFoldingEnv card(*posix);
  EXPECT_EQ(convertWith(card, "IMG_0001.BAK"), ConversionResult::Skipped);
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"IMG_0001.BAK"});
  EXPECT_EQ(dir.read("IMG_0001.BAK"), jpeg);
  EXPECT_EQ(dir.lastWriteTime("IMG_0001.BAK"), kOldTime);
}

TEST_F(ConversionTest, OnACaseFoldingDiskAnOldBackupInCapitalsGivesWayOnlyToTheSameBytes) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("a.jpg", jpeg);
  makeFile("A.BAK", "older backup");
  makeFile("b.jpg", jpeg);
  makeFile("B.BAK", jpeg);
  CaseFoldingEnv card(*posix);
  EXPECT_EQ(convertWith(card, "a.jpg"), ConversionResult::Counted);
  EXPECT_EQ(convertWith(card, "b.jpg"), ConversionResult::Counted);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.BAK", "a.jpg", "aa.bak", "b.bak", "b.jpg"}));
  EXPECT_EQ(dir.read("A.BAK"), "older backup");
  EXPECT_EQ(dir.read("aa.bak"), jpeg);
  EXPECT_EQ(dir.read("b.bak"), jpeg);
}

TEST_F(ConversionTest, ATemporaryFileThatMayHoldTheOnlyCopyTakesTheNameInsteadOfGoing) {
  // The file system misjudges the backup name as another file: the "old backup" that gives way is the
  // file itself, and the rename to the backup name then finds nothing.
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("IMG_0001.BAK", jpeg);
  CaseFoldingEnv card(*posix);
  FaultInjectionEnv misjudging(card);
  misjudging.failNext(Op::SameEntry, EIO, "", 0, -1);
  EXPECT_EQ(convertWith(misjudging, "IMG_0001.BAK"), ConversionResult::Stop);
  EXPECT_EQ(messages.texts, std::vector<std::string>{"rename error : 2"});
  EXPECT_EQ(dir.names(), std::vector<std::string>{"IMG_0001.BAK"});
  EXPECT_EQ(dir.read("IMG_0001.BAK"), jpeg);
}

TEST_F(ConversionTest, TheDryRunSharesTheSameFileDecision) {
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  makeFile("IMG_0001.BAK", jpeg);
  CaseFoldingEnv card(*posix);
  dryrun::OverlayEnv dryRun(card);
  dryrun::testing::PlanRecorder recorded(dryRun);
  EXPECT_EQ(convertWith(recorded, "IMG_0001.BAK"), ConversionResult::Skipped);
  EXPECT_TRUE(recorded.changes().empty());
  EXPECT_EQ(dir.read("IMG_0001.BAK"), jpeg);
}

// A dry run holds only the bytes it scans; an old backup as long as the file is then compared with the
// file itself, so the plan gives way to the same bytes and keeps one that differs only past the scan.
TEST_F(ConversionTest, TheDryRunDecidesOldBackupsOfLongFilesAsTheRealRunDoes) {
  struct Case {
    const char* what;
    bool sameBytes;
    const char* backup;
  };
  for (const Case& c : {Case{"same bytes", true, "a.bak"}, Case{"differs at its end", false, "aa.bak"}}) {
    SCOPED_TRACE(c.what);
    const std::string jpeg = exifJpeg("2005:08:27 16:42:08", 20000);
    std::string old = jpeg;
    if (!c.sameBytes) {
      old.back() = static_cast<char>(old.back() ^ 1);
    }
    for (const bool dry : {true, false}) {
      platform::testing::TempDir own;
      own.write("a.jpg", jpeg);
      own.write("a.bak", old);
      observer.reports.clear();
      dryrun::OverlayEnv overlay(*posix);
      Converter converter(dry ? static_cast<platform::Env&>(overlay) : *posix, options, messages, &observer);
      EXPECT_EQ(converter.file_syori(own.file("a.jpg")), ConversionResult::Counted) << dry;
      ASSERT_EQ(observer.reports.size(), 1u);
      EXPECT_EQ(observer.reports[0].backupPath, own.file(c.backup)) << dry;
      EXPECT_EQ(own.read("a.bak"), old) << dry;  // the old backup is never lost
      if (dry) {
        EXPECT_EQ(own.read("a.jpg"), jpeg);
      }
    }
  }
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(ConversionTest, TheRewrittenFileKeepsItsModeOwnerAndGroup) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root may give a file to another owner";
  }
  makeFile("a.jpg", exifJpeg("2005:08:27 16:42:08"));
  ASSERT_EQ(::chown(dir.file("a.jpg").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(dir.file("a.jpg").c_str(), 0640), 0);
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ConversionTest, OnARealFatCardTheSelfBackupIsSkippedAndOthersConvert) {
  if (const std::string reason = platform::testing::FatMount::unavailableReason(); !reason.empty()) {
    GTEST_SKIP() << "no FAT image can be mounted here: " << reason;
  }
  platform::testing::FatMount card;
  const std::string jpeg = exifJpeg("2005:08:27 16:42:08");
  const std::string self = card.path() + "IMG_0001.BAK";
  const std::string other = card.path() + "IMG_0002.JPG";
  testing::writeFileAt(self, jpeg);
  testing::writeFileAt(other, jpeg);
  Converter converter(*posix, options, messages, &observer);
  EXPECT_EQ(converter.file_syori(self), ConversionResult::Skipped);
  EXPECT_EQ(converter.file_syori(other), ConversionResult::Counted);
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_EQ(testing::sortedNames(*posix, card.path()),
            (std::vector<std::string>{"IMG_0001.BAK", "IMG_0002.JPG", "IMG_0002.bak"}));
}

// --- Why a file is skipped ---------------------------------------------------------------------------

// One way for a file to be passed over: what the folder holds, the host the conversion sees, and the
// reason the report must give.
struct SkipCase {
  const char* what;
  std::function<std::string(platform::testing::TempDir&)> prepare;  // makes the file; gives its name
  std::function<void(FaultInjectionEnv&)> faults;                   // may be empty
  bool caseFolding = false;
  const char* reason;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.what;
}

class SkipReasonTest : public ConversionFixture, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipReasonTest, TheReportSaysWhy) {
  const SkipCase& c = GetParam();
  const std::string name = c.prepare(dir);
  FaultInjectionEnv faulty(*posix);
  if (c.faults) {
    c.faults(faulty);
  }
  CaseFoldingEnv card(faulty);
  platform::Env& env = c.caseFolding ? static_cast<platform::Env&>(card) : faulty;
  EXPECT_EQ(convertWith(env, name), ConversionResult::Skipped);
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].skipReason, c.reason);
  EXPECT_TRUE(messages.texts.empty());
}

std::string photo(platform::testing::TempDir& dir, const std::string& name) {
  dir.write(name, exifJpeg("2005:08:27 16:42:08"));
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipReasonTest,
    ::testing::Values(
        SkipCase{"bakExtension",
                 [](platform::testing::TempDir& f) { return photo(f, "IMG_0001.bak"); },
                 {},
                 false,
                 ".bak"},
        SkipCase{"ownBackupOnACard",
                 [](platform::testing::TempDir& f) { return photo(f, "IMG_0001.BAK"); },
                 {},
                 true,
                 ".bak"},
        SkipCase{"missing",
                 [](platform::testing::TempDir&) { return std::string("absent.jpg"); },
                 {},
                 false,
                 "cannot be opened"},
        SkipCase{"openRefused", [](platform::testing::TempDir& f) { return photo(f, "a.jpg"); },
                 [](FaultInjectionEnv& e) { e.failNext(Op::OpenExisting, EIO); }, false, "cannot be opened"},
        SkipCase{"openRefusedByAReadOnlyDisk",
                 [](platform::testing::TempDir& f) { return photo(f, "a.jpg"); },
                 [](FaultInjectionEnv& e) { e.failNext(Op::OpenExisting, EROFS); }, false, "read-only"},
        SkipCase{"readFails", [](platform::testing::TempDir& f) { return photo(f, "a.jpg"); },
                 [](FaultInjectionEnv& e) { e.failNext(Op::Read, EIO); }, false, "cannot be read"},
        SkipCase{"readOnly",
                 [](platform::testing::TempDir& f) {
                   photo(f, "ro.jpg");
                   EXPECT_EQ(chmod(f.file("ro.jpg").c_str(), 0444), 0);
                   return std::string("ro.jpg");
                 },
                 {},
                 false,
                 "read-only"},
        SkipCase{"shortFile",
                 [](platform::testing::TempDir& f) {
                   f.write("short.jpg", "2007:12:16 10:20:30");
                   return std::string("short.jpg");
                 },
                 {},
                 false,
                 "shorter than 20 bytes"},
        SkipCase{"directory",
                 [](platform::testing::TempDir& f) {
                   f.makeDirectory("folder.jpg");
                   return std::string("folder.jpg");
                 },
                 {},
                 false,
                 "not a regular file"},
        SkipCase{"symbolicLink",
                 [](platform::testing::TempDir& f) {
                   photo(f, "target.jpg");
                   f.makeSymlink("target.jpg", "link.jpg");
                   return std::string("link.jpg");
                 },
                 {},
                 false,
                 "not a regular file"},
        SkipCase{"pathTooLong",
                 [](platform::testing::TempDir&) { return std::string(5000, 'a') + ".jpg"; },
                 {},
                 false,
                 "path too long"}),
    [](const ::testing::TestParamInfo<SkipCase>& row) { return std::string(row.param.what); });

TEST_F(ConversionTest, ACountedFileGivesNoSkipReason) {
  makeFile("a.jpg", exifJpeg("2005:08:27 16:42:08"));
  EXPECT_EQ(convert("a.jpg"), ConversionResult::Counted);
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].skipReason, "");
}

}  // namespace
}  // namespace kestrava::engine
