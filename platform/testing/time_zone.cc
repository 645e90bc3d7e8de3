/*
 * Holds the POSIX side of ScopedTimeZone. The constructor saves TZ, and use() points TZ at the
 * requested zone and then calls loadLocalTimeZone. The destructor restores the saved TZ, or unsets
 * it, and calls tzset. timeZoneInstalled only checks that the zone's data file is readable.
 */
#include "platform/testing/time_zone.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"

namespace kestrava::platform::testing {

bool timeZoneInstalled(const std::string& zone) {
  const char* directory = std::getenv("TZDIR");
  const std::string path = std::string(directory != nullptr ? directory : "/usr/share/zoneinfo") + "/" + zone;
  return ::access(path.c_str(), R_OK) == 0;
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  if (const char* old = std::getenv("TZ")) {
    previous_ = old;
  }
  use(zone);
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    ::setenv("TZ", previous_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

void ScopedTimeZone::use(const std::string& zone) {
  // Only the first missing zone is recorded. TZ is set even when the data is missing.
  if (missing_.empty() && !timeZoneInstalled(zone)) {
    missing_ = "the time zone data for " + zone + " is not installed";
  }
  ::setenv("TZ", zone.c_str(), 1);
  loadLocalTimeZone();
}

}  // namespace kestrava::platform::testing
