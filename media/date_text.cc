/*
 * Recognises the fixed-layout date texts of Exif, QuickTime/Android ISO 8601 and AVI IDIT chunks,
 * and turns them into MediaDate values. Every parser passes its fields through plausibleDate, so a
 * form yields a date only once isPlausible accepts it. parseNumericDate reads the shared
 * digit-and-separator layout. parseIsoDateText then adds an optional fraction and zone, while
 * parseIditText falls back to the word-based ctime layout when the numeric one fails. All pieces
 * are string_view slices of the input.
 */
#include "media/date_text.h"

#include <cctype>
#include <chrono>
#include <cstddef>

namespace kestrava::media {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The number of `count` digits at `at`, or nothing when one of them is no digit.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  // Bounds are checked first, so callers may probe past the end and simply get nothing.
  if (at + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool charAt(std::string_view text, std::size_t at, char expected) {
  return at < text.size() && text[at] == expected;
}

bool oneOfAt(std::string_view text, std::size_t at, std::string_view choices) {
  return at < text.size() && choices.find(text[at]) != std::string_view::npos;
}

// The date of these fields, when it is one a camera could have written.
std::optional<MediaDate> plausibleDate(int year, int month, int day, int hour, int minute, int second) {
  MediaDate date;
  date.year = year;
  date.month = month;
  date.day = day;
  date.hour = hour;
  date.minute = minute;
  date.second = second;
  if (!isPlausible(date)) {
    return std::nullopt;
  }
  return date;
}

// "YYYY?MM?DD?HH:MM:SS" with date separators among `dateSeparators` and one of `middle` between date
// and time.
std::optional<MediaDate> parseNumericDate(std::string_view text, std::string_view dateSeparators,
                                          std::string_view middle) {
  const auto year = digitsAt(text, 0, 4);
  const auto month = digitsAt(text, 5, 2);
  const auto day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  const auto second = digitsAt(text, 17, 2);
  // The || chain stops at the first missing field, so text[4] and text[7] are read only after
  // digitsAt has shown the text holds at least 19 bytes. Requiring text[7] == text[4] makes mixed
  // separators such as "2009/10-27" fail.
  if (!year || !month || !day || !hour || !minute || !second || !oneOfAt(text, 4, dateSeparators) ||
      text[7] != text[4] || !oneOfAt(text, 10, middle) || !charAt(text, 13, ':') || !charAt(text, 16, ':')) {
    return std::nullopt;
  }
  return plausibleDate(*year, *month, *day, *hour, *minute, *second);
}

// ".123" after the seconds: the nanoseconds, and where the text goes on.
std::size_t readFraction(std::string_view text, std::size_t at, int* nanoseconds) {
  // Without a '.' or ',' there is no fraction: the position comes back unchanged and nanoseconds
  // is left untouched.
  if (!charAt(text, at, '.') && !charAt(text, at, ',')) {
    return at;
  }
  std::size_t end = at + 1;
  while (end < text.size() && isDigit(text[end])) {
    ++end;
  }
  *nanoseconds = subSecondsToNanoseconds(text.substr(at + 1, end - at - 1));
  return end;
}

// "Z", "+03", "+0300", "+03:00" at `at`.
std::optional<int> readZone(std::string_view text, std::size_t at) {
  if (charAt(text, at, 'Z')) {
    return 0;
  }
  if (!oneOfAt(text, at, "+-")) {
    return std::nullopt;
  }
  const int sign = text[at] == '-' ? -1 : 1;
  const auto hours = digitsAt(text, at + 1, 2);
  if (!hours) {
    return std::nullopt;
  }
  // Minutes may follow the hours directly or after a colon, or be absent: "+03" gives 180, and
  // "-0430" gives -(4*60+30) = -270.
  std::size_t minutesAt = at + 3;
  if (charAt(text, minutesAt, ':')) {
    ++minutesAt;
  }
  const int minutes = digitsAt(text, minutesAt, 2).value_or(0);
  if (*hours > 14 || minutes > 59) {
    return std::nullopt;
  }
  return sign * (*hours * 60 + minutes);
}

std::optional<int> monthOfName(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() != 3) {
    return std::nullopt;
  }
  for (int i = 0; i < 12; ++i) {
    bool same = true;
    for (std::size_t k = 0; k < 3; ++k) {
      // Input is lowercased before comparing, so "SEP", "Sep" and "sep" all give 9.
      same = same && std::tolower(static_cast<unsigned char>(name[k])) == kMonths[i][k];
    }
    if (same) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// The words of a text separated by blanks, at most `capacity` of them.
std::size_t splitWords(std::string_view text, std::string_view* words, std::size_t capacity) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < capacity) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r' &&
           text[i] != '\0') {
      ++i;
    }
    if (i > start) {
      words[count++] = text.substr(start, i - start);
    }
    // A NUL ends the text, so bytes after it are never split into words.
    if (i < text.size() && text[i] == '\0') {
      break;
    }
  }
  return count;
}

