/*
 * Checks how a DOS date and time pack into one value, and how that value converts to and from a
 * file time in the local zone, under two zones. packDosDateTime takes the year as an offset from
 * 1980 and the seconds halved, and the accessors give back the full year and an even second. The
 * conversions must refuse moments outside the DOS range, dates no calendar has, and local times
 * that daylight saving skips.
 */
#include "engine/dos_date_time.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/test_support.h"

namespace kestrava::engine {
namespace {

using testing::localTime;
using testing::ScopedTimeZone;

TEST(DosDateTime, PacksEveryFieldIntoItsBits) {
  // Worked example: 2007 - 1980 = 27 goes in bits 25 and up, and 31 / 2 = 15 fills the low five
  // bits, so second() reads 15 × 2 = 30.
  const DosDateTime dos = packDosDateTime(2007 - 1980, 12, 16, 10, 20, 31 / 2);
  EXPECT_EQ(dos.packed(), (27u << 25) | (12u << 21) | (16u << 16) | (10u << 11) | (20u << 5) | 15u);
  EXPECT_EQ(dos.year(), 2007);
  EXPECT_EQ(dos.month(), 12);
  EXPECT_EQ(dos.day(), 16);
  EXPECT_EQ(dos.hour(), 10);
  EXPECT_EQ(dos.minute(), 20);
  EXPECT_EQ(dos.second(), 30);  // an odd second is stamped one second earlier

  const DosDateTime last = packDosDateTime(2099 - 1980, 12, 31, 23, 59, 59 / 2);
  // 2099 is 119 years after 1980, and date >> 9 leaves just the year field of the date half.
  EXPECT_EQ(last.date >> 9, 119);
  EXPECT_EQ(last.second(), 58);
  // The year field keeps its low seven bits: 1979 would read as 2107.
  EXPECT_EQ(packDosDateTime(1979 - 1980, 1, 1, 0, 0, 0).year(), 2107);
}

class DosDateTimeInZone : public ::testing::TestWithParam<const char*> {};

TEST_P(DosDateTimeInZone, ConvertsLocalTimeBothWays) {
  ScopedTimeZone zone(GetParam());
  if (!zone.installed()) {
    GTEST_SKIP() << zone.missing();
  }
  // Every case has an even second, so packing drops nothing and the round trip must give back the
  // same moment; the cases include the first moment of 1980 and the last even second of 2099.
  struct Case {
    int year, month, day, hour, minute, second;
  } cases[] = {
      {2005, 8, 27, 16, 42, 8}, {1980, 1, 1, 0, 0, 0}, {2099, 12, 31, 23, 59, 58}, {2007, 1, 15, 3, 4, 6}};
  for (const Case& c : cases) {
    const platform::FileTime moment = localTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    DosDateTime dos;
    ASSERT_TRUE(dosDateTimeFromFileTime(moment, &dos)) << c.year;
    EXPECT_EQ(dos, packDosDateTime(c.year - 1980, c.month, c.day, c.hour, c.minute, c.second / 2));
    platform::FileTime back;
    ASSERT_TRUE(fileTimeFromDosDateTime(dos, &back));
    EXPECT_EQ(back, moment);
  }
  // An odd second is dropped to even.
  DosDateTime odd;
  // 16:42:09 packs as 9 / 2 = 4, which reads back as 8.
  ASSERT_TRUE(dosDateTimeFromFileTime(localTime(2005, 8, 27, 16, 42, 9), &odd));
  EXPECT_EQ(odd.second(), 8);
}

TEST_P(DosDateTimeInZone, RefusesWhatNoDosDateTimeOrNoLocalTimeIs) {
  ScopedTimeZone zone(GetParam());
  if (!zone.installed()) {
    GTEST_SKIP() << zone.missing();
  }
  DosDateTime dos;
  // One second before 1980, and the first moment after 2107 (the last year that seven bits hold),
  // have no DOS form.
  EXPECT_FALSE(dosDateTimeFromFileTime(localTime(1979, 12, 31, 23, 59, 58), &dos));
  EXPECT_FALSE(dosDateTimeFromFileTime(localTime(2108, 1, 1, 0, 0, 0), &dos));

  platform::FileTime time;
  // These packed values have fields no calendar has, and only the conversion back to a file time
  // checks them.
  EXPECT_FALSE(fileTimeFromDosDateTime(packDosDateTime(27, 0, 16, 10, 20, 0), &time));    // month 0
  EXPECT_FALSE(fileTimeFromDosDateTime(packDosDateTime(27, 12, 0, 10, 20, 0), &time));    // day 0
  EXPECT_FALSE(fileTimeFromDosDateTime(packDosDateTime(25, 4, 31, 10, 20, 0), &time));    // 31 April
  EXPECT_FALSE(fileTimeFromDosDateTime(packDosDateTime(25, 2, 29, 10, 20, 0), &time));    // 2005 is common
  EXPECT_TRUE(fileTimeFromDosDateTime(packDosDateTime(24, 2, 29, 10, 20, 0), &time));     // 2004 is leap
  EXPECT_FALSE(fileTimeFromDosDateTime(packDosDateTime(27, 12, 16, 10, 20, 30), &time));  // 60 seconds
}

// A zone's name without its slash: "AsiaTokyo".
std::string zoneTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  // Test names may hold only letters, digits and underscores, so the slash is removed.
  std::erase(name, '/');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Zones, DosDateTimeInZone, ::testing::Values("Asia/Tokyo", "Europe/Berlin"),
                         zoneTestName);

TEST(DosDateTime, RefusesATimeSkippedByDaylightSaving) {
  // On 25 March 2007 Berlin's clocks jumped from 02:00 to 03:00, so 02:30 that day never happened
  // in local time while 03:30 did.
  ScopedTimeZone zone("Europe/Berlin");
  if (!zone.installed()) {
    GTEST_SKIP() << zone.missing();
  }
  platform::FileTime time;
  EXPECT_FALSE(fileTimeFromDosDateTime(packDosDateTime(2007 - 1980, 3, 25, 2, 30, 0), &time));
  EXPECT_TRUE(fileTimeFromDosDateTime(packDosDateTime(2007 - 1980, 3, 25, 3, 30, 0), &time));
}

}  // namespace
}  // namespace kestrava::engine
