#pragma once

#include <optional>
#include <string>

#include "engine/date_scanner.h"
#include "engine/options.h"
#include "engine/time_stamping.h"
#include "naming/date_tag.h"
#include "platform/env.h"
#include "platform/message_box.h"

namespace kestrava::engine {

// The date a file is named after: the date found inside it, unless the options take the file's own time
// or no date was found. The own time gives an even second; one outside 1980..2107 is read from the
// local calendar, its second rounded down to even as well.
naming::DateParts namingDateParts(const ProcessingOptions& options, const ScanResult& scan,
                                  const OwnTime& own);

struct RenameRequest {
  std::string workName;  // the file's name in its folder
  std::string fileExtension;
  RenamePattern renamePattern = RenamePattern::DateTime;
  CalendarStyle calendarStyle = CalendarStyle::Western;
  bool showWeekday = false;
  naming::DateParts date;
  platform::PathRules rules = platform::PathRules::host();
};

struct RenameOutcome {
  bool failed = false;   // a message was shown; the file keeps its name
  bool renamed = false;  // the file has a new name (DateRenamer::newName)
};

// Renames a file in its own folder after its date, keeping its extension. A taken name gets a letter
// 'a'..'z' before the extension; the file's own name counts as taken, and no file is ever replaced. A file
// that already bears its date name stays as it is. A name that does not fit the host fails before
// anything reaches the file system.
//
// The rename itself is the first judge: a name is probed only after the rename refused it because it
// exists. A name that can be read is taken and the next letter is tried; one that can't (a directory, a
// file without read access) ends the step with the rename's error number, as a probe that found the name
// free and a rename that then failed would. A run converts thousands of files, and most names are free.
//
// One DateRenamer serves every file of a run, so that its texts keep their room from file to file.
class DateRenamer {
 public:
  // Works out the names for request.workName. Call it while the file is still under that name: a
  // candidate that is the file's own name in other letters is looked up now, as the folder finds it
  // (on a card that ignores letter case it is the file itself, so taken).
  void prepare(platform::Directory& directory, const RenameRequest& request);

  // The file already bears its date name: nothing is to be renamed.
  bool keepsName() const { return keepsName_; }

  // Moves the entry `fromName` (the file itself, or its rewrite, which takes the file's place) to the
  // first free candidate. On failure the message is shown and `fromName` stays where it is.
  RenameOutcome moveFrom(platform::Directory& directory, platform::MessageBox& messages,
                         const std::string& fromName);

  // The name moveFrom gave, valid until the next prepare.
  const std::string& newName() const { return candidate_; }

 private:
  void buildCandidate(int index);

  std::string workName_;
  std::string extension_;
  std::string stem_;
  std::string candidate_;
  std::string fullPath_;
  bool keepsName_ = false;
  int ownSpellingIndex_ = -1;  // the candidate (0 the plain name, 1..26 'a'..'z') the file itself holds
};

// prepare and moveFrom in one, for a file under its own name.
RenameOutcome renameByDate(platform::Directory& directory, platform::MessageBox& messages,
                           const RenameRequest& request);

}  // namespace kestrava::engine
