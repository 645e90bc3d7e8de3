// The Mts reader over arbitrary bytes.
#include "fuzz/media_reader_fuzz.h"
#include "media/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrava::fuzz::checkReader(
      data, size, [](kestrava::media::ByteSource& source) { return kestrava::media::readMtsDate(source); });
}
