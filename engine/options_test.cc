/*
 * Checks the settings-character reader against fixed strings, including short and unrecognised
 * ones. It also checks that writing and then reading gives back every field and that the defaults
 * are written as "020110000". The last test checks that the type filter and the dialog's
 * FilterIndex map both ways, with stray numbers falling to the first type.
 */
#include "engine/options.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrava::engine {
namespace {

// Every option at its first item, keepBackup checked: what unrecognised characters give.
constexpr ProcessingOptions kFirstItems{TimestampMode::Change,
                                        RenamePattern::None,
                                        false,
                                        true,
                                        DateSource::FileThenOwnTime,
                                        Scope::ChosenFile,
                                        TypeFilter::JpgJpeAvi,
                                        CalendarStyle::Western,
                                        false};

// Starts from kFirstItems and changes only the rename pattern and keepBackup, for cases whose
// other characters are missing or zero.
ProcessingOptions withPattern(RenamePattern pattern, bool keepBackup) {
  ProcessingOptions options = kFirstItems;
  options.renamePattern = pattern;
  options.keepBackup = keepBackup;
  return options;
}

TEST(OptionsCharacters, ReadsByTheSettingsRules) {
  struct Case {
    std::string characters;
    ProcessingOptions expected;
  } cases[] = {
      {"020110000", ProcessingOptions{}},
      {"162121321", ProcessingOptions{TimestampMode::Keep, RenamePattern::FullYearDateTime, false, true,
                                      DateSource::OwnTime, Scope::Directory, TypeFilter::All,
                                      CalendarStyle::EraKanji, true}},
      {"110012211",
       ProcessingOptions{TimestampMode::Keep, RenamePattern::DayDigitTime, false, false, DateSource::FileOnly,
                         Scope::ChosenFile, TypeFilter::Avi, CalendarStyle::EraLetter, true}},
      // Unrecognised characters give the first item; only "0" clears keepBackup.
      {"979x39999", kFirstItems},
      {"", kFirstItems},
      {"012", withPattern(RenamePattern::DayDigitTime, true)},
      {"0701", withPattern(RenamePattern::None, true)},
      {"00003", withPattern(RenamePattern::None, false)},
  };
  // "110012211": scope "2" is unrecognised and gives 0; typeFilter "2" gives 2.
  for (const Case& c : cases) {
    // In "979x39999" every digit lies past its group and 'x' is not '0', so keepBackup stays set.
    // In "012", '1' picks DayDigitTime and the missing characters keep the first items. In "0701",
    // '7' lies past FullYearDateTime, giving None. In "00003", '0' clears keepBackup and '3' lies
    // past OwnTime, giving FileThenOwnTime.
    EXPECT_EQ(optionsFromSettingsCharacters(c.characters), c.expected) << c.characters;
  }
}

TEST(OptionsCharacters, WritingAndReadingBackKeepsEveryField) {
  const ProcessingOptions samples[] = {
      ProcessingOptions{},
      ProcessingOptions{TimestampMode::Keep, RenamePattern::FullYearDateTime, true, false,
                        DateSource::OwnTime, Scope::Directory, TypeFilter::All, CalendarStyle::EraKanji,
                        true},
      ProcessingOptions{TimestampMode::Change, RenamePattern::NameThenDateTime, true, true,
                        DateSource::FileThenOwnTime, Scope::ChosenFile, TypeFilter::JpgJpe,
                        CalendarStyle::EraLetter, false},
  };
  for (const ProcessingOptions& options : samples) {
    char characters[kOptionCharacterCount];
    optionsToSettingsCharacters(options, characters);
    // The view spans exactly nine characters, since the written array holds no terminator.
    EXPECT_EQ(optionsFromSettingsCharacters(std::string_view(characters, kOptionCharacterCount)), options);
  }
  char defaults[kOptionCharacterCount];
  optionsToSettingsCharacters(ProcessingOptions{}, defaults);
  // Defaults as characters: Change 0, DateTime 2, stripExif 0, keepBackup 1, FileOnly 1, then
  // zeros for ChosenFile, JpgJpeAvi, Western and no weekday.
  EXPECT_EQ(std::string(defaults, kOptionCharacterCount), "020110000");
}

// The dialog counts the same types from 1; a number it never gives stands for the first type.
TEST(OptionsTypeFilter, MatchesTheOpenDialogsFilterIndex) {
  const struct {
    TypeFilter filter;
    int filterIndex;
  } pairs[] = {
      {TypeFilter::JpgJpeAvi, 1}, {TypeFilter::JpgJpe, 2}, {TypeFilter::Avi, 3}, {TypeFilter::All, 4}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(filterIndexOf(pair.filter), pair.filterIndex);
    EXPECT_EQ(typeFilterOfFilterIndex(pair.filterIndex), pair.filter);
  }
  // 0 and 5 lie just outside 1..4, and -1 lies below every index.
  for (const int stray : {0, 5, -1}) {
    EXPECT_EQ(typeFilterOfFilterIndex(stray), TypeFilter::JpgJpeAvi) << stray;
  }
  // 4 is Media, which the dialog does not list, and -1 lies below JpgJpeAvi; both map to
  // FilterIndex 1.
  EXPECT_EQ(filterIndexOf(static_cast<TypeFilter>(4)), 1);
  EXPECT_EQ(filterIndexOf(static_cast<TypeFilter>(-1)), 1);
}

}  // namespace
}  // namespace kestrava::engine
