// The options that read a folder's dates before renaming: --shift, --shift-from with --clock, --pairs and
// --burst-order. Every case runs as a plan, then for real (the plan must be what the run did), then is
// undone to the folder as the camera left it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/cli.h"
#include "engine/test_support.h"
#include "media/test_fixtures.h"
#include "platform/env_posix.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::cli {
namespace {

namespace fx = media::fixtures;
using engine::testing::exifJpeg;
using engine::testing::localTime;
using platform::FileTime;

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

using Snapshot = std::map<std::string, std::pair<std::string, FileTime>>;

constexpr FileTime kCameraTime{1262304000, 0};  // 2010-01-01 00:00:00 UTC: no date of the cases below

// A JPEG whose Exif segment holds these tags; `tail` makes each picture's bytes its own.
std::string jpegWithExif(const fx::TiffDates& dates, const std::string& tail) {
  const fx::Bytes exif = fx::exifBlock(dates);
  return "\xFF\xD8\xFF\xE1" + fx::be16(static_cast<std::uint32_t>(exif.size() + 2)) + exif + "\xFF\xDB" +
         std::string(64, '\x11') + tail;
}

// A clip with a bare mvhd (UTC), as most cameras and phones write it.
std::string clipAtUtc(std::int64_t utcSeconds) {
  constexpr std::int64_t k1904To1970 = 2082844800;
  return fx::movie({}, fx::mvhd(0, static_cast<std::uint64_t>(utcSeconds + k1904To1970)));
}

// A HEIC picture with its Exif date.
std::string heicAt(const std::string& date) {
  return fx::heif({}, fx::TiffDates{.original = date});
}

std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  const std::chrono::sys_days days{std::chrono::year{year} / month / day};
  return std::int64_t{days.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 + second;
}

// A phone's real file as media/testdata keeps it: a ".layout" holds the bytes its reader and the scan look
// at ("size N", then "at OFFSET HEX" lines); the picture and sound data read as zeros.
std::string realFile(const std::string& layout) {
  std::ifstream in(std::string(KESTRAVA_MEDIA_TESTDATA) + "/" + layout);
  EXPECT_TRUE(in.good()) << layout;
  std::string word;
  std::size_t size = 0;
  in >> word >> size;
  std::string bytes(size, '\0');
  std::uint64_t at = 0;
  std::string hex;
  while (in >> word >> at >> hex) {
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes[static_cast<std::size_t>(at) + i / 2] =
          static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
  }
  return bytes;
}

class DateOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zone.installed()) {
      GTEST_SKIP() << zone.missing();
    }
  }

  CliRun run(std::vector<std::string> args, platform::Env* on = nullptr) {
    std::ostringstream out;
    std::ostringstream err;
    Streams streams{out, err, false};
    const int status = execute(args, streams, on != nullptr ? *on : *env, state.path());
    return CliRun{status, out.str(), err.str()};
  }

  void put(const std::string& name, const std::string& bytes) {
    dir.write(name, bytes);
    dir.setLastWriteTime(name, kCameraTime);
  }

  Snapshot snapshot() const {
    Snapshot files;
    for (const std::string& name : dir.names()) {
      files[name] = {dir.read(name), dir.lastWriteTime(name)};
    }
    return files;
  }

  // The plan, the run, and its undo: the plan is what the run printed, the undo gives the folder back.
  // Returns the run's lines.
  std::string planRunAndUndo(std::vector<std::string> args, platform::Env* on = nullptr) {
    const Snapshot camera = snapshot();
    std::vector<std::string> planArgs = args;
    planArgs.insert(planArgs.begin(), "--dry-run");
    const CliRun plan = run(planArgs, on);
    EXPECT_EQ(snapshot(), camera) << "the plan changed the folder";
    args.insert(args.begin(), "--verbose");
    const CliRun real = run(args, on);
    EXPECT_EQ(real.status, plan.status) << real.err;
    EXPECT_EQ(real.out, plan.out);
    EXPECT_EQ(real.err, plan.err);
    if (snapshot() != camera) {
      const CliRun undone = run({"--undo", dir.path()}, on);
      EXPECT_EQ(undone.status, 0) << undone.err;
      EXPECT_EQ(snapshot(), camera) << "the undo did not give the folder back";
    }
    return real.out;
  }

  static std::string line(const std::string& path, const std::string& to, const std::string& time,
                          const std::string& backup, const std::string& origin) {
    return path + " -> " + to + " | time " + time + " | backup " + backup + " | exif kept" +
           (origin.empty() ? "" : " | date from " + origin) + "\n";
  }

  engine::testing::ScopedTimeZone zone{"Europe/Berlin"};
  platform::testing::TempDir dir;
  platform::testing::TempDir state;
  std::unique_ptr<platform::Env> env = platform::newPosixEnv();
};

