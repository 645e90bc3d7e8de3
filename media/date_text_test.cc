/*
 * Table-driven checks of the date-text parsers: each row pairs an input with the fields it must
 * yield, or with nothing when it must be refused. Rows cover every accepted form and near misses
 * that must fail, such as the Exif layout given to the ISO parser, a lone date, 30 February and
 * hour 24.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "media/date_text.h"

namespace kestrava::media {
namespace {

using Fields = std::array<int, 6>;

// Only the six clock fields are compared; zone and UTC moment are checked separately where a row
// gives them.
Fields fieldsOf(const MediaDate& d) {
  return {d.year, d.month, d.day, d.hour, d.minute, d.second};
}

TEST(IsoDateText, ReadsTheFormsQuickTimeAndAndroidWrite) {
  const struct {
    std::string text;
    std::optional<Fields> fields;
    std::optional<int> zone;
    // Defaulted so that rows without a UTC moment can omit it. For example, 2000-02-29T23:59:59 is
    // 951868800 - 1, and its .5 does not count.
    std::optional<std::int64_t> utcSeconds = std::nullopt;  // a moment in UTC ("Z"), not a local clock
  } rows[] = {
      {"2019-07-24T11:25:40+0300", Fields{2019, 7, 24, 11, 25, 40}, 180},
      {"2019-07-24T11:25:40+03:00", Fields{2019, 7, 24, 11, 25, 40}, 180},
      {"2019-07-24T11:25:40-0430", Fields{2019, 7, 24, 11, 25, 40}, -270},
      {"2019-07-24T11:25:40Z", Fields{2019, 7, 24, 11, 25, 40}, std::nullopt, 1563967540},
      {"2000-02-29T23:59:59.5Z", Fields{2000, 2, 29, 23, 59, 59}, std::nullopt, 951868799},
      {"2019-07-24T11:25:40.250+0100", Fields{2019, 7, 24, 11, 25, 40}, 60},
      {"2019-07-24 11:25:40", Fields{2019, 7, 24, 11, 25, 40}, std::nullopt},
      {"2019-07-24", std::nullopt, std::nullopt},
      {"2019-02-30T11:25:40", std::nullopt, std::nullopt},
      {"2019:07:24 11:25:40", std::nullopt, std::nullopt},
      {"2019-07-24T24:00:00", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto date = parseIsoDateText(row.text);
    // ASSERT leaves the test on a presence mismatch, so *row.fields is dereferenced only when both
    // sides hold a value.
    ASSERT_EQ(date.has_value(), row.fields.has_value()) << row.text;
    if (date) {
      EXPECT_EQ(fieldsOf(*date), *row.fields) << row.text;
      EXPECT_EQ(date->zoneMinutes, row.zone) << row.text;
      // A row with utcSeconds must come back on the UTC clock, and only such rows may.
      EXPECT_EQ(date->clock == DateClock::Utc, row.utcSeconds.has_value()) << row.text;
      if (row.utcSeconds) {
        EXPECT_EQ(date->utcSeconds, *row.utcSeconds) << row.text;
      }
    }
  }
}

// The last rows must fail: mixed separators, an unknown month, 31 September, missing seconds, and
// empty text.
TEST(IditText, ReadsEveryFormCamerasWrite) {
  const struct {
    std::string text;
    std::optional<Fields> fields;
  } rows[] = {
      {"MON SEP 10 20:52:00 2012\n", Fields{2012, 9, 10, 20, 52, 0}},
      {"Mon Sep 10 20:52:00 2012", Fields{2012, 9, 10, 20, 52, 0}},
      {"Sep 10 20:52:00 2012", Fields{2012, 9, 10, 20, 52, 0}},
      {"Thu Feb  2 01:02:03 2006\n", Fields{2006, 2, 2, 1, 2, 3}},
      {"2009/10/27 12:14:34", Fields{2009, 10, 27, 12, 14, 34}},
      {"2009:10:27 12:14:34", Fields{2009, 10, 27, 12, 14, 34}},
      {"2009-10-27 12:14:34", Fields{2009, 10, 27, 12, 14, 34}},
      {"2009-10-27T12:14:34", Fields{2009, 10, 27, 12, 14, 34}},
      {"2009/10-27 12:14:34", std::nullopt},
      {"MON XYZ 10 20:52:00 2012", std::nullopt},
      {"MON SEP 31 20:52:00 2012", std::nullopt},
      {"MON SEP 10 20:52 2012", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto date = parseIditText(row.text);
    ASSERT_EQ(date.has_value(), row.fields.has_value()) << row.text;
    if (date) {
      EXPECT_EQ(fieldsOf(*date), *row.fields) << row.text;
    }
  }
}

TEST(ExifDateText, NeedsEveryDigitAndSeparator) {
  EXPECT_TRUE(parseExifDateText("2005:08:27 16:42:08"));
  EXPECT_TRUE(parseExifDateText("2005:08:27 16:42:08 trailing"));
  EXPECT_FALSE(parseExifDateText("2005:08:27 16:42:0"));
  EXPECT_FALSE(parseExifDateText("2005:08:27 16 42:08"));
  // Blanks fail the digit checks. The all-zero date and year 2100 match the layout but are
  // rejected as implausible.
  EXPECT_FALSE(parseExifDateText("    :  :     :  :  "));
  EXPECT_FALSE(parseExifDateText("0000:00:00 00:00:00"));
  EXPECT_FALSE(parseExifDateText("2100:01:01 00:00:00"));
}

TEST(ZoneAndSubSecondTexts, ReadAsExifWritesThem) {
  EXPECT_EQ(parseZoneText("+09:00"), 540);
  EXPECT_EQ(parseZoneText("-03:30"), -210);
  // Blanks alone carry no sign, and 25 hours exceeds the 14-hour limit of readZone.
  EXPECT_EQ(parseZoneText("   "), std::nullopt);
  EXPECT_EQ(parseZoneText("+25:00"), std::nullopt);
  EXPECT_EQ(subSecondsToNanoseconds("5"), 500000000);
  // Ten digits, of which only nine fit, so the result is 012345678 nanoseconds.
  EXPECT_EQ(subSecondsToNanoseconds("0123456789"), 12345678);
  EXPECT_EQ(subSecondsToNanoseconds(""), 0);
}

}  // namespace
}  // namespace kestrava::media
