// The date scanner over arbitrary bytes, checked against a plain reading of the date layout: the same
// count of accepted texts, the same chosen one, and never a byte read beyond the n it is given (the
// buffer is exactly n bytes, so the address sanitizer sees any such read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/date_scanner.h"

namespace {

using kestrava::engine::EmbeddedDate;
using kestrava::engine::ScanResult;

constexpr std::size_t kScanLimit = 4096;
constexpr std::size_t kTextLength = 19;

long fieldValue(const unsigned char* field, std::size_t length) {
  long value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (field[i] >= '0' && field[i] <= '9') {
      value = value * 10 + (field[i] - '0');
    }
  }
  return value;
}

// The layout, row by row: separators at 4, 7, 13, 16 (':') and 10 (' '); the fields within their bounds.
bool acceptable(const unsigned char* t) {
  const long year = fieldValue(t, 4);
  return year > 1900 && year < 2100 && t[4] == ':' && t[7] == ':' && t[10] == ' ' && t[13] == ':' &&
         t[16] == ':' && fieldValue(t + 5, 2) < 13 && fieldValue(t + 8, 2) < 32 &&
         fieldValue(t + 11, 2) < 24 && fieldValue(t + 14, 2) < 60 && fieldValue(t + 17, 2) < 60;
}

long long score(const unsigned char* t) {
  return (((((fieldValue(t, 4) - 1900) * 12LL + fieldValue(t + 5, 2)) * 31 + fieldValue(t + 8, 2)) * 24 +
           fieldValue(t + 11, 2)) *
              60 +
          fieldValue(t + 14, 2)) *
             60 +
         fieldValue(t + 17, 2);
}

struct Expected {
  int count = 0;
  std::size_t position = 0;
};

Expected scanPlainly(const unsigned char* bytes, std::size_t n) {
  Expected expected;
  long long best = 0;
  std::size_t p = 0;
  while (n >= kTextLength && p <= n - kTextLength) {
    if (!acceptable(bytes + p)) {
      ++p;
      continue;
    }
    const long long s = score(bytes + p);
    if (expected.count == 0 || s < best) {
      best = s;
      expected.position = p;
    }
    ++expected.count;
    p += kTextLength;
  }
  return expected;
}

void check(bool property) {
  if (!property) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = size < kScanLimit ? size : kScanLimit;
  const std::unique_ptr<char[]> exact(new char[n == 0 ? 1 : n]);
  std::memcpy(exact.get(), data, n);
  const ScanResult result = kestrava::engine::scanForEarliestDate(exact.get(), n);

  const auto* bytes = reinterpret_cast<const unsigned char*>(exact.get());
  const Expected expected = scanPlainly(bytes, n);
  check(result.matchCount == expected.count);
  if (result.matchCount > 0) {
    check(result.position == expected.position);
    check(result.position + kTextLength <= n);
    const unsigned char* text = bytes + result.position;
    check(acceptable(text));
    const EmbeddedDate& date = result.date;
    check(date.year == fieldValue(text, 4) && date.month == fieldValue(text + 5, 2) &&
          date.day == fieldValue(text + 8, 2) && date.hour == fieldValue(text + 11, 2) &&
          date.minute == fieldValue(text + 14, 2) && date.second == fieldValue(text + 17, 2));
  }
  return 0;
}
