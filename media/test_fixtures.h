/*
 * Builds small media files in memory for tests: ISO boxes for HEIF, QuickTime/MP4 and CR3,
 * TIFF/Exif blocks, RIFF (AVI), PNG and MPEG transport streams. The byte-order helpers feed the
 * container writers, and each writer returns a std::string of raw bytes that the next level wraps,
 * so a whole file is one nested expression. Where a format stores absolute offsets (TIFF IFDs,
 * HEIF iloc), the writer first measures what comes before the target and then writes the offset.
 * Parts must therefore be built with the same sizes and order they finally have in the file.
 */
#pragma once

// Small files of every container, built in code, with the dates where their writers put them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::media::fixtures {

using Bytes = std::string;

// Only the low 16 bits are written, high byte first: 0x12345 gives 23 45.
inline Bytes be16(std::uint32_t v) {
  return {static_cast<char>(v >> 8 & 0xff), static_cast<char>(v & 0xff)};
}
inline Bytes be32(std::uint32_t v) {
  return be16(v >> 16) + be16(v & 0xffff);
}
// High 32-bit half first, so the whole value comes out big-endian.
inline Bytes be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}
// Low byte first: 0x1234 gives 34 12.
inline Bytes le16(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)};
}
inline Bytes le32(std::uint32_t v) {
  return le16(v & 0xffff) + le16(v >> 16);
}
// Each int is cast to char, so a value above 255 keeps only its low byte.
inline Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}

// ---- ISO boxes ----
inline Bytes box(std::string_view type, const Bytes& payload) {
  // The 32-bit size counts the 8-byte header too: a 10-byte payload gives size 18.
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + Bytes(type) + payload;
}
// With a 64-bit size (size field 1).
inline Bytes box64(std::string_view type, const Bytes& payload) {
  // The header grows to 16 bytes (size 1, type, 64-bit size), so the 64-bit size is the payload
  // plus 16.
  return be32(1) + Bytes(type) + be64(16 + payload.size()) + payload;
}
// Size 0: to the end of the file.
inline Bytes boxToEnd(std::string_view type, const Bytes& payload) {
  return be32(0) + Bytes(type) + payload;
}
inline Bytes fullBox(std::string_view type, int version, const Bytes& payload) {
  // A version byte and three zero flag bytes precede the payload, all counted inside the box size.
  return box(type, bytesOf({version, 0, 0, 0}) + payload);
}
inline Bytes ftyp(std::string_view brand) {
  // Major brand, minor version 0, then the compatible brands (the same brand and mif1); for a
  // four-character brand the box is 24 bytes.
  return box("ftyp", Bytes(brand) + be32(0) + Bytes(brand) + "mif1");
}

// ---- TIFF ----
struct TiffDates {
  // An empty string leaves its tag out of the IFD altogether.
  std::string dateTime{};        // IFD0 0x0132
  std::string original{};        // 0x9003
  std::string digitized{};       // 0x9004
  std::string offsetOriginal{};  // 0x9011
  std::string subSecOriginal{};  // 0x9291
  std::string makerNote{};       // 0x927C, as the maker wrote it (appleMakerNote)
  // Picks the II or MM byte-order mark and the order of every number the writer emits.
  bool bigEndian = false;
  bool originalInIfd0 = false;  // as a CR3's CMT2, whose first IFD is the Exif IFD
};

// Its only state is the byte order, so one writer can lay out several IFDs.
class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {}
  Bytes u16(std::uint32_t v) const { return big_ ? be16(v) : le16(v); }
  Bytes u32(std::uint32_t v) const { return big_ ? be32(v) : le32(v); }

  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::string text{};       // ASCII value (without its NUL)
    std::uint32_t value = 0;  // LONG value
  };

  // An IFD at `at` whose out-of-line values follow it; returns its bytes.
  Bytes ifd(std::uint32_t at, const std::vector<Entry>& entries) const {
    Bytes table = u16(static_cast<std::uint32_t>(entries.size()));
    Bytes values;
    // Out-of-line values start after the 2-byte count, 12 bytes per entry and the 4-byte next-IFD
    // link: at 8 with two entries they begin at 8 + 2 + 24 + 4 = 38.
    const std::uint32_t valuesAt = at + 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
    for (const Entry& e : entries) {
      table += u16(e.tag) + u16(e.type);
      if (e.type == 2 || e.type == 7) {
        // ASCII (type 2) gets its terminating NUL, which is counted; type 7 bytes are stored
        // exactly as given.
        const std::string text = e.type == 2 ? e.text + '\0' : e.text;
        table += u32(static_cast<std::uint32_t>(text.size()));
        // Values of up to four bytes sit in the entry, padded with zeros; longer ones get an
        // offset into the values area and are appended in entry order.
        if (text.size() <= 4) {
          table += text + Bytes(4 - text.size(), '\0');
        } else {
          table += u32(valuesAt + static_cast<std::uint32_t>(values.size()));
          values += text;
        }
      } else {
        // Every other type is written as count 1 and one 32-bit value.
        table += u32(1) + u32(e.value);
      }
    }
    // The next-IFD link is 0, so each IFD written here ends its chain.
    return table + u32(0) + values;
  }

 private:
  bool big_;
};

