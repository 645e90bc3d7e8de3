/*
 * Finds a capture date in AVI, WebP and PNG files by walking their chunks through a
 * BudgetedReader. AVI descends into hdrl, INFO and ncdt LIST chunks and keeps the first IDIT, ICRD
 * and Nikon nctg date it meets. It then prefers IDIT, then Nikon tags, then ICRD. WebP and PNG
 * stop at their first Exif chunk and parse it whole from a copy in memory. Each chunk walk ends
 * after 4096 chunks, on a failed read, or where a chunk's declared size runs past its parent.
 */
#include <cstring>
#include <string_view>
#include <vector>

#include "media/date_text.h"
#include "media/exif.h"
#include "media/readers.h"

// RIFF files (AVI, WebP): chunks of a four-character id, a 32-bit little-endian size and the data,
// padded to an even length; a LIST chunk holds a list type and chunks of its own. PNG: chunks of a 32-bit
// big-endian length, a type, the data and a CRC.
namespace kestrava::media {
namespace {

constexpr int kMostChunksPerLevel = 4096;
constexpr std::uint64_t kLongestDateText = 64;

struct Chunk {
  char id[4] = {};
  std::uint64_t payload = 0;
  std::uint64_t size = 0;  // within the parent
  std::uint64_t next = 0;  // where the next chunk of the parent begins

  bool is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
};

template <typename Visit>
void forEachRiffChunk(BudgetedReader& reader, std::uint64_t begin, std::uint64_t end, Visit visit) {
  std::uint64_t at = begin;
  // Testing at < end before end - at keeps the unsigned subtraction from wrapping; a level needs 8
  // bytes left for a header.
  for (int count = 0; count < kMostChunksPerLevel && at < end && end - at >= 8; ++count) {
    char header[8];
    if (!reader.readExactly(at, header, 8)) {
      return;
    }
    Chunk chunk;
    std::memcpy(chunk.id, header, 4);
    chunk.payload = at + 8;
    const std::uint64_t size = littleEndian32(header + 4);
    // The size used for reading is clipped to the parent, but next uses the declared size plus a
    // pad byte. For example, size 5 at offset 12 gives payload 20 and next 26.
    chunk.size = std::min(size, end - chunk.payload);
    chunk.next = chunk.payload + size + (size & 1);
    // The chunk is still visited when next overruns the parent; only the walk stops. A visit
    // returning false also ends it.
    if (!visit(chunk) || chunk.next > end) {
      return;
    }
    at = chunk.next;
  }
}

std::string_view readText(BudgetedReader& reader, const Chunk& chunk, std::vector<char>* room) {
  // At most 64 bytes are read. A failed read yields an empty view, and the view lives only as long
  // as room.
  const std::uint64_t length = std::min(chunk.size, kLongestDateText);
  if (!reader.readBlock(chunk.payload, static_cast<std::size_t>(length), room)) {
    return {};
  }
  return std::string_view(room->data(), room->size());
}

// Nikon's nctg: entries of a 16-bit tag, a 16-bit size and the data; 0x13 is DateTimeOriginal.
std::optional<MediaDate> nikonTagDate(BudgetedReader& reader, const Chunk& nctg) {
  std::vector<char> bytes;
  // A chunk over 64 KiB yields no date rather than being read.
  if (nctg.size > 64 * 1024 || !reader.readBlock(nctg.payload, static_cast<std::size_t>(nctg.size), &bytes)) {
    return std::nullopt;
  }
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const std::uint16_t tag = littleEndian16(bytes.data() + at);
    const std::uint16_t size = littleEndian16(bytes.data() + at + 2);
    at += 4;
    // Checked before any data is used, so at never passes bytes.size() and the loop's subtraction
    // stays valid.
    if (size > bytes.size() - at) {
      break;
    }
    if (tag == 0x13) {
      return parseExifDateText(std::string_view(bytes.data() + at, size));
    }
    at += size;
  }
  return std::nullopt;
}

struct AviDates {
  std::optional<MediaDate> idit, nikon, info;
};

void readAviLevel(BudgetedReader& reader, std::uint64_t begin, std::uint64_t end, int depth,
                  AviDates* dates) {
  forEachRiffChunk(reader, begin, end, [&](const Chunk& chunk) {
    std::vector<char> room;
    // Only the first chunk of each kind counts; later ones, even in deeper lists, are ignored.
    if (chunk.is("IDIT") && !dates->idit) {
      dates->idit = parseIditText(readText(reader, chunk, &room));
    } else if (chunk.is("ICRD") && !dates->info) {
      dates->info = parseIditText(readText(reader, chunk, &room));
    } else if (chunk.is("nctg") && !dates->nikon) {
      dates->nikon = nikonTagDate(reader, chunk);
    } else if (chunk.is("LIST") && depth < 3 && chunk.size >= 4) {
      char type[4];
      if (reader.readExactly(chunk.payload, type, 4) &&
          (std::memcmp(type, "hdrl", 4) == 0 || std::memcmp(type, "INFO", 4) == 0 ||
           std::memcmp(type, "ncdt", 4) == 0)) {
        readAviLevel(reader, chunk.payload + 4, chunk.payload + chunk.size, depth + 1, dates);
      }
    }
    return true;
  });
}

std::optional<MediaDate> withOrigin(std::optional<MediaDate> date, DateOrigin origin) {
  if (date) {
    date->origin = origin;
  }
  return date;
}

// The Exif of a chunk read whole, when the budget allows.
std::optional<MediaDate> exifOfChunk(BudgetedReader& reader, std::uint64_t payload, std::uint64_t size,
                                     DateOrigin origin) {
  std::vector<char> bytes;
  // A chunk larger than the remaining budget is refused before any bytes are read.
  if (size > reader.budgetLeft() || !reader.readBlock(payload, static_cast<std::size_t>(size), &bytes)) {
    return std::nullopt;
  }
  MemorySource memory(bytes);
  // The in-memory walk gets its own budget: a 1000-byte chunk allows 8096.
  BudgetedReader inMemory(memory, bytes.size() * 4 + 4096);
  return bestExifDate(readExifBlock(inMemory, 0, bytes.size()), origin);
}

// The end of a RIFF file's chunks: its header's size, cut at the file's end.
std::uint64_t riffEnd(BudgetedReader& reader) {
  char header[8];
  if (!reader.readExactly(0, header, 8)) {
    return 0;
  }
  // The 8 counts the id and size fields that the stored size leaves out. A file shorter than 8
  // bytes gives 0, so the walk from 12 visits nothing.
  return std::min<std::uint64_t>(std::uint64_t{littleEndian32(header + 4)} + 8, reader.size());
}

}  // namespace

