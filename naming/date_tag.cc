/*
 * Turns a date and time into the tag used in file names, for six rename patterns and three
 * calendar styles. piecesOf works out the era prefix, the era or Western year, the weekday text
 * and its separators once. formatDateTag then hands them to the formatter of the chosen pattern.
 * The kanji style marks each field with 年, 月, 日, 時, 分 and 秒 instead of separators. An unknown
 * style or the None pattern gives an empty string.
 */
#include "naming/date_tag.h"

#include "naming/calendar.h"
#include "platform/format.h"

namespace kestrava::naming {
namespace {

// Guards every table lookup: a CalendarStyle outside 0..2 would index past the name tables' rows.
bool isKnownStyle(CalendarStyle style) {
  const int row = static_cast<int>(style);
  return row >= 0 && row < kCalendarStyleCount;
}

std::size_t tableRow(CalendarStyle style) {
  return static_cast<std::size_t>(style);
}

using platform::formatText;

// The pieces every format draws on, worked out once per tag.
struct TagPieces {
  // Last digit of the day: 27 gives 7.
  int dayDigit;
  // Western 2005 gives 05; Reiwa 100 (2118) gives 00.
  int yearTwoDigits;
  int yearFourDigits;
  std::string era;
  std::string separator;
  std::string weekday;
  // Pattern 5 puts a second dash after the weekday only when the weekday is set off by separators.
  std::string secondDash;
};

TagPieces piecesOf(CalendarStyle style, bool showWeekday, const DateParts& date) {
  const int year = yearValue(style, date.year);
  const std::string_view separator = weekdaySeparator(style, showWeekday);
  // yearValue gives the era year in the era styles, so both year fields hold era years there.
  return TagPieces{date.day % 10,
                   year % 100,
                   year % 10000,
                   std::string(eraPrefix(style, date.year)),
                   std::string(separator),
                   std::string(weekdayName(style, showWeekday, date)),
                   separator.starts_with('_') ? "-" : ""};
}

// Western 27 August 2005 13:05:09 with weekday gives 7_SAT_130509; the kanji style gives
// 7(土)_13時05分09秒.
std::string dayDigitTag(bool kanji, const TagPieces& p, const DateParts& d) {
  if (kanji) {
    return formatText("%01d%s_%02d時%02d分%02d秒", p.dayDigit, p.weekday.c_str(), d.hour, d.minute, d.second);
  }
  return formatText("%01d%s%s_%02d%02d%02d", p.dayDigit, p.separator.c_str(), p.weekday.c_str(), d.hour,
                    d.minute, d.second);
}

std::string dateAndTimeTag(bool kanji, const TagPieces& p, const DateParts& d) {
  if (kanji) {
    return formatText("%s%02d年%02d月%02d日%s%02d時%02d分%02d秒", p.era.c_str(), p.yearTwoDigits, d.month,
                      d.day, p.weekday.c_str(), d.hour, d.minute, d.second);
  }
  // 27 August 2005 13:05:09 without weekday gives 050827_130509, or H170827_130509 in the
  // EraLetter style.
  return formatText("%s%02d%02d%02d%s%s_%02d%02d%02d", p.era.c_str(), p.yearTwoDigits, d.month, d.day,
                    p.separator.c_str(), p.weekday.c_str(), d.hour, d.minute, d.second);
}

// Same text as dateAndTimeTag, led by an underscore.
std::string suffixTag(bool kanji, const TagPieces& p, const DateParts& d) {
  if (kanji) {
    return formatText("_%s%02d年%02d月%02d日%s%02d時%02d分%02d秒", p.era.c_str(), p.yearTwoDigits, d.month,
                      d.day, p.weekday.c_str(), d.hour, d.minute, d.second);
  }
  return formatText("_%s%02d%02d%02d%s%s_%02d%02d%02d", p.era.c_str(), p.yearTwoDigits, d.month, d.day,
                    p.separator.c_str(), p.weekday.c_str(), d.hour, d.minute, d.second);
}

// The date alone, ending in an underscore: 050827_SAT_ with weekday, 050827_ without.
std::string datePrefixTag(bool kanji, const TagPieces& p, const DateParts& d) {
  if (kanji) {
    return formatText("%s%02d年%02d月%02d日%s_", p.era.c_str(), p.yearTwoDigits, d.month, d.day,
                      p.weekday.c_str());
  }
  return formatText("%s%02d%02d%02d%s%s_", p.era.c_str(), p.yearTwoDigits, d.month, d.day,
                    p.separator.c_str(), p.weekday.c_str());
}

std::string dateAndMinutePrefixTag(bool kanji, const TagPieces& p, const DateParts& d) {
  if (kanji) {
    return formatText("%s%02d年%02d月%02d日%s%02d時%02d分_", p.era.c_str(), p.yearTwoDigits, d.month, d.day,
                      p.weekday.c_str(), d.hour, d.minute);
  }
  // A dash always follows the date: 050827-SAT-1234_ with weekday, 050827-1234_ without.
  return formatText("%s%02d%02d%02d%s%s%s%02d%02d_", p.era.c_str(), p.yearTwoDigits, d.month, d.day, "-",
                    p.weekday.c_str(), p.secondDash.c_str(), d.hour, d.minute);
}

// Only the Western style writes four year digits; the era styles keep "%02d", so their era year is
// written in full, however many digits it has.
std::string fullYearTag(CalendarStyle style, const TagPieces& p, const DateParts& d) {
  if (style == CalendarStyle::EraKanji) {
    return formatText("%s%02d年%02d月%02d日%s%02d時%02d分%02d秒", p.era.c_str(), p.yearFourDigits, d.month,
                      d.day, p.weekday.c_str(), d.hour, d.minute, d.second);
  }
  if (style == CalendarStyle::EraLetter) {
    // 27 August 2005 gives H170827_130509 here; the Western branch below gives 20050827_130509.
    return formatText("%s%02d%02d%02d%s%s_%02d%02d%02d", p.era.c_str(), p.yearFourDigits, d.month, d.day,
                      p.separator.c_str(), p.weekday.c_str(), d.hour, d.minute, d.second);
  }
  return formatText("%04d%02d%02d%s%s_%02d%02d%02d", p.yearFourDigits, d.month, d.day, p.separator.c_str(),
                    p.weekday.c_str(), d.hour, d.minute, d.second);
}

}  // namespace

int yearValue(CalendarStyle style, int year) {
  // Any style other than Western, including an unknown one, yields the era year.
  return style == CalendarStyle::Western ? year : eraOf(year).eraYear;
}

std::string_view eraPrefix(CalendarStyle style, int year) {
  if (!isKnownStyle(style)) {
    return {};
  }
  return eraNames[tableRow(style)][static_cast<std::size_t>(eraOf(year).eraIndex)];
}

std::string_view weekdaySeparator(CalendarStyle style, bool showWeekday) {
  // Only Western and EraLetter set the weekday off with an underscore; EraKanji's weekday names
  // carry their own parentheses.
  const bool hasSlot = style == CalendarStyle::Western || style == CalendarStyle::EraLetter;
  return showWeekday && hasSlot ? "_" : "";
}

std::string_view weekdayName(CalendarStyle style, bool showWeekday, const DateParts& date) {
  if (!showWeekday || !isKnownStyle(style)) {
    return {};
  }
  const int weekday = weekdayOf(date.year, date.month, date.day);
  return weekdayNames[tableRow(style)][static_cast<std::size_t>(weekday)];
}

std::string formatDateTag(RenamePattern pattern, CalendarStyle style, bool showWeekday,
                          const DateParts& date) {
  if (!isKnownStyle(style)) {
    return {};
  }
  const TagPieces pieces = piecesOf(style, showWeekday, date);
  const bool kanji = style == CalendarStyle::EraKanji;
  switch (pattern) {
    case RenamePattern::DayDigitTime:
      return dayDigitTag(kanji, pieces, date);
    case RenamePattern::DateTime:
      return dateAndTimeTag(kanji, pieces, date);
    case RenamePattern::NameThenDateTime:
      return suffixTag(kanji, pieces, date);
    case RenamePattern::DateThenName:
      return datePrefixTag(kanji, pieces, date);
    case RenamePattern::DateMinuteThenName:
      return dateAndMinutePrefixTag(kanji, pieces, date);
    case RenamePattern::FullYearDateTime:
      return fullYearTag(style, pieces, date);
    // None, like an unknown style, gives an empty tag.
    case RenamePattern::None:
      break;
  }
  return {};
}

}  // namespace kestrava::naming
