/*
 * Builds the dates a folder's conversion will use, before any file is converted. planDates reads
 * headers through a Planner, which caches one readDateOf result per name. When pairing is on, it
 * pairs clips with a picture of the same stem, then by a shared content identifier. It then stores
 * one planned date per converted name, moved by any requested shift, or stops at the first date
 * that can't be shifted and records the refusal. dateFor, pairedDateFor and orderBursts only query
 * the finished plan. parseShift, shiftText and shiftToClock convert between shift texts and signed
 * seconds.
 */
#include "engine/date_plan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "engine/backup.h"
#include "engine/content_source.h"
#include "media/readers.h"
#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/printable_name.h"

namespace kestrava::engine {
namespace {

using media::Container;

// readDateOf scans at most this many leading bytes; the ContentSource is also given the file for
// anything read beyond them.
constexpr std::size_t kScanBytes = 4096;
// Files shorter than this are not read at all, and readDateOf returns nothing for them.
constexpr std::size_t kShortestScanned = 20;
constexpr std::int64_t kSecondsPerDay = 86400;
// The offsets from UTC that places keep, in quarter hours: a clip's UTC moment and its picture's wall
// clock lie one of them apart.
constexpr std::int64_t kQuarterHour = 900;
// The bounds that sameMoment clamps a rounded offset to, from -12 to +14 hours.
constexpr std::int64_t kWestmostOffset = -12 * 3600;
constexpr std::int64_t kEastmostOffset = 14 * 3600;

// The date's wall clock counted as seconds from 1970 as if it were UTC; nothing for a text that is no
// calendar date (month or day 00, a 31st of a short month).
std::optional<std::int64_t> wallSeconds(const EmbeddedDate& date) {
  // The date is checked first, so that only valid dates reach the chrono arithmetic below.
  const platform::CalendarTime calendar{date.year, date.month, date.day, date.hour, date.minute, date.second};
  if (!platform::isCalendarTime(calendar)) {
    return std::nullopt;
  }
  const std::chrono::sys_days day{std::chrono::year{date.year} /
                                  std::chrono::month{static_cast<unsigned>(date.month)} /
                                  std::chrono::day{static_cast<unsigned>(date.day)}};
  // For example, 1970-01-02 00:00:01 has a day count of 1 and gives 86400 + 1 = 86401.
  return std::int64_t{day.time_since_epoch().count()} * kSecondsPerDay + date.hour * 3600 + date.minute * 60 +
         date.second;
}

// The inverse of wallSeconds: it splits the seconds into whole days and a time of day.
EmbeddedDate dateOfWallSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Integer division truncates toward zero, so a negative rest is moved into the previous day. For
  // example, -1 gives day -1 and rest 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return EmbeddedDate{static_cast<int>(ymd.year()),
                      static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())),
                      static_cast<int>(rest / 3600),
                      static_cast<int>(rest / 60 % 60),
                      static_cast<int>(rest % 60)};
}

// Gives the colon-separated form YYYY:MM:DD HH:MM:SS that refusal messages show.
std::string dateText(const EmbeddedDate& date) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", date.year, date.month, date.day,
                date.hour, date.minute, date.second);
  return text;
}

// Both ends are inclusive. A shifted date outside them makes planDates refuse the whole plan.
bool inNameableYears(const EmbeddedDate& date) {
  return date.year >= media::kFirstYear && date.year <= media::kLastYear;
}

bool isPicture(Container container) {
  switch (container) {
    case Container::Jpeg:
    case Container::Heif:
    case Container::Cr3:
    case Container::Tiff:
    case Container::WebP:
    case Container::Png:
      return true;
    default:
      return false;
  }
}

bool isClip(Container container) {
  return container == Container::QuickTime || container == Container::Avi || container == Container::Mts;
}

// A wall-clock date moves on the calendar, so that a name moves by exactly the shift; a moment in UTC
// moves as a moment and is shown in local time again, as it was before.
struct Shifted {
  // Empty when the date can't be shifted.
  std::optional<EmbeddedDate> date;
  // False only when the found date is no calendar date. That picks the wording of the refusal.
  bool calendarDate = true;
};

