#include "engine/rename_by_date.h"

#include <cerrno>

#include "engine/messages.h"
#include "naming/target_name.h"
#include "platform/ascii.h"
#include "platform/path.h"

namespace kestrava::engine {
namespace {

// The plain name and one name for each letter 'a'..'z'.
constexpr int kCandidates = 27;

naming::DateParts partsOfEmbeddedDate(const EmbeddedDate& date) {
  return naming::DateParts{date.year, date.month, date.day, date.hour, date.minute, date.second};
}

naming::DateParts partsOfOwnTime(const OwnTime& own) {
  if (own.fitsDos) {
    const DosDateTime& dos = own.dos;
    return naming::DateParts{dos.year(), dos.month(), dos.day(), dos.hour(), dos.minute(), dos.second()};
  }
  platform::CalendarTime local;
  if (!platform::toLocalCalendar(own.exact.seconds, &local)) {
    return naming::DateParts{1980, 1, 1, 0, 0, 0};
  }
  return naming::DateParts{local.year, local.month, local.day, local.hour, local.minute, local.second & ~1};
}

RenameOutcome failWith(platform::MessageBox& messages, int errorNumber) {
  messages.showFailure(formatText(kRenameCollisionMessage, errorNumber));
  return RenameOutcome{true, false};
}

}  // namespace

naming::DateParts namingDateParts(const ProcessingOptions& options, const ScanResult& scan,
                                  const OwnTime& own) {
  if (options.dateSource != DateSource::OwnTime && scan.matchCount > 0) {
    return partsOfEmbeddedDate(scan.date);
  }
  return partsOfOwnTime(own);
}

void DateRenamer::prepare(platform::Directory& directory, const RenameRequest& request) {
  const platform::PathRules& rules = request.rules;
  workName_ = request.workName;
  extension_ = request.fileExtension;
  const std::string tag =
      naming::formatDateTag(request.renamePattern, request.calendarStyle, request.showWeekday, request.date);
  if (request.renamePattern == RenamePattern::NameThenDateTime) {
    // Pattern 3 cuts bytes from the end of the whole path, so it alone must see the folder.
    fullPath_.assign(directory.path());
    fullPath_ += workName_;
    stem_ = naming::targetStem(request.renamePattern, fullPath_, tag, rules);
    stem_.erase(0, directory.path().size());
  } else {
    // The other patterns put the folder in front of the name unchanged.
    stem_ = naming::targetStem(request.renamePattern, workName_, tag, rules);
  }
  buildCandidate(0);
  keepsName_ = candidate_ == workName_;
  ownSpellingIndex_ = -1;
  if (keepsName_) {
    return;
  }
  // Only one candidate can be the file's own name in other letters: the plain name when the lengths
  // match, else the one whose letter stands where the name has a letter.
  int index = -1;
  if (workName_.size() == stem_.size() + extension_.size()) {
    index = 0;
  } else if (workName_.size() == stem_.size() + 1 + extension_.size()) {
    const char letter = platform::foldAsciiLetter(workName_[stem_.size()]);
    if (letter >= 'a' && letter <= 'z') {
      index = letter - 'a' + 1;
    }
  }
  if (index < 0) {
    return;
  }
  buildCandidate(index);
  if (candidate_ != workName_ && platform::equalIgnoringAsciiCase(candidate_, workName_) &&
      directory.fits(candidate_) && directory.canOpenForReading(candidate_)) {
    ownSpellingIndex_ = index;
  }
}

void DateRenamer::buildCandidate(int index) {
  candidate_.assign(stem_);
  if (index > 0) {
    candidate_ += static_cast<char>('a' + index - 1);
  }
  candidate_ += extension_;
}

RenameOutcome DateRenamer::moveFrom(platform::Directory& directory, platform::MessageBox& messages,
                                    const std::string& fromName) {
  for (int index = 0; index < kCandidates; ++index) {
    buildCandidate(index);
    if (!directory.fits(candidate_)) {
      return failWith(messages, ENAMETOOLONG);
    }
    if (candidate_ == workName_ || index == ownSpellingIndex_) {
      continue;  // the file's own name counts as taken
    }
    const platform::Status renamed = directory.renameNoReplace(fromName, candidate_);
    if (renamed) {
      return RenameOutcome{false, true};
    }
    if (renamed.errorNumber() != EEXIST || !directory.canOpenForReading(candidate_)) {
      return failWith(messages, renamed.errorNumber());
    }
  }
  // All 26 letters taken: the rename to the last one failed as a rename to an existing name does.
  return failWith(messages, EEXIST);
}

RenameOutcome renameByDate(platform::Directory& directory, platform::MessageBox& messages,
                           const RenameRequest& request) {
  DateRenamer renamer;
  renamer.prepare(directory, request);
  if (renamer.keepsName()) {
    return RenameOutcome{};
  }
  return renamer.moveFrom(directory, messages, request.workName);
}

}  // namespace kestrava::engine
