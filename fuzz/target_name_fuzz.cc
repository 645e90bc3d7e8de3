// The new path of a renamed file, for any old path (of the host's rules or of Windows' CP932 rules), every
// pattern and tag, and every collision letter: it stays in the old path's folder, adds no separator of
// its own, keeps a UTF-8 path UTF-8, and pattern 3 cuts at most four bytes, all of them from the name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "naming/date_tag.h"
#include "naming/target_name.h"
#include "platform/path.h"

using kestrava::fuzz::check;
using kestrava::platform::PathRules;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool windows = input.ConsumeBool();
  const auto pattern = static_cast<kestrava::naming::RenamePattern>(input.ConsumeIntegralInRange(1, 6));
  const auto style = static_cast<kestrava::naming::CalendarStyle>(input.ConsumeIntegralInRange(0, 2));
  const bool weekday = input.ConsumeBool();
  const char letter =
      input.ConsumeBool() ? static_cast<char>('a' + input.ConsumeIntegralInRange(0, 25)) : '\0';
  kestrava::naming::DateParts date;
  date.year = input.ConsumeIntegralInRange(1901, 2107);
  date.month = input.ConsumeIntegralInRange(0, 12);
  date.day = input.ConsumeIntegralInRange(0, 31);
  date.hour = input.ConsumeIntegralInRange(0, 23);
  date.minute = input.ConsumeIntegralInRange(0, 59);
  date.second = input.ConsumeIntegralInRange(0, 59);
  std::string workPath = input.ConsumeRemainingBytesAsString();
  std::erase(workPath, '\0');  // a path never holds one

  const PathRules rules = windows ? PathRules::windows() : PathRules::host();
  const std::string tag = kestrava::naming::formatDateTag(pattern, style, weekday, date);
  const std::string stem = kestrava::naming::targetStem(pattern, workPath, tag, rules);
  const std::string extension = kestrava::platform::extensionOf(workPath, rules);
  const std::string target = kestrava::naming::collisionCandidate(stem, letter, extension);

  const std::string folder = kestrava::platform::directoryWithSeparator(workPath, rules);
  check(target.compare(0, folder.size(), folder) == 0, "the new path begins with the old folder");
  check(kestrava::platform::directoryWithSeparator(target, rules) == folder, "the new name has no separator");
  check(!kestrava::platform::namePart(target, rules).empty(), "the new name is not empty");
  if (!windows && kestrava::fuzz::isUtf8(workPath)) {
    check(kestrava::fuzz::isUtf8(target), "a UTF-8 path stays UTF-8");
  }
  if (pattern == kestrava::naming::RenamePattern::NameThenDateTime) {
    check(stem.size() >= tag.size(), "the stem ends with the tag");
    const std::string kept = stem.substr(0, stem.size() - tag.size());
    check(workPath.compare(0, kept.size(), kept) == 0, "pattern 3 keeps a prefix of the old path");
    check(workPath.size() <= 3 || kept.size() + 4 >= workPath.size(), "pattern 3 cuts at most four bytes");
    check(kept.size() >= folder.size(), "pattern 3 cuts nothing of the folder");
  }
  return 0;
}