// A failed local conversion returns {} (no date, calendarDate still true), so the refusal says the
// years were left. An invalid wall date returns calendarDate false.
Shifted shiftedDate(const FileDate& found, std::int64_t shift) {
  if (found.utcSeconds) {
    platform::CalendarTime local;
    if (!platform::toLocalCalendar(*found.utcSeconds + shift, &local)) {
      return {};
    }
    return {EmbeddedDate{local.year, local.month, local.day, local.hour, local.minute, local.second}};
  }
  const std::optional<std::int64_t> wall = wallSeconds(found.date.date);
  if (!wall) {
    return {std::nullopt, false};
  }
  return {dateOfWallSeconds(*wall + shift)};
}

// Drops the extension and lowercases ASCII letters, so "IMG_1.JPG" and "img_1.mov" share the stem
// "img_1".
std::string foldedStem(const std::string& name, const platform::PathRules& rules) {
  std::string stem = name.substr(0, name.size() - platform::extensionOf(name, rules).size());
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return stem;
}

// A clip whose date lies within the bound of its picture's; for a moment in UTC also at any offset from
// UTC that a place keeps (a camera set to the zone of home, a phone's clip without its zone).
bool sameMoment(const FileDate& clip, const FileDate& picture) {
  const std::optional<std::int64_t> pictureWall = wallSeconds(picture.date.date);
  const std::optional<std::int64_t> clipWall = wallSeconds(clip.date.date);
  if (!pictureWall || !clipWall) {
    return false;
  }
  // The plain case: both wall clocks lie within kPairSeconds of each other.
  if (std::llabs(*clipWall - *pictureWall) <= kPairSeconds) {
    return true;
  }
  // Without a UTC moment, the clip has no offset to test.
  if (!clip.utcSeconds) {
    return false;
  }
  const std::int64_t offset = *pictureWall - *clip.utcSeconds;
  // Rounds the offset to the nearest quarter hour by adding half of one away from zero before the
  // truncating division. For example, 32410 becomes 32860 / 900 = 36, which gives 32400 (+9:00)
  // and leaves a difference of 10.
  const std::int64_t nearest =
      std::clamp((offset + (offset >= 0 ? 1 : -1) * kQuarterHour / 2) / kQuarterHour * kQuarterHour,
                 kWestmostOffset, kEastmostOffset);
  return std::llabs(offset - nearest) <= kPairSeconds;
}

// Caches each name's header date, so that stem pairing, identifier pairing and the final plan
// share one read per file.
class Planner {
 public:
  Planner(platform::Directory& directory, const DateAdjustments& adjustments)
      : directory_(directory), adjustments_(adjustments) {}

  // Each file is read once, whichever adjustment asks first.
  const std::optional<FileDate>& dateOf(const std::string& name) {
    // try_emplace inserts an empty entry first, so a file is read only on the first request. The
    // returned reference survives later insertions, because unordered_map references are not
    // invalidated by rehashing.
    auto [at, inserted] = read_.try_emplace(name);
    if (inserted) {
      at->second =
          readDateOf(directory_, name, adjustments_.videoTime, adjustments_.burstOrder || adjustments_.pairs);
      // A read that matched no date is cached as nothing, so every caller treats it like an
      // unreadable file.
      if (at->second && at->second->date.matchCount == 0) {
        at->second.reset();
      }
    }
    return at->second;
  }

  // True for any name already asked about, even one whose read gave nothing.
  bool hasRead(const std::string& name) const { return read_.contains(name); }

 private:
  platform::Directory& directory_;
  const DateAdjustments& adjustments_;
  std::unordered_map<std::string, std::optional<FileDate>> read_;
};

bool isBackupName(const std::string& name, const platform::PathRules& rules) {
  return platform::extensionOf(name, rules) == kBackupExtension;
}

