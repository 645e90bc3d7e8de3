/*
 * Checks formatDateTag and its four part functions against literal tags. Each case gives its
 * pattern and style by the window's item numbers, and those numbers are cast to the enumerations,
 * so values outside them can be tested too. expectTags runs a list of cases and names the settings
 * and date of any that fail. One test fills a full grid for a single Saturday. The others probe
 * era boundaries, late era years, the pattern-five dash, pattern one's day digit, zero month and
 * day, and arguments out of range.
 */
#include "naming/date_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::naming {
namespace {

// The pattern, style and weekday setting by the window's item numbers.
struct TagCase {
  int pattern;
  int style;
  // expectTags compares this with 1, so 1 shows the weekday and any other value hides it.
  int weekday;
  DateParts date;
  // The exact tag; no trimming or case folding happens before the comparison.
  std::string expected;
};

// EXPECT rather than ASSERT, so every case in the list runs and each mismatch is reported with its
// own pattern, style, weekday and date.
void expectTags(const std::vector<TagCase>& cases) {
  for (const TagCase& c : cases) {
    EXPECT_EQ(formatDateTag(static_cast<RenamePattern>(c.pattern), static_cast<CalendarStyle>(c.style),
                            c.weekday == 1, c.date),
              c.expected)
        << "pattern " << c.pattern << " style " << c.style << " weekday " << c.weekday << " date "
        << c.date.year << "-" << c.date.month << "-" << c.date.day;
  }
}

// A Saturday in Heisei 17.
constexpr DateParts kAugust27{2005, 8, 27, 16, 42, 8};

TEST(DateTagFormat, EveryPatternStyleAndWeekdaySettingOfOneDate) {
  // Rows are patterns 1 to 6. Columns pair each style (Western, era letter, era kanji), first
  // without and then with the weekday, so column c is style c / 2 and weekday c % 2. For column 3,
  // 3 / 2 = 1 and 3 % 2 = 1: the era letter style with the weekday, which row 2 shows as
  // H170827_DO_164208.
  const char* const table[6][6] = {
      {"7_164208", "7_SAT_164208", "7_164208", "7_DO_164208", "7_16時42分08秒", "7(土)_16時42分08秒"},
      {"050827_164208", "050827_SAT_164208", "H170827_164208", "H170827_DO_164208",
       "平成17年08月27日16時42分08秒", "平成17年08月27日(土)16時42分08秒"},
      {"_050827_164208", "_050827_SAT_164208", "_H170827_164208", "_H170827_DO_164208",
       "_平成17年08月27日16時42分08秒", "_平成17年08月27日(土)16時42分08秒"},
      {"050827_", "050827_SAT_", "H170827_", "H170827_DO_", "平成17年08月27日_", "平成17年08月27日(土)_"},
      {"050827-1642_", "050827-SAT-1642_", "H170827-1642_", "H170827-DO-1642_", "平成17年08月27日16時42分_",
       "平成17年08月27日(土)16時42分_"},
      {"20050827_164208", "20050827_SAT_164208", "H170827_164208", "H170827_DO_164208",
       "平成17年08月27日16時42分08秒", "平成17年08月27日(土)16時42分08秒"},
  };
  std::vector<TagCase> cases;
  for (int pattern = 1; pattern <= 6; ++pattern) {
    for (int column = 0; column < 6; ++column) {
      // pattern - 1 turns the 1-based item number into the row index of the table.
      cases.push_back({pattern, column / 2, column % 2, kAugust27, table[pattern - 1][column]});
    }
  }
  expectTags(cases);
}

// Weekday names on dates other than the grid's: a letter-style weekday with pattern 2, and a kanji
// weekday with pattern 4, whose tag stops after the date and its trailing underscore.
TEST(DateTagFormat, OtherWorkedDates) {
  expectTags({
      {2, 1, 1, {1985, 11, 3, 10, 20, 30}, "S601103_NICHI_102030"},
      {4, 2, 1, {1905, 6, 15, 8, 0, 7}, "明治38年06月15日(木)_"},
      {2, 0, 0, {2005, 8, 27, 16, 42, 59}, "050827_164259"},  // an odd second is written as it is
  });
}

// Each era's first Western year gives year 01, and the year before gives the last year of the
// previous era: 1988 is S63 and 1989 is H01. The letter and kanji styles are checked on the same
// dates.
TEST(DateTagFormat, EraBoundaryYearsInBothEraStyles) {
  expectTags({
      {2, 1, 0, {1911, 1, 2, 3, 4, 5}, "M440102_030405"},
      {2, 1, 0, {1912, 1, 2, 3, 4, 5}, "T010102_030405"},
      {2, 1, 0, {1925, 1, 2, 3, 4, 5}, "T140102_030405"},
      {2, 1, 0, {1926, 1, 2, 3, 4, 5}, "S010102_030405"},
      {2, 1, 0, {1988, 1, 2, 3, 4, 5}, "S630102_030405"},
      {2, 1, 0, {1989, 1, 2, 3, 4, 5}, "H010102_030405"},
      {2, 1, 0, {2018, 1, 2, 3, 4, 5}, "H300102_030405"},
      {2, 1, 0, {2019, 1, 2, 3, 4, 5}, "R010102_030405"},
      {2, 2, 0, {1911, 1, 2, 3, 4, 5}, "明治44年01月02日03時04分05秒"},
      {2, 2, 0, {1912, 1, 2, 3, 4, 5}, "大正01年01月02日03時04分05秒"},
      {2, 2, 0, {1925, 1, 2, 3, 4, 5}, "大正14年01月02日03時04分05秒"},
      {2, 2, 0, {1926, 1, 2, 3, 4, 5}, "昭和01年01月02日03時04分05秒"},
      {2, 2, 0, {1988, 1, 2, 3, 4, 5}, "昭和63年01月02日03時04分05秒"},
      {2, 2, 0, {1989, 1, 2, 3, 4, 5}, "平成01年01月02日03時04分05秒"},
      {2, 2, 0, {2018, 1, 2, 3, 4, 5}, "平成30年01月02日03時04分05秒"},
      {2, 2, 0, {2019, 1, 2, 3, 4, 5}, "令和01年01月02日03時04分05秒"},
      {6, 1, 1, {2019, 1, 2, 3, 4, 5}, "R010102_SUI_030405"},
  });
}

// Outside pattern 6 the era year keeps two digits, so 2118, the 100th year of the era that starts
// in 2019 (2118 - 2019 + 1 = 100), is written 00. Pattern 6 writes it in full: R1000102 and
// 令和100年. Pattern 6 in the Western style writes the four-digit year instead.
TEST(DateTagFormat, LateReiwaYearsKeepTwoDigitsExceptInPatternSix) {
  expectTags({
      {2, 1, 0, {2099, 1, 2, 3, 4, 5}, "R810102_030405"},
      {6, 1, 0, {2099, 1, 2, 3, 4, 5}, "R810102_030405"},
      {6, 2, 0, {2099, 1, 2, 3, 4, 5}, "令和81年01月02日03時04分05秒"},
      {6, 0, 0, {2099, 1, 2, 3, 4, 5}, "20990102_030405"},
      {2, 1, 0, {2118, 1, 2, 3, 4, 5}, "R000102_030405"},
      {5, 1, 0, {2118, 1, 2, 3, 4, 5}, "R000102-0304_"},
      {6, 1, 0, {2118, 1, 2, 3, 4, 5}, "R1000102_030405"},
      {2, 2, 0, {2118, 1, 2, 3, 4, 5}, "令和00年01月02日03時04分05秒"},
      {6, 2, 1, {2118, 1, 2, 3, 4, 5}, "令和100年01月02日(日)03時04分05秒"},
  });
}

// The dash before the time follows the weekday only when the style puts a separator there. The
// kanji style's parenthesised weekday is followed directly by the hour.
TEST(DateTagFormat, PatternFiveHasASecondDashOnlyAfterASeparatedWeekday) {
  const DateParts sunday{1985, 11, 3, 10, 20, 30};
  expectTags({
      {5, 0, 0, sunday, "851103-1020_"},
      {5, 0, 1, sunday, "851103-SUN-1020_"},
      {5, 1, 0, sunday, "S601103-1020_"},
      {5, 1, 1, sunday, "S601103-NICHI-1020_"},
      {5, 2, 0, sunday, "昭和60年11月03日10時20分_"},
      {5, 2, 1, sunday, "昭和60年11月03日(日)10時20分_"},
  });
}

// Days 7, 17 and 27 all give 7, and days 10 and 31 give 0 and 1, so only the units digit of the
// day reaches the tag.
TEST(DateTagFormat, PatternOneWritesOnlyTheLastDigitOfTheDay) {
  const std::vector<int> days = {7, 17, 27};
  for (int day : days) {
    EXPECT_EQ(
        formatDateTag(RenamePattern::DayDigitTime, CalendarStyle::Western, false, {2005, 8, day, 16, 42, 8}),
        "7_164208")
        << day;
  }
  expectTags({
      {1, 0, 0, {2005, 8, 10, 1, 2, 3}, "0_010203"},
      {1, 0, 1, {2005, 8, 31, 1, 2, 3}, "1_WED_010203"},
      {1, 1, 1, {2005, 8, 31, 1, 2, 3}, "1_SUI_010203"},
  });
}

// A zero month or day is written as 00 rather than rejected, and a weekday is still produced for
// such a date, as the expected names show.
TEST(DateTagFormat, MonthAndDayZeroAreWrittenAsZeros) {
  expectTags({
      {2, 0, 1, {2006, 0, 0, 12, 0, 0}, "060000_SAT_120000"},  // the day before 1 January 2006
      {6, 0, 1, {2006, 1, 0, 12, 0, 0}, "20060100_SAT_120000"},
      {4, 2, 1, {2007, 1, 0, 0, 0, 0}, "平成19年01月00日(日)_"},
      {3, 1, 1, {2006, 0, 5, 0, 0, 0}, "_H180005_MOKU_000000"},
  });
}

// No renaming, and values cast from numbers outside the enumerations; the weekday is a flag, so it has
// no such values.
TEST(DateTagFormat, ArgumentsOutsideTheirRangesGiveAnEmptyTag) {
  // Patterns 0, 7 and -1 lie outside 1 to 6, and styles -1 and 3 lie outside 0 to 2. Each case
  // runs with both weekday settings, so the empty result must hold whatever the flag is.
  const struct {
    int pattern;
    int style;
  } cases[] = {{0, 0}, {7, 0}, {-1, 1}, {2, -1}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pattern << " " << c.style);
    for (const bool weekday : {false, true}) {
      EXPECT_EQ(formatDateTag(static_cast<RenamePattern>(c.pattern), static_cast<CalendarStyle>(c.style),
                              weekday, kAugust27),
                "");
    }
  }
}

