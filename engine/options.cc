/*
 * Converts the options between their nine settings characters and their enum and flag values, and
 * maps the type filter to the open dialog's 1-based FilterIndex. Reading clamps each character to
 * its radio group, and writing clamps each value to its group. A stray value therefore never
 * becomes a digit that the reader would take for another item.
 */
#include "engine/options.h"

namespace kestrava::engine {
namespace {

// "1".."highest" give the items 1..highest; any other character gives the first item.
template <typename Option>
Option radioItem(char character, Option highest) {
  // A character below '0' gives a negative value. That value, or anything past the group's highest
  // item, falls to Option{}, which is value 0. For TimestampMode, for example, both 'x' and '9'
  // give Change.
  const int value = character - '0';
  return (value >= 1 && value <= static_cast<int>(highest)) ? static_cast<Option>(value) : Option{};
}

// The item's digit; a value outside the group (a cast from a stray number) is written as the first item.
template <typename Option>
char digit(Option option, Option highest) {
  const int value = static_cast<int>(option);
  // Media (4) lies past TypeFilter::All, so it is written as '0' and reads back as JpgJpeAvi.
  return static_cast<char>('0' + ((value >= 0 && value <= static_cast<int>(highest)) ? value : 0));
}

// Counts JpgJpeAvi through All, which is four types, leaving Media outside the dialog's range.
constexpr int kTypeFilterCount = static_cast<int>(TypeFilter::All) + 1;

}  // namespace

int filterIndexOf(TypeFilter filter) {
  const int item = static_cast<int>(filter);
  // Media, or any value cast past All or below zero, gives FilterIndex 1.
  return (item >= 0 && item < kTypeFilterCount) ? item + 1 : 1;
}

TypeFilter typeFilterOfFilterIndex(int filterIndex) {
  return (filterIndex >= 1 && filterIndex <= kTypeFilterCount) ? static_cast<TypeFilter>(filterIndex - 1)
                                                               : TypeFilter::JpgJpeAvi;
}

ProcessingOptions optionsFromSettingsCharacters(std::string_view characters) {
  // The array is zeroed, so a short string leaves '\0' in the rest. That gives the first item for
  // each radio group, false for stripExif and showWeekday, and true for keepBackup, since '\0' is
  // not '0'.
  char c[kOptionCharacterCount] = {};
  for (std::size_t i = 0; i < kOptionCharacterCount && i < characters.size(); ++i) {
    c[i] = characters[i];
  }
  ProcessingOptions options;
  options.timestampMode = radioItem(c[0], TimestampMode::Keep);
  options.renamePattern = radioItem(c[1], RenamePattern::FullYearDateTime);
  options.stripExif = c[2] == '1';
  options.keepBackup = c[3] != '0';
  options.dateSource = radioItem(c[4], DateSource::OwnTime);
  options.scope = radioItem(c[5], Scope::Directory);
  options.typeFilter = radioItem(c[6], TypeFilter::All);
  options.calendarStyle = radioItem(c[7], CalendarStyle::EraKanji);
  options.showWeekday = c[8] == '1';
  return options;
}

// videoTime has no character here and is never written.
void optionsToSettingsCharacters(const ProcessingOptions& options, char (&out)[kOptionCharacterCount]) {
  out[0] = digit(options.timestampMode, TimestampMode::Keep);
  out[1] = digit(options.renamePattern, RenamePattern::FullYearDateTime);
  out[2] = options.stripExif ? '1' : '0';
  out[3] = options.keepBackup ? '1' : '0';
  out[4] = digit(options.dateSource, DateSource::OwnTime);
  out[5] = digit(options.scope, Scope::Directory);
  out[6] = digit(options.typeFilter, TypeFilter::All);
  out[7] = digit(options.calendarStyle, CalendarStyle::EraKanji);
  out[8] = options.showWeekday ? '1' : '0';
}

}  // namespace kestrava::engine
