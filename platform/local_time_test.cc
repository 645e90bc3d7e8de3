#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <chrono>

// The conversions in a time zone are tested with the POSIX host (local_time_posix_test.cc), where a test
// can move its process to another zone.
namespace kestrava::platform {
namespace {

// Checked against the standard library's calendar, around every kind of century and before year 1.
TEST(LeapYear, FollowsTheGregorianRule) {
  for (const int year : {-401, -400, -100, -4, -1, 0, 1, 4, 1900, 1980, 2000, 2004, 2005, 2100, 2107, 2400}) {
    EXPECT_EQ(isLeapYear(year), std::chrono::year(year).is_leap()) << year;
  }
  static_assert(isLeapYear(2000) && !isLeapYear(1900), "usable in constant tables");
}

}  // namespace
}  // namespace kestrava::platform
