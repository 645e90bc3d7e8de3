#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "undo/journal.h"
#include "undo/journaling_env.h"
#include "undo/undo.h"

// Where the journals are kept: one folder of the user's, never the photo folder (a card stays as the camera
// and the user expect). A run's journal is "<run>.journal", written line by line as the run goes; the undo
// of a run keeps its own steps in "<run>.undo" ("<run>.undo-2" and on for an undo that finishes one cut
// short), whose line "undone" says that the run is undone.
// <run> is the run's start in UTC to the microsecond and a number that keeps two runs of one microsecond
// apart ("20261213T051800.123456Z-1"; journals of earlier versions have whole seconds,
// "20261213T051800Z-1"). Runs are ordered by those two numbers, never by the text of their names, and a
// new run's id is always past the newest kept, so that no id comes back. Files are the user's alone (0600).
//
// The store stays bounded: as a run ends, runs beyond the newest kKeptRuns (the new one
// counted), and runs older than kKeptDays, are dropped with their undo steps; the newest kAlwaysKeptRuns
// stay however old they are, so that the last runs of a user who comes back after a long break can still
// be undone.
namespace kestrava::undo {

inline constexpr std::size_t kKeptRuns = 100;
inline constexpr int kKeptDays = 90;
inline constexpr std::size_t kAlwaysKeptRuns = 10;

// Where a run stands among the others: its start in microseconds since the epoch, then its number.
struct RunOrder {
  std::int64_t microseconds = 0;
  std::uint64_t serial = 0;
  friend auto operator<=>(const RunOrder&, const RunOrder&) = default;
};

// The order of a run by its id; none for a name that is no run's.
std::optional<RunOrder> orderOfRun(std::string_view id);
// The id of a run of that order.
std::string runIdOf(const RunOrder& order);

struct RunJournal {
  std::string id;
  RunOrder order;
  std::string folder;                // the folder the run changed, with its separator
  std::string identity;              // what that folder is (Env::folderIdentity); empty where not journaled
  std::vector<JournalLine> lines;    // its changes, in the order written (the folder line left out)
  std::set<std::size_t> stepsBegun;  // steps an undo took, but for those it left (`stepsLeft`)
  std::set<std::size_t> stepsLeft;   // steps the last undo that took them left as they were
  bool undone = false;
  // Its last line has no line end: the run was cut off as it wrote it, and that line is left out.
  bool tornLastLine = false;
  // What of the journal could not be read, one text each ("line 4 can't be read"); empty for a sound one.
  // A torn last line (a killed run) is no damage.
  std::vector<std::string> damage;
};

// The undo's own journal of one run.
class RunProgress : public UndoProgress {
 public:
  // Writes that the run is undone.
  virtual platform::Status markUndone() = 0;
};

class JournalStore {
 public:
  // `folder` with its trailing separator; made, with its parents, at the first journal.
  JournalStore(platform::Env& env, std::string folder);

  // A journal for a run starting at `now`, made at its start (or its first line); at its finish a run that
  // changed nothing (every change refused) leaves none, and the runs the bounds above no longer keep are
  // dropped, the new one counted.
  std::unique_ptr<JournalSink> newRun(const platform::FileTime& now);

  // Drops the runs the bounds no longer keep, as of `now`; a run whose files can't be removed stays.
  void dropOldRuns(const platform::FileTime& now);

  // Every run kept, oldest first; a torn last line (a killed run) is left out and told by `tornLastLine`,
  // any other line that can't be read is named in the run's damage. A journal without a whole line (a run
  // refused or killed as it began) is no run.
  platform::Status runs(std::vector<RunJournal>* out);

  const std::string& folder() const { return folder_; }

  // The undo's own journal for a run.
  std::unique_ptr<RunProgress> progressOf(const RunJournal& run);

 private:
  std::vector<RunOrder> keptOrders();

  platform::Env& env_;
  std::string folder_;
};

}  // namespace kestrava::undo