// The names clips have, so that a folder's other files are read for an identifier only when a clip
// has one.
bool hasClipExtension(const std::string& name, const platform::PathRules& rules) {
  // The extension is lowercased first, so ".MOV" and ".mov" both count.
  std::string extension = platform::extensionOf(name, rules);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const char* clip : {".mov", ".mp4", ".m4v", ".3gp", ".3g2", ".avi", ".mts", ".m2ts"}) {
    if (extension == clip) {
      return true;
    }
  }
  return false;
}

// Clips the stems left without a picture find theirs by the identifier both carry.
void pairByIdentifier(Planner& planner, const platform::PathRules& rules,
                      const std::vector<std::string>& folderNames,
                      const std::function<bool(const std::string&)>& runTakes,
                      const std::unordered_map<std::string, std::string>& stemPictureOfClip,
                      std::unordered_map<std::string, std::string>* pictureOfClip) {
  // First pass: only converted clips that are neither paired already nor deferred to the stem
  // comparison are read, and they are grouped by identifier.
  std::unordered_map<std::string, std::vector<const std::string*>> clipsOfIdentifier;
  for (const std::string& name : folderNames) {
    if (!runTakes(name) || !hasClipExtension(name, rules) || pictureOfClip->contains(name) ||
        stemPictureOfClip.contains(name)) {
      continue;
    }
    const std::optional<FileDate>& clip = planner.dateOf(name);
    if (clip && isClip(clip->container) && !clip->contentIdentifier.empty()) {
      clipsOfIdentifier[clip->contentIdentifier].push_back(&name);
    }
  }
  // With no clip carrying an identifier, the folder's other files are never read.
  if (clipsOfIdentifier.empty()) {
    return;
  }
  // Second pass: pictures are taken from every name, converted or not, skipping backups and clip
  // names.
  for (const std::string& name : folderNames) {
    if (isBackupName(name, rules) || hasClipExtension(name, rules)) {
      continue;
    }
    const std::optional<FileDate>& picture = planner.dateOf(name);
    if (!picture || !isPicture(picture->container) || picture->contentIdentifier.empty()) {
      continue;
    }
    const auto clips = clipsOfIdentifier.find(picture->contentIdentifier);
    if (clips == clipsOfIdentifier.end()) {
      continue;
    }
    for (const std::string* clip : clips->second) {
      // The first picture in folder order that matches claims the clip, and later pictures with
      // the same identifier leave it alone.
      if (!pictureOfClip->contains(*clip) && sameMoment(*planner.dateOf(*clip), *picture)) {
        pictureOfClip->emplace(*clip, name);
      }
    }
  }
}

// The first file of the stem, in the folder's order, that is a picture with a date; with `clipsLast`
// the names of clips are tried only after every other name, so that a clip beside its picture is not read.
const std::string* pictureAmong(Planner& planner, const platform::PathRules& rules,
                                const std::vector<const std::string*>& names, bool clipsLast) {
  // Without clipsLast, only the first pass runs, over all names in order. With it, non-clip names
  // are tried first and clip names second.
  for (const bool clipNames : {false, true}) {
    for (const std::string* name : names) {
      if (clipsLast && hasClipExtension(*name, rules) != clipNames) {
        continue;
      }
      const std::optional<FileDate>& found = planner.dateOf(*name);
      if (found && isPicture(found->container)) {
        return name;
      }
    }
    if (!clipsLast) {
      break;
    }
  }
  return nullptr;
}

}  // namespace

