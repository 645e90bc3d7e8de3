#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"
#include "platform/path.h"
#include "platform/status.h"

// The host layer: every file-system, file-time and memory operation that the conversion, the renaming, the
// batch run and the settings file need, behind one interface that is passed to them: an Env opens
// folders, and a Directory does every operation on files, by name. PosixEnv (env_posix.h) is the real
// host; the doubles under platform/testing wrap its folders to inject failures or to fold letter case as
// FAT/exFAT cards do, and the dry run overlays them to keep every change in memory.
//
// No operation creates, truncates, replaces or removes anything that its contract does not name.
//
// Threads: an Env may be used from several threads at once, each with handles of its own (the tests run
// two runs at once in one process); one handle (a Directory, a File, an AppendLog) is used by one thread at
// a time, whichever it is. The programs themselves call their host from one thread. The real hosts keep
// nothing between calls that two threads could share: the memory of a closed file is kept for the next file
// per thread (env_posix.cc), never across threads. The doubles that record calls (the fault-injection and
// listing doubles, the dry run's overlay) are for one thread.
//
// Lifetimes: every handle must go before the Env that gave it (a wrapper's before its target). A File may
// outlive the Directory that opened or made it, and a DirectoryLock or an AppendLog the Directory it came
// from: each holds what it needs of the host itself. The real hosts and the fault-injection double let a
// handle outlive its Env too; no caller may count on it.
namespace kestrava::platform {

// What fstat tells of an open file.
struct FileInfo {
  std::uint64_t length = 0;
  FileTime lastWriteTime;
  unsigned permissions = 0;   // the mode bits 07777
  std::uint32_t ownerId = 0;  // the owning user and group, as the host numbers them
  std::uint32_t groupId = 0;
};

// What a new file is given beside its bytes: the mode bits and, where the file system keeps them, the
// owner and group (a file system without owners, such as a FAT card, keeps its own).
struct NewFileAttributes {
  unsigned permissions = 0644;
  std::optional<std::uint32_t> ownerId;  // none: the creator's
  std::optional<std::uint32_t> groupId;
};

// An open file. Destroying it closes it; every method but close() needs it open.
class File {
 public:
  virtual ~File() = default;

  virtual Status info(FileInfo* out) = 0;

  // Reads up to n bytes from the current position into dst; *got is the number read, less than n only at
  // the end of the file. Retries interrupted and partial reads itself.
  virtual Status read(char* dst, std::size_t n, std::size_t* got) = 0;

  // Reads up to n bytes at `offset` into dst, as pread does: the current position stays where it is; *got
  // is less than n only at the end of the file.
  virtual Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) = 0;

  // Writes all n bytes at the current position, or fails; after a failure an unknown prefix may have
  // been written.
  virtual Status write(const char* src, std::size_t n) = 0;

  // Writes n bytes that are `source`'s bytes at `offset`, as a copy just read them: a wrapper that
  // follows the source's reads (the undo journal's digest) may know them by what it learnt there. Only a
  // copy that keeps every byte says so. This default writes them.
  virtual Status writeCopyOf(File& source, std::uint64_t offset, const char* src, std::size_t n);

  // Sets the last-write time, leaving the last-access time as it is.
  virtual Status setLastWriteTime(const FileTime& time) = 0;

  // Where the file's next data lies at or after `offset`: *start is its first byte and *end the byte
  // after it, a hole (bytes that read as zeros and take no room) lying between offset and *start. Where
  // nothing but a hole follows, both are kNoData. The current position stays where it is. This default,
  // for a file system without holes, answers that everything is data.
  static constexpr std::uint64_t kNoData = UINT64_MAX;
  virtual Status nextData(std::uint64_t offset, std::uint64_t* start, std::uint64_t* end);

  // Leaves n zero bytes at the current position and moves past them, the file growing to hold them: a
  // hole where the file system keeps holes, so that a sparse file copied stays sparse. After a failure
  // the file's length is unknown, as after a failed write. This default writes the zeros.
  virtual Status writeHole(std::uint64_t n);

