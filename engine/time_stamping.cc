/*
 * Chooses the DOS stamp and the last-write time for a processed file: ownTimeOf records the file's
 * own time, both exact and as DOS; composeStampTime picks either the earliest date the scan found
 * or that own time; lastWriteTimeToSet turns the choice back into a host time, or into none.
 */
#include "engine/time_stamping.h"

namespace kestrava::engine {
namespace {

// The time is changed, and a date found inside the file may be what it is changed to.
bool stampsFromTheFile(const ProcessingOptions& options) {
  return options.timestampMode == TimestampMode::Change && options.dateSource != DateSource::OwnTime;
}

}  // namespace

OwnTime ownTimeOf(const platform::FileTime& lastWriteTime) {
  OwnTime own;
  own.exact = lastWriteTime;
  own.fitsDos = dosDateTimeFromFileTime(lastWriteTime, &own.dos);
  return own;
}

StampTime composeStampTime(const ProcessingOptions& options, const ScanResult& scan, const OwnTime& own) {
  StampTime stamp;
  if (stampsFromTheFile(options) && scan.matchCount > 0) {
    const EmbeddedDate& date = scan.date;
    stamp.dos =
        packDosDateTime(date.year - 1980, date.month, date.day, date.hour, date.minute, date.second / 2);
    stamp.fromEmbeddedDate = true;
    stamp.representable = date.year >= 1980;
    return stamp;
  }
  stamp.dos = own.dos;
  return stamp;
}

std::optional<platform::FileTime> lastWriteTimeToSet(const ProcessingOptions& options, const StampTime& stamp,
                                                     const OwnTime& own) {
  const bool putsOwnTimeBack = options.timestampMode == TimestampMode::Keep && options.keepBackup;
  if (!stampsFromTheFile(options) && !putsOwnTimeBack) {
    return std::nullopt;
  }
  // The own time goes back exactly, not through its DOS rounding.
  if (!stamp.fromEmbeddedDate) {
    return own.exact;
  }
  platform::FileTime time;
  if (!stamp.representable || !fileTimeFromDosDateTime(stamp.dos, &time)) {
    return std::nullopt;
  }
  return time;
}

}  // namespace kestrava::engine