// Returns nothing when the file can't be opened, gives no info, is shorter than kShortestScanned,
// or its head can't be fully read.
std::optional<FileDate> readDateOf(platform::Directory& directory, const std::string& name,
                                   VideoTime videoTime, bool withJpegExif) {
  std::unique_ptr<platform::File> file;
  platform::FileInfo info;
  if (!directory.openForReading(name, &file) || !file->info(&info) || info.length < kShortestScanned) {
    return std::nullopt;
  }
  char head[kScanBytes];
  // The head is the whole file when it is shorter than kScanBytes.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(info.length, kScanBytes));
  std::size_t got = 0;
  // A short read counts as failure, so the scan never sees a partial head.
  if (!file->readAt(0, head, wanted, &got) || got != wanted) {
    return std::nullopt;
  }
  const ScanResult scan = scanForEarliestDate(head, got);
  ContentSource source(head, got, info.length, *file);
  FileDate found = decideFileDate(head, got, scan, source, videoTime);
  // Exif is read only for a JPEG whose text scan found a date, and only when asked for.
  if (withJpegExif && found.container == Container::Jpeg && found.date.matchCount > 0) {
    const std::optional<media::MediaDate> exif = media::readJpegExifDate(source);
    const EmbeddedDate& date = found.date.date;
    // The sub-seconds belong to the Exif date only where it is the date the text gave.
    if (exif && exif->hasSubSeconds && exif->year == date.year && exif->month == date.month &&
        exif->day == date.day && exif->hour == date.hour && exif->minute == date.minute &&
        exif->second == date.second) {
      found.subSecondNanos = exif->nanoseconds;
    }
    // The content identifier is taken from any Exif found, even when its date differs from the
    // text's.
    if (exif) {
      found.contentIdentifier = exif->contentIdentifier;
    }
  }
  return found;
}

// Prints days only when there are any. For example, -90061 gives "-1 1:01:01", 3600 gives
// "+1:00:00", and 0 gives "+0:00:00".
std::string shiftText(std::int64_t seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const std::int64_t magnitude = std::llabs(seconds);
  const long long days = magnitude / kSecondsPerDay;
  const long long rest = magnitude % kSecondsPerDay;
  char text[48];
  if (days > 0) {
    std::snprintf(text, sizeof text, "%c%lld %lld:%02lld:%02lld", sign, days, rest / 3600, rest / 60 % 60,
                  rest % 60);
  } else {
    std::snprintf(text, sizeof text, "%c%lld:%02lld:%02lld", sign, rest / 3600, rest / 60 % 60, rest % 60);
  }
  return text;
}

namespace {

// Digits at the front of `text`, at most `most` of them, at least one; advances past them.
bool readNumber(std::string_view* text, std::size_t most, std::int64_t* value) {
  // Stops at the first non-digit or after `most` digits. On failure, value is 0 and text is
  // unchanged.
  std::size_t count = 0;
  *value = 0;
  while (count < text->size() && count < most && (*text)[count] >= '0' && (*text)[count] <= '9') {
    *value = *value * 10 + ((*text)[count] - '0');
    ++count;
  }
  text->remove_prefix(count);
  return count > 0;
}

bool readSeparator(std::string_view* text, char separator) {
  if (text->empty() || text->front() != separator) {
    return false;
  }
  text->remove_prefix(1);
  return true;
}

// Exactly two digits, 00..59, after a ':'.
bool readSixtieths(std::string_view* text, std::int64_t* value) {
  const std::size_t before = text->size();
  // The size check requires the ':' and exactly two digits, so ":5" and ":5x" fail.
  return readSeparator(text, ':') && readNumber(text, 2, value) && before - text->size() == 3 && *value < 60;
}

}  // namespace

// Accepts [+|-][D ]H:MM[:SS], where D has up to 5 digits and H has 1 or 2 digits. Hours are not
// limited to 23. For example, "-1 02:30" gives -(((1*24+2)*60+30)*60) = -95400.
bool parseShift(std::string_view text, std::int64_t* seconds) {
  std::int64_t sign = 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  std::int64_t days = 0;
  std::int64_t hours = 0;
  // A blank marks a day count before it, which must be nothing but digits.
  if (const std::size_t blank = text.find(' '); blank != std::string_view::npos) {
    std::string_view dayText = text.substr(0, blank);
    if (!readNumber(&dayText, 5, &days) || !dayText.empty()) {
      return false;
    }
    text.remove_prefix(blank + 1);
  }
  std::int64_t minutes = 0;
  std::int64_t secs = 0;
  if (!readNumber(&text, 2, &hours) || !readSixtieths(&text, &minutes)) {
    return false;
  }
  // The seconds are optional, and whatever follows them must be empty.
  if (!text.empty() && !readSixtieths(&text, &secs)) {
    return false;
  }
  if (!text.empty()) {
    return false;
  }
  *seconds = sign * (((days * 24 + hours) * 60 + minutes) * 60 + secs);
  return true;
}

