// The date tag over every date a file can give (a found text: year 1901-2099, month 0-12, day 0-31,
// hour 0-23, minute and second 0-59; the file's own time: year 1980-2107, and the DOS fields' full
// widths) and over patterns, styles and weekday settings in and out of range. A tag is either empty (an
// unknown pattern, style or weekday setting) or well-formed UTF-8 that can stand in a file name: no
// separator, no control byte, "_" where the patterns join it to the old name, and short.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "naming/date_tag.h"

using kestrava::fuzz::check;
using kestrava::naming::DateParts;

namespace {

// The kanji format of pattern 3 with a two-digit era year and a weekday is the longest tag:
// "_明治34年00月00日(月)00時00分00秒" is 42 bytes in UTF-8 (each kanji three bytes).
constexpr std::size_t kLongestTag = 42;

bool inRange(int value, int low, int high) {
  return value >= low && value <= high;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Numbers outside the enumerations stand for values cast from stray numbers.
  const int pattern = input.ConsumeIntegralInRange(-1, 8);
  const int style = input.ConsumeIntegralInRange(-1, 4);
  const bool weekday = input.ConsumeBool();
  DateParts date;
  date.year = input.ConsumeIntegralInRange(1901, 2107);
  date.month = input.ConsumeIntegralInRange(0, 15);
  date.day = input.ConsumeIntegralInRange(0, 31);
  date.hour = input.ConsumeIntegralInRange(0, 31);
  date.minute = input.ConsumeIntegralInRange(0, 63);
  date.second = input.ConsumeIntegralInRange(0, 62);

  const auto tagOf = [&] {
    return kestrava::naming::formatDateTag(static_cast<kestrava::naming::RenamePattern>(pattern),
                                           static_cast<kestrava::naming::CalendarStyle>(style), weekday,
                                           date);
  };
  const std::string tag = tagOf();
  const bool known = inRange(pattern, 1, 6) && inRange(style, 0, 2);
  check(known == !tag.empty(), "a tag exactly for the known settings");
  if (!known) {
    return 0;
  }
  check(tag.size() <= kLongestTag, "the tag is short");
  check(kestrava::fuzz::isUtf8(tag), "the tag is UTF-8");
  for (const char byte : tag) {
    const auto b = static_cast<unsigned char>(byte);
    check(b >= 0x20 && b != 0x7F && byte != '/' && byte != '\\' && byte != ':', "a tag byte fits a name");
  }
  if (pattern == 3) {
    check(tag.front() == '_', "pattern 3 joins the old name with _");
  }
  if (pattern == 4 || pattern == 5) {
    check(tag.back() == '_', "patterns 4 and 5 join the old name with _");
  }
  check(tagOf() == tag, "the same tag again");
  return 0;
}
