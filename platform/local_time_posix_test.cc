/*
 * Checks fromLocalCalendar and toLocalCalendar in named zones by moving the process's TZ with
 * testing::ScopedTimeZone. Expected moments come from utcSeconds, which ignores the zone, minus
 * the zone's offset. Each fixture test starts after SetUp has tried both zones the tests use and
 * skips when either has no data. The last tests check the zone scope itself and what
 * loadLocalTimeZone does with TZ unset.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/time_zone.h"

namespace kestrava::platform {
namespace {

// Seconds since the epoch of a calendar time read as UTC, computed without the local zone.
std::int64_t utcSeconds(const CalendarTime& t) {
  // timegm reads the fields as UTC, so the zone under test cannot shift the expected value; Tokyo
  // 1970-01-01 09:00:00 gives 32400, and 32400 - 9 * kHour is 0.
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

constexpr std::int64_t kHour = 3600;

// Runs each test in one time zone and gives the process back its own zone afterwards.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // zone_ already used Asia/Tokyo, so installed() now answers for both zones; one missing zone
    // is enough for it to be false.
    zone_.use("Europe/Berlin");
    if (!zone_.installed()) {
      GTEST_SKIP() << zone_.missing();
    }
  }

  void useZone(const std::string& zone) { zone_.use(zone); }

  // Checks both directions: the moment must be the UTC reading minus the offset in force, and
  // converting it back must give the same calendar time.
  void expectRoundTrip(const CalendarTime& local, std::int64_t utcOffset) {
    SCOPED_TRACE(::testing::Message() << local.year << "-" << local.month << "-" << local.day << " "
                                      << local.hour << ":" << local.minute << ":" << local.second);
    std::int64_t seconds = 0;
    ASSERT_TRUE(fromLocalCalendar(local, &seconds));
    EXPECT_EQ(seconds, utcSeconds(local) - utcOffset);
    CalendarTime back;
    ASSERT_TRUE(toLocalCalendar(seconds, &back));
    EXPECT_EQ(back, local);
  }

 private:
  // Leaving the scope puts TZ back as it was before the test, so a test may unset or move TZ
  // freely.
  testing::ScopedTimeZone zone_{"Asia/Tokyo"};
};

TEST_F(LocalTimeTest, TokyoRoundTrips) {
  useZone("Asia/Tokyo");
  // Tokyo has no daylight saving, so 2007-03-25 02:30, which Berlin skips, is a real time here;
  // 2099 and 2107 need a time_t wider than 32 bits.
  for (const CalendarTime& t : std::vector<CalendarTime>{{2005, 8, 27, 16, 42, 8},
                                                         {1980, 1, 1, 0, 0, 0},
                                                         {2000, 2, 29, 12, 0, 0},
                                                         {2007, 3, 25, 2, 30, 0},
                                                         {2099, 12, 31, 23, 59, 58},
                                                         {2107, 12, 31, 23, 59, 58}}) {
    expectRoundTrip(t, 9 * kHour);
  }
  CalendarTime epoch;
  ASSERT_TRUE(toLocalCalendar(0, &epoch));
  EXPECT_EQ(epoch, (CalendarTime{1970, 1, 1, 9, 0, 0}));
}

TEST_F(LocalTimeTest, BerlinRoundTripsInWinterAndSummer) {
  useZone("Europe/Berlin");
  expectRoundTrip({2007, 1, 15, 10, 20, 30}, 1 * kHour);
  expectRoundTrip({2007, 7, 15, 10, 20, 30}, 2 * kHour);
  // The last second before the spring change still has the winter offset; 03:00 on the same day
  // already has the summer one.
  expectRoundTrip({2007, 3, 25, 1, 59, 59}, 1 * kHour);
  expectRoundTrip({2007, 3, 25, 3, 0, 0}, 2 * kHour);
  // 03:00 after the autumn change falls after the repeated hour, so it has one moment only, at the
  // winter offset.
  expectRoundTrip({2007, 10, 28, 3, 0, 0}, 1 * kHour);
}

struct InvalidTime {
  const char* what;
  CalendarTime time;
};

TEST_F(LocalTimeTest, RefusesTimesThatAreNoCalendarTime) {
  // isCalendarTime refuses each of these before mktime sees them; mktime alone would move 31 April
  // to 1 May instead of failing.
  const std::vector<InvalidTime> cases = {
      {"month 0", {2007, 0, 16, 10, 20, 30}},
      {"month 13", {2007, 13, 16, 10, 20, 30}},
      {"day 0", {2007, 12, 0, 10, 20, 30}},
      {"31 April", {2007, 4, 31, 10, 20, 30}},
      {"32 January", {2007, 1, 32, 10, 20, 30}},
      {"29 February of a common year", {2007, 2, 29, 10, 20, 30}},
      {"29 February of a century not divisible by 400", {1900, 2, 29, 10, 20, 30}},
      {"30 February of a leap year", {2008, 2, 30, 10, 20, 30}},
      {"24:00", {2007, 12, 16, 24, 0, 0}},
      {"hour -1", {2007, 12, 16, -1, 0, 0}},
      {"minute 60", {2007, 12, 16, 10, 60, 0}},
      {"second 60", {2007, 12, 16, 10, 20, 60}},
      {"second -1", {2007, 12, 16, 10, 20, -1}},
  };
  // Both zones, so the refusal depends on the calendar and not on the zone.
  for (const char* zone : {"Asia/Tokyo", "Europe/Berlin"}) {
    useZone(zone);
    for (const InvalidTime& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.what);
      std::int64_t seconds = 0;
      EXPECT_FALSE(fromLocalCalendar(c.time, &seconds));
    }
  }
}

TEST_F(LocalTimeTest, AcceptsTheLastDayOfEachMonth) {
  useZone("Asia/Tokyo");
  const int lastDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    // 2007 is a common year, so February ends on the 28th; 2008 and 2000 then check the 29th in
    // leap years, 2000 being divisible by 400.
    expectRoundTrip({2007, month, lastDays[month - 1], 23, 59, 59}, 9 * kHour);
  }
  expectRoundTrip({2008, 2, 29, 0, 0, 0}, 9 * kHour);
  expectRoundTrip({2000, 2, 29, 0, 0, 0}, 9 * kHour);
}

TEST_F(LocalTimeTest, RefusesAWallClockTimeSkippedBySpringForward) {
  useZone("Europe/Berlin");
  std::int64_t seconds = 0;
  // Berlin skips 02:00:00 to 02:59:59 that night; mktime moves such a time, and reading it back no
  // longer matches.
  EXPECT_FALSE(fromLocalCalendar({2007, 3, 25, 2, 30, 0}, &seconds));
  EXPECT_FALSE(fromLocalCalendar({2007, 3, 25, 2, 0, 0}, &seconds));
  EXPECT_FALSE(fromLocalCalendar({2007, 3, 25, 2, 59, 59}, &seconds));
  // The same wall-clock time exists where the clocks were not moved that night.
  useZone("Asia/Tokyo");
  EXPECT_TRUE(fromLocalCalendar({2007, 3, 25, 2, 30, 0}, &seconds));
}

TEST_F(LocalTimeTest, AcceptsAnAmbiguousAutumnTimeAsOneOfItsTwoMoments) {
  useZone("Europe/Berlin");
  const CalendarTime ambiguous{2007, 10, 28, 2, 30, 0};
  std::int64_t seconds = 0;
  ASSERT_TRUE(fromLocalCalendar(ambiguous, &seconds));
  const std::int64_t summer = utcSeconds(ambiguous) - 2 * kHour;
  const std::int64_t winter = utcSeconds(ambiguous) - 1 * kHour;
  // The hour 02:00 to 02:59 comes twice that night, so either offset is a right answer; only the
  // read-back must match.
  EXPECT_TRUE(seconds == summer || seconds == winter) << seconds;
  CalendarTime back;
  ASSERT_TRUE(toLocalCalendar(seconds, &back));
  EXPECT_EQ(back, ambiguous);
}

TEST_F(LocalTimeTest, AcceptsTheSecondBeforeTheEpochThatMktimeAlsoUsesForFailure) {
  useZone("Asia/Tokyo");
  std::int64_t seconds = 0;
  // 08:59:59 in Tokyo is second -1, the same value mktime returns on failure; the read-back shows
  // it is a real time.
  ASSERT_TRUE(fromLocalCalendar({1970, 1, 1, 8, 59, 59}, &seconds));
  EXPECT_EQ(seconds, -1);
}

// The tests' zone scope: a zone without data is named, and TZ comes back as it was, set or unset.
TEST(ScopedTimeZoneTest, NamesAMissingZoneAndPutsTZBack) {
  // The outer scope gives TZ a known value for the set case and restores the process's own TZ at
  // the end.
  testing::ScopedTimeZone outer("Asia/Tokyo");
  for (const bool wasSet : {true, false}) {
    SCOPED_TRACE(wasSet ? "TZ set" : "TZ unset");
    if (!wasSet) {
      ::unsetenv("TZ");
    }
    {
      testing::ScopedTimeZone zone("Europe/Berlin");
      EXPECT_STREQ(std::getenv("TZ"), "Europe/Berlin");
      zone.use("Nowhere/Kestrava");
      EXPECT_FALSE(zone.installed());
      EXPECT_EQ(zone.missing(), "the time zone data for Nowhere/Kestrava is not installed");
      zone.use("Asia/Tokyo");
      // Using a present zone after a missing one does not clear the missing mark.
      EXPECT_FALSE(zone.installed());  // one missing zone is enough to skip
    }
    // Leaving the inner scope restores Asia/Tokyo, or leaves TZ unset when it was unset.
    if (wasSet) {
      EXPECT_STREQ(std::getenv("TZ"), "Asia/Tokyo");
    } else {
      EXPECT_EQ(std::getenv("TZ"), nullptr);
    }
  }
}

TEST_F(LocalTimeTest, LoadingWithoutTZPinsTheZoneFile) {
  ::unsetenv("TZ");
  loadLocalTimeZone();
  const char* tz = std::getenv("TZ");
  ASSERT_NE(tz, nullptr);
  EXPECT_STREQ(tz, ":/etc/localtime");
}

}  // namespace
}  // namespace kestrava::platform
