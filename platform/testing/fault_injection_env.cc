/*
 * Wraps another Env so that every operation on it, its folders and the files they open is written
 * to a log and can be made to fail on purpose. The env, each FaultInjectionDirectory and each
 * FaultInjectionFile share one State through a shared_ptr, so the rules, the call counter and the
 * byte counters span every handle the wrapper gave out. A test arms faults (failNext,
 * failWriteAtByte, endReadsAtByte, crashAfter, failCallAfter, refuseAllocationsOver) before the
 * calls they are meant to hit. The byte and call thresholds are taken relative to the counts at
 * the moment they are set. Each wrapped call first records itself, then asks State::injectedError,
 * and reaches the target only when that returns 0.
 */
#include "platform/testing/fault_injection_env.h"

#include <optional>
#include <utility>

namespace kestrava::platform::testing {
namespace {

using Op = FaultInjectionEnv::Op;

// The name each log line starts with, e.g. "rename /card/a.jpg -> /card/b.jpg"; "?" covers a value
// outside the listed enumerators.
const char* opName(Op op) {
  switch (op) {
    case Op::OpenExisting:
      return "openExisting";
    case Op::CreateTemporary:
      return "createTemporary";
    case Op::CanOpenForReading:
      return "canOpenForReading";
    case Op::Exists:
      return "exists";
    case Op::Remove:
      return "remove";
    case Op::Rename:
      return "rename";
    case Op::Replace:
      return "replace";
    case Op::MakeDirectory:
      return "makeDirectory";
    case Op::ListDirectory:
      return "listDirectory";
    case Op::Allocate:
      return "allocate";
    case Op::Read:
      return "read";
    case Op::Write:
      return "write";
    case Op::SetTime:
      return "setTime";
    case Op::Close:
      return "close";
    case Op::SameEntry:
      return "sameEntry";
    case Op::EntryInfo:
      return "entryInfo";
    case Op::OpenForReading:
      return "openForReading";
    case Op::LockDirectory:
      return "lockDirectory";
    case Op::Sync:
      return "sync";
    case Op::SyncDirectory:
      return "syncDirectory";
    case Op::SyncAll:
      return "syncAll";
    case Op::NextData:
      return "nextData";
    case Op::WriteHole:
      return "writeHole";
    case Op::Clone:
      return "clone";
  }
  return "?";
}

// One armed fault from failNext, which fails the calls of one operation whose path holds pathPart.
struct FaultRule {
  Op op;
  int errorNumber;
  std::string pathPart;
  int skip;
  int times;  // -1: for ever

  // An empty pathPart matches every call of the operation; otherwise the part may appear in either
  // path, so a rule on "b.jpg" catches a rename from or to it.
  bool matches(Op calledOp, const std::string& path, const std::string& otherPath) const {
    if (calledOp != op) {
      return false;
    }
    return pathPart.empty() || path.find(pathPart) != std::string::npos ||
           otherPath.find(pathPart) != std::string::npos;
  }

  // Counts one matching call; true when this call is to fail.
  bool countCall() {
    // The first skip matching calls pass. For example, skip 1 and times 2 let call 1 through, fail
    // calls 2 and 3, and pass call 4 onward.
    if (skip > 0) {
      --skip;
      return false;
    }
    if (times == 0) {
      return false;
    }
    // A negative count is never decremented, so such a rule fails every matching call from then
    // on.
    if (times > 0) {
      --times;
    }
    return true;
  }
};

}  // namespace

struct FaultInjectionEnv::State {
  std::vector<FaultRule> rules;
  // An absolute position in bytesWritten, summed over every file of this env; it is cleared once
  // it fires, so it fails only one write.
  std::optional<std::uint64_t> writeFailureByte;
  int writeFailureErrno = EIO;
  std::uint64_t bytesWritten = 0;
  // An absolute position in bytesRead, likewise cleared after the one read it shortens.
  std::optional<std::uint64_t> readEndByte;
  std::uint64_t bytesRead = 0;
  std::optional<std::size_t> allocationLimit;
  std::vector<std::string> log;
  // Counts every call that goes through countCallAndCrash, including info, which has no Op of its
  // own.
  int calls = 0;
  std::optional<int> crashAt;      // the number of calls after which every call fails
  std::optional<int> failingCall;  // the number of the one call that fails
  int failingCallErrno = EIO;
  std::optional<bool> keepsRenamesInOrder;  // a test's answer instead of the target's