// The era year counts from 1 in the era's first Western year, so 1926 gives 1. The kanji weekday
// comes with its own parentheses, which is why the kanji style gets no separator before it.
TEST(DateTagParts, DependOnStyleAndWeekdaySetting) {
  const CalendarStyle western = CalendarStyle::Western;
  const CalendarStyle letter = CalendarStyle::EraLetter;
  const CalendarStyle kanji = CalendarStyle::EraKanji;
  EXPECT_EQ(yearValue(western, 2005), 2005);
  EXPECT_EQ(yearValue(letter, 2005), 17);
  EXPECT_EQ(yearValue(kanji, 1926), 1);
  EXPECT_EQ(eraPrefix(western, 2005), "");
  EXPECT_EQ(eraPrefix(letter, 2030), "R");
  EXPECT_EQ(eraPrefix(kanji, 1950), "昭和");
  EXPECT_EQ(eraPrefix(static_cast<CalendarStyle>(3), 2005), "");
  EXPECT_EQ(weekdaySeparator(western, true), "_");
  EXPECT_EQ(weekdaySeparator(letter, true), "_");
  EXPECT_EQ(weekdaySeparator(kanji, true), "");
  EXPECT_EQ(weekdaySeparator(western, false), "");
  EXPECT_EQ(weekdayName(western, true, kAugust27), "SAT");
  EXPECT_EQ(weekdayName(letter, true, kAugust27), "DO");
  EXPECT_EQ(weekdayName(kanji, true, kAugust27), "(土)");
  EXPECT_EQ(weekdayName(kanji, false, kAugust27), "");
  EXPECT_EQ(weekdayName(static_cast<CalendarStyle>(-1), true, kAugust27), "");
}

}  // namespace
}  // namespace kestrava::naming
