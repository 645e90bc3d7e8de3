#pragma once

#include <cstdint>

// Local calendar time of the host's time zone (on Linux TZ, else /etc/localtime; on Windows the zone the
// system is set to, with the daylight-saving rules of each date's own year).
namespace kestrava::platform {

// A point in time as the file system keeps it: seconds since the epoch and nanoseconds.
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // 0..999999999

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct CalendarTime {
  int year = 0;   // the full year, e.g. 2005
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// The Gregorian rule, for every year of the proleptic calendar (year 0 and negative years too).
constexpr bool isLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A time that a calendar has: the month 1..12, the day within the month, hours, minutes and seconds in
// range (no leap second).
constexpr bool isCalendarTime(const CalendarTime& time) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (time.month < 1 || time.month > 12) {
    return false;
  }
  const int days = time.month == 2 && isLeapYear(time.year) ? 29 : kDays[time.month - 1];
  return time.day >= 1 && time.day <= days && time.hour >= 0 && time.hour <= 23 && time.minute >= 0 &&
         time.minute <= 59 && time.second >= 0 && time.second <= 59;
}

// Reads the time zone once for the rest of the process. Without it glibc re-reads /etc/localtime on
// every conversion when TZ is unset. Call it at the start of a run, before any other function here;
// calling it again after TZ was changed (tests do) takes up the new zone.
void loadLocalTimeZone();

// The local calendar time of a moment; false when the host cannot represent it.
bool toLocalCalendar(std::int64_t seconds, CalendarTime* out);

// The moment that a local calendar time names, daylight saving decided by the zone (mktime with
// tm_isdst = -1). False for a time that is no real local time: a month outside 1..12, a day outside the
// month, an hour, minute or second out of range, or a wall-clock time skipped by a daylight-saving change.
bool fromLocalCalendar(const CalendarTime& time, std::int64_t* seconds);

}  // namespace kestrava::platform