// Gives the shift that moves the date onto the clock text. Both are counted as wall seconds, so no
// zone enters. For example, 2001:02:03 04:05:06 against "2001:02:03 05:05:06" gives 3600.
bool shiftToClock(const EmbeddedDate& date, std::string_view clockText, std::int64_t* seconds) {
  if (clockText.size() != kEmbeddedDateLength || !isEmbeddedDate(clockText.data())) {
    return false;
  }
  const std::optional<std::int64_t> clock = wallSeconds(readEmbeddedDate(clockText.data()));
  const std::optional<std::int64_t> taken = wallSeconds(date);
  if (!clock || !taken) {
    return false;
  }
  *seconds = *clock - *taken;
  return true;
}

// Returns nullptr for names planDates gave no entry: names not converted, backups, names left
// unread, names without a date, or names after a refusal.
const PlannedDate* DatePlan::dateFor(const std::string& name) const {
  const auto at = entries_.find(name);
  return at == entries_.end() ? nullptr : &at->second.planned;
}

// Serves clips deferred during planning. The caller passes the clip's own date, read during its
// conversion, and the picture's date is used only when sameMoment holds.
const PlannedDate* DatePlan::pairedDateFor(const std::string& name, const FileDate& own) const {
  const auto at = pictureOfStem_.find(name);
  if (at == pictureOfStem_.end() || own.date.matchCount == 0 || !isClip(own.container) ||
      !sameMoment(own, at->second.picture)) {
    return nullptr;
  }
  return &at->second.planned;
}

// Reorders names that share a planned second by their sub-seconds. Each group reuses the same
// slots. Names without an entry or sub-seconds keep their place.
void DatePlan::orderBursts(std::vector<const std::string*>* names) const {
  struct Member {
    std::size_t slot;
    int nanoseconds;
  };
  std::unordered_map<std::int64_t, std::vector<Member>> seconds;
  std::vector<std::int64_t> order;
  for (std::size_t slot = 0; slot < names->size(); ++slot) {
    const auto at = entries_.find(*(*names)[slot]);
    if (at == entries_.end() || !at->second.subSecondNanos) {
      continue;
    }
    const EmbeddedDate& date = at->second.planned.date;
    // The key combines dateScore of the date with the time of day, so names fall into one group
    // only when both agree.
    const std::int64_t key =
        dateScore(date) * kSecondsPerDay + date.hour * 3600 + date.minute * 60 + date.second;
    auto [group, added] = seconds.try_emplace(key);
    if (added) {
      order.push_back(key);
    }
    group->second.push_back(Member{slot, *at->second.subSecondNanos});
  }
  // A copy, because writing into names while reading from it would read slots already overwritten.
  const std::vector<const std::string*> listed = *names;
  for (const std::int64_t key : order) {
    std::vector<Member>& group = seconds[key];
    std::vector<Member> taken = group;
    // stable_sort keeps folder order for equal nanoseconds. For example, slots 0 and 2 with 500
    // and 100 ns swap their names.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Member& a, const Member& b) { return a.nanoseconds < b.nanoseconds; });
    for (std::size_t i = 0; i < group.size(); ++i) {
      (*names)[group[i].slot] = listed[taken[i].slot];
    }
  }
}

