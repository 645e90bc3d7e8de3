/*
 * Finds a capture date in ISO base media files by walking their box tree through a BudgetedReader.
 * readBoxAt parses one header, and forEachBox and findBox step through one level. For HEIF,
 * reading goes from meta to the Exif item named in iinf, finds that item's first extent through
 * iloc (in the file or in idat), and parses it as Exif. For QuickTime, mvhd, meta keys/ilst and
 * udta dates under moov are collected into QuickTimeDates, and keys win over user data, which wins
 * over the movie header. For CR3, Exif from the CMT boxes of the kCanonUuid box wins. Meta
 * payloads are copied into memory and walked through a reader with its own budget.
 */
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "media/date_text.h"
#include "media/exif.h"
#include "media/readers.h"

// ISO base media files (HEIF, MP4, MOV, CR3): a tree of boxes, each a 32-bit size (1: a 64-bit size
// follows; 0: to the end of its parent) and a four-character type.
namespace kestrava::media {
namespace {

// QuickTime times count seconds from 1904: 66 years with 17 leap days make 24107 days, times
// 86400.
constexpr std::uint64_t kSecondsFrom1904To1970 = 2082844800;
// No file of a camera has more boxes on one level; a damaged one stops here.
constexpr int kMostBoxesPerLevel = 4096;
constexpr std::string_view kCreationDateKey = "com.apple.quicktime.creationdate";
constexpr std::string_view kContentIdentifierKey = "com.apple.quicktime.content.identifier";
// A content identifier longer than this is read as empty.
constexpr std::uint64_t kLongestIdentifier = 64;
constexpr unsigned char kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                          0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// One box header as readBoxAt leaves it; payload never exceeds end, so payloadSize does not wrap.
struct Box {
  std::array<char, 4> type{};
  std::uint64_t start = 0;    // the header's first byte
  std::uint64_t payload = 0;  // the first byte after the header (and a uuid box's 16-byte type)
  std::uint64_t end = 0;      // one past the box's last byte, within its parent
  // Set only for uuid boxes; forEachBox reuses one Box, so for other types it may still hold an
  // earlier box's value.
  std::array<char, 16> uuid{};

