#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "undo/journal.h"

// The undo of a run from its journal, in the run's folder: each change, newest first, is undone where its
// file is still as the journal says. A renamed file goes back to its old name, a stamped one gets its old
// time back to the nanosecond. Undoing again finds what is already undone and goes on: a killed undo is
// finished by the next.
//
// The rule every step keeps: an undo never removes, replaces or hides the last copy of any bytes. A file
// the run made (a rewrite) is removed only while its bytes are those the run wrote (their digest in the
// journal) and the bytes it was made from (their digest, journaled by the run) are at that moment under
// the name the undo gives back, or, where the rewrite holds that very name, under the backup name that
// the undo is about to give back. A rewrite is never renamed back to its temporary name: it is left where
// it is, visible, with its reason. Nothing is renamed over another file.
namespace kestrava::undo {

// A change an undo made, for its plan.
struct UndoStep {
  enum class Kind {
    Renamed,  // `name` took its old name `target` again
    Stamped,  // `name` got its old time `time` again
    Removed,  // `name`, made by the run, is gone: its bytes came from a file that is back under its name
    Copied,   // `target`, an old backup the run removed, was made again from `name`, with its time `time`
    RemovedEmpty,  // `name`, an empty file, is gone: it stood where a picture goes back (a card's checker
                   // empties one of the two names a cut rename leaves)
  };
  Kind kind;
  std::string name;
  std::string target;
  platform::FileTime time;
};

// Why a file is left as it is: kinds, so that each front end says them in its own words.
enum class LeftReason {
  Changed,              // its bytes, length or time are not those the run left
  OldNameTaken,         // another file holds the name it would get back
  Gone,                 // not there any more under the name the run gave it
  RemovedBytesNowhere,  // the run removed it, and no file holds its bytes now
  OriginalNotBack,      // made by the run from a file whose bytes are not back under that file's name: it may
                        // be the last copy of them
  OriginalMovedAway,    // made by the run from a file that was renamed or removed while the run went on, so
                        // that it took that file's name: the undo can't tell where those bytes are
  SameBytesUnderBothNames,  // on a card, its old name holds the very bytes it would get back: a cut between
                            // the two writes of a rename back left it under both names, which may share
                            // its clusters, so that removing either could free the other's; a card's
                            // checker mends it
};

// The reason as the command line prints it.
const char* describe(LeftReason reason);

struct LeftFile {
  std::string name;  // as the folder holds it now
  LeftReason reason;
  friend bool operator==(const LeftFile&, const LeftFile&) = default;
};

struct UndoOutcome {
  int undone = 0;               // changes undone now
  std::vector<UndoStep> steps;  // those changes, in the order made
  std::vector<LeftFile> left;   // each change left as it is, and why
  // False when the undo stopped at a step: its own journal or the disk refused it. The next undo takes
  // that step again and goes on.
  bool completed = true;
  std::string failure;         // the failure that stopped it, if one did
  bool journalFailed = false;  // that failure was the undo's own journal's
};

// The undo's own journal: each step is written before it is taken, so that an undo cut short is finished
// by the next, which passes over the steps done and looks again at the one it was taking.
class UndoProgress {
 public:
  virtual ~UndoProgress() = default;
  // Whether an earlier undo began the step of line `index` (0-based among the lines given).
  virtual bool begun(std::size_t index) const = 0;
  // Writes that the step of line `index` begins; a failure stops the undo before the step.
  virtual platform::Status begin(std::size_t index) = 0;
  // Writes that the step of line `index` left its file as it is, so that the next undo takes that step
  // afresh once the file is mended, where it passes over the steps done.
  virtual platform::Status leave(std::size_t index) {
    (void)index;
    return platform::Status::ok();
  }
};

// `lines` are the run's journal lines after its folder line, in the order written.
UndoOutcome undoChanges(platform::Directory& folder, const std::vector<JournalLine>& lines,
                        UndoProgress& progress);

}  // namespace kestrava::undo
