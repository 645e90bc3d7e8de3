/*
 * Tests the embedded-date scanner: digitsValue on mixed bytes, which 19-byte texts are accepted,
 * which of several is chosen, where the scan goes on after a match, how near the end of the buffer
 * it looks, and how dateScore orders dates. A differential test then builds buffers from a fixed
 * seed and requires scanForEarliestDate to agree with a reference scan that tests every position,
 * in count, chosen position and each field read.
 */
#include "engine/date_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kestrava::engine {
namespace {

// Scans the whole string, so its size is the scanned length.
ScanResult scan(const std::string& bytes) {
  return scanForEarliestDate(bytes.data(), bytes.size());
}

// The chosen 19-byte text, or an empty string when nothing was accepted.
std::string chosenText(const std::string& bytes) {
  const ScanResult result = scan(bytes);
  return result.matchCount == 0 ? std::string() : bytes.substr(result.position, kEmbeddedDateLength);
}

// Non-digit bytes are skipped rather than ending the value, so "2 07" reads as 207 and "\xff9" as
// 9.
TEST(DigitsValue, TakesOnlyTheDigitBytesInOrder) {
  struct Case {
    std::string field;
    int value;
  } cases[] = {{"2007", 2007},
               {"1x", 1},
               {"2 07", 207},
               {"  ", 0},
               {"09", 9},
               {"\xff"
                "9",
                9},
               {"::", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(digitsValue(c.field.data(), c.field.size()), c.value) << c.field;
  }
}

// Only upper bounds are tested for month, day and time, so "2007:00:00 00:00:00" is accepted,
// while the year must lie strictly between 1900 and 2100.
TEST(DateScanner, AcceptsOnlyTextsInsideTheFieldRanges) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"2007:12:16 10:20:30", true},  {"1900:12:16 10:20:30", false}, {"2100:01:01 00:00:00", false},
      {"1901:01:01 00:00:00", true},  {"2099:12:31 23:59:59", true},  {"0000:00:00 00:00:00", false},
      {"    :  :     :  :  ", false}, {"2007:13:01 00:00:00", false}, {"2007:12:32 00:00:00", false},
      {"2007:12:16 24:00:00", false}, {"2007:12:16 10:60:00", false}, {"2007:12:16 10:20:60", false},
      {"2007:00:00 00:00:00", true},  {"2007-12-16 10:20:30", false}, {"2007:12:16T10:20:30", false},
      {"2007:12:16 10-20:30", false}, {"2007:12:16 10:20-30", false}, {"2007:1x:16 10:20:30", true},
  };
  for (const Case& c : cases) {
    // Wrapping each text in other bytes checks it is found inside a buffer, not only at its start.
    const std::string bytes = "ab" + c.text + "cd";
    EXPECT_EQ(scan(bytes).matchCount, c.accepted ? 1 : 0) << c.text;
  }
  // The x in the month field is skipped, so the month reads as 1.
  EXPECT_EQ(scan("2007:1x:16 10:20:30").date.month, 1);
}

// A later text replaces the chosen one only with a strictly lower score, so of equal scores the
// first stays.
TEST(DateScanner, ChoosesTheLowestScoreAndKeepsTheFirstOfEqualScores) {
  struct Case {
    std::string bytes;
    std::string chosen;
    int matchCount;
  } cases[] = {
      {"2007:12:16 10:20:30 2007:12:16 10:20:29", "2007:12:16 10:20:29", 2},
      {"2040:01:01 00:00:00..2007:05:05 05:05:05", "2007:05:05 05:05:05", 2},
      {"2007:05:05 05:05:05..2040:01:01 00:00:00", "2007:05:05 05:05:05", 2},
      // Month 00 scores like December of the year before: the first of the two stays.
      {"2008:00:05 00:00:00 2007:12:05 00:00:00", "2008:00:05 00:00:00", 2},
      {"2007:12:05 00:00:00 2008:00:05 00:00:00", "2007:12:05 00:00:00", 2},
      {"2001:01:01 01:01:01x2001:01:01 01:01:01x2001:01:01 01:01:01", "2001:01:01 01:01:01", 3},
  };
  for (const Case& c : cases) {
    const ScanResult result = scan(c.bytes);
    EXPECT_EQ(result.matchCount, c.matchCount) << c.bytes;
    EXPECT_EQ(chosenText(c.bytes), c.chosen) << c.bytes;
  }
  // Equal texts: the position shows that the first one was kept.
  EXPECT_EQ(scan("2001:01:01 01:01:01x2001:01:01 01:01:01").position, 0u);
}