  // Makes the n bytes of `source` at `offset` the next n bytes of this file, at its current position,
  // and moves past them, without the bytes passing through the program: the file system shares their
  // blocks (a reflink on btrfs or XFS, block cloning on ReFS), or copies them itself where that beats a
  // copy through the program (a server-side copy on NFS). The source's position stays where it is. A
  // range that ends at the source's end ends this file there too. Offsets and length must be multiples of
  // cloneBlockSize() (the length may end at the source's end instead).
  // Fails with a refusal (isCloneRefusal: EOPNOTSUPP, EXDEV, EINVAL...), changing nothing, where the file
  // system, the pair of files or the range can't: the caller then copies the bytes. Any other failure is
  // a failed write: what this file holds from its position on is unknown. This default refuses.
  virtual Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n);

  // The block that a cloneFrom's offsets must be multiples of; 0 where this file can't take a clone at
  // all. Known before one is tried, so that a caller can place the range where the file system takes it.
  virtual std::uint64_t cloneBlockSize() { return 0; }

  // The host's own file behind this handle: a wrapper answers with its target's, so that a host's
  // cloneFrom finds its own kind of file behind a source that the journal or a test double wraps.
  virtual File& hostFile() { return *this; }

  // Writes the file's bytes and its entry (length, time, where its data lies) to the disk and waits until
  // the disk has them (fsync); a write error that the host kept back shows here.
  virtual Status sync() = 0;

  // Closes the file and reports what the host reports of it (a delayed write error shows here).
  // Closing a closed file does nothing and succeeds.
  virtual Status close() = 0;
};

enum class EntryType { RegularFile, Directory, SymbolicLink, Other };

struct DirEntry {
  std::string name;  // without its directory
  EntryType type = EntryType::Other;
};

// What lstat tells of an entry, without opening it.
struct EntryInfo {
  EntryType type = EntryType::Other;
  std::uint64_t length = 0;
  FileTime lastWriteTime;
};

// A block of memory obtained from the host, released when the Buffer goes.
class Buffer {
 public:
  Buffer() = default;
  Buffer(std::unique_ptr<char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// An advisory lock on a folder, held until the handle goes. A handle may hold nothing, where the file
// system keeps no locks.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
  virtual bool held() const { return false; }
};

// A file that only grows, written without a system call per append: what is appended is in the host's
// own memory for the file at once, so that it survives a kill of the process (not a power cut). Read back,
// the file may end in zero bytes past what was appended, where a killed writer left it.
class AppendLog {
 public:
  virtual ~AppendLog() = default;
  virtual Status append(std::string_view bytes) = 0;
  // Cuts the file to what was appended and lets it go.
  virtual Status close() = 0;
};

// A folder, opened once and then used by the names of its entries: every operation on files is here, so
// that only each name, not the folder's path, must fit what the host takes. A run opens each folder once
// and converts every file of it through one Directory. A name never holds a separator. A host that can't
// hold a folder open (no openat) keeps the folder's path and joins each name to it.
class Directory {
 public:
  virtual ~Directory() = default;

  // The folder's path with its trailing separator, as the paths of its entries begin; empty for the
  // current directory.
  virtual const std::string& path() const = 0;

  // True when `name` may name an entry here: not empty, no separator, not longer than the host takes.
  // The operations below refuse another with ENAMETOOLONG before anything reaches the file system.
  virtual bool fits(std::string_view name) const = 0;

  // Opens an existing regular file that may be written, for reading and for setting its time, at its
  // start, without creating or truncating it and without following a symbolic link. The handle never
  // writes bytes, and is not opened for writing: on a FAT card mounted with `flush` (as desktops mount
  // cards), closing a file opened for writing writes the card's folders out at once and waits a tenth of
  // a second. Fails with:
  //   ENOENT (and nothing is created) when the name names no file;
  //   EACCES when the file has no write permission bit at all, also for root (the read-only attribute),
  //   or when the user may not write it;
  //   EINVAL (or what the host says) when it names something other than a regular file.
  virtual Status openExisting(const std::string& name, std::unique_ptr<File>* out) = 0;

  // Opens an existing regular file for reading only, at its start (a read-only file too), without
  // following a symbolic link.
  virtual Status openForReading(const std::string& name, std::unique_ptr<File>* out) = 0;

  // Creates a new, empty, hidden file for writing here, named after `targetName` so that a later run can
  // tell whose it is (the layout is in temporary_name.h), never reusing an existing name, with the given
  // attributes; an owner the file system refuses to take (EPERM, ENOSYS, EOPNOTSUPP) is left as the host
  // made it. *name receives its name. Fails with ENAMETOOLONG when the target's name is too long to
  // carry, and with what the host says when the folder refuses a new entry (EACCES, EPERM, EROFS).
  virtual Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                                    std::unique_ptr<File>* out, std::string* name) = 0;

