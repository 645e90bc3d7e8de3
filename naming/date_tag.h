#pragma once

#include <string>
#include <string_view>

#include "naming/name_options.h"

// The date tag that a file's new name is made of, formatted from the date parts by one of six rename
// patterns, in one of three calendar styles, with or without the weekday.
namespace kestrava::naming {

struct DateParts {
  int year = 0;  // the Western year, whatever the calendar style
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The Western year for the Western style, otherwise the year within its era.
int yearValue(CalendarStyle style, int year);

// The era's letter or kanji name; empty for the Western style or an unknown style.
std::string_view eraPrefix(CalendarStyle style, int year);

// "_" between the date and a shown weekday; the kanji formats have no slot for it.
std::string_view weekdaySeparator(CalendarStyle style, bool showWeekday);

// The weekday's name in the style's language; empty when it is not shown or the style is unknown.
std::string_view weekdayName(CalendarStyle style, bool showWeekday, const DateParts& date);

// The tag of one of the six patterns; RenamePattern::None, or a value outside the enumerations (a cast
// from a stray number), gives an empty tag.
std::string formatDateTag(RenamePattern pattern, CalendarStyle style, bool showWeekday,
                          const DateParts& date);

}  // namespace kestrava::naming
