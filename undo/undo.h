#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "undo/journal.h"

// The undo of a run from its journal, in the run's folder: each change, newest first, is undone where its
// file is still as the journal says, and nothing is ever replaced or lost. A renamed file goes back to its
// old name, a stamped one gets its old time back to the nanosecond, and a file the run made is removed
// only while its bytes are still those the run wrote (they came from the original, which is back under its
// name). Undoing again finds what is already undone and goes on: a killed undo is finished by the next.
namespace kestrava::undo {

// A change an undo made, for its plan.
struct UndoStep {
  enum class Kind {
    Renamed,  // `name` took its old name `target` again
    Stamped,  // `name` got its old time `time` again
    Removed,  // `name`, made by the run, is gone
    Copied,   // `target`, an old backup the run removed, was made again from `name`, with its time `time`
  };
  Kind kind;
  std::string name;
  std::string target;
  platform::FileTime time;
};

struct UndoOutcome {
  int undone = 0;                 // changes undone now
  std::vector<UndoStep> steps;    // those changes, in the order made
  std::vector<std::string> left;  // "<name>: <why>" for each change left as it is
  // False when the undo stopped at a step: its own journal or the disk refused it. The next undo takes
  // that step again and goes on.
  bool completed = true;
  std::string failure;  // the disk's failure that stopped it, if one did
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
};

// `lines` are the run's journal lines after its folder line, in the order written.
UndoOutcome undoChanges(platform::Directory& folder, const std::vector<JournalLine>& lines,
                        UndoProgress& progress);

// The reasons a change is left, as the undo's lines print them.
inline constexpr char kLeftChanged[] = "changed since the run";
inline constexpr char kLeftNameTaken[] = "its old name is taken";
inline constexpr char kLeftGone[] = "gone since the run";
inline constexpr char kLeftRemoved[] = "removed by the run, and no file holds its bytes now";
inline constexpr char kLeftOriginalMissing[] = "its original is not back under its name";

}  // namespace kestrava::undo