  // True when the name can be opened for reading as a file: a name taken by a readable regular file or
  // other non-directory. A directory is not, as a Windows host cannot open one as a file.
  virtual bool canOpenForReading(const std::string& name) = 0;

  // True when both names name one and the same entry: the same name; two spellings of one name where
  // the folder folds letter case (foldsLetterCase); or one file by device and inode, where the host
  // numbers files so. False when either names nothing or they can't be told to be the same.
  virtual bool sameEntry(const std::string& a, const std::string& b) = 0;

  // The type and length of an entry, not following a symbolic link; ENOENT when the name names nothing.
  virtual Status entryInfo(const std::string& name, EntryInfo* out) = 0;

  // True when the name names an entry of any kind (lstat succeeds).
  virtual bool exists(const std::string& name) = 0;

  // Deletes a file (unlink).
  virtual Status removeFile(const std::string& name) = 0;

  // Renames `from` to `to`, never replacing an existing entry: EEXIST when `to` exists, and nothing
  // changes. Where the file system refuses the no-replace flag (EINVAL, as FUSE file systems do) it checks
  // that `to` does not exist and then renames.
  virtual Status renameNoReplace(const std::string& from, const std::string& to) = 0;

  // Renames the file `from` to `to`, replacing a file at `to` in one step where the host has one: for a
  // file the program owns whole (its settings file), whose reader sees the old bytes or the new, never
  // neither. Never used on a user's file.
  virtual Status replace(const std::string& from, const std::string& to) = 0;

  // Every entry of the folder but "." and "..", in the host's order, with its type as lstat sees it
  // (a symbolic link is SymbolicLink, whatever it points to).
  virtual Status list(std::vector<DirEntry>* out) = 0;

  // True when the folder looks names up ignoring ASCII letter case, as a FAT/exFAT card does: every
  // spelling of a name then finds its one entry, the exact spelling first (spelling.h). Asked where two
  // spellings of one name meet, never per file. This default asks the folder itself
  // (foldsLetterCaseByLookup: a listing and one lookup); a folder that can't be listed counts as
  // case-sensitive.
  virtual bool foldsLetterCase();

  // True when the file system puts a rename on the disk whole, or in an order that never leaves the file
  // without a name: a journal (ext4, XFS, btrfs) or no disk at all. False where a rename reaches the disk
  // as separate writes of the new entry and of the removal of the old one, in no set order, so that a
  // power cut between them leaves the file under no name (FAT and exFAT, and a FUSE file system, whose
  // order can't be told). On FAT the new entry even lacks the file's first cluster and length until the
  // file itself is written back: a folder written out before that (a `flush` mount writes it at every
  // close of a file opened for writing) names the picture with 0 bytes. Where this is false, a rename is
  // followed at once by syncEntry of the new name and sync of the folder.
  virtual bool keepsRenamesInOrder() = 0;

  // Writes the entry `name` and the file it names to the disk and waits (fsync through a handle opened
  // for reading): on FAT, this first write of the folder after a rename is the block that holds the new
  // entry, complete, so the old entry's removal can't reach the disk before it.
  virtual Status syncEntry(const std::string& name) = 0;

  // Writes the folder's entries to the disk and waits (fsync of the folder).
  virtual Status sync() = 0;

  // Writes everything that waits to be written on the folder's file system to the disk and waits
  // (syncfs): the run's last step before it says it is done, so that a card may be pulled once it says so.
  virtual Status syncAll() = 0;

  // True when the user may create and replace entries here (access W_OK).
  virtual bool mayAddEntries() = 0;

  // Takes an exclusive advisory lock on the folder for as long as *out lives, so that two runs never
  // convert in one folder at once. When another holder has it, calls onWait (if given) once, then waits
  // for it. Where the file system keeps no such locks (ENOLCK, EOPNOTSUPP, EINVAL) it succeeds with a
  // handle that holds nothing.
  virtual Status lock(const std::function<void()>& onWait, std::unique_ptr<DirectoryLock>* out) = 0;

  // Makes a new file `name` (EEXIST when the name is taken) with the permission bits `permissions`, to be
  // appended to as an AppendLog. This default appends through File::write, a system call each time.
  virtual Status createLog(const std::string& name, unsigned permissions, std::unique_ptr<AppendLog>* out);
};

