#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/date_scanner.h"
#include "engine/options.h"
#include "media/byte_source.h"
#include "media/media_date.h"

namespace kestrava::engine {

// The one date a file gets, and where it was found.
struct FileDate {
  // The date as time stamping and renaming take it: matchCount > 0 when the file holds one.
  ScanResult date;
  // Where it came from ("Exif in HEIC", "mvhd UTC -> local", "IDIT", the scan's text); empty without a
  // date.
  std::string_view origin;
  // What else a header said of the date: its sub-seconds where written, and for a moment in UTC shown in
  // local time, that moment (seconds since 1970).
  std::optional<int> subSecondNanos;
  std::optional<std::int64_t> utcSeconds;
  media::Container container = media::Container::Unknown;
  std::string contentIdentifier = {};  // what a phone gives a picture and its clip alike; empty: none
};

inline constexpr std::string_view kScanOrigin = "date text";

// Decides a file's date from the scan of its first bytes (`head`, as many as were scanned) and, for a
// container with a reader, the date in its header read through `file`:
//   JPEG, unknown files: the scan, as always;
//   AVI: the scan when it found a date, else the header's (IDIT, Nikon's ncdt, INFO/ICRD);
//   every other container: the header's date when it has one, else the scan's.
// A header date with a zone is its wall clock as written; a bare mvhd is UTC, shown in the host's local
// time, unless its writer keeps local time there or `videoTime` says otherwise.
FileDate decideFileDate(const char* head, std::size_t headSize, const ScanResult& scan,
                        media::ByteSource& file, VideoTime videoTime);

// The file's container, by its first bytes.
media::Container containerOfHead(const char* head, std::size_t headSize);

// True for a file a `--types=media` run takes.
bool isPictureOrClip(media::Container container);

}  // namespace kestrava::engine
