#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/local_time.h"
#include "platform/testing/time_zone.h"

// A Windows process converts local times in the system's zone as it was when the process started; no
// call moves one process to another zone. Under Wine that zone is the one TZ names in the environment
// Wine was started with, so a test that needs a zone runs in a process started with TZ naming it (CTest
// does so, kestrava_test in CMakeLists.txt), and a scope only checks that it is there.
namespace kestrava::platform::testing {
namespace {

// TZ as the process was started with it. It is taken out of the environment at once: Wine passes it on
// to the Windows side, where the C library would read "Asia/Tokyo" as a POSIX rule for UTC, while on a
// Windows machine the C library, like the Windows API, goes by the system's zone.
const std::string& startingZone() {
  static const std::string zone = [] {
    const char* tz = std::getenv("TZ");
    std::string name = tz != nullptr ? tz : "";
    if (tz != nullptr) {
      ::_putenv("TZ=");
      ::_tzset();
    }
    return name;
  }();
  return zone;
}

}  // namespace

bool timeZoneInstalled(const std::string& zone) {
  return startingZone() == zone;
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  use(zone);
}

ScopedTimeZone::~ScopedTimeZone() = default;

void ScopedTimeZone::use(const std::string& zone) {
  if (missing_.empty() && !timeZoneInstalled(zone)) {
    const std::string& started = startingZone();
    missing_ = "this Windows process runs in the zone it started in (" +
               (started.empty() ? std::string("the system's") : "TZ=" + started) + "), not in " + zone;
  }
  loadLocalTimeZone();
}

}  // namespace kestrava::platform::testing