// Emits the 8-byte header pointing at offset 8, then either one IFD of Exif tags or IFD0 followed
// by the Exif IFD it points to.
inline Bytes tiff(const TiffDates& d) {
  TiffWriter w(d.bigEndian);
  std::vector<TiffWriter::Entry> exifEntries;
  if (!d.original.empty())
    exifEntries.push_back({0x9003, 2, d.original});
  if (!d.digitized.empty())
    exifEntries.push_back({0x9004, 2, d.digitized});
  if (!d.offsetOriginal.empty())
    exifEntries.push_back({0x9011, 2, d.offsetOriginal});
  if (!d.subSecOriginal.empty())
    exifEntries.push_back({0x9291, 2, d.subSecOriginal});
  if (!d.makerNote.empty())
    exifEntries.push_back({0x927C, 7, d.makerNote});
  const Bytes header = Bytes(d.bigEndian ? "MM" : "II") + w.u16(42) + w.u32(8);
  if (d.originalInIfd0) {
    // No IFD0 and no pointer entry: the Exif tags themselves form the first IFD.
    return header + w.ifd(8, exifEntries);
  }
  std::vector<TiffWriter::Entry> ifd0;
  if (!d.dateTime.empty())
    ifd0.push_back({0x0132, 2, d.dateTime});
  // A LONG whose value is patched below to the Exif IFD's offset.
  ifd0.push_back({0x8769, 4, {}, 0});
  // The Exif IFD follows IFD0 and its values.
  const Bytes first = w.ifd(8, ifd0);
  // The pointer's value does not change the IFD's size, so the first pass only measures it; the
  // second writes the real offset, 8 plus IFD0 with its values.
  ifd0.back().value = static_cast<std::uint32_t>(8 + first.size());
  const Bytes ifd0Bytes = w.ifd(8, ifd0);
  return header + ifd0Bytes + w.ifd(static_cast<std::uint32_t>(8 + ifd0Bytes.size()), exifEntries);
}

// An iPhone's MakerNote with its ContentIdentifier (tag 0x0011); offsets count from the note's start.
inline Bytes appleMakerNote(const std::string& contentIdentifier) {
  // The value's offset is the 14-byte prefix (up to and including MM), the 2-byte entry count, two
  // 12-byte entries and the 4-byte next link: 44, where the identifier is appended.
  const Bytes value = contentIdentifier + '\0';
  return Bytes("Apple iOS\0", 10) + be16(1) + "MM" + be16(2) + be16(0x0001) + be16(9) + be32(1) + be32(7) +
         be16(0x0011) + be16(2) + be32(static_cast<std::uint32_t>(value.size())) + be32(14 + 2 + 24 + 4) +
         be32(0) + value;
}

inline Bytes exifBlock(const TiffDates& d) {
  // The six-byte Exif header comes first, so the TIFF header starts at offset 6 of the block.
  return Bytes("Exif\0\0", 6) + tiff(d);
}

// ---- HEIF ----
struct HeifLayout {
  // Version 2 widens item ids and the item count to 32 bits; versions 1 and 2 add the construction
  // method and extent index fields.
  int ilocVersion = 1;
  int offsetSize = 4;  // 4 or 8
  // Version 3 writes 32-bit item ids in infe; any other value writes 16-bit ids.
  int infeVersion = 2;
  bool metaAfterMdat = false;
  bool mdatSize64 = false;
  bool inIdat = false;  // construction method 1
  // Filler size in mdat; iloc still records 100 bytes for item 1 whatever this is.
  std::size_t pictureBytes = 5000;
};

