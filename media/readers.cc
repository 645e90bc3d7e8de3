/*
 * Reads the date of a TIFF raw, walks a JPEG's segments to the Exif APP1, and sends every other
 * container to its own reader.
 */
#include "media/readers.h"

#include "media/exif.h"

namespace kestrava::media {

std::optional<MediaDate> readTiffRawDate(ByteSource& source) {
  BudgetedReader reader(source);
  // The whole file is the TIFF range, so offsets count from byte 0.
  return bestExifDate(readTiffDates(reader, 0, reader.size()), DateOrigin::ExifInTiff);
}

namespace {

constexpr std::uint64_t kJpegSegmentsSearched = 256 * 1024;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kApp1 = 0xE1;

}  // namespace

// Segments follow SOI as FF, marker, big-endian length (counting itself); the picture data begins at SOS.
std::optional<MediaDate> readJpegExifDate(ByteSource& source) {
  BudgetedReader reader(source);
  char marker[4];
  if (!reader.readExactly(0, marker, 2) || static_cast<unsigned char>(marker[0]) != 0xFF ||
      static_cast<unsigned char>(marker[1]) != 0xD8) {
    return std::nullopt;
  }
  std::uint64_t at = 2;
  // The walk stops at 256 KiB, at a failed read, at a byte that is not FF, or at SOS, where the
  // compressed picture begins.
  while (at < kJpegSegmentsSearched && reader.readExactly(at, marker, 4)) {
    const auto kind = static_cast<unsigned char>(marker[1]);
    if (static_cast<unsigned char>(marker[0]) != 0xFF || kind == kStartOfScan) {
      break;
    }
    // The length counts its own 2 bytes but not the 2 marker bytes.
    const std::uint16_t length = bigEndian16(marker + 2);
    if (length < 2) {
      break;
    }
    if (kind == kApp1) {
      // The payload starts 4 bytes after the marker and holds length − 2 bytes.
      const ExifDates dates = readExifBlock(reader, at + 4, length - 2u);
      // An APP1 with no date, such as a non-Exif APP1, is skipped and the walk goes on to the next
      // segment.
      if (dates.best()) {
        return bestExifDate(dates, DateOrigin::ExifInTiff);
      }
    }
    // A segment at 2 with length 16 ends at 2 + 2 + 16 = 20, where the next marker starts.
    at += 2u + length;
  }
  return std::nullopt;
}

std::optional<MediaDate> readContainerDate(Container container, ByteSource& source) {
  switch (container) {
    case Container::Heif:
      return readHeifDate(source);
    case Container::QuickTime:
      return readQuickTimeDate(source);
    case Container::Cr3:
      return readCr3Date(source);
    case Container::Tiff:
      return readTiffRawDate(source);
    case Container::Avi:
      return readAviDate(source);
    case Container::WebP:
      return readWebpDate(source);
    case Container::Png:
      return readPngDate(source);
    case Container::Mts:
      return readMtsDate(source);
    case Container::Jpeg:
    // JPEG is handled by readJpegExifDate instead, so both cases give nothing here.
    case Container::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace kestrava::media
