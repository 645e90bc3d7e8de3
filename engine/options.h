#pragma once

#include <string_view>

#include "naming/name_options.h"

namespace kestrava::engine {

// The values of the radio-group options, numbered as the window numbers the items of their groups (and
// as the settings file stores them).
enum class TimestampMode {
  Change = 0,  // set the last-write time from the date found
  Keep = 1,    // keep the file's own time (set back after a rewrite)
};

enum class DateSource {
  FileThenOwnTime = 0,  // the date inside the file; without one, the file's own time
  FileOnly = 1,         // only the date inside the file; without one, neither stamped nor renamed
  OwnTime = 2,          // the file's own time; a date inside is ignored
};

enum class Scope {
  ChosenFile = 0,  // only the chosen file
  Directory = 1,   // every matching file of the chosen file's directory
};

// The files a directory run takes, and the open dialog's file type.
enum class TypeFilter {
  JpgJpeAvi = 0,  // *.jpg/jpe/avi
  JpgJpe = 1,     // *.jpg/jpe
  Avi = 2,        // *.avi
  All = 3,        // *.*
  // Every picture and clip a reader knows (JPEG, AVI, HEIC/HEIF/AVIF, MP4/MOV/3GP/M4V, CR3, TIFF raws,
  // WebP, PNG, MTS), told by its first bytes whatever its name. The command line's alone: the window and
  // the settings file know the four above.
  Media = 4,
};

// How a bare mvhd time (a clip's header without a zone) is read.
enum class VideoTime {
  Auto = 0,   // UTC, except from writers known to keep local time there (GoPro without a zone, Nikon)
  Utc = 1,    // always UTC, shown in the host's local time
  Local = 2,  // always the camera's local wall clock
};

using naming::CalendarStyle;
using naming::RenamePattern;

// The open dialog's FilterIndex counts the same file types from 1.
int filterIndexOf(TypeFilter filter);
// A FilterIndex outside 1..4 stands for the first type.
TypeFilter typeFilterOfFilterIndex(int filterIndex);

// The choices that decide what a conversion does, in the order of their characters in the settings
// file. Radio-group options hold the index of the selected item; check-box options a flag.
struct ProcessingOptions {
  TimestampMode timestampMode = TimestampMode::Change;
  RenamePattern renamePattern = RenamePattern::DateTime;
  bool stripExif = false;  // leave the Exif segment out when the file is rewritten
  bool keepBackup = true;  // keep the original as ".bak" and rewrite the file from memory
  DateSource dateSource = DateSource::FileOnly;
  Scope scope = Scope::ChosenFile;
  TypeFilter typeFilter = TypeFilter::JpgJpeAvi;
  CalendarStyle calendarStyle = CalendarStyle::Western;
  bool showWeekday = false;               // the weekday in new names (the window's second item)
  VideoTime videoTime = VideoTime::Auto;  // not in the settings file: the command line's alone

  friend bool operator==(const ProcessingOptions&, const ProcessingOptions&) = default;
};

// Reads nine option characters by the settings file's reading rules: an unrecognised or missing
// character gives the first item of its group, except for keepBackup, which only "0" clears.
ProcessingOptions optionsFromSettingsCharacters(std::string_view characters);

// The nine characters that the settings file stores for these options.
std::string_view::size_type constexpr kOptionCharacterCount = 9;
void optionsToSettingsCharacters(const ProcessingOptions& options, char (&out)[kOptionCharacterCount]);

// Where the conversion reads the options: the window's controls, or the command line's flags. The
// conversion takes one snapshot at the start of each file.
class OptionsSource {
 public:
  virtual ~OptionsSource() = default;
  virtual ProcessingOptions current() const = 0;
};

}  // namespace kestrava::engine