// After a match the scan resumes 19 bytes on, so overlapping texts are not found.
TEST(DateScanner, GoesOnRightAfterAnAcceptedText) {
  // The second text begins inside the first one's seconds field and is never tested.
  const std::string bytes = "2007:12:16 10:20:1999:01:01 00:00:00";
  const ScanResult result = scan(bytes);
  EXPECT_EQ(result.matchCount, 1);
  EXPECT_EQ(result.date.year, 2007);
}

// A candidate counts only when all 19 of its bytes lie within the n scanned bytes.
TEST(DateScanner, TestsOnlyCandidatesWhollyInsideTheScannedBytes) {
  const std::string date = "2007:12:16 10:20:30";
  std::string bytes(4096, '\0');
  bytes.replace(4096 - 19, 19, date);  // its last byte is the byte at index 4095
  EXPECT_EQ(scanForEarliestDate(bytes.data(), 4096).matchCount, 1);
  EXPECT_EQ(scanForEarliestDate(bytes.data(), 4095).matchCount, 0);

  // Scanning n bytes never reads past them: the text one byte later is cut off.
  std::string later(4097, '\0');
  later.replace(4097 - 19, 19, date);
  EXPECT_EQ(scanForEarliestDate(later.data(), 4096).matchCount, 0);

  EXPECT_EQ(scanForEarliestDate(date.data(), 18).matchCount, 0);
  EXPECT_EQ(scanForEarliestDate(date.data(), 19).matchCount, 1);
  EXPECT_EQ(scan(date + "x").matchCount, 1);
  EXPECT_EQ(scan("x" + date.substr(0, 18)).matchCount, 0);
}

// The top score, 6430924799, is larger than 2^32, so it needs a 64-bit integer.
TEST(DateScore, OrdersDatesAndNeedsMoreThan32Bits) {
  EXPECT_EQ(dateScore(EmbeddedDate{2099, 12, 31, 23, 59, 59}), 6430924799LL);
  EXPECT_EQ(dateScore(EmbeddedDate{1901, 0, 0, 0, 0, 0}), 32140800LL);
  EXPECT_LT(dateScore(EmbeddedDate{2007, 12, 16, 10, 20, 29}),
            dateScore(EmbeddedDate{2007, 12, 16, 10, 20, 30}));
  // (2008 - 1900) * 12 + 0 and (2007 - 1900) * 12 + 12 are both 1296, so these two dates score the
  // same.
  EXPECT_EQ(dateScore(EmbeddedDate{2008, 0, 5, 0, 0, 0}), dateScore(EmbeddedDate{2007, 12, 5, 0, 0, 0}));
}

// The rule as written, position by position and row by row, with its own field reading, to hold the
// scanner's shortcuts against.
namespace reference {

// Same reading as digitsValue, written apart so the two are compared rather than shared.
int fieldValue(const char* field, int length) {
  int value = 0;
  for (int i = 0; i < length; ++i) {
    if (field[i] >= '0' && field[i] <= '9') {
      value = value * 10 + (field[i] - '0');
    }
  }
  return value;
}

// Checks each field and separator in reading order; as every test reads within the 19 bytes, this
// order gives the same answers as the scanner's.
bool accepts(const char* t) {
  const int year = fieldValue(t, 4);
  if (year <= 1900 || year >= 2100)
    return false;
  if (t[4] != ':')
    return false;
  if (fieldValue(t + 5, 2) >= 13)
    return false;
  if (t[7] != ':')
    return false;
  if (fieldValue(t + 8, 2) >= 32)
    return false;
  if (t[10] != ' ')
    return false;
  if (fieldValue(t + 11, 2) >= 24)
    return false;
  if (t[13] != ':')
    return false;
  if (fieldValue(t + 14, 2) >= 60)
    return false;
  if (t[16] != ':')
    return false;
  return fieldValue(t + 17, 2) < 60;
}

struct Found {
  int count = 0;
  std::size_t position = 0;
};

// Tests each start position in turn and, like the scanner, jumps 19 bytes after a match.
Found scan(const char* bytes, std::size_t n) {
  Found found;
  std::int64_t best = 0;
  std::size_t p = 0;
  // n >= 19 comes first so that n - 18 cannot wrap around on a shorter buffer.
  while (n >= 19 && p < n - 18) {
    if (!accepts(bytes + p)) {
      ++p;
      continue;
    }
    const char* t = bytes + p;
    // Hours times 3600 plus minutes times 60 equals the scanner's nested multiplication, written
    // here in a different form.
    const std::int64_t score =
        ((((std::int64_t{fieldValue(t, 4)} - 1900) * 12 + fieldValue(t + 5, 2)) * 31 + fieldValue(t + 8, 2)) *
             24 +
         fieldValue(t + 11, 2)) *
            3600 +
        fieldValue(t + 14, 2) * 60 + fieldValue(t + 17, 2);
    if (found.count == 0 || score < best) {
      found.position = p;
      best = score;
    }
    ++found.count;
    p += 19;
  }
  return found;
}

}  // namespace reference

