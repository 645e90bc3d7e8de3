#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::media {

// Where a reader found a file's date. Each has a text for a plan or a verbose run (dateOriginText).
enum class DateOrigin {
  ExifInHeif,       // Exif item of a HEIC/HEIF/AVIF file
  ExifInCr3,        // CMT1/CMT2 of a CR3
  ExifInTiff,       // a TIFF raw's own IFDs
  ExifInWebp,       // WebP EXIF chunk
  ExifInPng,        // PNG eXIf chunk
  QuickTimeKeys,    // moov/meta keys + ilst com.apple.quicktime.creationdate
  UserDataDate,     // udta date / ©day
  MovieHeader,      // mvhd creation_time
  Mdpm,             // AVCHD MDPM in the H.264 SEI
  AviIdit,          // AVI IDIT
  AviNikonTags,     // AVI ncdt/nctg tag 0x13
  AviInfoCreation,  // AVI INFO/ICRD
};

// How a date's clock is to be read.
enum class DateClock {
  Local,  // the wall clock where the picture was taken (Exif, IDIT, MDPM, a zone written beside it)
  Utc,    // a moment in UTC (a bare mvhd), to be shown in the host's local time
};

// One date as the file holds it.
struct MediaDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::optional<int> zoneMinutes;  // the offset from UTC written beside it, when one was
  int nanoseconds = 0;             // sub-seconds, when written (SubSecTimeOriginal, ".123")
  bool hasSubSeconds = false;      // true when sub-seconds were written beside the date
  DateClock clock = DateClock::Local;
  std::int64_t utcSeconds = 0;  // for DateClock::Utc: seconds since 1970-01-01 UTC
  // For a bare mvhd whose writer keeps local time in it (GoPro without a zone, Nikon).
  bool writerKeepsLocalTime = false;
  DateOrigin origin = DateOrigin::ExifInTiff;
  // The identifier a phone gives a picture and the clip taken with it (Apple's ContentIdentifier, in the
  // picture's MakerNote and the clip's QuickTime keys); empty when none was written.
  std::string contentIdentifier;

  friend bool operator==(const MediaDate&, const MediaDate&) = default;
};

// The formats the readers know, told by their first bytes.
enum class Container {
  Unknown,
  Jpeg,
  Avi,
  Heif,       // HEIC, HEIF, AVIF
  QuickTime,  // MP4, MOV, 3GP, 3G2, M4V
  Cr3,
  Tiff,  // CR2, NEF, ARW, DNG, RW2, ORF, TIFF
  WebP,
  Png,
  Mts,  // MPEG transport stream (188-byte packets) and M2TS (192)
};

// The container that the first bytes of a file announce (as many as there are, up to 4096).
Container containerOf(const char* head, std::size_t n);

std::string_view containerName(Container container);
std::string_view dateOriginText(DateOrigin origin, DateClock clock);

// The years a date may have: those of an Exif-style date text.
inline constexpr int kFirstYear = 1901;
inline constexpr int kLastYear = 2099;

// A calendar date and time in range (month 1..12, the day within its month, no leap second), and a
// year in kFirstYear..kLastYear.
bool isPlausible(const MediaDate& date);

}  // namespace kestrava::media
