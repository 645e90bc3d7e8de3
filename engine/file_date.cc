/*
 * Picks one date for a file, choosing between the text scan of its first bytes and a container
 * reader's header date by the container those bytes name. A header date on a UTC clock may be
 * moved to the host's local calendar; any other is taken field by field. A chosen header date is
 * wrapped as a one-match scan result, so callers read both sources alike.
 */
#include "engine/file_date.h"

#include <optional>

#include "media/readers.h"
#include "platform/local_time.h"

namespace kestrava::engine {
namespace {

using media::Container;
using media::DateClock;
using media::MediaDate;

ScanResult foundDate(const EmbeddedDate& date) {
  ScanResult result;
  result.matchCount = 1;
  result.date = date;
  return result;
}

// A date counts as UTC only when the header's clock is UTC. Utc and Local force the choice, while
// Auto takes UTC unless the reader marked the writer as one that keeps local time.
bool readsAsUtc(const MediaDate& date, VideoTime videoTime) {
  if (date.clock != DateClock::Utc) {
    return false;
  }
  switch (videoTime) {
    case VideoTime::Utc:
      return true;
    case VideoTime::Local:
      return false;
    case VideoTime::Auto:
      break;
  }
  return !date.writerKeepsLocalTime;
}

// The wall clock the name and time stamp take; nothing for a UTC moment the host can't show.
std::optional<EmbeddedDate> wallClockOf(const MediaDate& date, bool utc) {
  if (utc) {
    platform::CalendarTime local;
    if (!platform::toLocalCalendar(date.utcSeconds, &local)) {
      return std::nullopt;
    }
    return EmbeddedDate{local.year, local.month, local.day, local.hour, local.minute, local.second};
  }
  return EmbeddedDate{date.year, date.month, date.day, date.hour, date.minute, date.second};
}

}  // namespace

Container containerOfHead(const char* head, std::size_t headSize) {
  return media::containerOf(head, headSize);
}

bool isPictureOrClip(Container container) {
  return container != Container::Unknown;
}

FileDate decideFileDate(const char* head, std::size_t headSize, const ScanResult& scan,
                        media::ByteSource& file, VideoTime videoTime) {
  const Container container = media::containerOf(head, headSize);
  // JPEG and AVI prefer the scan, and a file no reader knows has only the scan, so any match
  // returns at once.
  const bool scanFirst = container == Container::Jpeg || container == Container::Avi;
  if (scan.matchCount > 0 && (scanFirst || container == Container::Unknown)) {
    return FileDate{scan, kScanOrigin, std::nullopt, std::nullopt, container};
  }
  if (container != Container::Jpeg && container != Container::Unknown) {
    if (const std::optional<MediaDate> date = media::readContainerDate(container, file)) {
      const bool utc = readsAsUtc(*date, videoTime);
      if (const std::optional<EmbeddedDate> wallClock = wallClockOf(*date, utc)) {
        const DateClock clock = utc ? DateClock::Utc : DateClock::Local;
        FileDate found{foundDate(*wallClock), media::dateOriginText(date->origin, clock), std::nullopt,
                       std::nullopt, container};
        if (date->hasSubSeconds) {
          found.subSecondNanos = date->nanoseconds;
        }
        if (utc) {
          found.utcSeconds = date->utcSeconds;
        }
        found.contentIdentifier = date->contentIdentifier;
        return found;
      }
    }
  }
  // With no header date, or one the host could not show, the scan stands, with an empty origin
  // when it found nothing.
  return FileDate{scan, scan.matchCount > 0 ? kScanOrigin : std::string_view(), std::nullopt, std::nullopt,
                  container};
}

}  // namespace kestrava::engine
