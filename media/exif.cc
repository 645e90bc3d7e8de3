/*
 * Reads the dates and a shared content identifier out of a TIFF structure held somewhere in a byte
 * source. TiffView limits every read to the range given at construction and keeps the byte order
 * that readHeader finds, so readHeader must run before any u16 or u32 call. readIfd walks one
 * IFD's 12-byte entries into a shared DateTexts, which keeps the raw date texts, the Exif IFD
 * pointer and where the MakerNote lies. readTiffDates reads IFD0 and then the Exif IFD into that
 * one DateTexts, parses the texts into MediaDates, and looks for the identifier in the MakerNote.
 */
#include "media/exif.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "media/date_text.h"

namespace kestrava::media {
namespace {

constexpr std::uint16_t kTagDateTime = 0x0132;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
constexpr std::uint16_t kTagDateTimeDigitized = 0x9004;
constexpr std::uint16_t kTagOffsetTimeOriginal = 0x9011;
constexpr std::uint16_t kTagOffsetTimeDigitized = 0x9012;
constexpr std::uint16_t kTagSubSecTimeOriginal = 0x9291;
constexpr std::uint16_t kTagSubSecTimeDigitized = 0x9292;
constexpr std::uint16_t kTagMakerNote = 0x927C;
// Apple's MakerNote: "Apple iOS\0", a version, the byte order, then an IFD whose offsets count from the
// MakerNote's start; its tag 0x0011 holds the identifier that a Live Photo's picture and clip share.
constexpr std::string_view kAppleMakerNote("Apple iOS\0", 10);
// The 10-byte kAppleMakerNote text, 2 version bytes and 2 byte-order bytes come first, so the
// note's IFD entry count sits at byte 14.
constexpr std::size_t kAppleIfdAt = 14;
constexpr std::uint16_t kTagAppleContentIdentifier = 0x0011;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;
// An IFD entry holds tag (2 bytes), type (2), count (4) and the value or its offset (4), in that
// order.
constexpr std::size_t kEntrySize = 12;
// An IFD of a camera holds a few dozen entries; more is damage.
constexpr std::uint16_t kMostEntries = 1000;
// An ASCII count above this makes readAscii return empty rather than a cut text; a date text such
// as "2019:07:24 11:25:40" plus its NUL needs 20 bytes.
constexpr std::uint32_t kLongestText = 64;

// The TIFF range and its byte order.
class TiffView {
 public:
  // Offsets given to read() count from base, and length bounds them, so an IFD offset taken from
  // the file cannot reach outside the range.
  TiffView(BudgetedReader& reader, std::uint64_t base, std::uint64_t length)
      : reader_(reader), base_(base), length_(length) {}

  // Only the byte-order mark is checked; bytes 2 and 3 are ignored, so headers whose second pair
  // is not 42 are read as well. The first IFD offset at byte 4 is decoded in the order just found.
  bool readHeader(std::uint32_t* firstIfd) {
    char header[8];
    if (length_ < 8 || !reader_.readExactly(base_, header, 8)) {
      return false;
    }
    const std::string_view order(header, 2);
    if (order == "II") {
      littleEndian_ = true;
    } else if (order == "MM") {
      littleEndian_ = false;
    } else {
      return false;
    }
    *firstIfd = u32(header + 4);
    return true;
  }

  bool read(std::uint64_t offset, char* dst, std::size_t n) {
    // The test is written as n <= length_ - offset so offset + n is never formed; with length 100,
    // offset 98 and n 4, 4 > 2 refuses the read.
    return offset <= length_ && n <= length_ - offset && reader_.readExactly(base_ + offset, dst, n);
  }

  std::uint16_t u16(const char* p) const { return littleEndian_ ? littleEndian16(p) : bigEndian16(p); }
  std::uint32_t u32(const char* p) const { return littleEndian_ ? littleEndian32(p) : bigEndian32(p); }

