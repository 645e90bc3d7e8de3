/*
 * Builds the bytes of camera-like JPEG files in memory, the same bytes for the same Random state.
 * cameraJpeg chains the pieces: SOI, the Exif APP1 segment from exifSegment, the tables and frame
 * header, a scan header, random entropy-coded data cut to a random total size, and EOI.
 * exifSegment lays out a big-endian TIFF block with Bytes and writeIfd. It writes each IFD at the
 * current end, then uses putU32At to patch offsets it only learns afterwards: the Exif IFD
 * pointer, IFD0's next link and the thumbnail offset. All draws come from the one Random in a
 * fixed order, so moving any call changes every later byte a seed gives.
 */
#include "bench/camera_jpeg.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace kestrava::bench {
namespace {

// Big-endian ("MM") TIFF writer: camera makers use both byte orders; one is enough to be realistic.
class Bytes {
 public:
  // Keeps only the low 8 bits, so u16 and u32 can pass wider values and each call takes just its
  // own byte.
  void u8(unsigned value) { data.push_back(static_cast<char>(value & 0xFF)); }
  void u16(unsigned value) {
    u8(value >> 8);
    u8(value);
  }
  // High half first: u32(0x01020304) appends 01 02 03 04.
  void u32(std::uint32_t value) {
    u16(value >> 16);
    u16(value & 0xFFFF);
  }
  void text(std::string_view value) { data.append(value); }
  // Overwrites four bytes already written, big-endian, so offset + 4 must not pass data.size();
  // this fills in offsets known only after their field was laid down.
  void putU32At(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      data[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
  }
  std::string data;
};

enum TiffType : unsigned { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

struct Entry {
  unsigned tag;
  unsigned type;
  std::uint32_t count;
  std::string payload;  // the value's bytes, big-endian, exactly count * size(type)
};

std::string u32Bytes(std::uint32_t value) {
  Bytes bytes;
  bytes.u32(value);
  return bytes.data;
}

std::string u16Bytes(unsigned value) {
  Bytes bytes;
  bytes.u16(value);
  return bytes.data + std::string(2, '\0');  // a SHORT in the entry's 4-byte value field, left-justified
}

std::string rational(std::uint32_t numerator, std::uint32_t denominator) {
  return u32Bytes(numerator) + u32Bytes(denominator);
}

// The count includes the terminating NUL: "KESTRAVA BENCH" gives count 15, too long for the 4-byte
// field, so writeIfd places it out of line.
Entry ascii(unsigned tag, std::string_view value) {
  std::string payload(value);
  payload += '\0';
  return Entry{tag, kAscii, static_cast<std::uint32_t>(payload.size()), payload};
}

// Writes an IFD at the current end of `tiff` (offsets count from the TIFF header at index 0), with the
// values longer than 4 bytes placed right after it. Returns the index of the next-IFD link to patch.
std::size_t writeIfd(Bytes& tiff, const std::vector<Entry>& entries) {
  const std::size_t start = tiff.data.size();
  // First free byte after the entry table: 2 for the entry count, 12 per entry and 4 for the
  // next-IFD link. IFD0 at 8 with 10 entries puts its values at 8 + 2 + 120 + 4 = 134.
  std::uint32_t valueOffset = static_cast<std::uint32_t>(start + 2 + entries.size() * 12 + 4);
  std::string values;
  tiff.u16(static_cast<unsigned>(entries.size()));
  for (const Entry& entry : entries) {
    tiff.u16(entry.tag);
    tiff.u16(entry.type);
    tiff.u32(entry.count);
    // Values of up to 4 bytes sit in the entry itself, zero-padded on the right; longer ones get
    // an offset into the value area after the table.
    if (entry.payload.size() <= 4) {
      std::string inline_value = entry.payload;
      inline_value.resize(4, '\0');
      tiff.text(inline_value);
    } else {
      tiff.u32(valueOffset + static_cast<std::uint32_t>(values.size()));
      values += entry.payload;
      if (values.size() % 2 != 0) {
        values += '\0';  // keep every value on a word boundary, as the format asks
      }
    }
  }
  const std::size_t link = tiff.data.size();
  // Zero ends the IFD chain unless the caller patches the link at the returned index.
  tiff.u32(0);
  // The start, the table and every padded value all have even sizes, so an IFD written next also
  // begins on an even offset.
  tiff.text(values);
  return link;
}

// Entropy-coded bytes: random, with every 0xFF followed by the stuffed 0x00 a JPEG needs.
std::string entropyData(Random& random, std::size_t length) {
  std::string data;
  data.reserve(length + 16);
  // Whole 8-byte words are appended low byte first, so the result is at least length bytes and can
  // pass it by up to seven bytes plus stuffed zeros.
  while (data.size() < length) {
    const std::uint64_t word = random.next();
    for (int i = 0; i < 8; ++i) {
      const char byte = static_cast<char>((word >> (8 * i)) & 0xFF);
      data += byte;
      if (byte == '\xFF') {
        data += '\0';
      }
    }
  }
  return data;
}

void segment(std::string& jpeg, unsigned marker, const std::string& body) {
  jpeg += '\xFF';
  jpeg += static_cast<char>(marker);
  // The length field counts its own two bytes but not the marker: a 65-byte DQT body gives 67,
  // written 0x00 0x43.
  const std::size_t length = body.size() + 2;
  jpeg += static_cast<char>(length >> 8);
  jpeg += static_cast<char>(length & 0xFF);
  jpeg += body;
}

std::string tablesAndFrame(unsigned width, unsigned height) {
  std::string jpeg;
  for (unsigned table = 0; table < 2; ++table) {
    std::string dqt(1, static_cast<char>(table));
    for (unsigned i = 0; i < 64; ++i) {
      // Quantiser values run from 1 to 50 and are never zero; table 1 is shifted by 7, so its
      // first value is 8.
      dqt += static_cast<char>(1 + (i * 3 + table * 7) % 50);
    }
    segment(jpeg, 0xDB, dqt);
  }
  Bytes sof;
  // Sample precision 8, then height before width, as the frame header orders them.
  sof.u8(8);
  sof.u16(height);
  sof.u16(width);
  sof.u8(3);
  for (unsigned component = 1; component <= 3; ++component) {
    sof.u8(component);
    // The first component is sampled 2x1 against 1x1 for the other two, and it uses quantisation
    // table 0 while the others use table 1.
    sof.u8(component == 1 ? 0x21 : 0x11);
    sof.u8(component == 1 ? 0 : 1);
  }
  segment(jpeg, 0xC0, sof.data);
  // One DC table with id 0: sixteen code lengths with one code each, for the symbols 0 to 15.
  std::string dht(1, '\0');
  dht.append(16, '\x01');
  for (char symbol = 0; symbol < 16; ++symbol) {
    dht += symbol;
  }
  segment(jpeg, 0xC4, dht);
  return jpeg;
}

std::string scanHeader() {
  Bytes sos;
  sos.u8(3);
  for (unsigned component = 1; component <= 3; ++component) {
    sos.u8(component);
    sos.u8(component == 1 ? 0x00 : 0x11);
  }
  // Spectral selection 0 to 63 with no successive approximation, as a baseline scan has.
  sos.u8(0);
  sos.u8(63);
  sos.u8(0);
  std::string jpeg;
  segment(jpeg, 0xDA, sos.data);
  return jpeg;
}

std::string thumbnail(Random& random) {
  std::string jpeg = "\xFF\xD8";
  jpeg += tablesAndFrame(160, 120);
  jpeg += scanHeader();
  // Between 3000 and 5999 bytes before stuffing.
  jpeg += entropyData(random, 3000 + random.below(3000));
  jpeg += "\xFF\xD9";
  return jpeg;
}

std::string exifSegment(Random& random, const std::string& date, int index) {
  Bytes tiff;
  tiff.text("MM");
  tiff.u16(42);
  // IFD0 starts right after the 8-byte header.
  tiff.u32(8);

  char software[32];
  // For a non-negative index this gives versions 1.00 to 1.06.
  std::snprintf(software, sizeof software, "Firmware 1.%02d", index % 7);
  const std::vector<Entry> ifd0 = {
      ascii(0x010F, "KESTRAVA BENCH"),
      ascii(0x0110, "Bench Camera FX-1"),
      {0x0112, kShort, 1, u16Bytes(1)},
      {0x011A, kRational, 1, rational(180, 1)},
      {0x011B, kRational, 1, rational(180, 1)},
      {0x0128, kShort, 1, u16Bytes(2)},
      ascii(0x0131, software),
      ascii(0x0132, date),
      {0x0213, kShort, 1, u16Bytes(1)},
      {0x8769, kLong, 1, u32Bytes(0)},  // the Exif IFD's offset, patched below
  };
  const std::size_t ifd0Start = tiff.data.size();
  const std::size_t ifd0Link = writeIfd(tiff, ifd0);
  // The value field of the tenth entry (0x8769): 2 bytes of count, nine 12-byte entries before it,
  // then 8 bytes into the entry, so 126 with IFD0 at 8. It holds only while that entry stays tenth
  // with its 4-byte value inline.
  const std::size_t exifPointer = ifd0Start + 2 + 9 * 12 + 8;

  // The Exif IFD starts at the current end, just past IFD0's values.
  tiff.putU32At(exifPointer, static_cast<std::uint32_t>(tiff.data.size()));
  std::string makerNote(600 + random.below(400), '\0');
  for (char& byte : makerNote) {
    byte = static_cast<char>(random.below(256));
  }
  // A braced list evaluates its elements in order, so these draws come out the same for a seed.
  // 100 << below(4) gives ISO 100, 200, 400 or 800, and 0x9003 and 0x9004 both carry date.
  const std::vector<Entry> exifIfd = {
      {0x829A, kRational, 1, rational(1, 60 + random.below(500))},
      {0x829D, kRational, 1, rational(28 + random.below(30), 10)},
      {0x8827, kShort, 1, u16Bytes(100 << random.below(4))},
      {0x9000, kUndefined, 4, "0220"},
      ascii(0x9003, date),
      ascii(0x9004, date),
      {0x9101, kUndefined, 4, std::string("\x01\x02\x03\x00", 4)},
      {0x9204, kRational, 1, rational(0, 3)},
      {0x9209, kShort, 1, u16Bytes(16)},
      {0x920A, kRational, 1, rational(58 + random.below(100), 10)},
      {0x927C, kUndefined, static_cast<std::uint32_t>(makerNote.size()), makerNote},
      {0xA000, kUndefined, 4, "0100"},
      {0xA001, kShort, 1, u16Bytes(1)},
      {0xA002, kLong, 1, u32Bytes(2048)},
      {0xA003, kLong, 1, u32Bytes(1536)},
  };
  writeIfd(tiff, exifIfd);

  // IFD1 follows the Exif IFD and is reached through IFD0's next-IFD link; the Exif IFD's own link
  // stays 0.
  tiff.putU32At(ifd0Link, static_cast<std::uint32_t>(tiff.data.size()));
  // The thumbnail is drawn before IFD1 is built because its length goes into the 0x0202 entry.
  const std::string thumb = thumbnail(random);
  const std::size_t ifd1Start = tiff.data.size();
  const std::vector<Entry> ifd1 = {
      {0x0103, kShort, 1, u16Bytes(6)},
      {0x011A, kRational, 1, rational(180, 1)},
      {0x011B, kRational, 1, rational(180, 1)},
      {0x0128, kShort, 1, u16Bytes(2)},
      {0x0201, kLong, 1, u32Bytes(0)},  // the thumbnail's offset, patched below
      {0x0202, kLong, 1, u32Bytes(static_cast<std::uint32_t>(thumb.size()))},
  };
  writeIfd(tiff, ifd1);
  // 0x0201 is the fifth entry, so its value field lies 2 + 4 * 12 + 8 bytes into IFD1; the
  // thumbnail is appended at the current end, after IFD1's values.
  tiff.putU32At(ifd1Start + 2 + 4 * 12 + 8, static_cast<std::uint32_t>(tiff.data.size()));
  tiff.text(thumb);

  // The six-byte Exif prefix comes before the TIFF header, so offsets counted from index 0 of
  // tiff.data still hold.
  std::string body("Exif\0\0", 6);
  body += tiff.data;
  std::string app1;
  segment(app1, 0xE1, body);
  return app1;
}

}  // namespace

std::string dateText(std::time_t when) {
  std::tm fields{};
  // gmtime_r gives UTC fields, so the text does not depend on the local zone: when 0 gives
  // "1970:01:01 00:00:00".
  gmtime_r(&when, &fields);
  char text[64];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

std::string cameraJpeg(Random& random, const std::string& date, int index) {
  std::string jpeg = "\xFF\xD8";
  jpeg += exifSegment(random, date, index);
  jpeg += tablesAndFrame(2048, 1536);
  jpeg += scanHeader();
  // The total size is between 30720 and 61439 bytes.
  const std::size_t target = 30 * 1024 + random.below(30 * 1024);
  // Two bytes are kept for the EOI marker.
  const std::size_t used = jpeg.size() + 2;
  jpeg += entropyData(random, target > used ? target - used : 0);
  // Cutting to target - 2 trims entropyData's overshoot; with the EOI added, the file is always
  // exactly target bytes.
  jpeg.resize(target - 2);
  jpeg += "\xFF\xD9";
  return jpeg;
}

}  // namespace kestrava::bench