  // Compares exactly four bytes, so a name must have four bytes, as the ©day literal below does.
  bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
  std::uint64_t payloadSize() const { return end - payload; }
};

// The box at `at` within a parent that ends at `limit`. A box that claims more than its parent holds is
// cut at the parent's end (a truncated file keeps what it has); a size smaller than its header ends the
// level.
bool readBoxAt(BudgetedReader& reader, std::uint64_t at, std::uint64_t limit, Box* box) {
  // Room for the 8-byte header plus an 8-byte large size.
  char header[16];
  // Testing limit < at first keeps limit - at from wrapping.
  if (limit < at || limit - at < 8 || !reader.readExactly(at, header, 8)) {
    return false;
  }
  std::memcpy(box->type.data(), header + 4, 4);
  box->start = at;
  std::uint64_t size = bigEndian32(header);
  std::uint64_t headerSize = 8;
  // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
  if (size == 1) {
    if (limit - at < 16 || !reader.readExactly(at + 8, header + 8, 8)) {
      return false;
    }
    size = bigEndian64(header + 8);
    headerSize = 16;
  } else if (size == 0) {
    size = limit - at;
  }
  if (box->is("uuid")) {
    if (limit - at < headerSize + 16 || !reader.readExactly(at + headerSize, box->uuid.data(), 16)) {
      return false;
    }
    headerSize += 16;
  }
  // For example, a 32-bit size of 4 is less than the 8-byte header, so the level ends here; a box
  // that passes this test is always at least 8 bytes.
  if (size < headerSize) {
    return false;
  }
  box->payload = at + headerSize;
  // Comparing against limit - at, instead of adding, keeps a huge 64-bit size from overflowing. A
  // box at 100 that claims 500 bytes in a parent ending at 300 ends at 300.
  box->end = size > limit - at ? limit : at + size;
  return box->payload <= box->end;
}

// Calls visit(box) for each box of [begin, end) until it returns false.
template <typename Visit>
void forEachBox(BudgetedReader& reader, std::uint64_t begin, std::uint64_t end, Visit visit) {
  std::uint64_t at = begin;
  Box box;
  // Each box ends at least 8 bytes after it starts, so at always advances; the count cap bounds a
  // level made of many tiny boxes.
  for (int count = 0; count < kMostBoxesPerLevel && readBoxAt(reader, at, end, &box); ++count) {
    if (!visit(box)) {
      return;
    }
    at = box.end;
  }
}

// Only the first box of that type on the level is returned.
std::optional<Box> findBox(BudgetedReader& reader, std::uint64_t begin, std::uint64_t end, const char* type) {
  std::optional<Box> found;
  forEachBox(reader, begin, end, [&](const Box& box) {
    if (box.is(type)) {
      found = box;
      return false;
    }
    return true;
  });
  return found;
}

// A box's payload read whole, when the budget allows.
bool readPayload(BudgetedReader& reader, const Box& box, std::vector<char>* out) {
  // A payload bigger than the budget left is refused instead of read in part.
  return box.payloadSize() <= reader.budgetLeft() &&
         reader.readBlock(box.payload, static_cast<std::size_t>(box.payloadSize()), out);
}

// Fields of 0, 4 or 8 bytes (iloc's sizes).
bool readSizedField(const std::vector<char>& bytes, std::size_t* at, unsigned width, std::uint64_t* out) {
  // A width of 0 gives 0 and consumes nothing; other widths, such as 2, are rejected.
  if (width != 0 && width != 4 && width != 8) {
    return false;
  }
  if (bytes.size() < *at + width) {
    return false;
  }
  *out = width == 0 ? 0 : width == 4 ? bigEndian32(bytes.data() + *at) : bigEndian64(bytes.data() + *at);
  *at += width;
  return true;
}

// ---- HEIF ----

std::optional<std::uint32_t> exifItemOf(BudgetedReader& meta, const Box& iinf) {
  char head[8];
  // iinf is a full box: version and flags take 4 bytes, then the entry count is 16 bits for
  // version 0 and 32 bits otherwise, so entries start at 6 or 8. Only 6 bytes are read when the
  // payload has no more.
  if (iinf.payloadSize() < 6 || !meta.readExactly(iinf.payload, head, 8 <= iinf.payloadSize() ? 8 : 6)) {
    return std::nullopt;
  }
  const std::uint64_t entriesAt = iinf.payload + (head[0] == 0 ? 6 : 8);
  std::optional<std::uint32_t> item;
  forEachBox(meta, entriesAt, iinf.end, [&](const Box& infe) {
    char fields[12];
    // infe is also a full box. Version 2 has a 16-bit item ID at 4 and the item type at 8; version
    // 3 has a 32-bit ID at 4 and the type at 10. Entries that are short or of other kinds are
    // skipped.
    if (!infe.is("infe") || infe.payloadSize() < 12 || !meta.readExactly(infe.payload, fields, 12)) {
      return true;
    }
    const int version = static_cast<unsigned char>(fields[0]);
    if (version == 2 && std::memcmp(fields + 8, "Exif", 4) == 0) {
      item = bigEndian16(fields + 4);
    } else if (version == 3 && infe.payloadSize() >= 14) {
      char type[4];
      if (meta.readExactly(infe.payload + 10, type, 4) && std::memcmp(type, "Exif", 4) == 0) {
        item = bigEndian32(fields + 4);
      }
    }
    // The walk stops at the first Exif item.
    return !item;
  });
  return item;
}

struct Extent {
  int constructionMethod = 0;  // 0: offset in the file; 1: offset in meta's idat
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end
};

// The first extent of `item` in an iloc payload (versions 0, 1 and 2).
std::optional<Extent> extentOf(const std::vector<char>& iloc, std::uint32_t item) {
  if (iloc.size() < 8) {
    return std::nullopt;
  }
  const int version = static_cast<unsigned char>(iloc[0]);
  if (version > 2) {
    return std::nullopt;
  }
  const unsigned char sizes1 = static_cast<unsigned char>(iloc[4]);
  const unsigned char sizes2 = static_cast<unsigned char>(iloc[5]);
  // The two size bytes hold four-bit widths for offset, length and base offset, and from version 1
  // also for index.
  const unsigned offsetSize = sizes1 >> 4, lengthSize = sizes1 & 15, baseSize = sizes2 >> 4;
  const unsigned indexSize = version == 0 ? 0 : sizes2 & 15;
  std::size_t at = 6;
  std::uint64_t count = 0;
  // Version 2 has a 32-bit item count; for earlier versions this reads nothing and the 16-bit
  // count follows.
  if (!readSizedField(iloc, &at, version < 2 ? 0 : 4, &count)) {
    return std::nullopt;
  }
  if (version < 2) {
    if (iloc.size() < at + 2) {
      return std::nullopt;
    }
    count = bigEndian16(iloc.data() + at);
    at += 2;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t id = 0;
    if (version < 2) {
      if (iloc.size() < at + 2) {
        return std::nullopt;
      }
      id = bigEndian16(iloc.data() + at);
      at += 2;
    } else if (!readSizedField(iloc, &at, 4, &id)) {
      return std::nullopt;
    }
    Extent extent;
    if (version >= 1) {
      if (iloc.size() < at + 2) {
        return std::nullopt;
      }
      // Twelve reserved bits come before the four-bit construction method.
      extent.constructionMethod = bigEndian16(iloc.data() + at) & 15;
      at += 2;
    }
    std::uint64_t base = 0;
    at += 2;  // data_reference_index
    if (!readSizedField(iloc, &at, baseSize, &base) || iloc.size() < at + 2) {
      return std::nullopt;
    }
    const std::uint16_t extents = bigEndian16(iloc.data() + at);
    at += 2;
    // Every extent is parsed so that at moves past it, but only the first extent of the wanted
    // item is kept.
    for (std::uint16_t e = 0; e < extents; ++e) {
      std::uint64_t index = 0, offset = 0, length = 0;
      if (!readSizedField(iloc, &at, indexSize, &index) || !readSizedField(iloc, &at, offsetSize, &offset) ||
          !readSizedField(iloc, &at, lengthSize, &length)) {
        return std::nullopt;
      }
      if (id == item && e == 0) {
        extent.offset = base + offset;
        extent.length = length;
      }
    }
    // An entry with no extents does not end the search.
    if (id == item && extents > 0) {
      return extent;
    }
  }
  return std::nullopt;
}

// An Exif item: a 32-bit offset to the TIFF header from its end, then (usually "Exif\0\0" and) the TIFF.
ExifDates exifOfItem(BudgetedReader& reader, std::uint64_t start, std::uint64_t length) {
  char skip[4];
  if (length < 4 || !reader.readExactly(start, skip, 4)) {
    return {};
  }
  const std::uint64_t tiffOffset = bigEndian32(skip);
  // Only an offset that lies inside the item is tried. With a 6-byte Exif prefix the offset is 6,
  // and the TIFF header starts 10 bytes in. When that gives no date, the whole remainder goes to
  // readExifBlock.
  if (tiffOffset <= length - 4) {
    ExifDates dates = readTiffDates(reader, start + 4 + tiffOffset, length - 4 - tiffOffset);
    if (dates.best()) {
      return dates;
    }
  }
  return readExifBlock(reader, start + 4, length - 4);
}

// Bytes of the file already in memory, read through a budget of their own.
ExifDates exifOfBytes(const std::vector<char>& bytes, bool itemForm) {
  MemorySource memory(bytes);
  // The budget lets the Exif reader go over the in-memory bytes about four times, plus 4096 bytes.
  BudgetedReader reader(memory, bytes.size() * 4 + 4096);
  return itemForm ? exifOfItem(reader, 0, bytes.size()) : readExifBlock(reader, 0, bytes.size());
}

}  // namespace

std::optional<MediaDate> readHeifDate(ByteSource& source) {
  BudgetedReader file(source);
  const auto meta = findBox(file, 0, file.size(), "meta");
  std::vector<char> metaBytes;
  // The meta payload must hold at least its 4 bytes of version and flags, which is why its
  // children are walked from offset 4.
  if (!meta || !readPayload(file, *meta, &metaBytes) || metaBytes.size() < 4) {
    return std::nullopt;
  }
  MemorySource metaSource(metaBytes);
  BudgetedReader inMeta(metaSource, metaBytes.size() * 4 + 4096);
  std::optional<Box> iinf, iloc, idat;
  // Unlike with findBox, a later iinf, iloc or idat replaces an earlier one.
  forEachBox(inMeta, 4, metaBytes.size(), [&](const Box& box) {
    if (box.is("iinf")) {
      iinf = box;
    } else if (box.is("iloc")) {
      iloc = box;
    } else if (box.is("idat")) {
      idat = box;
    }
    return true;
  });
  std::vector<char> ilocBytes;
  if (!iinf || !iloc || !readPayload(inMeta, *iloc, &ilocBytes)) {
    return std::nullopt;
  }
  const auto item = exifItemOf(inMeta, *iinf);
  const auto extent = item ? extentOf(ilocBytes, *item) : std::nullopt;
  if (!extent) {
    return std::nullopt;
  }
  std::uint64_t start = extent->offset;
  std::uint64_t available = file.size();
  if (extent->constructionMethod == 1) {
    if (!idat) {
      return std::nullopt;
    }
    // With method 1 the offset counts from idat's payload, and offsets inside metaBytes count from
    // meta's payload. So meta payload 1000, idat payload 200 and offset 10 give file offset 1210,
    // and the item may not run past idat.
    start += meta->payload + idat->payload;
    available = meta->payload + idat->end;
  } else if (extent->constructionMethod != 0) {
    return std::nullopt;
  }
  if (start >= available) {
    return std::nullopt;
  }
  // A zero length runs to the end of the file or of idat; the read is then clamped to the budget,
  // so an oversized item is read as a prefix.
  std::uint64_t length =
      extent->length == 0 ? available - start : std::min(extent->length, available - start);
  length = std::min<std::uint64_t>(length, file.budgetLeft());
  std::vector<char> exif;
  if (!file.readBlock(start, static_cast<std::size_t>(length), &exif)) {
    return std::nullopt;
  }
  return bestExifDate(exifOfBytes(exif, true), DateOrigin::ExifInHeif);
}

// ---- QuickTime / MP4 ----

std::optional<MediaDate> movieHeaderDate(std::uint64_t secondsSince1904) {
  // Times before 1970, or from 2100 on, give no date.
  if (secondsSince1904 < kSecondsFrom1904To1970) {
    return std::nullopt;
  }
  const std::uint64_t unixSeconds = secondsSince1904 - kSecondsFrom1904To1970;
  constexpr std::uint64_t kEndOf2099 = 4102444800;
  // 130 years with 32 leap days make 47482 days, which is this many seconds.
  if (unixSeconds >= kEndOf2099) {
    return std::nullopt;
  }
  // Days to a civil date (Howard Hinnant's algorithm), for years from 1970.
  const std::int64_t days = static_cast<std::int64_t>(unixSeconds / 86400) + 719468;
  // For unixSeconds 0: days is 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp
  // 10. That gives day 1, month 1 and year 369 + 1600 + 1 = 1970; the +1 is there because the
  // computed year starts in March.
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  MediaDate date;
  date.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  const std::uint64_t inDay = unixSeconds % 86400;
  date.hour = static_cast<int>(inDay / 3600);
  date.minute = static_cast<int>(inDay / 60 % 60);
  date.second = static_cast<int>(inDay % 60);
  // The header time is UTC; readMovie later marks whether the writer kept local time instead.
  date.clock = DateClock::Utc;
  date.utcSeconds = static_cast<std::int64_t>(unixSeconds);
  date.origin = DateOrigin::MovieHeader;
  return date;
}

namespace {

std::optional<MediaDate> mvhdDate(BudgetedReader& reader, const Box& mvhd) {
  char fields[12];
  // mvhd is a full box: version 1 holds a 64-bit creation time at 4, and any other version a
  // 32-bit one. 12 bytes are read only when the payload has them.
  if (mvhd.payloadSize() < 8 || !reader.readExactly(mvhd.payload, fields, mvhd.payloadSize() < 12 ? 8 : 12)) {
    return std::nullopt;
  }
  if (fields[0] == 1) {
    return mvhd.payloadSize() < 12 ? std::nullopt : movieHeaderDate(bigEndian64(fields + 4));
  }
  return movieHeaderDate(bigEndian32(fields + 4));
}

// A text value inside an ilst item: its 'data' box holds a type, a locale, then the text.
std::optional<MediaDate> dateOfDataBox(BudgetedReader& meta, const Box& item) {
  // Only the first data box counts, whether or not its text parses; a text over 64 bytes gives no
  // date.
  std::optional<MediaDate> date;
  forEachBox(meta, item.payload, item.end, [&](const Box& data) {
    if (!data.is("data") || data.payloadSize() < 8) {
      return true;
    }
    std::vector<char> value;
    if (data.payloadSize() - 8 <= 64 &&
        meta.readBlock(data.payload + 8, static_cast<std::size_t>(data.payloadSize() - 8), &value)) {
      date = parseIsoDateText(std::string_view(value.data(), value.size()));
    }
    return false;
  });
  return date;
}

// The 1-based indexes of keys in a keys box, by name.
std::optional<std::uint32_t> keyIndexOf(BudgetedReader& meta, const Box& keys, std::string_view name) {
  char head[8];
  if (keys.payloadSize() < 8 || !meta.readExactly(keys.payload, head, 8)) {
    return std::nullopt;
  }
  // keys is a full box with a 32-bit entry count. Each entry's 32-bit size covers its own 8-byte
  // header (size and namespace) plus the key name.
  const std::uint32_t count = bigEndian32(head + 4);
  std::uint64_t at = keys.payload + 8;
  for (std::uint32_t index = 1; index <= count && index <= kMostBoxesPerLevel; ++index) {
    char entry[8];
    // at never passes keys.end, since each step is at most keys.end - at, so these differences
    // cannot wrap.
    if (keys.end - at < 8 || !meta.readExactly(at, entry, 8)) {
      return std::nullopt;
    }
    const std::uint32_t size = bigEndian32(entry);
    if (size < 8 || size > keys.end - at) {
      return std::nullopt;
    }
    // Only names of the right length are read. The index is matched against an ilst item type read
    // as a number, so key 2 pairs with type bytes 00 00 00 02.
    if (size - 8 == name.size()) {
      std::vector<char> key;
      if (meta.readBlock(at + 8, size - 8, &key) && std::string_view(key.data(), key.size()) == name) {
        return index;
      }
    }
    at += size;
  }
  return std::nullopt;
}

// The text of an ilst item's 'data' box; empty when there is none or it is too long for an identifier.
std::string textOfDataBox(BudgetedReader& meta, const Box& item) {
  std::string text;
  forEachBox(meta, item.payload, item.end, [&](const Box& data) {
    if (!data.is("data") || data.payloadSize() < 8) {
      return true;
    }
    std::vector<char> value;
    if (data.payloadSize() - 8 <= kLongestIdentifier &&
        meta.readBlock(data.payload + 8, static_cast<std::size_t>(data.payloadSize() - 8), &value)) {
      text.assign(value.data(), value.size());
    }
    return false;
  });
  return text;
}

// Each field keeps the first value found, across every meta and udta box of moov in file order.
struct QuickTimeDates {
  std::string contentIdentifier;
  std::optional<MediaDate> keys;
  std::optional<MediaDate> userData;
  std::optional<MediaDate> movieHeader;
  bool writerKeepsLocalTime = false;
};

// A meta box (full box in ISO files, plain in QuickTime): keys + ilst creationdate, or ilst ©day.
void readMetaBox(BudgetedReader& reader, const Box& meta, QuickTimeDates* dates) {
  std::vector<char> bytes;
  if (!readPayload(reader, meta, &bytes) || bytes.size() < 8) {
    return;
  }
  MemorySource source(bytes);
  BudgetedReader inMeta(source, bytes.size() * 4 + 4096);
  // In QuickTime the payload starts with a child box, recognised by hdlr as its type at offset 4;
  // otherwise the first 4 bytes are version and flags.
  const std::uint64_t first = std::memcmp(bytes.data() + 4, "hdlr", 4) == 0 ? 0 : 4;
  std::optional<std::uint32_t> creationKey;
  std::optional<std::uint32_t> identifierKey;
  std::optional<Box> ilst;
  // ilst is read only after the whole level, so keys may come before or after it; a later keys or
  // ilst box replaces an earlier one.
  forEachBox(inMeta, first, bytes.size(), [&](const Box& box) {
    if (box.is("keys")) {
      creationKey = keyIndexOf(inMeta, box, kCreationDateKey);
      identifierKey = keyIndexOf(inMeta, box, kContentIdentifierKey);
    } else if (box.is("ilst")) {
      ilst = box;
    }
    return true;
  });
  if (!ilst) {
    return;
  }
  forEachBox(inMeta, ilst->payload, ilst->end, [&](const Box& item) {
    // Item types are compared as big-endian numbers against the 1-based key indexes.
    if (identifierKey && bigEndian32(item.type.data()) == *identifierKey &&
        dates->contentIdentifier.empty()) {
      dates->contentIdentifier = textOfDataBox(inMeta, item);
    } else if (creationKey && bigEndian32(item.type.data()) == *creationKey && !dates->keys) {
      // The origin is set only when a date was parsed.
      if ((dates->keys = dateOfDataBox(inMeta, item))) {
        dates->keys->origin = DateOrigin::QuickTimeKeys;
      }
    } else if (item.is("\xa9"
                       "day") &&
               !dates->userData) {
      if ((dates->userData = dateOfDataBox(inMeta, item))) {
        dates->userData->origin = DateOrigin::UserDataDate;
      }
    }
    return true;
  });
}

// A text box of udta: QuickTime's ©day (16-bit length, language, text), or a 'date' box (a full box or
// not) whose payload holds the text.
std::optional<MediaDate> dateOfTextBox(BudgetedReader& reader, const Box& box) {
  std::vector<char> bytes;
  if (box.payloadSize() > 256 || !readPayload(reader, box, &bytes)) {
    return std::nullopt;
  }
  // The text is tried at 0, then after 4 bytes, which skips ©day's length and language, or a full
  // 'date' box's version and flags.
  for (const std::size_t skip : {std::size_t{0}, std::size_t{4}}) {
    if (bytes.size() > skip) {
      if (auto date = parseIsoDateText(std::string_view(bytes.data() + skip, bytes.size() - skip))) {
        date->origin = DateOrigin::UserDataDate;
        return date;
      }
    }
  }
  return std::nullopt;
}

void readUserData(BudgetedReader& reader, const Box& udta, QuickTimeDates* dates) {
  forEachBox(reader, udta.payload, udta.end, [&](const Box& box) {
    if ((box.is("\xa9"
                "day") ||
         box.is("date")) &&
        !dates->userData) {
      dates->userData = dateOfTextBox(reader, box);
    } else if (box.is("meta")) {
      // A meta inside udta fills the same slots, so whichever came first in the file is kept.
      readMetaBox(reader, box, dates);
    } else if (box.is("FIRM") || box.is("GPMF") || box.is("NCDT")) {
      // GoPro and Nikon keep the camera's local clock in mvhd.
      dates->writerKeepsLocalTime = true;
    }
    return true;
  });
}

// The children of moov this reader looks at; CR3's Canon uuid box is handed to `onCanonBox`.
template <typename OnCanonBox>
QuickTimeDates readMovie(BudgetedReader& file, OnCanonBox onCanonBox) {
  QuickTimeDates dates;
  const auto moov = findBox(file, 0, file.size(), "moov");
  if (!moov) {
    return dates;
  }
  // Only the first top-level moov is read.
  forEachBox(file, moov->payload, moov->end, [&](const Box& box) {
    if (box.is("mvhd")) {
      dates.movieHeader = mvhdDate(file, box);
    } else if (box.is("meta")) {
      readMetaBox(file, box, &dates);
    } else if (box.is("udta")) {
      readUserData(file, box, &dates);
    } else if (box.is("uuid") && std::memcmp(box.uuid.data(), kCanonUuid, 16) == 0) {
      onCanonBox(box);
    }
    return true;
  });
  // The flag is applied after the walk because udta may follow mvhd.
  if (dates.movieHeader) {
    dates.movieHeader->writerKeepsLocalTime = dates.writerKeepsLocalTime;
  }
  return dates;
}

}  // namespace

std::optional<MediaDate> readQuickTimeDate(ByteSource& source) {
  BudgetedReader file(source);
  const QuickTimeDates dates = readMovie(file, [](const Box&) {});
  // Keys win over user data, and user data over the movie header; the content identifier is
  // attached to whichever wins.
  std::optional<MediaDate> best = dates.keys       ? dates.keys
                                  : dates.userData ? dates.userData
                                                   : dates.movieHeader;
  if (best) {
    best->contentIdentifier = dates.contentIdentifier;
  }
  return best;
}

std::optional<MediaDate> readCr3Date(ByteSource& source) {
  BudgetedReader file(source);
  ExifDates exif;
  const QuickTimeDates dates = readMovie(file, [&](const Box& canon) {
    forEachBox(file, canon.payload, canon.end, [&](const Box& box) {
      std::vector<char> bytes;
      // Exif from each CMT1 and CMT2 box is merged through fillFrom; without a usable Exif date,
      // the movie header date is returned.
      if ((box.is("CMT1") || box.is("CMT2")) && readPayload(file, box, &bytes)) {
        exif.fillFrom(exifOfBytes(bytes, false));
      }
      return true;
    });
  });
  if (auto date = bestExifDate(exif, DateOrigin::ExifInCr3)) {
    return date;
  }
  return dates.movieHeader;
}

}  // namespace kestrava::media