DatePlan planDates(platform::Directory& directory, const platform::PathRules& rules,
                   const std::vector<std::string>& folderNames,
                   const std::function<bool(const std::string&)>& runTakes,
                   const DateAdjustments& adjustments) {
  DatePlan plan;
  Planner planner(directory, adjustments);
  // Shifting or burst ordering needs every converted file's date. Otherwise only the files that
  // pairing read get entries.
  const bool everyFile = adjustments.shiftSeconds != 0 || adjustments.burstOrder;

  // The picture whose date a clip takes: the first of its stem, in the folder's order, that has a date.
  std::unordered_map<std::string, std::string> pictureOfClip;
  std::unordered_map<std::string, std::string> stemPictureOfClip;
  if (adjustments.pairs) {
    std::unordered_map<std::string, std::vector<const std::string*>> stems;
    for (const std::string& name : folderNames) {
      if (!isBackupName(name, rules)) {
        stems[foldedStem(name, rules)].push_back(&name);
      }
    }
    for (const auto& [stem, names] : stems) {
      // A stem with one file, or with no file to convert, has nothing to pair.
      if (names.size() < 2 || std::none_of(names.begin(), names.end(),
                                           [&](const std::string* name) { return runTakes(*name); })) {
        continue;
      }
      // When not every file is needed, clip names are tried last, so a clip beside its picture is
      // not read just to choose the picture.
      const std::string* picture = pictureAmong(planner, rules, names, !everyFile);
      if (picture == nullptr) {
        continue;
      }
      for (const std::string* name : names) {
        // A file the plan has not read compares its date with the picture's when its conversion reads it.
        if (!everyFile && name != picture && runTakes(*name) && !planner.hasRead(*name)) {
          stemPictureOfClip.emplace(*name, *picture);
          continue;
        }
        const std::optional<FileDate>& clip = planner.dateOf(*name);
        if (runTakes(*name) && clip && isClip(clip->container) &&
            sameMoment(*clip, *planner.dateOf(*picture))) {
          pictureOfClip.emplace(*name, *picture);
        }
      }
    }
    pairByIdentifier(planner, rules, folderNames, runTakes, stemPictureOfClip, &pictureOfClip);
  }
  // pictureAmong returns only names with a date, so dereferencing here finds one.
  for (const auto& [name, picture] : stemPictureOfClip) {
    const FileDate& found = *planner.dateOf(picture);
    plan.pictureOfStem_.emplace(name, DatePlan::PictureOfStem{PlannedDate{found.date.date, picture}, found});
  }

  for (const std::string& name : folderNames) {
    // Every date read is kept, so that no file's header is read twice.
    if (!runTakes(name) || isBackupName(name, rules) || (!everyFile && !planner.hasRead(name))) {
      continue;
    }
    const auto paired = pictureOfClip.find(name);
    // A paired clip takes its picture's date and origin, but keeps its own sub-seconds.
    const std::string& source = paired != pictureOfClip.end() ? paired->second : name;
    const std::optional<FileDate>& found = planner.dateOf(source);
    if (!found) {
      continue;
    }
    DatePlan::Entry entry;
    entry.planned.date = found->date.date;
    entry.subSecondNanos = planner.dateOf(name) ? planner.dateOf(name)->subSecondNanos : std::nullopt;
    entry.planned.origin = paired != pictureOfClip.end() ? std::string(source) : std::string(found->origin);
    // The first date that can't be shifted stops the plan. The returned plan holds the entries
    // made so far plus refusal_.
    if (adjustments.shiftSeconds != 0) {
      const Shifted shifted = shiftedDate(*found, adjustments.shiftSeconds);
      if (!shifted.date || !inNameableYears(*shifted.date)) {
        plan.refusal_ = "the date of ";
        platform::appendPrintableName(directory.path() + name, &plan.refusal_);
        plan.refusal_ += ", " + dateText(found->date.date);
        if (!shifted.calendarDate) {
          plan.refusal_ += ", is no calendar date and can't be shifted; nothing was changed";
        } else {
          plan.refusal_ += ", shifted by " + shiftText(adjustments.shiftSeconds) +
                           " falls outside the years " + std::to_string(media::kFirstYear) + " to " +
                           std::to_string(media::kLastYear) + "; nothing was changed";
        }
        return plan;
      }
      entry.planned.date = *shifted.date;
      // The origin records the shift, so the reported source shows the date was moved.
      entry.planned.origin += ", shifted " + shiftText(adjustments.shiftSeconds);
    }
    plan.entries_.emplace(name, std::move(entry));
  }
  return plan;
}

}  // namespace kestrava::engine
