#include "platform/local_time.h"

#include <climits>
#include <cstdlib>
#include <ctime>

namespace kestrava::platform {
namespace {

CalendarTime calendarOf(const std::tm& tm) {
  return CalendarTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

void loadLocalTimeZone() {
  // With TZ unset glibc stats /etc/localtime on every conversion; naming the file pins the zone.
  if (std::getenv("TZ") == nullptr) {
    ::setenv("TZ", ":/etc/localtime", 1);
  }
  ::tzset();
}

bool toLocalCalendar(std::int64_t seconds, CalendarTime* out) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  if (static_cast<std::int64_t>(moment) != seconds) {
    return false;
  }
  std::tm tm{};
  if (::localtime_r(&moment, &tm) == nullptr || tm.tm_year > INT_MAX - 1900) {
    return false;
  }
  *out = calendarOf(tm);
  return true;
}

bool fromLocalCalendar(const CalendarTime& time, std::int64_t* seconds) {
  if (!isCalendarTime(time) || time.year < INT_MIN + 1900) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = -1;
  // mktime moves a time skipped by a daylight-saving change to a real one, and its failure value -1 is
  // also a real moment; reading the result back tells both apart.
  const std::time_t moment = std::mktime(&tm);
  std::tm back{};
  if (::localtime_r(&moment, &back) == nullptr || back.tm_year > INT_MAX - 1900 ||
      !(calendarOf(back) == time)) {
    return false;
  }
  *seconds = static_cast<std::int64_t>(moment);
  return true;
}

}  // namespace kestrava::platform
