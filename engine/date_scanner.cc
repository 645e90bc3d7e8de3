#include "engine/date_scanner.h"

#include <cstring>

namespace kestrava::engine {
namespace {

bool isSeparatorAt(const char* text, std::size_t offset, char expected) {
  return text[offset] == expected;
}

}  // namespace

int digitsValue(const char* field, std::size_t length) {
  int value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char byte = field[i];
    if (byte >= '0' && byte <= '9') {
      value = value * 10 + (byte - '0');
    }
  }
  return value;
}

EmbeddedDate readEmbeddedDate(const char* text) {
  EmbeddedDate date;
  date.year = digitsValue(text, 4);
  date.month = digitsValue(text + 5, 2);
  date.day = digitsValue(text + 8, 2);
  date.hour = digitsValue(text + 11, 2);
  date.minute = digitsValue(text + 14, 2);
  date.second = digitsValue(text + 17, 2);
  return date;
}

// The rows form a conjunction of tests on bytes that all lie within the text, so their order does not
// change the result: the single-byte separators go first, as they reject almost every candidate at once.
bool isEmbeddedDate(const char* text) {
  if (!isSeparatorAt(text, 4, ':') || !isSeparatorAt(text, 7, ':') || !isSeparatorAt(text, 10, ' ') ||
      !isSeparatorAt(text, 13, ':') || !isSeparatorAt(text, 16, ':')) {
    return false;
  }
  const int year = digitsValue(text, 4);
  return year > 1900 && year < 2100 && digitsValue(text + 5, 2) < 13 && digitsValue(text + 8, 2) < 32 &&
         digitsValue(text + 11, 2) < 24 && digitsValue(text + 14, 2) < 60 && digitsValue(text + 17, 2) < 60;
}

std::int64_t dateScore(const EmbeddedDate& date) {
  std::int64_t score = date.year - 1900;
  score = score * 12 + date.month;
  score = score * 31 + date.day;
  score = score * 24 + date.hour;
  score = score * 60 + date.minute;
  score = score * 60 + date.second;
  return score;
}

// Every accepted text has a colon at offset 4, so the scan jumps with memchr from one colon to the next
// and tests only the candidate that begins four bytes before it. The candidates skipped on the way would
// all have been rejected one by one, so the texts accepted and the one chosen are those of a scan that
// tests every position.
ScanResult scanForEarliestDate(const char* bytes, std::size_t n) {
  constexpr std::size_t kColonOffset = 4;
  ScanResult result;
  if (n < kEmbeddedDateLength) {
    return result;
  }
  const std::size_t lastStart = n - kEmbeddedDateLength;
  std::int64_t bestScore = 0;
  std::size_t p = 0;
  while (p <= lastStart) {
    const void* colon = std::memchr(bytes + p + kColonOffset, ':', lastStart - p + 1);
    if (colon == nullptr) {
      break;
    }
    p = static_cast<std::size_t>(static_cast<const char*>(colon) - bytes) - kColonOffset;
    if (!isEmbeddedDate(bytes + p)) {
      ++p;
      continue;
    }
    const EmbeddedDate date = readEmbeddedDate(bytes + p);
    const std::int64_t score = dateScore(date);
    if (result.matchCount == 0 || score < bestScore) {
      result.position = p;
      result.date = date;
      bestScore = score;
    }
    ++result.matchCount;
    p += kEmbeddedDateLength;
  }
  return result;
}

}  // namespace kestrava::engine
