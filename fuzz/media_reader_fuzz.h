#pragma once

// What every reader must hold to over any bytes: no read outside the file (the address sanitizer sees
// one, as the bytes are exactly the input), no more than its budget of bytes read, and a date that is
// a real calendar date of the years a date text may have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "media/byte_source.h"
#include "media/media_date.h"

namespace kestrava::fuzz {

class CountingSource final : public media::ByteSource {
 public:
  CountingSource(const std::uint8_t* data, std::size_t size)
      : memory_(std::span<const char>(reinterpret_cast<const char*>(data), size)) {}
  std::uint64_t size() const override { return memory_.size(); }
  std::size_t readAt(std::uint64_t offset, char* dst, std::size_t n) override {
    bytesRead += n;
    return memory_.readAt(offset, dst, n);
  }
  std::uint64_t bytesRead = 0;

 private:
  media::MemorySource memory_;
};

template <typename Reader>
int checkReader(const std::uint8_t* data, std::size_t size, Reader read) {
  CountingSource source(data, size);
  const std::optional<media::MediaDate> date = read(source);
  if (source.bytesRead > media::kMetadataBudget) {
    std::abort();
  }
  if (date && !media::isPlausible(*date)) {
    std::abort();
  }
  return 0;
}

}  // namespace kestrava::fuzz
