/*
 * Checks both text forms of a date shift: parseShift against accepted and refused texts, with each
 * accepted shift written by shiftText and read back unchanged, and shiftToClock against clock
 * texts across a leap day, a month end and a year.
 */
#include "engine/date_plan.h"

#include <gtest/gtest.h>

namespace kestrava::engine {
namespace {

TEST(Shift, ReadsSignDaysHoursMinutesAndSeconds) {
  constexpr std::int64_t kDay = 86400;
  // An accepted text gives its seconds; nullopt marks a text parseShift must refuse.
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1:00", 3600},
      {"+1:00", 3600},
      {"-1:00", -3600},
      {"0:00:30", 30},
      {"-0:30", -1800},
      {"23:59:59", kDay - 1},
      {"+1 0:00", kDay},
      {"-2 03:04:05", -(2 * kDay + 3 * 3600 + 4 * 60 + 5)},
      {"400 0:00", 400 * kDay},
      // Not a shift: each of these says something else, or nothing.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1", std::nullopt},
      {"+1", std::nullopt},
      {"1:5", std::nullopt},
      {"1:60", std::nullopt},
      {"1:00:60", std::nullopt},
      {"1:00:5", std::nullopt},
      {"1:00:00:00", std::nullopt},
      {"1:00 ", std::nullopt},
      {" 1:00", std::nullopt},
      {"x 1:00", std::nullopt},
      {"1d 1:00", std::nullopt},
      {"123:00", std::nullopt},
      {"++1:00", std::nullopt},
      {"1:0a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // No case expects 12345, so a matching result shows the parse wrote the seconds.
    std::int64_t seconds = 12345;
    EXPECT_EQ(parseShift(c.text, &seconds), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_EQ(seconds, *c.seconds);
      // The text a plan shows reads back as the same shift.
      std::int64_t again = 0;
      EXPECT_TRUE(parseShift(shiftText(seconds), &again)) << shiftText(seconds);
      EXPECT_EQ(again, seconds);
    }
  }
  // shiftText always writes a sign and the seconds but no leading zero on the hour.
  EXPECT_EQ(shiftText(-(2 * kDay + 3 * 3600 + 4 * 60 + 5)), "-2 3:04:05");
  EXPECT_EQ(shiftText(30), "+0:00:30");
}

TEST(Shift, FromAClockIsTheClockMinusThePicturesDate) {
  // From 23:00 on 28 February 2024 the next day is the leap day, so 00:30:15 on it is 5415 seconds
  // later.
  const EmbeddedDate taken{2024, 2, 28, 23, 0, 0};
  const struct {
    const char* clock;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2024:02:28 23:00:00", 0},
      {"2024:02:29 00:30:15", 5415},          // over the leap day
      {"2024:03:01 00:00:00", 86400 + 3600},  // over the month
      {"2023:02:28 23:00:00", -365 * 86400},
      {"2024:02:28 23:00", std::nullopt},
      {"2024-02-28 23:00:00", std::nullopt},
      {"2024:02:30 23:00:00", std::nullopt},  // no such day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    std::int64_t seconds = 0;
    EXPECT_EQ(shiftToClock(taken, c.clock, &seconds), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_EQ(seconds, *c.seconds);
    }
  }
}

}  // namespace
}  // namespace kestrava::engine