  // Counts one call; true when it comes after the crash.
  bool countCallAndCrash() {
    ++calls;
    // Comparing with an empty failingCall is false, so with neither set no call crashes.
    return (crashAt && calls > *crashAt) || calls == failingCall;
  }

  void record(Op op, const std::string& path) { log.push_back(std::string(opName(op)) + " " + path); }

  // Every rule that matches counts the call; the first that fires gives the error.
  int injectedError(Op op, const std::string& path, const std::string& otherPath = {}) {
    // A crash or the one failing call wins over every rule, and on such a call no rule's skip or
    // times is counted.
    if (countCallAndCrash()) {
      return calls == failingCall ? failingCallErrno : EIO;
    }
    int error = 0;
    for (FaultRule& rule : rules) {
      // The check on error comes last so that every matching rule still counts the call, even
      // after an earlier rule has fired. A later rule's skip thus advances on calls that an
      // earlier rule failed.
      if (rule.matches(op, path, otherPath) && rule.countCall() && error == 0) {
        error = rule.errorNumber;
      }
    }
    return error;
  }
};

namespace {

class FaultInjectionFile final : public ForwardingFile {
 public:
  FaultInjectionFile(std::unique_ptr<File> target, std::string path,
                     std::shared_ptr<FaultInjectionEnv::State> state)
      : ForwardingFile(std::move(target)), path_(std::move(path)), state_(std::move(state)) {}

  // Only a crash or the failing call can fail info, since no rule names it; the log line uses
  // "info" directly.
  Status info(FileInfo* out) override {
    state_->log.push_back("info " + path_);
    if (state_->countCallAndCrash()) {
      return Status::error(EIO, path_);
    }
    return target().info(out);
  }

  Status read(char* dst, std::size_t n, std::size_t* got) override {
    state_->record(Op::Read, path_);
    // On an injected error got is set to 0, so the caller does not see a stale count.
    if (const int error = state_->injectedError(Op::Read, path_)) {
      *got = 0;
      return Status::error(error, path_);
    }
    return shortened(
        n, [&](std::size_t wanted) { return target().read(dst, wanted, got); }, got);
  }

  // A positioned read is a read to the faults: the same operation, the same injected errors.
  Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
    state_->record(Op::Read, path_);
    if (const int error = state_->injectedError(Op::Read, path_)) {
      *got = 0;
      return Status::error(error, path_);
    }
    return shortened(
        n, [&](std::size_t wanted) { return target().readAt(offset, dst, wanted, got); }, got);
  }

  Status write(const char* src, std::size_t n) override {
    state_->record(Op::Write, path_);
    if (const int error = state_->injectedError(Op::Write, path_)) {
      return Status::error(error, path_);
    }
    const std::uint64_t start = state_->bytesWritten;
    // A write crossing the armed byte is split there. For example, with 100 bytes written and
    // failWriteAtByte(5), the byte is 105; a 10-byte write writes 5 bytes, then fails with the
    // armed errno. If the byte is exactly where the write starts, nothing is written.
    if (state_->writeFailureByte && *state_->writeFailureByte < start + n) {
      return writePrefixThenFail(src, static_cast<std::size_t>(*state_->writeFailureByte - start));
    }
    Status status = target().write(src, n);
    if (status) {
      // Only a successful write advances the counter, so a failure from the target does not move
      // the armed byte.
      state_->bytesWritten += n;
    }
    return status;
  }

  Status setLastWriteTime(const FileTime& time) override {
    state_->record(Op::SetTime, path_);
    if (const int error = state_->injectedError(Op::SetTime, path_)) {
      return Status::error(error, path_);
    }
    return target().setLastWriteTime(time);
  }

  Status nextData(std::uint64_t offset, std::uint64_t* start, std::uint64_t* end) override {
    state_->record(Op::NextData, path_);
    if (const int error = state_->injectedError(Op::NextData, path_)) {
      return Status::error(error, path_);
    }
    return target().nextData(offset, start, end);
  }