// Makes buffers of the kinds that could part a shortcut from the rule. Each returns the bytes; the
// scanned length is their size.
using BufferMaker = std::function<std::string(std::mt19937&)>;

// Both ends are inclusive.
std::size_t uniform(std::mt19937& random, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

// The alphabet must not be empty, as its last index is size() - 1.
char oneOf(std::mt19937& random, std::string_view alphabet) {
  return alphabet[uniform(random, 0, alphabet.size() - 1)];
}

std::string fromAlphabet(std::mt19937& random, std::size_t length, std::string_view alphabet) {
  std::string bytes(length, '\0');
  for (char& byte : bytes) {
    byte = oneOf(random, alphabet);
  }
  return bytes;
}

// Each field is drawn within the scanner's accepted ranges, so every text made here is accepted;
// the buffer holds the 19 characters and the terminator.
std::string randomDate(std::mt19937& random) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d",
                static_cast<int>(uniform(random, 1901, 2099)), static_cast<int>(uniform(random, 0, 12)),
                static_cast<int>(uniform(random, 0, 31)), static_cast<int>(uniform(random, 0, 23)),
                static_cast<int>(uniform(random, 0, 59)), static_cast<int>(uniform(random, 0, 59)));
  return text;
}

// A date with one byte changed or one field pushed past its range: rejected, or accepted by a hair.
std::string nearMiss(std::mt19937& random) {
  static const char* const kEdges[] = {"1900:01:01 00:00:00", "1901:00:00 00:00:00", "2099:12:31 23:59:59",
                                       "2100:01:01 00:00:00", "2007:13:01 00:00:00", "2007:12:32 00:00:00",
                                       "2007:12:16 24:00:00", "2007:12:16 10:60:00", "2007:12:16 10:20:60",
                                       "2007:1x:16 10:20:30", "20 7:12:16 10:20:30", "2007:12:16 10:20:3"};
  // One time in three it returns a fixed text on a range edge; otherwise a random date with one
  // byte replaced.
  if (uniform(random, 0, 2) == 0) {
    return kEdges[uniform(random, 0, std::size(kEdges) - 1)];
  }
  std::string date = randomDate(random);
  date[uniform(random, 0, date.size() - 1)] = oneOf(random, "0123456789: x-T\0\xff");
  return date;
}

// Every byte value from 0 to 255, held in a std::string so its embedded zero bytes are kept.
const std::string kBinary = [] {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i)
    all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return all;
}();

// Pieces of dates, near-misses, digits, colons and binary bytes, glued so that texts overlap and touch.
std::string mixture(std::mt19937& random, std::size_t length) {
  std::string bytes;
  while (bytes.size() < length) {
    switch (uniform(random, 0, 5)) {
      case 0:
        bytes += randomDate(random);
        break;
      case 1:
        bytes += nearMiss(random);
        break;
      case 2:
        bytes += randomDate(random).substr(0, uniform(random, 1, 18));
        break;
      case 3:
        bytes += fromAlphabet(random, uniform(random, 1, 12), "0123456789: ");
        break;
      case 4:
        bytes += fromAlphabet(random, uniform(random, 1, 40), kBinary);
        break;
      default:
        bytes += randomDate(random).substr(uniform(random, 1, 18));
        break;
    }
  }
  bytes.resize(length);
  return bytes;
}

// A window of `length` bytes with a date whose first byte lies `back` bytes before the window's end:
// back 19 fits exactly, 18 and fewer straddle the end.
std::string dateNearTheEnd(std::mt19937& random, std::size_t length, std::size_t back) {
  // The extra 19 bytes keep the replace inside the string when back is small; the resize then cuts
  // off whatever lies past the window.
  std::string bytes = mixture(random, length + 19);
  bytes.replace(length - back, 19, randomDate(random));
  bytes.resize(length);
  return bytes;
}

// One named kind of buffer and how many of it to test.
struct DifferentialCase {
  const char* what;
  BufferMaker make;
  int buffers;
};

