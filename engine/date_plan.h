#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/date_scanner.h"
#include "engine/file_date.h"
#include "engine/options.h"
#include "platform/env.h"

// The command line's date options that need the dates of a folder before its first file is renamed: a
// clip that takes the date of its picture, the files of one second lettered in the order they were
// taken, and every date moved by a camera clock's error. The plan is made by reading each file's date
// as its conversion will; the conversions then take the planned dates.
namespace kestrava::engine {

struct DateAdjustments {
  std::int64_t shiftSeconds = 0;  // added to every date found
  bool pairs = false;             // a clip takes the date of the picture it was taken with
  bool burstOrder = false;        // the files of one second take their letters in sub-second order
  VideoTime videoTime = VideoTime::Auto;

  bool needsDates() const { return shiftSeconds != 0 || pairs || burstOrder; }
};

// A clip and its picture may be this far apart and still be one moment.
inline constexpr std::int64_t kPairSeconds = 120;

// The date of a file as its conversion will find it; nothing for a file that can't be opened or read,
// or is too short to be scanned. `withJpegExif` also reads a JPEG's Exif for what its date text lacks
// (SubSecTimeOriginal, the ContentIdentifier).
std::optional<FileDate> readDateOf(platform::Directory& directory, const std::string& name,
                                   VideoTime videoTime, bool withJpegExif);

// "+1:00:00", "-2 03:04:05": a shift as --shift takes it back.
std::string shiftText(std::int64_t seconds);

// Reads "[+-][D ]H:MM[:SS]" into seconds; false for any other text.
bool parseShift(std::string_view text, std::int64_t* seconds);

// Seconds from the date to the wall-clock time "YYYY:MM:DD HH:MM:SS"; false when the text is not one.
bool shiftToClock(const EmbeddedDate& date, std::string_view clockText, std::int64_t* seconds);

struct PlannedDate {
  EmbeddedDate date;
  std::string origin;  // where it came from, for a plan or a verbose run
};

class DatePlan {
 public:
  // The date the conversion of `name` takes: as read before the run, then paired or shifted as the
  // options say; null where the plan did not read the file (the conversion then reads it itself).
  const PlannedDate* dateFor(const std::string& name) const;

  // For a clip the plan did not read, whose stem a picture of the folder has: the picture's date when the
  // clip's own date, as its conversion read it, lies within the bound of the picture's; null otherwise.
  const PlannedDate* pairedDateFor(const std::string& name, const FileDate& own) const;

  // Within the list, the files of one second that have sub-seconds trade places so that they come in
  // sub-second order; every other file keeps its place.
  void orderBursts(std::vector<const std::string*>* names) const;

  // Why the run is refused (a date moved outside the years a name can hold); empty when it is not.
  const std::string& refusal() const { return refusal_; }

 private:
  friend DatePlan planDates(platform::Directory&, const platform::PathRules&, const std::vector<std::string>&,
                            const std::function<bool(const std::string&)>&, const DateAdjustments&);

  struct Entry {
    PlannedDate planned;
    std::optional<int> subSecondNanos;
  };

  // A picture's date, kept for the clip of its stem to compare its own date with when it is converted.
  struct PictureOfStem {
    PlannedDate planned;
    FileDate picture;
  };

  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, PictureOfStem> pictureOfStem_;
  std::string refusal_;
};

// Reads the dates the adjustments need: of every file the run takes (`runTakes`) for a shift or burst
// order; for pairs, of the picture of each stem that another file of the folder shares (a clip's own date
// is read by its conversion, which compares it with its picture's then; with a shift or burst order every
// file is read first and the pairs are decided here), then of the clips (by their extension) left without
// a picture, and where one of them carries a ContentIdentifier, of the folder's pictures.
DatePlan planDates(platform::Directory& directory, const platform::PathRules& rules,
                   const std::vector<std::string>& folderNames,
                   const std::function<bool(const std::string&)>& runTakes,
                   const DateAdjustments& adjustments);

}  // namespace kestrava::engine