  // A hole counts as written bytes: failWriteAtByte inside it fails it.
  Status writeHole(std::uint64_t n) override {
    state_->record(Op::WriteHole, path_);
    if (const int error = state_->injectedError(Op::WriteHole, path_)) {
      return Status::error(error, path_);
    }
    const std::uint64_t start = state_->bytesWritten;
    // A hole cannot be split, so one crossing the armed byte writes nothing, fails as a whole and
    // disarms the fault.
    if (state_->writeFailureByte && *state_->writeFailureByte < start + n) {
      state_->writeFailureByte.reset();
      return Status::error(state_->writeFailureErrno, path_);
    }
    Status status = target().writeHole(n);
    if (status) {
      state_->bytesWritten += n;
    }
    return status;
  }

  Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) override {
    state_->record(Op::Clone, path_);
    if (const int error = state_->injectedError(Op::Clone, path_)) {
      return Status::error(error, path_);
    }
    const std::uint64_t start = state_->bytesWritten;
    if (state_->writeFailureByte && *state_->writeFailureByte < start + n) {
      // Only a clone that the target takes fails part-way; one it refuses is copied, and the rule waits
      // for the copy's writes.
      const std::uint64_t prefix = *state_->writeFailureByte - start;
      // If the target refuses the clone, its status is returned with the fault still armed, so the
      // copy that follows fails at the same byte.
      if (Status status = target().cloneFrom(source, offset, prefix > 0 ? prefix : n); !status) {
        return status;
      }
      // The partial clone does not add to bytesWritten; the fault is disarmed and the armed errno
      // returned.
      state_->writeFailureByte.reset();
      return Status::error(state_->writeFailureErrno, path_);
    }
    Status status = target().cloneFrom(source, offset, n);
    if (status) {
      state_->bytesWritten += n;
    }
    return status;
  }

  Status sync() override {
    state_->record(Op::Sync, path_);
    if (const int error = state_->injectedError(Op::Sync, path_)) {
      return Status::error(error, path_);
    }
    return target().sync();
  }

  Status close() override {
    state_->record(Op::Close, path_);
    if (const int error = state_->injectedError(Op::Close, path_)) {
      (void)target().close();  // the injected error is the answer; the file is closed all the same
      return Status::error(error, path_);
    }
    return target().close();
  }

 private:
  // A read that reaches the byte endReadsAtByte named asks the target for the bytes before it alone, and
  // so reports the end of the file there; every read counts what it got.
  template <typename Read>
  Status shortened(std::size_t n, const Read& read, std::size_t* got) {
    *got = 0;
    std::size_t wanted = n;
    // For example, with 0 bytes read and endReadsAtByte(10), a 16-byte read asks the target for
    // 10. The fault is then disarmed, so the next read asks for all it wants.
    if (state_->readEndByte && *state_->readEndByte < state_->bytesRead + n) {
      wanted = static_cast<std::size_t>(*state_->readEndByte - state_->bytesRead);
      state_->readEndByte.reset();
    }
    const Status status = read(wanted);
    // Counts what the target gave rather than what was asked for, so a short read from the target
    // moves the end byte correctly.
    state_->bytesRead += *got;
    return status;
  }

  Status writePrefixThenFail(const char* src, std::size_t prefix) {
    const int error = state_->writeFailureErrno;
    // Disarmed before the prefix is written, so the fault fires once even if the target's own
    // write fails.
    state_->writeFailureByte.reset();
    if (prefix > 0) {
      if (Status status = target().write(src, prefix); !status) {
        return status;
      }
      state_->bytesWritten += prefix;
    }
    return Status::error(error, path_);
  }

  std::string path_;
  std::shared_ptr<FaultInjectionEnv::State> state_;
};