inline Bytes heifMeta(const HeifLayout& l, const Bytes& exifItem, std::uint64_t exifOffset) {
  // Each infe holds the item id, a zero protection index, the four-character item type and an
  // empty NUL-terminated name.
  auto infe = [&](std::uint32_t id, std::string_view type) {
    const Bytes idBytes = l.infeVersion == 3 ? be32(id) : be16(id);
    return fullBox("infe", l.infeVersion, idBytes + be16(0) + Bytes(type) + Bytes(1, '\0'));
  };
  const Bytes iinf = fullBox("iinf", 0, be16(2) + infe(1, "hvc1") + infe(2, "Exif"));
  auto field = [&](std::uint64_t v) {
    return l.offsetSize == 8 ? be64(v) : be32(static_cast<std::uint32_t>(v));
  };
  auto itemId = [&](std::uint32_t id) { return l.ilocVersion == 2 ? be32(id) : be16(id); };
  auto method = [&](int m) { return l.ilocVersion >= 1 ? be16(static_cast<std::uint32_t>(m)) : Bytes(); };
  // Offset and length fields share one width: 4 gives 0x44, 8 gives 0x88.
  const int sizes = l.offsetSize << 4 | l.offsetSize;
  Bytes iloc =
      bytesOf({sizes, l.ilocVersion >= 1 ? 0x04 : 0x00});  // base_offset_size 0, index_size 4 when v1/2
  iloc += l.ilocVersion == 2 ? be32(2) : be16(2);
  auto extentIndex = [&]() { return l.ilocVersion >= 1 ? be32(0) : Bytes(); };
  // Item 1: data reference 0, one extent of 100 bytes at offset 0.
  iloc += itemId(1) + method(0) + be16(0) + be16(1) + extentIndex() + field(0) + field(100);
  // Item 2, the Exif item: with idat its extent starts at 0 inside idat (method 1); otherwise it
  // starts at exifOffset in the file.
  iloc += itemId(2) + method(l.inIdat ? 1 : 0) + be16(0) + be16(1) + extentIndex() +
          field(l.inIdat ? 0 : exifOffset) + field(exifItem.size());
  // idat, when used, ends the meta box and holds the whole Exif item.
  const Bytes idat = l.inIdat ? box("idat", exifItem) : Bytes();
  return fullBox("meta", 0,
                 fullBox("hdlr", 0, be32(0) + "pict" + Bytes(13, '\0')) + iinf +
                     fullBox("iloc", l.ilocVersion, iloc) + idat);
}

// An Exif item: the offset of the TIFF header after "Exif\0\0", then the block.
inline Bytes exifItem(const TiffDates& d) {
  return be32(6) + exifBlock(d);
}

inline Bytes heif(const HeifLayout& l, const TiffDates& d) {
  const Bytes item = exifItem(d);
  const Bytes head = ftyp("heic");
  const Bytes picture(l.pictureBytes, '\x11');
  auto mdat = [&](const Bytes& content) {
    return l.mdatSize64 ? box64("mdat", content) : box("mdat", content);
  };
  // mdat's own header: 8 bytes, or 16 with a 64-bit size.
  const std::size_t mdatHeader = l.mdatSize64 ? 16 : 8;
  // The recorded offset has a fixed width, so measuring meta with offset 0 gives its exact size.
  const std::size_t metaSize = heifMeta(l, item, 0).size();
  if (l.metaAfterMdat) {
    // The item follows the picture inside mdat: with the default layout, 24 + 8 + 5000 = 5032.
    // With idat this offset is not written.
    const std::uint64_t exifAt = head.size() + mdatHeader + picture.size();
    return head + mdat(picture + (l.inIdat ? Bytes() : item)) + heifMeta(l, item, exifAt);
  }
  // Here the item is the first thing in mdat, after ftyp, meta and mdat's header.
  const std::uint64_t exifAt = head.size() + metaSize + mdatHeader;
  return head + heifMeta(l, item, exifAt) + mdat((l.inIdat ? Bytes() : item) + picture);
}

// ---- QuickTime / MP4 ----
inline Bytes mvhd(int version, std::uint64_t creation) {
  // Version 1 writes creation and modification times and the duration in 64 bits; version 0 writes
  // them in 32 bits, truncating the times. Both use timescale 600 and duration 0.
  const Bytes times = version == 1 ? be64(creation) + be64(creation) + be32(600) + be64(0)
                                   : be32(static_cast<std::uint32_t>(creation)) +
                                         be32(static_cast<std::uint32_t>(creation)) + be32(600) + be32(0);
  return fullBox("mvhd", version, times + Bytes(80, '\0'));
}