// --- --shift ---------------------------------------------------------------------------------------------

// A picture's wall clock moves on the calendar by exactly the shift; a clip's UTC moment moves as a moment
// and is named in local time, so over a change of daylight saving the two differ by that hour.
TEST_F(DateOptionsTest, AShiftMovesNamesAndTimesOverDaysMonthsAndDaylightSavingChanges) {
  const struct {
    const char* what;
    std::string file;  // the name and bytes of the one file
    std::string bytes;
    const char* shift;
    std::string name;    // the new name
    std::string time;    // the time it is stamped with, as the plan prints it
    std::string origin;  // " | date from ..."
  } cases[] = {
      {"forwardOverADayAndAMonth", "a.jpg", exifJpeg("2024:01:31 23:30:00"), "+1:00", "240201_003000.jpg",
       "2024-02-01 00:30:00", "date text, shifted +1:00:00"},
      {"backOverALeapDay", "a.jpg", exifJpeg("2024:03:01 00:10:00"), "-0:20", "240229_235000.jpg",
       "2024-02-29 23:50:00", "date text, shifted -0:20:00"},
      {"forwardByDaysOverTheYear", "a.jpg", exifJpeg("2024:12:31 12:00:00"), "+1 12:00:00",
       "250102_000000.jpg", "2025-01-02 00:00:00", "date text, shifted +1 12:00:00"},
      {"backByDaysOverAMonth", "a.jpg", exifJpeg("2024:03:02 08:00:00"), "-3 0:00", "240228_080000.jpg",
       "2024-02-28 08:00:00", "date text, shifted -3 0:00:00"},
      // Berlin's spring change (2024-03-31, 02:00 -> 03:00): the picture is named 02:30, a time the zone
      // skips, which no file can be stamped with: it keeps its own, as without a shift.
      {"pictureIntoTheSpringGap", "a.jpg", exifJpeg("2024:03:31 01:30:00"), "+1:00", "240331_023000.jpg",
       "unchanged", "date text, shifted +1:00:00"},
      {"pictureBackOverTheSpringChange", "a.jpg", exifJpeg("2024:03:31 03:30:00"), "-2:00",
       "240331_013000.jpg", "2024-03-31 01:30:00", "date text, shifted -2:00:00"},
      {"clipOverTheSpringChange", "a.mp4", clipAtUtc(utc(2024, 3, 31, 0, 30, 0)), "+1:00",
       "240331_033000.mp4", "2024-03-31 03:30:00", "mvhd UTC -> local, shifted +1:00:00"},
      // The autumn change (2024-10-27, 03:00 -> 02:00): 00:30 UTC is 02:30 summer time, 01:30 UTC is
      // 02:30 winter time, so the clip keeps its name an hour later.
      {"clipOverTheAutumnChange", "a.mp4", clipAtUtc(utc(2024, 10, 27, 0, 30, 0)), "+1:00",
       "241027_023000.mp4", "2024-10-27 02:30:00", "mvhd UTC -> local, shifted +1:00:00"},
      {"pictureOverTheAutumnChange", "a.jpg", exifJpeg("2024:10:27 01:30:00"), "+2:00", "241027_033000.jpg",
       "2024-10-27 03:30:00", "date text, shifted +2:00:00"},
      {"clipBackOverTheAutumnChange", "a.mp4", clipAtUtc(utc(2024, 10, 27, 2, 0, 0)), "-2:00",
       "241027_020000.mp4", "2024-10-27 02:00:00", "mvhd UTC -> local, shifted -2:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.file, c.bytes);
    const std::string out =
        planRunAndUndo({"--dir", "--types=media", "--shift=" + std::string(c.shift), dir.path()});
    const std::string stem = c.file.substr(0, c.file.find('.'));
    EXPECT_EQ(out, line(dir.file(c.file), c.name, c.time, stem + ".bak", c.origin) + "1 件 処理しました\n");
    for (const std::string& name : dir.names()) {
      std::remove(dir.file(name).c_str());
    }
  }
}

TEST_F(DateOptionsTest, AShiftItsDatesCannotTakeIsRefusedAndNothingChanges) {
  const struct {
    const char* what;
    std::string date;
    const char* shift;
    std::string message;
  } cases[] = {
      {"pastTheLastYear", "2099:12:31 23:30:00", "+1:00",
       ", 2099:12:31 23:30:00, shifted by +1:00:00 falls outside the years 1901 to 2099; nothing was "
       "changed"},
      {"beforeTheFirstYear", "1901:01:01 00:10:00", "-0:20",
       ", 1901:01:01 00:10:00, shifted by -0:20:00 falls outside the years 1901 to 2099; nothing was "
       "changed"},
      {"noCalendarDate", "2005:02:30 10:00:00", "+1:00",
       ", 2005:02:30 10:00:00, is no calendar date and can't be shifted; nothing was changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("a.jpg", exifJpeg("2005:08:27 16:42:08"));  // would take a shift of either way
    put("b.jpg", exifJpeg(c.date));
    const Snapshot camera = snapshot();
    for (const bool dryRun : {true, false}) {
      std::vector<std::string> args = {"--dir", "--shift=" + std::string(c.shift), dir.path()};
      if (dryRun) {
        args.insert(args.begin(), "--dry-run");
      }
      const CliRun refused = run(args);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, "the date of " + dir.file("b.jpg") + c.message + "\n");
      EXPECT_EQ(snapshot(), camera);
    }
    // A single-file run refuses the same way.
    EXPECT_EQ(run({"--shift=" + std::string(c.shift), dir.file("b.jpg")}).status, 1);
    EXPECT_EQ(snapshot(), camera);
    // Nothing changed, so no run was kept to undo.
    EXPECT_EQ(run({"--history", dir.path()}).out, "no runs kept for " + dir.path() + "\n");
  }
}

TEST_F(DateOptionsTest, ShiftFromAPictureOfAClockMakesThatPictureShowTheClock) {
  put("clock.jpg", exifJpeg("2024:05:01 10:00:00"));
  put("later.jpg", exifJpeg("2024:05:01 18:00:00"));
  const std::string out = planRunAndUndo(
      {"--dir", "--shift-from=" + dir.file("clock.jpg"), "--clock=2024:05:01 11:30:15", dir.path()});
  EXPECT_EQ(out, line(dir.file("clock.jpg"), "240501_113015.jpg", "2024-05-01 11:30:14", "clock.bak",
                      "date text, shifted +1:30:15") +
                     line(dir.file("later.jpg"), "240501_193015.jpg", "2024-05-01 19:30:14", "later.bak",
                          "date text, shifted +1:30:15") +
                     "2 件 処理しました\n");

  const Snapshot camera = snapshot();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  } refusals[] = {
      {{"--dir", "--shift-from=" + dir.file("clock.jpg"), dir.path()},
       2,
       "kestrava-cli: --shift-from and --clock go together"},
      {{"--dir", "--shift=+1:00", "--shift-from=" + dir.file("clock.jpg"), "--clock=2024:05:01 11:30:15",
        dir.path()},
       2,
       "kestrava-cli: --shift and --shift-from can't be given together"},
      {{"--dir", "--shift-from=" + dir.file("clock.jpg"), "--clock=11:30", dir.path()},
       1,
       "--clock takes the time as \"YYYY:MM:DD HH:MM:SS\", not '11:30'; nothing was changed\n"},
      {{"--dir", "--shift-from=" + dir.file("none.jpg"), "--clock=2024:05:01 11:30:15", dir.path()},
       1,
       "no date found in " + dir.file("none.jpg") + " for --shift-from; nothing was changed\n"},
      {{"--dir", "--shift=1:60", dir.path()}, 2, "kestrava-cli: invalid value for --shift: '1:60'\n"},
      {{"--dir", "--shift", dir.path()}, 2, "kestrava-cli: invalid value for --shift: ''\n"},
      {{"--dir", "--clock=", "--shift-from=x", dir.path()},
       2,
       "kestrava-cli: invalid value for --clock: ''\n"},
      {{"--pairs=yes", dir.path()}, 2, "kestrava-cli: --pairs takes no value\n"},
      {{"--history", "--burst-order", dir.path()},
       2,
       "kestrava-cli: --shift, --shift-from, --pairs and --burst-order go with a run only"},
      {{"--undo", "--shift=+1:00", dir.path()},
       2,
       "kestrava-cli: --shift, --shift-from, --pairs and --burst-order go with a run only"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.errStart);
    const CliRun refused = run(r.args);
    EXPECT_EQ(refused.status, r.status);
    EXPECT_EQ(refused.err.substr(0, r.errStart.size()), r.errStart);
    EXPECT_EQ(snapshot(), camera);
  }
}

