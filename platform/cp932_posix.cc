#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/cp932.h"

namespace kestrava::platform {
namespace {

// iconv without //TRANSLIT or //IGNORE: a character the target lacks, or bytes that are no text of the
// source, fail the whole conversion.
bool convert(const char* to, const char* from, std::string_view text, std::string* out) {
  out->clear();
  const iconv_t converter = ::iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  // iconv takes its input through a non-const pointer but never writes it.
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  bool converted = true;
  while (inLeft > 0 && converted) {
    char chunk[256];
    char* next = chunk;
    std::size_t room = sizeof chunk;
    const std::size_t result = ::iconv(converter, &in, &inLeft, &next, &room);
    out->append(chunk, static_cast<std::size_t>(next - chunk));
    // E2BIG only says the chunk is full; EINVAL is a sequence cut off at the end.
    converted = result != static_cast<std::size_t>(-1) || errno == E2BIG;
  }
  ::iconv_close(converter);
  return converted;
}

}  // namespace

bool utf8FromCp932(std::string_view cp932, std::string* out) {
  return convert("UTF-8", "CP932", cp932, out);
}

bool cp932FromUtf8(std::string_view utf8, std::string* out) {
  std::string back;
  return convert("CP932", "UTF-8", utf8, out) && convert("UTF-8", "CP932", *out, &back) && back == utf8;
}

}  // namespace kestrava::platform