// The target's folder handle, with the same records and faults as the env's own operations, so that
// what a run does by name reaches the target's code by name (a POSIX folder's openat calls), exactly as
// an undisturbed run's does. Its log lines name full paths, as the env's do.
class FaultInjectionDirectory final : public ForwardingDirectory {
 public:
  // Every file this folder opens is wrapped with the same state, so file faults and counters apply
  // to it too.
  FaultInjectionDirectory(std::unique_ptr<Directory> target, std::shared_ptr<FaultInjectionEnv::State> state)
      : ForwardingDirectory(std::move(target)), state_(std::move(state)) {}

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    return openWith(Op::OpenExisting, name, out,
                    [&](std::unique_ptr<File>* file) { return target().openExisting(name, file); });
  }

  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    // The rule and the log name the target's path, not the temporary's, since the temporary's name
    // is unknown until it is made.
    const std::string targetPath = full(targetName);
    state_->record(Op::CreateTemporary, targetPath);
    if (const int error = state_->injectedError(Op::CreateTemporary, targetPath)) {
      return Status::error(error, targetPath);
    }
    std::unique_ptr<File> file;
    std::string created;
    Status status = target().createTemporaryFor(targetName, attributes, &file, &created);
    if (status) {
      *out = std::make_unique<FaultInjectionFile>(std::move(file), full(created), state_);
      *name = std::move(created);
    }
    return status;
  }

  bool canOpenForReading(const std::string& name) override {
    return probe(Op::CanOpenForReading, name, [&] { return target().canOpenForReading(name); });
  }

  bool sameEntry(const std::string& a, const std::string& b) override {
    const std::string pathA = full(a);
    const std::string pathB = full(b);
    state_->record(Op::SameEntry, pathA + " = " + pathB);
    // An injected error turns into "not the same entry" without asking the target; a rule may
    // match either path.
    return state_->injectedError(Op::SameEntry, pathA, pathB) == 0 && target().sameEntry(a, b);
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    return call(Op::EntryInfo, full(name), [&] { return target().entryInfo(name, out); });
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return openWith(Op::OpenForReading, name, out,
                    [&](std::unique_ptr<File>* file) { return target().openForReading(name, file); });
  }

  bool exists(const std::string& name) override {
    return probe(Op::Exists, name, [&] { return target().exists(name); });
  }

  Status removeFile(const std::string& name) override {
    return call(Op::Remove, full(name), [&] { return target().removeFile(name); });
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    return move(Op::Rename, from, to, [&] { return target().renameNoReplace(from, to); });
  }

  Status replace(const std::string& from, const std::string& to) override {
    return move(Op::Replace, from, to, [&] { return target().replace(from, to); });
  }

  Status list(std::vector<DirEntry>* out) override {
    return call(Op::ListDirectory, path(), [&] { return target().list(out); });
  }

  // foldsLetterCase and mayAddEntries are no calls of their own to the file system a run sees: the
  // base passes on the target's answers. This one is the target's too, unless a test set it.
  bool keepsRenamesInOrder() override {
    // Set by answerKeepsRenamesInOrder; clearFaults leaves it in place.
    return state_->keepsRenamesInOrder ? *state_->keepsRenamesInOrder : target().keepsRenamesInOrder();
  }

  Status syncEntry(const std::string& name) override {
    return call(Op::Sync, full(name), [&] { return target().syncEntry(name); });
  }
  Status sync() override {
    return call(Op::SyncDirectory, path(), [&] { return target().sync(); });
  }
  Status syncAll() override {
    return call(Op::SyncAll, path(), [&] { return target().syncAll(); });
  }

  Status lock(const std::function<void()>& onWait, std::unique_ptr<DirectoryLock>* out) override {
    state_->record(Op::LockDirectory, path());
    if (const int error = state_->injectedError(Op::LockDirectory, path())) {
      // Leaves the caller's pointer empty, as it would be after a refused lock.
      out->reset();
      return Status::error(error, path());
    }
    return target().lock(onWait, out);
  }

  // Built of this folder's own calls rather than passed on (the target's may map the file into memory),
  // so that a test's faults reach a log's creation and each of its appends as they reach any file's.
  Status createLog(const std::string& name, unsigned permissions, std::unique_ptr<AppendLog>* out) override {
    // Calls the base implementation on purpose, so the log is created and appended to through this
    // folder's wrapped operations.
    return Directory::createLog(name, permissions, out);
  }

 private:
  template <typename Forward>
  Status move(Op op, const std::string& from, const std::string& to, Forward forward) {
    const std::string fromPath = full(from);
    const std::string toPath = full(to);
    state_->record(op, fromPath + " -> " + toPath);
    // Either the source or the destination path can trigger a rule; the error names both.
    if (const int error = state_->injectedError(op, fromPath, toPath)) {
      return Status::error(error, fromPath + " -> " + toPath);
    }
    return forward();
  }

  // Assumes path() ends with its separator, as opened folders do, so "a.jpg" becomes
  // "/card/a.jpg".
  std::string full(const std::string& name) const { return path() + name; }

  template <typename Forward>
  Status call(Op op, const std::string& what, Forward forward) {
    state_->record(op, what);
    if (const int error = state_->injectedError(op, what)) {
      return Status::error(error, what);
    }
    return forward();
  }

  template <typename Forward>
  bool probe(Op op, const std::string& name, Forward forward) {
    const std::string what = full(name);
    state_->record(op, what);
    // A fault makes the probe answer false without calling the target.
    return state_->injectedError(op, what) == 0 && forward();
  }

  template <typename Open>
  Status openWith(Op op, const std::string& name, std::unique_ptr<File>* out, Open open) {
    const std::string what = full(name);
    std::unique_ptr<File> file;
    Status status = call(op, what, [&] { return open(&file); });
    // Only a successfully opened file is wrapped; on failure *out is left as it was.
    if (status) {
      *out = std::make_unique<FaultInjectionFile>(std::move(file), what, state_);
    }
    return status;
  }

  std::shared_ptr<FaultInjectionEnv::State> state_;
};

}  // namespace

