#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/byte_source.h"
#include "media/media_date.h"

// The dates of a TIFF structure (an Exif block, a TIFF raw, a CR3's CMT boxes).
namespace kestrava::media {

struct ExifDates {
  std::optional<MediaDate> original;   // DateTimeOriginal 0x9003, with 0x9011 and 0x9291
  std::optional<MediaDate> digitized;  // DateTimeDigitized 0x9004, with 0x9012 and 0x9292
  std::optional<MediaDate> modified;   // IFD0 DateTime 0x0132 (an editor may have rewritten it)
  std::string contentIdentifier;       // Apple's MakerNote 0x0011: a Live Photo's picture and clip share it

  // By precedence: original, then digitized, then modified.
  std::optional<MediaDate> best() const;
  // Fills what this one lacks from another (CMT1 has IFD0, CMT2 the Exif IFD).
  void fillFrom(const ExifDates& other);
};

// Reads the TIFF structure of `length` bytes at `base` in the reader's source: IFD0 and the Exif IFD
// it points to. Offsets are counted from `base`; nothing outside the range is read.
ExifDates readTiffDates(BudgetedReader& reader, std::uint64_t base, std::uint64_t length);

// An Exif block as containers keep it: a bare TIFF, or one after "Exif\0\0".
ExifDates readExifBlock(BudgetedReader& reader, std::uint64_t base, std::uint64_t length);

// The best date of a block, with its origin set.
std::optional<MediaDate> bestExifDate(const ExifDates& dates, DateOrigin origin);

}  // namespace kestrava::media