TEST_F(DateOptionsTest, HelpNamesTheDateOptionsAndWhatHappensPastTheLastLetter) {
  const CliRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"--shift=SHIFT", "[+-][D ]H:MM[:SS]", "--shift-from=PHOTO --clock=TIME", "--pairs",
                           "--burst-order", "a 28th file of one name finds 'z' taken and stops the run"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

// --- --pairs ---------------------------------------------------------------------------------------------

TEST_F(DateOptionsTest, AClipTakesItsPicturesDateWhereTheyAreOneMoment) {
  // The picture at 10:00:00 in Berlin (08:00:00 UTC).
  const std::string picture = heicAt("2024:05:01 10:00:00");
  const std::string paired = "240501_100000";
  const struct {
    const char* what;
    std::string pictureName;
    std::string clipName;
    std::string clip;
    bool pairs;
    std::string clipTo;  // the clip's new name
    std::string clipTime;
    std::string clipBackup;
  } cases[] = {
      {"sameStem", "IMG_1234.HEIC", "IMG_1234.MOV", clipAtUtc(utc(2024, 5, 1, 8, 0, 7)), true,
       paired + ".MOV", "2024-05-01 10:00:00", "IMG_1234a.bak"},
      {"stemInAnotherLetterCase", "IMG_1234.HEIC", "img_1234.mov", clipAtUtc(utc(2024, 5, 1, 7, 58, 30)),
       true, paired + ".mov", "2024-05-01 10:00:00", "img_1234.bak"},
      {"twoMinutesApart", "IMG_1234.HEIC", "IMG_1234.MOV", clipAtUtc(utc(2024, 5, 1, 8, 2, 0)), true,
       paired + ".MOV", "2024-05-01 10:00:00", "IMG_1234a.bak"},
      {"tooFarApart", "IMG_1234.HEIC", "IMG_1234.MOV", clipAtUtc(utc(2024, 5, 1, 8, 2, 1)), true,
       "240501_100201.MOV", "2024-05-01 10:02:00", "IMG_1234a.bak"},
      // A clip whose UTC moment is the picture's wall clock at another place's offset (+05:45 here).
      {"utcAtAnotherZonesOffset", "IMG_1234.HEIC", "IMG_1234.MOV", clipAtUtc(utc(2024, 5, 1, 4, 15, 40)),
       true, paired + ".MOV", "2024-05-01 10:00:00", "IMG_1234a.bak"},
      {"utcOffByNoZonesOffset", "IMG_1234.HEIC", "IMG_1234.MOV", clipAtUtc(utc(2024, 5, 1, 4, 7, 0)), true,
       "240501_060700.MOV", "2024-05-01 06:07:00", "IMG_1234a.bak"},
      {"anotherStem", "IMG_1234.HEIC", "IMG_1235.MOV", clipAtUtc(utc(2024, 5, 1, 8, 0, 7)), true,
       "240501_100007.MOV", "2024-05-01 10:00:06", "IMG_1235.bak"},
      {"withoutPairs", "IMG_1234.HEIC", "IMG_1234.MOV", clipAtUtc(utc(2024, 5, 1, 8, 0, 7)), false,
       "240501_100007.MOV", "2024-05-01 10:00:06", "IMG_1234a.bak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.pictureName, picture);
    put(c.clipName, c.clip);
    std::vector<std::string> args = {"--dir", "--types=media", dir.path()};
    if (c.pairs) {
      args.insert(args.begin(), "--pairs");
    }
    const std::string out = planRunAndUndo(args);
    const bool takesThePicturesDate = c.clipTo.starts_with(paired);
    const std::string clipLine = line(dir.file(c.clipName), c.clipTo, c.clipTime, c.clipBackup,
                                      takesThePicturesDate ? c.pictureName : "mvhd UTC -> local");
    const std::string pictureLine = line(dir.file(c.pictureName), paired + ".HEIC", "2024-05-01 10:00:00",
                                         "IMG_1234.bak", "Exif in HEIC");
    // The folder lists the picture first (HEIC before MOV in any letter case), so its backup has the stem.
    EXPECT_EQ(out, pictureLine + clipLine + "2 件 処理しました\n");
    for (const std::string& name : dir.names()) {
      std::remove(dir.file(name).c_str());
    }
  }
}

// A stem's picture gives its date to each clip of that stem on its own, whichever the folder lists first;
// another picture of the stem, or a clip too far apart, keeps its own date.
TEST_F(DateOptionsTest, EachFileBesideAPictureTakesItsDateOnlyAsItsClip) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::pair<std::string, std::string>> moves;  // name, new name
  } cases[] = {
      {"clipListedBeforeItsPicture",
       {{"IMG_1234.3gp", clipAtUtc(utc(2024, 5, 1, 8, 0, 30))},
        {"IMG_1234.jpg", exifJpeg("2024:05:01 10:00:00")}},
       {{"IMG_1234.3gp", "240501_100000.3gp"}, {"IMG_1234.jpg", "240501_100000.jpg"}}},
      {"secondPictureOfTheStem",
       {{"IMG_1234.HEIC", heicAt("2024:05:01 10:00:00")}, {"IMG_1234.JPG", exifJpeg("2024:05:01 10:01:00")}},
       {{"IMG_1234.HEIC", "240501_100000.HEIC"}, {"IMG_1234.JPG", "240501_100100.JPG"}}},
      {"twoClipsOneTooFarApart",
       {{"IMG_1234.HEIC", heicAt("2024:05:01 10:00:00")},
        {"IMG_1234.MOV", clipAtUtc(utc(2024, 5, 1, 8, 1, 0))},
        {"IMG_1234.MP4", clipAtUtc(utc(2024, 5, 1, 8, 5, 0))}},
       {{"IMG_1234.HEIC", "240501_100000.HEIC"},
        {"IMG_1234.MOV", "240501_100000.MOV"},
        {"IMG_1234.MP4", "240501_100500.MP4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.files) {
      put(name, bytes);
    }
    const std::string out = planRunAndUndo({"--pairs", "--dir", "--types=media", dir.path()});
    for (const auto& [name, to] : c.moves) {
      EXPECT_NE(out.find(dir.file(name) + " -> " + to + " | "), std::string::npos) << name << "\n" << out;
    }
    for (const std::string& name : dir.names()) {
      std::remove(dir.file(name).c_str());
    }
  }
}

// An iPhone 8's HEIC (Exif 2018:02:05 15:11:44, no zone) beside an iPhone's MOV of another day: too far
// apart, each keeps its own date; beside a clip of the same moment, the clip takes the picture's.
TEST_F(DateOptionsTest, ThePhonesRealFilesPairOnlyWhenTheyAreOneMoment) {
  const std::string heic = realFile("iphone8.heic.layout");
  const std::string pictureLine = line(dir.file("IMG_1034.HEIC"), "180205_151144.HEIC", "2018-02-05 15:11:44",
                                       "IMG_1034.bak", "Exif in HEIC");
  put("IMG_1034.HEIC", heic);
  put("IMG_1034.MOV", realFile("iphone.mov.layout"));  // 2019-07-24 11:25:40+03:00
  EXPECT_EQ(planRunAndUndo({"--pairs", "--dir", "--types=media", dir.path()}),
            pictureLine +
                line(dir.file("IMG_1034.MOV"), "190724_112540.MOV", "2019-07-24 11:25:40", "IMG_1034a.bak",
                     "QuickTime creationdate") +
                "2 件 処理しました\n");
  put("IMG_1034.MOV", clipAtUtc(utc(2018, 2, 5, 14, 12, 30)));  // 15:12:30 in Berlin
  EXPECT_EQ(planRunAndUndo({"--pairs", "--dir", "--types=media", dir.path()}),
            pictureLine +
                line(dir.file("IMG_1034.MOV"), "180205_151144.MOV", "2018-02-05 15:11:44", "IMG_1034a.bak",
                     "IMG_1034.HEIC") +
                "2 件 処理しました\n");
}

TEST_F(DateOptionsTest, ASingleFileRunOfAClipFindsItsPicture) {
  put("IMG_1234.JPG", exifJpeg("2024:05:01 10:00:00"));
  put("IMG_1234.mp4", clipAtUtc(utc(2024, 5, 1, 8, 0, 50)));
  const std::string out = planRunAndUndo({"--pairs", dir.file("IMG_1234.mp4")});
  EXPECT_EQ(out, line(dir.file("IMG_1234.mp4"), "240501_100000.mp4", "2024-05-01 10:00:00", "IMG_1234.bak",
                      "IMG_1234.JPG") +
                     "1 件 処理しました\n");
  // Shifted together, the two keep one name.
  const std::string shifted =
      planRunAndUndo({"--pairs", "--shift=-1:00", "--dir", "--types=media", dir.path()});
  EXPECT_EQ(shifted, line(dir.file("IMG_1234.JPG"), "240501_090000.JPG", "2024-05-01 09:00:00",
                          "IMG_1234.bak", "date text, shifted -1:00:00") +
                         line(dir.file("IMG_1234.mp4"), "240501_090000.mp4", "2024-05-01 09:00:00",
                              "IMG_1234a.bak", "IMG_1234.JPG, shifted -1:00:00") +
                         "2 件 処理しました\n");
}

// A Live Photo's clip may carry another name than its picture; the identifier both carry pairs them.
TEST_F(DateOptionsTest, AClipFindsItsPictureByTheIdentifierBothCarry) {
  const std::string id = "5A0B2C1D-7E3F-4A5B-9C8D-0E1F2A3B4C5D";
  const auto clip = [](const std::string& creationDate, const std::string& identifier) {
    return fx::movie({}, fx::mvhd(0, 0) + fx::appleMeta(creationDate, 1, identifier));
  };
  for (const bool jpeg : {false, true}) {
    const std::string picture = jpeg ? "IMG_1234.JPG" : "IMG_1234.HEIC";
    const fx::TiffDates exif{.original = "2024:05:01 10:00:00", .makerNote = fx::appleMakerNote(id)};
    const std::string pictureBytes = jpeg ? jpegWithExif(exif, "p") : fx::heif({}, exif);
    const struct {
      const char* what;
      std::string clip;
      std::string to;
      std::string time;
      std::string origin;
    } clips[] = {
        {"sameIdentifier", clip("2024-05-01T10:00:01+0200", id), "240501_100000.MOV", "2024-05-01 10:00:00",
         picture},
        {"anotherIdentifier", clip("2024-05-01T10:00:01+0200", "6B" + id.substr(2)), "240501_100001.MOV",
         "2024-05-01 10:00:00", "QuickTime creationdate"},
        {"sameIdentifierTooFarApart", clip("2024-05-01T10:03:00+0200", id), "240501_100300.MOV",
         "2024-05-01 10:03:00", "QuickTime creationdate"},
        {"noIdentifier", clip("2024-05-01T10:00:01+0200", ""), "240501_100001.MOV", "2024-05-01 10:00:00",
         "QuickTime creationdate"},
    };
    for (const auto& c : clips) {
      SCOPED_TRACE(std::string(jpeg ? "jpeg " : "heic ") + c.what);
      put(picture, pictureBytes);
      put("LIVE_0001.MOV", c.clip);
      const std::string out = planRunAndUndo({"--pairs", "--dir", "--types=media", dir.path()});
      EXPECT_EQ(out, line(dir.file(picture), "240501_100000" + picture.substr(picture.find('.')),
                          "2024-05-01 10:00:00", "IMG_1234.bak", jpeg ? "" : "Exif in HEIC") +
                         line(dir.file("LIVE_0001.MOV"), c.to, c.time, "LIVE_0001.bak", c.origin) +
                         "2 件 処理しました\n");
      for (const std::string& name : dir.names()) {
        std::remove(dir.file(name).c_str());
      }
    }
  }
}

// On a card, names that differ only in letter case are one name: the pair's backups IMG_1234.bak and
// img_1234.bak can't both be, and the second takes a letter.
TEST_F(DateOptionsTest, APairOnACardThatFoldsLetterCase) {
  platform::testing::CaseFoldingEnv card(*env);
  put("IMG_1234.JPG", exifJpeg("2024:05:01 10:00:00"));
  put("img_1234.mov", clipAtUtc(utc(2024, 5, 1, 8, 0, 20)));
  const std::string out = planRunAndUndo({"--pairs", "--dir", "--types=media", dir.path()}, &card);
  EXPECT_EQ(out,
            line(dir.file("IMG_1234.JPG"), "240501_100000.JPG", "2024-05-01 10:00:00", "IMG_1234.bak", "") +
                line(dir.file("img_1234.mov"), "240501_100000.mov", "2024-05-01 10:00:00", "img_1234a.bak",
                     "IMG_1234.JPG") +
                "2 件 処理しました\n");
}

// --- --burst-order ---------------------------------------------------------------------------------------

// Pictures of one second named so that the folder lists them against the order they were taken: with
// --burst-order they take their letters by sub-second, without it (or without sub-seconds) by the folder.
TEST_F(DateOptionsTest, BurstsTakeTheirLettersInTheOrderTheyWereTaken) {
  const std::string second = "2024:05:01 10:00:00";
  const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  for (const int count : {3, 30}) {
    for (const bool subSeconds : {true, false}) {
      for (const bool burstOrder : {true, false}) {
        SCOPED_TRACE(std::to_string(count) + (subSeconds ? " with" : " without") + " sub-seconds" +
                     (burstOrder ? ", --burst-order" : ""));
        // P00 is the last taken: the folder lists P00, P01... and the camera took them the other way.
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
          char name[24];
          std::snprintf(name, sizeof name, "P%02d.jpg", i);
          names.push_back(name);
          char fraction[16];
          std::snprintf(fraction, sizeof fraction, "%02d", count - 1 - i);
          put(name, jpegWithExif({.original = second, .subSecOriginal = subSeconds ? fraction : ""}, name));
        }
        std::vector<std::string> args = {"--dir", "--no-backup", dir.path()};
        if (burstOrder) {
          args.insert(args.begin(), "--burst-order");
        }
        const Snapshot camera = snapshot();
        const std::string out = planRunAndUndo(args);
        // The order they are converted in: taken order, or the folder's.
        std::vector<std::string> order = names;
        if (burstOrder && subSeconds) {
          std::reverse(order.begin(), order.end());
        }
        // The plain name, then 'a'..'z'; the 28th of one second finds every name taken and stops the run.
        std::string expected;
        const int named = std::min(count, 27);
        for (int i = 0; i < named; ++i) {
          const std::string to =
              "240501_100000" + (i == 0 ? std::string() : std::string(1, kLetters[i - 1])) + ".jpg";
          expected += dir.file(order[static_cast<std::size_t>(i)]) + " -> " + to +
                      " | time 2024-05-01 10:00:00 | backup no | exif kept\n";
        }
        if (count > 27) {
          expected += dir.file(order[27]) +
                      " -> unchanged | time 2024-05-01 10:00:00 | backup no | exif kept | failed\n";
        } else {
          expected += std::to_string(count) + " 件 処理しました\n";
        }
        EXPECT_EQ(out, expected);
        ASSERT_EQ(snapshot(), camera);
        for (const std::string& name : names) {
          std::remove(dir.file(name).c_str());
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrava::cli