 private:
  BudgetedReader& reader_;
  std::uint64_t base_;
  std::uint64_t length_;
  // Stays little-endian until readHeader has looked at the header.
  bool littleEndian_ = true;
};

// The texts of the date tags, as found.
struct DateTexts {
  // Empty where the tag was absent or its value unreadable; dateWithExtras then finds no date.
  std::string dateTime, original, digitized, offsetOriginal, offsetDigitized, subSecOriginal, subSecDigitized;
  // Zero means no Exif IFD pointer was seen.
  std::uint32_t exifIfd = 0;
  std::uint32_t makerNoteAt = 0;
  // Nonzero only for a MakerNote whose count exceeds 4, meaning its bytes lie at makerNoteAt.
  std::uint32_t makerNoteLength = 0;
};

// Maps a date tag to the DateTexts field that takes it; any other tag gives nullptr, so readIfd
// ignores it.
std::string* slotOf(DateTexts& texts, std::uint16_t tag) {
  switch (tag) {
    case kTagDateTime:
      return &texts.dateTime;
    case kTagDateTimeOriginal:
      return &texts.original;
    case kTagDateTimeDigitized:
      return &texts.digitized;
    case kTagOffsetTimeOriginal:
      return &texts.offsetOriginal;
    case kTagOffsetTimeDigitized:
      return &texts.offsetDigitized;
    case kTagSubSecTimeOriginal:
      return &texts.subSecOriginal;
    case kTagSubSecTimeDigitized:
      return &texts.subSecDigitized;
    default:
      return nullptr;
  }
}

// An ASCII value: inline up to 4 bytes, else at its offset. Ends at its first NUL.
std::string readAscii(TiffView& tiff, const char* entry) {
  // The count includes the terminating NUL.
  const std::uint32_t count = tiff.u32(entry + 4);
  if (count == 0 || count > kLongestText) {
    return {};
  }
  char value[kLongestText];
  // Values of up to 4 bytes sit in the entry's own value field instead of at an offset.
  if (count <= 4) {
    std::copy(entry + 8, entry + 8 + count, value);
  } else if (!tiff.read(tiff.u32(entry + 8), value, count)) {
    return {};
  }
  std::string_view text(value, count);
  // Keeps the text before the first NUL, or all of it when there is none: a count of 20 for
  // "2019:07:24 11:25:40\0" gives 19 characters.
  return std::string(text.substr(0, text.find('\0')));
}

// Writes into texts without clearing them, so when the Exif IFD is read after IFD0 a tag found in
// both ends with the later value; a failed read leaves texts as they were.
void readIfd(TiffView& tiff, std::uint32_t offset, DateTexts* texts) {
  char countBytes[2];
  if (!tiff.read(offset, countBytes, 2)) {
    return;
  }
  const std::uint16_t count = tiff.u16(countBytes);
  // A count of zero or over kMostEntries is taken as damage and the IFD is skipped entirely.
  if (count == 0 || count > kMostEntries) {
    return;
  }
  // All entries come in one read, at most 1000 × 12 = 12000 bytes.
  std::vector<char> entries(std::size_t{count} * kEntrySize);
  if (!tiff.read(std::uint64_t{offset} + 2, entries.data(), entries.size())) {
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const char* entry = entries.data() + i * kEntrySize;
    const std::uint16_t tag = tiff.u16(entry);
    const std::uint16_t type = tiff.u16(entry + 2);
    // The Exif IFD pointer is accepted with type LONG or IFD; any other type is ignored.
    if (tag == kTagExifIfd && (type == kTypeLong || type == kTypeIfd)) {
      texts->exifIfd = tiff.u32(entry + 8);
    } else if (tag == kTagMakerNote && tiff.u32(entry + 4) > 4) {
      texts->makerNoteLength = tiff.u32(entry + 4);
      texts->makerNoteAt = tiff.u32(entry + 8);
    } else if (std::string* slot = slotOf(*texts, tag); slot != nullptr && type == kTypeAscii) {
      *slot = readAscii(tiff, entry);
    }
  }
}

// The ContentIdentifier of an Apple MakerNote; empty for any other maker's, or where it is damaged.
std::string appleContentIdentifier(TiffView& tiff, std::uint32_t at, std::uint32_t length) {
  // 16 bytes: the text, version, byte order and the note IFD's 2-byte entry count.
  char head[kAppleIfdAt + 2];
  if (length < sizeof head || !tiff.read(at, head, sizeof head) ||
      std::string_view(head, kAppleMakerNote.size()) != kAppleMakerNote) {
    return {};
  }
  // The note carries its own byte-order mark at bytes 12–13; anything other than "II" is read as
  // big-endian, independent of the enclosing TIFF.
  const bool little = std::string_view(head + 12, 2) == "II";
  const auto u16 = [&](const char* p) { return little ? littleEndian16(p) : bigEndian16(p); };
  const auto u32 = [&](const char* p) { return little ? littleEndian32(p) : bigEndian32(p); };
  const std::uint16_t count = u16(head + kAppleIfdAt);
  // Entries are read one per iteration, and at most kMostEntries of them however large the count
  // claims to be.
  for (std::uint32_t i = 0; i < count && i < kMostEntries; ++i) {
    char entry[kEntrySize];
    // Counted from the note's start: entry 0 at 16, entry 1 at 28.
    const std::uint64_t entryAt = kAppleIfdAt + 2 + std::uint64_t{i} * kEntrySize;
    // An entry running past the note's length ends the search with an empty identifier, not only a
    // skip.
    if (entryAt + kEntrySize > length || !tiff.read(at + entryAt, entry, kEntrySize)) {
      return {};
    }
    if (u16(entry) != kTagAppleContentIdentifier || u16(entry + 2) != kTypeAscii) {
      continue;
    }
    const std::uint32_t size = u32(entry + 4);
    const std::uint32_t offset = u32(entry + 8);
    char value[kLongestText];
    // The value must lie out of line (more than 4 bytes), fit kLongestText and lie inside the
    // note; its offset counts from the note's start, not from the TIFF header.
    if (size <= 4 || size > kLongestText || offset > length || size > length - offset ||
        !tiff.read(std::uint64_t{at} + offset, value, size)) {
      return {};
    }
    const std::string_view text(value, size);
    return std::string(text.substr(0, text.find('\0')));
  }
  return {};
}

// A text that does not parse gives no date, so a zone or sub-seconds with no date text beside them
// are dropped.
std::optional<MediaDate> dateWithExtras(const std::string& text, const std::string& offset,
                                        const std::string& subSeconds) {
  auto date = parseExifDateText(text);
  if (!date) {
    return std::nullopt;
  }
  date->zoneMinutes = parseZoneText(offset);
  date->nanoseconds = subSecondsToNanoseconds(subSeconds);
  // Set only when the sub-second text starts with a digit, so an empty or non-numeric text leaves
  // it false.
  date->hasSubSeconds = !subSeconds.empty() && subSeconds.front() >= '0' && subSeconds.front() <= '9';
  return date;
}

}  // namespace

// Each field is parsed separately, so a damaged DateTimeOriginal lets a valid digitized date win.
std::optional<MediaDate> ExifDates::best() const {
  if (original) {
    return original;
  }
  if (digitized) {
    return digitized;
  }
  return modified;
}

// Copies field by field, only into fields that are empty; the contentIdentifier is left untouched.
void ExifDates::fillFrom(const ExifDates& other) {
  if (!original) {
    original = other.original;
  }
  if (!digitized) {
    digitized = other.digitized;
  }
  if (!modified) {
    modified = other.modified;
  }
}

// A bad header gives ExifDates with every field empty.
ExifDates readTiffDates(BudgetedReader& reader, std::uint64_t base, std::uint64_t length) {
  TiffView tiff(reader, base, length);
  std::uint32_t firstIfd = 0;
  ExifDates dates;
  if (!tiff.readHeader(&firstIfd)) {
    return dates;
  }
  DateTexts texts;
  readIfd(tiff, firstIfd, &texts);
  // A pointer back at IFD0 would read the same entries twice, so it is skipped; IFD0's own tags
  // still stand.
  if (texts.exifIfd != 0 && texts.exifIfd != firstIfd) {
    readIfd(tiff, texts.exifIfd, &texts);
  }
  dates.original = dateWithExtras(texts.original, texts.offsetOriginal, texts.subSecOriginal);
  dates.digitized = dateWithExtras(texts.digitized, texts.offsetDigitized, texts.subSecDigitized);
  // IFD0 DateTime is parsed with empty offset and sub-second texts, so it carries no zone and no
  // sub-seconds.
  dates.modified = dateWithExtras(texts.dateTime, {}, {});
  // Without a recorded MakerNote the identifier stays empty.
  if (texts.makerNoteLength != 0) {
    dates.contentIdentifier = appleContentIdentifier(tiff, texts.makerNoteAt, texts.makerNoteLength);
  }
  return dates;
}

ExifDates readExifBlock(BudgetedReader& reader, std::uint64_t base, std::uint64_t length) {
  char prefix[6];
  if (length >= 6 && reader.readExactly(base, prefix, 6) &&
      std::string_view(prefix, 6) == std::string_view("Exif\0\0", 6)) {
    // The TIFF offsets count from after the 6-byte prefix, so base and length move past it.
    return readTiffDates(reader, base + 6, length - 6);
  }
  return readTiffDates(reader, base, length);
}

// Origin and identifier are set only when some date exists; without one the identifier is not
// returned.
std::optional<MediaDate> bestExifDate(const ExifDates& dates, DateOrigin origin) {
  auto date = dates.best();
  if (date) {
    date->origin = origin;
    date->contentIdentifier = dates.contentIdentifier;
  }
  return date;
}

}  // namespace kestrava::media