// The host: it opens folders, and does what belongs to no folder. Paths are byte strings in the host's
// encoding (UTF-8 on Linux).
class Env {
 public:
  virtual ~Env() = default;

  // The path rules of this host (separators, longest path).
  virtual const PathRules& pathRules() const = 0;

  // Opens the folder `directory` (with or without its trailing separator; "" and "." name the current
  // one) for operations by name. Fails with what the host says (ENOENT, ENOTDIR, ENAMETOOLONG) when it is
  // no folder or can't be opened. Opening asks nothing of the folder's own permissions: a folder that the
  // user may enter and write but not list (mode 0733, as shared drop folders are) opens, its files are
  // reached by name, and what needs to read it (list, lock) fails with EACCES.
  virtual Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) = 0;

  // Makes the folder `directory` with the permission bits `permissions`; EEXIST when the name is taken.
  virtual Status makeDirectory(const std::string& directory, unsigned permissions) = 0;

  // Obtains `size` bytes of uninitialised memory; ENOMEM instead of ending the program when it can't.
  virtual Status allocate(std::size_t size, Buffer* out) = 0;

  // False for a host that keeps of what is written only its length (the dry run's overlay): a rewrite
  // then needs no more of a file's bytes in memory than are scanned, and the rest is read from the file
  // where it is compared.
  virtual bool keepsWrittenBytes() const { return true; }

  // The running program's own file, as an absolute path; empty where the host can't tell.
  virtual std::string programPath() { return {}; }

  // The folder where the program keeps what it knows of this user's runs (their journals), with its
  // separator: on Linux $XDG_STATE_HOME/kestrava/, else ~/.local/state/kestrava/; on Windows
  // %LOCALAPPDATA%\Kestrava\. Only an absolute variable counts (a relative one is unset, as the XDG
  // convention says); empty where the host has none. It may not exist yet.
  virtual std::string stateFolder() { return {}; }

  // The folder of this user's settings, by the same rule as stateFolder: on Linux
  // $XDG_CONFIG_HOME/kestrava/, else ~/.config/kestrava/; on Windows %APPDATA%\Kestrava\.
  virtual std::string configFolder() { return {}; }

  // The folder `directory` names, as a path that names it from any current folder, with its separator:
  // a relative one joined to the current folder. `directory` itself where the host can't tell.
  virtual std::string absoluteFolder(const std::string& directory);

  // The folder `directory` names, as one spelling of it however it is reached: absolute, without "." or
  // ".." and with every symbolic link resolved, with its separator; absoluteFolder where the host can't
  // tell (the folder is gone, say). Two paths of one folder give the same text, so that the runs of a
  // folder are found by any path to it.
  virtual std::string canonicalFolder(const std::string& directory) { return absoluteFolder(directory); }

  // What the folder `directory` is, however it is reached and wherever its volume is mounted, as a text
  // that two paths of one folder share: "volume:<id>:<path within the volume>", the volume's own id (a
  // file system's UUID, a FAT or exFAT serial, a Windows volume serial) and the folder's path on it, so
  // that a card taken out and put back, at another mount point too, gives the same text again; else
  // "file:<device>:<file number>", which holds only while the volume stays mounted (FAT and exFAT make
  // their numbers up at each mount, a reason to prefer the volume's id). Empty where the host can't tell.
  virtual std::string folderIdentity(const std::string& directory) {
    (void)directory;
    return {};
  }
};

// True for a cloneFrom failure that only says "not here" (the file system, the two files or the range
// can't share): nothing changed, and the bytes are to be copied instead.
inline bool isCloneRefusal(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == ENOTSUP || errorNumber == EXDEV ||
         errorNumber == EINVAL || errorNumber == ENOTTY || errorNumber == ENOSYS;
}

// A refusal that holds for every file of the folder's file system (it shares no blocks), where EXDEV and
// EINVAL may be of one pair of files or one range.
inline bool refusesEveryClone(int errorNumber) {
  return errorNumber == EOPNOTSUPP || errorNumber == ENOTSUP || errorNumber == ENOTTY ||
         errorNumber == ENOSYS;
}

// `size` bytes from the heap, ENOMEM where there are none, as the real hosts allocate.
Status allocateFromHeap(std::size_t size, Buffer* out);

// The path of the folder that `directory` names, as Directory::path gives it: with its trailing
// separator, empty for the current directory.
std::string directoryKey(const std::string& directory, const PathRules& rules);

}  // namespace kestrava::platform