// "[Weekday] Mon DD HH:MM:SS YYYY", as C's ctime writes it.
std::optional<MediaDate> parseCtimeDate(std::string_view text) {
  std::string_view words[6];
  const std::size_t count = splitWords(text, words, 6);
  std::size_t first = 0;
  // Five or more words, where the first is not a month but the second is, mark a leading weekday.
  // "Sep 10 20:52:00 2012" has four words and starts at 0.
  if (count >= 5 && !monthOfName(words[0]) && monthOfName(words[1])) {
    first = 1;  // a weekday leads
  }
  if (count < first + 4) {
    return std::nullopt;
  }
  const auto month = monthOfName(words[first]);
  const std::string_view dayWord = words[first + 1];
  const std::string_view time = words[first + 2];
  const std::string_view yearWord = words[first + 3];
  // A one- or two-digit day is read whole, so "Feb  2", whose double blank splitWords skips, gives
  // day 2.
  const auto day = dayWord.size() <= 2 ? digitsAt(dayWord, 0, dayWord.size()) : std::nullopt;
  const auto year = yearWord.size() == 4 ? digitsAt(yearWord, 0, 4) : std::nullopt;
  if (!month || !day || !year || time.size() != 8 || time[2] != ':' || time[5] != ':') {
    return std::nullopt;
  }
  const auto hour = digitsAt(time, 0, 2);
  const auto minute = digitsAt(time, 3, 2);
  const auto second = digitsAt(time, 6, 2);
  if (!hour || !minute || !second) {
    return std::nullopt;
  }
  return plausibleDate(*year, *month, *day, *hour, *minute, *second);
}

std::string_view withoutLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  return text;
}

}  // namespace

std::optional<MediaDate> parseExifDateText(std::string_view text) {
  return parseNumericDate(text, ":", " ");
}

std::optional<int> parseZoneText(std::string_view text) {
  return readZone(withoutLeadingBlanks(text), 0);
}

int subSecondsToNanoseconds(std::string_view digits) {
  int nanoseconds = 0;
  int scale = 100000000;
  for (const char c : digits) {
    // Only nine digits fit, with scale running from 100000000 down to 1. So "0123456789" gives
    // 12345678 and its tenth digit is dropped; a non-digit ends the read.
    if (!isDigit(c) || scale == 0) {
      break;
    }
    nanoseconds += (c - '0') * scale;
    scale /= 10;
  }
  return nanoseconds;
}

std::optional<MediaDate> parseIsoDateText(std::string_view text) {
  text = withoutLeadingBlanks(text);
  auto date = parseNumericDate(text, "-", "T ");
  if (!date) {
    return std::nullopt;
  }
  const std::size_t zoneAt = readFraction(text, 19, &date->nanoseconds);
  // Position 19 is just past the seconds. The fraction counts as present only when at least one
  // digit follows its separator, which puts zoneAt beyond 20.
  date->hasSubSeconds = zoneAt > 20;
  if (charAt(text, zoneAt, 'Z')) {
    // A writer that says "Z" keeps UTC, as a bare mvhd does, not the clock of a place at +00:00: the
    // moment is shown in local time, so that a clip agrees with the pictures taken with it.
    const std::chrono::sys_days day{std::chrono::year{date->year} / date->month / date->day};
    date->clock = DateClock::Utc;
    // Seconds since the Unix epoch of the UTC reading: 2019-07-24 is day 18101, and 18101*86400 +
    // 11*3600 + 25*60 + 40 = 1563967540. The fraction is not added.
    date->utcSeconds = std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() +
                       date->hour * 3600 + date->minute * 60 + date->second;
    return date;
  }
  // Without "Z" a zone may or may not follow; readZone gives nothing for a bare local time such as
  // "2019-07-24 11:25:40".
  date->zoneMinutes = readZone(text, zoneAt);
  return date;
}

std::optional<MediaDate> parseIditText(std::string_view text) {
  text = withoutLeadingBlanks(text);
  // The numeric layout is tried first, allowing any one of ":/-" between date parts; only when it
  // fails are the words read as ctime.
  if (auto date = parseNumericDate(text, ":/-", " T")) {
    return date;
  }
  return parseCtimeDate(text);
}

}  // namespace kestrava::media
