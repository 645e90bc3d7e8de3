#include <windows.h>

#include <cstdint>

#include "platform/local_time.h"

// Windows converts with the zone the system is set to and, unlike LocalFileTimeToFileTime (which applies
// the offset in force today to every date), with the daylight-saving rules of the date's own year.
namespace kestrava::platform {
namespace {

// From 1601-01-01, where FILETIME counts from, to 1970-01-01, in seconds.
constexpr std::int64_t kFiletimeEpochSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;
// SYSTEMTIME holds years 1601 to 30827.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

bool toFiletime(std::int64_t seconds, FILETIME* out) {
  if (seconds < -kFiletimeEpochSeconds || seconds > INT64_MAX / kTicksPerSecond - kFiletimeEpochSeconds) {
    return false;
  }
  const auto ticks = static_cast<std::uint64_t>((seconds + kFiletimeEpochSeconds) * kTicksPerSecond);
  out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

std::int64_t secondsOf(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kFiletimeEpochSeconds;
}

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
  if (!toFiletime(seconds, &moment) || !FileTimeToSystemTime(&moment, &universal) ||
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
  const std::int64_t result = secondsOf(moment);
  CalendarTime back;
  if (!toLocalCalendar(result, &back) || !(back == time)) {
    return false;
  }
  *seconds = result;
  return true;
}

}  // namespace kestrava::platform
