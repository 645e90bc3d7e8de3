#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/forwarding.h"
#include "undo/journal.h"

// A host that writes each change of a run into its journal before it lets the change happen: a change
// that can't be journaled is refused, so a journal always covers what its run changed. Reads pass
// through. The lines are those of journal.h; what a file looks like is taken from the handles the run
// opens (their fstat), so a run makes no extra call to the disk for a file it renames or stamps.
namespace kestrava::undo {

// Where the lines go: a journal file, or memory in a test.
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  // Makes the journal before the run's first change, so that a journal that can't be written refuses the
  // run before it changes anything.
  virtual platform::Status start() { return platform::Status::ok(); }
  // Writes the line before the change it describes happens.
  virtual platform::Status append(const JournalLine& line) = 0;
  // The run is over: a journal without a change is dropped, so that a run that changes nothing leaves none.
  virtual void finish() {}
};

// The lines, in memory.
class MemorySink final : public JournalSink {
 public:
  platform::Status append(const JournalLine& line) override;
  std::vector<JournalLine> lines;
  int refuseAfter = -1;  // when >= 0, the lines after that many are refused with EIO
};

// Only the changes of files are journaled: a folder it makes (makeDirectory) is the run's own state, not
// the user's, and passes on with every other operation of the host.
class JournalingEnv final : public platform::ForwardingEnv {
 public:
  JournalingEnv(platform::Env& target, JournalSink& sink);

  // Each folder's first change writes its "folder" line first.
  platform::Status openDirectory(const std::string& directory,
                                 std::unique_ptr<platform::Directory>* out) override;

  // The first failure of the journal, once there is one: from then on every change is refused with it,
  // so that nothing changes that the journal does not hold. Ok while the journal is written.
  platform::Status journalFailure() const;

  struct Shared;

 private:
  const std::string& canonicalFolderOf(const std::string& directory);

  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrava::undo
