/*
 * Tells a file's container from its first bytes and gives the display texts for containers and
 * date origins, plus a range check for parsed dates. containerOf tries the signatures in a fixed
 * order, and box-structured files go through containerOfBmff, which decides by the ftyp major
 * brand. isPlausible is applied to parsed dates so that impossible calendar values are refused.
 */
#include "media/media_date.h"

#include <cstring>
#include <string_view>

namespace kestrava::media {
namespace {

// False when fewer than at + strlen(text) bytes are present, so short heads never read past n.
bool startsWith(const char* head, std::size_t n, std::size_t at, const char* text) {
  const std::size_t length = std::strlen(text);
  return n >= at + length && std::memcmp(head + at, text, length) == 0;
}

bool isLeapYear(int year) {
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The brands of HEIF-family files (pictures and sequences of pictures).
bool isHeifBrand(const char* brand) {
  // Compares exactly 4 bytes, so the caller must have at least 4 bytes at brand.
  static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                            "mif1", "msf1", "avif", "avis", "mif2"};
  for (const char* known : kBrands) {
    if (std::memcmp(brand, known, 4) == 0) {
      return true;
    }
  }
  return false;
}

// The first box types of ISO files and QuickTime movies without an ftyp box.
bool isQuickTimeTopBox(const char* type) {
  static constexpr const char* kTypes[] = {"moov", "mdat", "wide", "free", "skip", "pnot"};
  for (const char* known : kTypes) {
    if (std::memcmp(type, known, 4) == 0) {
      return true;
    }
  }
  return false;
}

// Transport-stream packets: a sync byte 0x47 every 188 bytes, or 4 bytes into every 192.
bool isTransportStream(const char* head, std::size_t n) {
  for (const std::size_t stride : {std::size_t{188}, std::size_t{192}}) {
    const std::size_t first = stride == 192 ? 4 : 0;
    // Three sync bytes are needed: 377 bytes for 188-byte packets, 389 for 192-byte packets with
    // their 4-byte prefix.
    if (n < first + 2 * stride + 1) {
      continue;
    }
    if (head[first] == 0x47 && head[first + stride] == 0x47 && head[first + 2 * stride] == 0x47) {
      return true;
    }
  }
  return false;
}

// TIFF and the raws built on it: Olympus writes "IIRO"/"MMOR", Panasonic "IIU\0".
bool isTiffHeader(const char* head, std::size_t n) {
  // Compared on the first 4 bytes only, so a head shorter than 4 never matches.
  static constexpr std::string_view kHeaders[] = {{"II*\0", 4}, {"MM\0*", 4}, {"IIRO", 4},
                                                  {"IIRS", 4},  {"MMOR", 4},  {"IIU\0", 4}};
  for (const std::string_view header : kHeaders) {
    if (n >= 4 && std::string_view(head, 4) == header) {
      return true;
    }
  }
  return false;
}

Container containerOfBmff(const char* head, std::size_t n) {
  // Reached without ftyp only through a known top-level box type, which is taken as QuickTime.
  if (!startsWith(head, n, 4, "ftyp")) {
    return Container::QuickTime;
  }
  // With ftyp present but the major brand not yet within n, the file is left Unknown rather than
  // guessed.
  if (n < 12) {
    return Container::Unknown;
  }
  const char* major = head + 8;
  // The major brand occupies bytes 8–11, right after the ftyp box type.
  if (std::memcmp(major, "crx ", 4) == 0) {
    return Container::Cr3;
  }
  return isHeifBrand(major) ? Container::Heif : Container::QuickTime;
}

}  // namespace

Container containerOf(const char* head, std::size_t n) {
  // SOI (FF D8) followed by the first byte of the next marker.
  if (n >= 3 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xD8 &&
      static_cast<unsigned char>(head[2]) == 0xFF) {
    return Container::Jpeg;
  }
  // A RIFF file is told by its form type at byte 8; any other form, such as WAVE, falls through to
  // Unknown.
  if (startsWith(head, n, 0, "RIFF") && startsWith(head, n, 8, "AVI ")) {
    return Container::Avi;
  }
  if (startsWith(head, n, 0, "RIFF") && startsWith(head, n, 8, "WEBP")) {
    return Container::WebP;
  }
  if (startsWith(head, n, 0, "\x89PNG\r\n\x1a\n")) {
    return Container::Png;
  }
  if (isTiffHeader(head, n)) {
    return Container::Tiff;
  }
  // n >= 8 guarantees isQuickTimeTopBox four readable bytes at offset 4.
  if (n >= 8 && (startsWith(head, n, 4, "ftyp") || isQuickTimeTopBox(head + 4))) {
    return containerOfBmff(head, n);
  }
  // Tried last, after all signatures that sit at fixed offsets.
  if (isTransportStream(head, n)) {
    return Container::Mts;
  }
  return Container::Unknown;
}

// Unknown leaves the switch and falls through to "unknown".
std::string_view containerName(Container container) {
  switch (container) {
    case Container::Jpeg:
      return "JPEG";
    case Container::Avi:
      return "AVI";
    case Container::Heif:
      return "HEIF";
    case Container::QuickTime:
      return "MP4/MOV";
    case Container::Cr3:
      return "CR3";
    case Container::Tiff:
      return "TIFF";
    case Container::WebP:
      return "WebP";
    case Container::Png:
      return "PNG";
    case Container::Mts:
      return "MTS";
    case Container::Unknown:
      break;
  }
  return "unknown";
}

// The clock changes the text only for the three origins whose date may be UTC.
std::string_view dateOriginText(DateOrigin origin, DateClock clock) {
  switch (origin) {
    case DateOrigin::ExifInHeif:
      return "Exif in HEIC";
    case DateOrigin::ExifInCr3:
      return "Exif in CR3";
    case DateOrigin::ExifInTiff:
      return "Exif in TIFF";
    case DateOrigin::ExifInWebp:
      return "Exif in WebP";
    case DateOrigin::ExifInPng:
      return "Exif in PNG";
    case DateOrigin::QuickTimeKeys:
      return clock == DateClock::Utc ? "QuickTime creationdate UTC -> local" : "QuickTime creationdate";
    case DateOrigin::UserDataDate:
      return clock == DateClock::Utc ? "udta date UTC -> local" : "udta date";
    case DateOrigin::MovieHeader:
      return clock == DateClock::Utc ? "mvhd UTC -> local" : "mvhd local";
    case DateOrigin::Mdpm:
      return "MDPM";
    case DateOrigin::AviIdit:
      return "IDIT";
    case DateOrigin::AviNikonTags:
      return "ncdt";
    case DateOrigin::AviInfoCreation:
      return "ICRD";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

bool isPlausible(const MediaDate& date) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays, so 0 or 13 never reach the array.
  if (date.year < kFirstYear || date.year > kLastYear || date.month < 1 || date.month > 12) {
    return false;
  }
  // February has 29 days only in a leap year: 2020:02:29 passes, 2021:02:29 fails.
  const int days = date.month == 2 && isLeapYear(date.year) ? 29 : kDays[date.month - 1];
  // Second 60 is refused, so a leap second makes the date implausible.
  return date.day >= 1 && date.day <= days && date.hour >= 0 && date.hour <= 23 && date.minute >= 0 &&
         date.minute <= 59 && date.second >= 0 && date.second <= 59;
}

}  // namespace kestrava::media
