#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "media/readers.h"

// AVCHD clips: MPEG transport-stream packets of 188 bytes (192 in M2TS, after a 4-byte time code). The
// camera's date is in the H.264 stream's SEI user data: a UUID, "MDPM", a count and 5-byte entries
// (a tag and 4 bytes), with the stream's emulation-prevention bytes (00 00 03) among them.
namespace kestrava::media {
namespace {

constexpr std::size_t kMtsScanLimit = 256 * 1024;
constexpr unsigned char kMdpmUuid[16] = {0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9,
                                         0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
constexpr std::size_t kMostStreams = 32;

struct Stream {
  int pid = 0;
  std::vector<char> bytes;
};

// The payload bytes of each packet identifier, in order.
std::vector<Stream> streamsOf(const std::vector<char>& head, std::size_t first, std::size_t stride) {
  std::vector<Stream> streams;
  for (std::size_t at = first; head.size() - at >= 188 && head.size() >= at; at += stride) {
    const auto* packet = reinterpret_cast<const unsigned char*>(head.data() + at);
    if (packet[0] != 0x47) {
      break;
    }
    const int pid = (packet[1] & 0x1f) << 8 | packet[2];
    const int adaptation = packet[3] >> 4 & 3;
    std::size_t payload = 4;
    if (adaptation == 2 || adaptation == 0) {
      continue;  // no payload
    }
    if (adaptation == 3) {
      payload += 1 + std::size_t{packet[4]};
    }
    if (payload >= 188) {
      continue;
    }
    auto stream = std::find_if(streams.begin(), streams.end(), [&](const Stream& s) { return s.pid == pid; });
    if (stream == streams.end()) {
      if (streams.size() == kMostStreams) {
        continue;
      }
      streams.push_back(Stream{pid, {}});
      stream = streams.end() - 1;
    }
    stream->bytes.insert(stream->bytes.end(), head.data() + at + payload, head.data() + at + 188);
  }
  return streams;
}

// The stream without its emulation-prevention bytes: 00 00 03 becomes 00 00.
std::vector<char> withoutEmulationPrevention(const std::vector<char>& bytes) {
  std::vector<char> out;
  out.reserve(bytes.size());
  int zeros = 0;
  for (const char byte : bytes) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

int bcd(unsigned char byte) {
  return (byte >> 4) * 10 + (byte & 15);
}

bool isBcd(unsigned char byte) {
  return (byte >> 4) < 10 && (byte & 15) < 10;
}

// The entries after "MDPM": 0x18 holds the zone byte, the year's two BCD bytes and the month; 0x19 the
// day, hour, minute and second.
std::optional<MediaDate> dateOfMdpm(const char* entries, std::size_t available) {
  if (available < 1) {
    return std::nullopt;
  }
  const std::size_t count = static_cast<unsigned char>(entries[0]);
  const unsigned char* first = nullptr;
  const unsigned char* second = nullptr;
  for (std::size_t i = 0; i < count && 1 + (i + 1) * 5 <= available; ++i) {
    const auto* entry = reinterpret_cast<const unsigned char*>(entries + 1 + i * 5);
    if (entry[0] == 0x18) {
      first = entry + 1;
    } else if (entry[0] == 0x19) {
      second = entry + 1;
    }
  }
  if (first == nullptr || second == nullptr) {
    return std::nullopt;
  }
  for (int i = 1; i < 4; ++i) {
    if (!isBcd(first[i]) || !isBcd(second[i - 1]) || !isBcd(second[3])) {
      return std::nullopt;
    }
  }
  MediaDate date;
  date.year = bcd(first[1]) * 100 + bcd(first[2]);
  date.month = bcd(first[3]);
  date.day = bcd(second[0]);
  date.hour = bcd(second[1]);
  date.minute = bcd(second[2]);
  date.second = bcd(second[3]);
  const unsigned char zone = first[0];
  // Bit 7 set: no zone recorded. Else bit 5 the sign, bits 4..1 the hours, bit 0 a half hour.
  if ((zone & 0x80) == 0) {
    const int minutes = (zone >> 1 & 15) * 60 + (zone & 1) * 30;
    date.zoneMinutes = zone & 0x20 ? -minutes : minutes;
  }
  date.origin = DateOrigin::Mdpm;
  if (!isPlausible(date)) {
    return std::nullopt;
  }
  return date;
}

std::optional<MediaDate> mdpmDateIn(const std::vector<char>& stream) {
  const std::string_view bytes(stream.data(), stream.size());
  const std::string_view marker(reinterpret_cast<const char*>(kMdpmUuid), 16);
  for (std::size_t at = bytes.find(marker); at != std::string_view::npos; at = bytes.find(marker, at + 1)) {
    const std::size_t tag = at + 16;
    if (bytes.substr(tag, 4) == "MDPM") {
      if (auto date = dateOfMdpm(stream.data() + tag + 4, stream.size() - tag - 4)) {
        return date;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<MediaDate> readMtsDate(ByteSource& source) {
  BudgetedReader reader(source);
  std::vector<char> head;
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(reader.size(), kMtsScanLimit));
  if (!reader.readBlock(0, length, &head) || head.size() < 192) {
    return std::nullopt;
  }
  const bool m2ts = head[0] != 0x47 && head[4] == 0x47;
  for (const Stream& stream : streamsOf(head, m2ts ? 4 : 0, m2ts ? 192 : 188)) {
    if (auto date = mdpmDateIn(withoutEmulationPrevention(stream.bytes))) {
      return date;
    }
  }
  return std::nullopt;
}

}  // namespace kestrava::media