// The alphabet "1::: 9" makes colons frequent, so the scan jumps to a new colon often;
// ManyEqualDates repeats one date with runs of colons between, shifting alignment and testing that
// the first of equal scores is kept.
const DifferentialCase kDifferentialCases[] = {
    {"RandomBytes", [](std::mt19937& r) { return fromAlphabet(r, uniform(r, 0, 4096), kBinary); }, 300},
    {"DigitsColonsBlanks",
     [](std::mt19937& r) { return fromAlphabet(r, uniform(r, 0, 4096), "0123456789: "); }, 300},
    {"MostlyColonsAndDigits", [](std::mt19937& r) { return fromAlphabet(r, uniform(r, 19, 4096), "1::: 9"); },
     200},
    {"DatesAmongNearMisses", [](std::mt19937& r) { return mixture(r, uniform(r, 0, 4096)); }, 1000},
    {"ManyEqualDates",
     [](std::mt19937& r) {
       const std::string date = randomDate(r);
       std::string bytes;
       while (bytes.size() < 4096)
         bytes += uniform(r, 0, 3) == 0 ? std::string(uniform(r, 1, 3), ':') : date;
       bytes.resize(uniform(r, 19, 4096));
       return bytes;
     },
     200},
    {"DateEndsAtTheWindowEnd", [](std::mt19937& r) { return dateNearTheEnd(r, 4096, 19); }, 100},
    {"DateStraddlesTheWindowEnd", [](std::mt19937& r) { return dateNearTheEnd(r, 4096, uniform(r, 1, 18)); },
     200},
    {"ShortWindows", [](std::mt19937& r) { return mixture(r, uniform(r, 0, 60)); }, 2000},
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const DifferentialCase& row, std::ostream* out) {
  *out << row.what;
}

class ScannerAgreesWithTheRule : public testing::TestWithParam<DifferentialCase> {};

TEST_P(ScannerAgreesWithTheRule, OnEveryBuffer) {
  // A fixed seed makes every run test the same buffers.
  std::mt19937 random(20071216);
  int buffersWithMatches = 0;
  for (int i = 0; i < GetParam().buffers; ++i) {
    const std::string made = GetParam().make(random);
    // An allocation of exactly the scanned length, so that a read past it shows under the sanitizers.
    const std::unique_ptr<char[]> bytes(new char[std::max<std::size_t>(made.size(), 1)]);
    std::copy(made.begin(), made.end(), bytes.get());
    const reference::Found expected = reference::scan(bytes.get(), made.size());
    const ScanResult actual = scanForEarliestDate(bytes.get(), made.size());
    ASSERT_EQ(actual.matchCount, expected.count) << "buffer " << i << ": " << made;
    if (expected.count > 0) {
      ++buffersWithMatches;
      ASSERT_EQ(actual.position, expected.position) << "buffer " << i << ": " << made;
      const char* chosen = bytes.get() + expected.position;
      const EmbeddedDate& date = actual.date;
      EXPECT_EQ(date.year, reference::fieldValue(chosen, 4));
      EXPECT_EQ(date.month, reference::fieldValue(chosen + 5, 2));
      EXPECT_EQ(date.day, reference::fieldValue(chosen + 8, 2));
      EXPECT_EQ(date.hour, reference::fieldValue(chosen + 11, 2));
      EXPECT_EQ(date.minute, reference::fieldValue(chosen + 14, 2));
      EXPECT_EQ(date.second, reference::fieldValue(chosen + 17, 2));
    }
  }
  // Records how many buffers held a match in the test report.
  RecordProperty("buffersWithMatches", buffersWithMatches);
}

// Each instance is named by its row's `what`.
INSTANTIATE_TEST_SUITE_P(Buffers, ScannerAgreesWithTheRule, testing::ValuesIn(kDifferentialCases),
                         [](const testing::TestParamInfo<DifferentialCase>& row) { return row.param.what; });

// The generators above must reach the cases they are named for, or agreement would prove little.
TEST(ScannerAgreesWithTheRule, TheGeneratedBuffersHoldAcceptedTexts) {
  std::mt19937 random(1);
  int withMatches = 0;
  int withSeveral = 0;
  // With seed 1, more than 150 of 200 mixtures must hold a match and more than 100 must hold over
  // five.
  for (int i = 0; i < 200; ++i) {
    const std::string bytes = mixture(random, 4096);
    const int count = reference::scan(bytes.data(), bytes.size()).count;
    withMatches += count > 0 ? 1 : 0;
    withSeveral += count > 5 ? 1 : 0;
  }
  EXPECT_GT(withMatches, 150);
  EXPECT_GT(withSeveral, 100);
  const std::string fits = dateNearTheEnd(random, 4096, 19);
  // The date placed 19 bytes before the end must be accepted, showing the window-end cases place
  // whole dates there.
  EXPECT_TRUE(reference::accepts(fits.data() + 4096 - 19));
}

}  // namespace
}  // namespace kestrava::engine