std::optional<MediaDate> readAviDate(ByteSource& source) {
  BudgetedReader reader(source);
  AviDates dates;
  // 12 skips the RIFF id, size and form type.
  readAviLevel(reader, 12, riffEnd(reader), 0, &dates);
  if (dates.idit) {
    return withOrigin(dates.idit, DateOrigin::AviIdit);
  }
  if (dates.nikon) {
    return withOrigin(dates.nikon, DateOrigin::AviNikonTags);
  }
  return withOrigin(dates.info, DateOrigin::AviInfoCreation);
}

std::optional<MediaDate> readWebpDate(ByteSource& source) {
  BudgetedReader reader(source);
  std::optional<MediaDate> date;
  forEachRiffChunk(reader, 12, riffEnd(reader), [&](const Chunk& chunk) {
    if (chunk.is("EXIF")) {
      date = exifOfChunk(reader, chunk.payload, chunk.size, DateOrigin::ExifInWebp);
      return false;
    }
    return true;
  });
  return date;
}

std::optional<MediaDate> readPngDate(ByteSource& source) {
  BudgetedReader reader(source);
  // 8 skips the PNG signature.
  std::uint64_t at = 8;
  // 12 is the length, type and CRC around each chunk's data; at never passes the file size because
  // of the check below.
  for (int count = 0; count < kMostChunksPerLevel && reader.size() - at >= 12; ++count) {
    char header[8];
    if (!reader.readExactly(at, header, 8)) {
      return std::nullopt;
    }
    const std::uint64_t length = bigEndian32(header);
    const std::string_view type(header + 4, 4);
    if (type == "eXIf") {
      // The Exif length is clipped to the bytes after its header.
      return exifOfChunk(reader, at + 8, std::min(length, reader.size() - at - 8), DateOrigin::ExifInPng);
    }
    if (type == "IEND" || length > reader.size() - at - 12) {
      return std::nullopt;
    }
    at += 12 + length;
  }
  return std::nullopt;
}

}  // namespace kestrava::media
