#pragma once

#include <optional>
#include <string>

namespace kestrava::platform::testing {

// Runs a test in a named time zone ("Asia/Tokyo") and gives the process back its own zone afterwards,
// TZ as it was, set or not. Without the zone's data the C library quietly takes UTC, and every local
// time a test expects would be wrong; such a test skips instead:
//   ScopedTimeZone zone("Asia/Tokyo");
//   if (!zone.installed()) GTEST_SKIP() << zone.missing();
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Moves to another zone within the same scope.
  void use(const std::string& zone);

  // Whether every zone used so far has its data; if not, missing() says which.
  bool installed() const { return missing_.empty(); }
  const std::string& missing() const { return missing_; }

 private:
  std::optional<std::string> previous_;
  std::string missing_;
};

// Whether the host has the data of a named zone (under $TZDIR, else /usr/share/zoneinfo). On Windows, whether
// the process runs in that zone: there it keeps the zone it started in (time_zone_windows.cc).
bool timeZoneInstalled(const std::string& zone);

}  // namespace kestrava::platform::testing