FaultInjectionEnv::FaultInjectionEnv(Env& target)
    : ForwardingEnv(target), state_(std::make_shared<State>()) {}

FaultInjectionEnv::~FaultInjectionEnv() = default;

void FaultInjectionEnv::failNext(Op op, int errorNumber, std::string pathPart, int skip, int times) {
  state_->rules.push_back(FaultRule{op, errorNumber, std::move(pathPart), skip, times});
}

void FaultInjectionEnv::endReadsAtByte(std::uint64_t k) {
  // Relative to what has been read so far: with 40 bytes read, k of 10 ends the read that would
  // cross byte 50.
  state_->readEndByte = state_->bytesRead + k;
}

void FaultInjectionEnv::failWriteAtByte(std::uint64_t k, int errorNumber) {
  // The same holds for writes: the armed byte is bytesWritten plus k, over all files of this env.
  state_->writeFailureByte = state_->bytesWritten + k;
  state_->writeFailureErrno = errorNumber;
}

void FaultInjectionEnv::refuseAllocationsOver(std::size_t bytes) {
  state_->allocationLimit = bytes;
}

void FaultInjectionEnv::crashAfter(int calls) {
  // With 10 calls counted, crashAfter(3) lets calls 11 to 13 through and fails every call from 14
  // on with EIO.
  state_->crashAt = state_->calls + calls;
}

void FaultInjectionEnv::failCallAfter(int calls, int errorNumber) {
  // The +1 makes the failing call the first one after the allowed count: at 10 calls,
  // failCallAfter(3) fails call 14 alone with the given errno.
  state_->failingCall = state_->calls + calls + 1;
  state_->failingCallErrno = errorNumber;
}

int FaultInjectionEnv::callCount() const {
  return state_->calls;
}

// Leaves the log, the call and byte counters, the armed errno and the rename-order answer as they
// are.
void FaultInjectionEnv::clearFaults() {
  state_->crashAt.reset();
  state_->failingCall.reset();
  state_->rules.clear();
  state_->writeFailureByte.reset();
  state_->readEndByte.reset();
  state_->allocationLimit.reset();
}

const std::vector<std::string>& FaultInjectionEnv::log() const {
  return state_->log;
}

void FaultInjectionEnv::clearLog() {
  state_->log.clear();
}

Status FaultInjectionEnv::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  // The folder is wrapped with the shared state, so every handle opened through it carries the
  // same faults.
  return openWrapped<FaultInjectionDirectory>(directory, out, state_);
}

Status FaultInjectionEnv::makeDirectory(const std::string& directory, unsigned permissions) {
  state_->record(Op::MakeDirectory, directory);
  if (const int error = state_->injectedError(Op::MakeDirectory, directory)) {
    return Status::error(error, directory);
  }
  return target().makeDirectory(directory, permissions);
}

Status FaultInjectionEnv::allocate(std::size_t size, Buffer* out) {
  const std::string sizeText = std::to_string(size);
  state_->record(Op::Allocate, sizeText);
  // The size as text stands in for the path, so failNext with pathPart "4096" fails only
  // allocations whose size contains those digits.
  if (const int error = state_->injectedError(Op::Allocate, sizeText)) {
    return Status::error(error, sizeText + " bytes");
  }
  // A size equal to the limit is allowed; only a larger size gets ENOMEM, checked after the rules.
  if (state_->allocationLimit && size > *state_->allocationLimit) {
    return Status::error(ENOMEM, sizeText + " bytes");
  }
  return target().allocate(size, out);
}

void FaultInjectionEnv::answerKeepsRenamesInOrder(bool inOrder) {
  state_->keepsRenamesInOrder = inOrder;
}

}  // namespace kestrava::platform::testing