// moov/meta as an iPhone writes it: hdlr mdta, keys (the creation date among others), ilst.
// With a content identifier, its key comes last, as a Live Photo's clip has it.
inline Bytes appleMeta(const std::string& creationDate, int keyPosition = 1,
                       const std::string& contentIdentifier = {}) {
  const std::vector<std::string> names = {"com.apple.quicktime.make", "com.apple.quicktime.model",
                                          "com.apple.quicktime.software"};
  std::vector<std::string> keys(names.begin(), names.end());
  // keyPosition is 1-based and must be 1 to 4 to fit among the three names.
  keys.insert(keys.begin() + (keyPosition - 1), "com.apple.quicktime.creationdate");
  if (!contentIdentifier.empty()) {
    keys.push_back("com.apple.quicktime.content.identifier");
  }
  Bytes keyBytes = be32(static_cast<std::uint32_t>(keys.size()));
  for (const auto& k : keys) {
    // Each key: its 32-bit size including this 8-byte header, the namespace mdta, then the name
    // without a NUL.
    keyBytes += be32(static_cast<std::uint32_t>(8 + k.size())) + "mdta" + k;
  }
  Bytes ilst;
  for (std::uint32_t i = 1; i <= keys.size(); ++i) {
    // Item i pairs with key i: keyPosition 2 with an identifier gives keys make, creationdate,
    // model, software, identifier and values Apple, date, Apple, Apple, identifier.
    const std::string value = i == static_cast<std::uint32_t>(keyPosition)     ? creationDate
                              : i == keys.size() && !contentIdentifier.empty() ? contentIdentifier
                                                                               : "Apple";
    // Each item's box type is its 1-based key index as four bytes, holding a data box with two
    // 32-bit words before the value.
    ilst += box(be32(i), box("data", be32(1) + be32(0) + value));
  }
  // QuickTime's meta is no full box: hdlr follows its header at once.
  return box("meta", fullBox("hdlr", 0, be32(0) + "mdta" + Bytes(13, '\0')) +
                         box("keys", bytesOf({0, 0, 0, 0}) + keyBytes) + box("ilst", ilst));
}

inline Bytes qtText(std::string_view type, const std::string& text) {
  // A 16-bit text length, a fixed 16-bit word, then the text without a NUL.
  return box(type, be16(static_cast<std::uint32_t>(text.size())) + be16(0x55c4) + text);
}

struct MovieLayout {
  bool moovAtEnd = true;
  std::string brand = "isom";
};

inline Bytes movie(const MovieLayout& l, const Bytes& moovContent) {
  const Bytes head = ftyp(l.brand);
  const Bytes mdat = box("mdat", Bytes(3000, '\x22'));
  const Bytes moov = box("moov", moovContent);
  // moovAtEnd puts moov after the 3000-byte mdat; otherwise it sits between ftyp and mdat.
  return l.moovAtEnd ? head + mdat + moov : head + moov + mdat;
}

// ---- CR3 ----
inline Bytes canonUuidBox(const TiffDates& ifd0, const TiffDates& exif) {
  const Bytes uuid = bytesOf(
      {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48});
  // CMT2 puts the Exif tags in its first IFD; CMT1 is a full TIFF with IFD0 and an Exif IFD.
  TiffDates cmt2 = exif;
  cmt2.originalInIfd0 = true;
  const Bytes inner = box("CNCV", "CanonCR3_001/01.09.00/00.00.00") + box("CMT1", tiff(ifd0)) +
                      box("CMT2", tiff(cmt2)) + box("THMB", Bytes(400, '\x33'));
  return box("uuid", uuid + inner);
}

