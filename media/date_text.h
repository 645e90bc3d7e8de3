#pragma once

#include <optional>
#include <string_view>

#include "media/media_date.h"

// The date texts that metadata holds, each form as its writers write it.
namespace kestrava::media {

// "YYYY:MM:DD HH:MM:SS" (Exif, every byte of the form in place; trailing bytes ignored).
std::optional<MediaDate> parseExifDateText(std::string_view text);

// An Exif offset text "+03:00" / "-05:30" (OffsetTimeOriginal), in minutes.
std::optional<int> parseZoneText(std::string_view text);

// Exif sub-seconds "123" (digits after the decimal point) as nanoseconds.
int subSecondsToNanoseconds(std::string_view digits);

// ISO 8601 as QuickTime and Android write it: "2019-07-24T11:25:40+0300", "2019-07-24T11:25:40+03:00",
// "2019-07-24T11:25:40Z", "2019-07-24 11:25:40", with optional ".fff". A date alone is no date here.
std::optional<MediaDate> parseIsoDateText(std::string_view text);

// The texts cameras write into an AVI's IDIT chunk: "MON SEP 10 20:52:00 2012\n" (C's ctime, any case,
// weekday optional), "2009/10/27 12:14:34", "2009:10:27 12:14:34", "2009-10-27 12:14:34",
// "2009-10-27T12:14:34".
std::optional<MediaDate> parseIditText(std::string_view text);

}  // namespace kestrava::media
