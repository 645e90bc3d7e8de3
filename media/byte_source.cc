/*
 * Serves positioned reads from memory and charges each read against a per-file budget before it
 * reaches the source. The integer helpers then decode buffers that those reads filled.
 */
#include "media/byte_source.h"

#include <cstring>

namespace kestrava::media {

std::size_t MemorySource::readAt(std::uint64_t offset, char* dst, std::size_t n) {
  if (n == 0 || offset >= bytes_.size()) {
    return 0;
  }
  // Here offset < size, so the cast and subtraction cannot wrap: size 10, offset 8, n 5 copies 2.
  const std::size_t available = bytes_.size() - static_cast<std::size_t>(offset);
  const std::size_t count = n < available ? n : available;
  std::memcpy(dst, bytes_.data() + offset, count);
  return count;
}

bool BudgetedReader::readExactly(std::uint64_t offset, char* dst, std::size_t n) {
  // n is compared with size - offset only after offset <= size is known, so nothing wraps. The
  // budget is spent before reading, so a short read still costs it.
  if (n > left_ || offset > source_.size() || n > source_.size() - offset) {
    return false;
  }
  left_ -= n;
  return n == 0 || source_.readAt(offset, dst, n) == n;
}

bool BudgetedReader::readBlock(std::uint64_t offset, std::size_t n, std::vector<char>* out) {
  // Checked before resize, so a refused size allocates nothing.
  if (n > left_ || offset > source_.size() || n > source_.size() - offset) {
    return false;
  }
  out->resize(n);
  return readExactly(offset, out->data(), n);
}

namespace {
std::uint32_t byteAt(const char* p, int i) {
  // Going through unsigned char keeps bytes above 0x7F from sign-extending.
  return static_cast<unsigned char>(p[i]);
}
}  // namespace

std::uint16_t bigEndian16(const char* p) {
  return static_cast<std::uint16_t>(byteAt(p, 0) << 8 | byteAt(p, 1));
}

std::uint32_t bigEndian32(const char* p) {
  return byteAt(p, 0) << 24 | byteAt(p, 1) << 16 | byteAt(p, 2) << 8 | byteAt(p, 3);
}

std::uint64_t bigEndian64(const char* p) {
  return std::uint64_t{bigEndian32(p)} << 32 | bigEndian32(p + 4);
}

std::uint16_t littleEndian16(const char* p) {
  return static_cast<std::uint16_t>(byteAt(p, 1) << 8 | byteAt(p, 0));
}

std::uint32_t littleEndian32(const char* p) {
  return byteAt(p, 3) << 24 | byteAt(p, 2) << 16 | byteAt(p, 1) << 8 | byteAt(p, 0);
}

}  // namespace kestrava::media
