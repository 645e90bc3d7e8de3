#include <windows.h>

#include <cstdint>

#include "platform/filetime_windows.h"
#include "platform/local_time.h"

// Windows converts with the zone the system is set to and, unlike LocalFileTimeToFileTime (which applies
// the offset in force today to every date), with the daylight-saving rules of the date's own year.
namespace kestrava::platform {
namespace {

// SYSTEMTIME holds years 1601 to 30827.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

CalendarTime calendarOf(const SYSTEMTIME& time) {
  return CalendarTime{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

}  // namespace

// The system keeps the zone; there is nothing to load.
void loadLocalTimeZone() {}

bool toLocalCalendar(std::int64_t seconds, CalendarTime* out) {
  FILETIME moment;
  SYSTEMTIME universal;
  SYSTEMTIME local;
  if (!toFiletime(FileTime{seconds, 0}, &moment) || !FileTimeToSystemTime(&moment, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return false;
  }
  *out = calendarOf(local);
  return true;
}

// A wall-clock time skipped by a daylight-saving change converts to some moment too; reading that moment
// back tells it from a real local time.
bool fromLocalCalendar(const CalendarTime& time, std::int64_t* seconds) {
  if (!isCalendarTime(time) || time.year < kFirstYear || time.year > kLastYear) {
    return false;
  }
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(time.year);
  local.wMonth = static_cast<WORD>(time.month);
  local.wDay = static_cast<WORD>(time.day);
  local.wHour = static_cast<WORD>(time.hour);
  local.wMinute = static_cast<WORD>(time.minute);
  local.wSecond = static_cast<WORD>(time.second);
  SYSTEMTIME universal;
  FILETIME moment;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
      !SystemTimeToFileTime(&universal, &moment)) {
    return false;
  }
  const std::int64_t result = fileTimeOf(moment).seconds;
  CalendarTime back;
  if (!toLocalCalendar(result, &back) || !(back == time)) {
    return false;
  }
  *seconds = result;
  return true;
}

}  // namespace kestrava::platform
