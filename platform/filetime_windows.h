#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/local_time.h"

// FILETIME, as Windows keeps file times: 100 ns ticks since 1601-01-01 UTC. For the Windows host's sources
// alone (it includes windows.h).
namespace kestrava::platform {

// From 1601-01-01 to 1970-01-01, in seconds.
inline constexpr std::int64_t kFiletimeEpochSeconds = 11644473600;
inline constexpr std::int64_t kFiletimeTicksPerSecond = 10000000;

inline FileTime fileTimeOf(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const auto whole = static_cast<std::int64_t>(ticks / kFiletimeTicksPerSecond);
  const auto rest = static_cast<std::int32_t>(ticks % kFiletimeTicksPerSecond);
  return FileTime{whole - kFiletimeEpochSeconds, rest * 100};
}

// Times before 1601 have no FILETIME; the nanoseconds below 100 are lost, as the file system keeps none.
inline bool toFiletime(const FileTime& time, FILETIME* out) {
  if (time.seconds < -kFiletimeEpochSeconds ||
      time.seconds > INT64_MAX / kFiletimeTicksPerSecond - kFiletimeEpochSeconds || time.nanoseconds < 0 ||
      time.nanoseconds > 999999999) {
    return false;
  }
  const auto ticks = static_cast<std::uint64_t>(
      (time.seconds + kFiletimeEpochSeconds) * kFiletimeTicksPerSecond + time.nanoseconds / 100);
  out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

}  // namespace kestrava::platform
