#pragma once

// How a new name is written, numbered as the window's radio groups number their items (and as the
// settings file stores them).
namespace kestrava::naming {

// The file-name patterns. The comments show the name each gives 2005-08-27 16:42:08 and IMG_0001.JPG.
enum class RenamePattern {
  None = 0,                // no renaming
  DayDigitTime = 1,        // 7_164208.JPG
  DateTime = 2,            // 050827_164208.JPG
  NameThenDateTime = 3,    // IMG_0001_050827_164208.JPG
  DateThenName = 4,        // 050827_IMG_0001.JPG
  DateMinuteThenName = 5,  // 050827-1642_IMG_0001.JPG
  FullYearDateTime = 6,    // 20050827_164208.JPG
};

// How years (and weekdays) are written; also the rows of the era and weekday name tables.
enum class CalendarStyle {
  Western = 0,    // 2005, SAT
  EraLetter = 1,  // H17, DO
  EraKanji = 2,   // 平成17年, (土)
};

}  // namespace kestrava::naming
