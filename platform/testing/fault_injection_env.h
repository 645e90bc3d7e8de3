#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/forwarding.h"

namespace kestrava::platform::testing {

// A host that forwards every call to another one, records it, and refuses chosen calls deterministically,
// so that tests can drive each failure path of the code above it. Its folders wrap the target's own
// folder handles (a POSIX folder's openat code, as real runs use it).
//
// log() holds one line per call, in order: "<op> <path>" with <op> one of openExisting, createTemporary
// (the target's path), canOpenForReading, exists, remove, listDirectory, lockDirectory, makeDirectory,
// allocate (the size in decimal), entryInfo, openForReading, "sameEntry <a> = <b>", sync (syncEntry),
// syncDirectory, syncAll, and, for the files it opened or created, info, read, write, setTime, sync, close,
// nextData, writeHole, clone (the path the file was opened or created with); a rename is "rename <from> ->
// <to>", a replacement "replace <from> -> <to>". Paths are the folder's path and the name. A refused call is
// logged too. Files and folders stay usable after the env is gone.
class FaultInjectionEnv final : public ForwardingEnv {
 public:
  enum class Op {
    OpenExisting,
    CreateTemporary,
    CanOpenForReading,
    Exists,
    Remove,
    Rename,
    Replace,
    ListDirectory,
    MakeDirectory,
    Allocate,
    Read,
    Write,
    SetTime,
    Close,
    SameEntry,
    EntryInfo,
    OpenForReading,
    LockDirectory,
    Sync,           // a file's sync, or syncEntry of a name
    SyncDirectory,  // a folder's sync
    SyncAll,        // syncAll
    NextData,       // a file's nextData
    WriteHole,      // a file's writeHole
    Clone           // a file's cloneFrom: a refusal (EOPNOTSUPP, EXDEV, EINVAL) or a failed write
  };

  explicit FaultInjectionEnv(Env& target);
  ~FaultInjectionEnv() override;

  // Counting only the calls of `op` whose path contains `pathPart` (a rename: its from or its to; a file
  // operation: the file's path; allocate: the size in decimal; empty: every call), the (skip+1)-th and
  // the following calls, `times` in all (-1: for ever), fail with errorNumber without reaching the
  // target. A refused close still closes the underlying file; a refused canOpenForReading or exists
  // answers false. Rules add up: each counts the calls it matches, and a call fails when any rule says so.
  void failNext(Op op, int errorNumber, std::string pathPart = "", int skip = 0, int times = 1);

  // Counting every byte written through files of this env from now on (0-based), the write that would
  // write byte k writes the bytes before k to the target and then fails with errorNumber. Once. A clone
  // counts as written bytes: the one that would take byte k clones the bytes before k (all of its bytes
  // where k is its first) and then fails; one the target refuses is refused, the rule kept.
  void failWriteAtByte(std::uint64_t k, int errorNumber = EIO);

  // Counting every byte read through files of this env from now on (0-based), the read that would read
  // byte k reads only the bytes before it and succeeds, as at the end of a file cut short meanwhile. Once.
  void endReadsAtByte(std::uint64_t k);

  // Allocations of more than `bytes` fail with ENOMEM.
  void refuseAllocationsOver(std::size_t bytes);

  // A crash after `calls` more calls: from then on every call of the env, its folders and its files fails
  // with EIO (a probe answers false) without reaching the target, as if the process had stopped there; a
  // refused close still closes the underlying file.
  void crashAfter(int calls);
  // Only the call after `calls` more calls, whatever it is, fails with errorNumber (a probe answers
  // false), as failNext does for one op.
  void failCallAfter(int calls, int errorNumber = EIO);
  // The calls made so far through the env, its folders and its files.
  int callCount() const;

  // Answers keepsRenamesInOrder with `inOrder` from now on instead of asking the target, so that a test on
  // any disk can run the sequence a FAT card gets.
  void answerKeepsRenamesInOrder(bool inOrder);

  // Drops every rule of failNext, failWriteAtByte, endReadsAtByte and refuseAllocationsOver; the log
  // stays.
  void clearFaults();

  const std::vector<std::string>& log() const;
  void clearLog();

  // Opening a folder is no call of its own: a run opens each folder once, and its calls by name are what
  // the fault table is about.
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override;
  Status makeDirectory(const std::string& directory, unsigned permissions) override;
  Status allocate(std::size_t size, Buffer* out) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrava::platform::testing