// ---- RIFF ----
inline Bytes chunk(std::string_view id, const Bytes& data) {
  // The size counts only the data; odd data gets one pad byte, so 5 bytes take 8 + 5 + 1 = 14.
  Bytes out = Bytes(id) + le32(static_cast<std::uint32_t>(data.size())) + data;
  if (data.size() % 2 == 1) {
    out.push_back('\0');
  }
  return out;
}
inline Bytes list(std::string_view type, const Bytes& chunks) {
  return chunk("LIST", Bytes(type) + chunks);
}
inline Bytes riff(std::string_view form, const Bytes& chunks) {
  // The size counts the form type and every chunk, not the 8-byte RIFF header.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + Bytes(form) + chunks;
}
inline Bytes aviWith(const Bytes& headerChunks, const Bytes& topChunks = {}) {
  // headerChunks follow a zeroed 56-byte avih inside hdrl; topChunks sit between hdrl and movi,
  // which holds one 2000-byte frame chunk.
  return riff("AVI ", list("hdrl", chunk("avih", Bytes(56, '\0')) + headerChunks) + topChunks +
                          list("movi", chunk("00dc", Bytes(2000, '\x44'))));
}
inline Bytes nikonTags(const std::string& dateText) {
  const std::string value = dateText + '\0';
  // Each entry is a little-endian tag and byte length, then its bytes: tag 1 with the 5 bytes
  // NIKON, then tag 0x13 with the date text and its NUL.
  return list("ncdt", chunk("nctg", le16(0x01) + le16(5) + "NIKON" + le16(0x13) +
                                        le16(static_cast<std::uint32_t>(value.size())) + value));
}

// ---- PNG ----
inline Bytes pngChunk(std::string_view type, const Bytes& data) {
  // The length counts only the data; the trailing four bytes are written as zero.
  return be32(static_cast<std::uint32_t>(data.size())) + Bytes(type) + data + be32(0);
}
inline Bytes png(const Bytes& chunks) {
  return Bytes("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", Bytes(13, '\0')) + chunks + pngChunk("IEND", {});
}

// ---- MPEG transport stream ----
// What an H.264 encoder writes for a NAL unit's bytes: 03 after two zeros where a byte 00..03 follows.
inline Bytes withEmulationPrevention(const Bytes& nal) {
  Bytes out;
  int zeros = 0;
  for (const char c : nal) {
    // After two zero bytes, a byte 00..03 gets 03 before it and the zero run restarts, so 00 00 00
    // 00 becomes 00 00 03 00 00. The unsigned cast keeps bytes above 7F from reading as negative.
    if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
      out.push_back('\x03');
      zeros = 0;
    }
    out.push_back(c);
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The SEI user data of an AVCHD camera: UUID, "MDPM", entries (0x18 zone+year+month, 0x19 day+time).
inline Bytes mdpmSei(int zoneByte, int yearHigh, int yearLow, int month, int day, int hour, int minute,
                     int second) {
  const Bytes uuid = bytesOf(
      {0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9, 0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66});
  const Bytes payload = uuid + "MDPM" +
                        bytesOf({3, 0x18, zoneByte, yearHigh, yearLow, month, 0x19, day, hour, minute, second,
                                 0x70, 0, 0, 0, 0, 0x80});
  // The start code stays outside the escaping; only the NAL bytes after it are escaped.
  return bytesOf({0, 0, 0, 1}) + withEmulationPrevention(bytesOf({0x06, 0x05, 0x40}) + payload);
}

// Packets of `stride` bytes (188, or 192 with a 4-byte prefix) carrying `stream` on one PID, `perPacket`
// payload bytes each, with packets of another PID between them.
inline Bytes transportStream(const Bytes& stream, std::size_t perPacket, std::size_t stride = 188) {
  Bytes out;
  auto packet = [&](int pid, const Bytes& payload) {
    Bytes p = stride == 192 ? Bytes(4, '\0') : Bytes();
    // Payloads must be at most 184 bytes; whatever is left becomes stuffing.
    const std::size_t stuffing = 184 - payload.size();
    if (stuffing == 0) {
      // Flags 0x10: payload only, no adaptation field.
      p += bytesOf({0x47, pid >> 8 & 0x1f, pid & 0xff, 0x10}) + payload;
    } else {
      // An adaptation field fills what the payload leaves.
      p += bytesOf({0x47, pid >> 8 & 0x1f, pid & 0xff, 0x30, static_cast<int>(stuffing - 1)});
      if (stuffing > 1) {
        p += bytesOf({0}) + Bytes(stuffing - 2, '\xff');
      }
      p += payload;
    }
    out += p;
  };
  // The last piece may be shorter than perPacket and is then padded by an adaptation field.
  for (std::size_t at = 0; at < stream.size(); at += perPacket) {
    packet(0x1011, stream.substr(at, perPacket));
    // A packet on another PID separates stream packets, so no two stream packets are adjacent.
    packet(0x1100, Bytes(184, '\x55'));
  }
  // Three filler packets on the stream's PID end the output.
  for (int i = 0; i < 3; ++i) {
    packet(0x1011, Bytes(184, '\x66'));
  }
  return out;
}

}  // namespace kestrava::media::fixtures
