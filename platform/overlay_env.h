#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "platform/env.h"

// The host of a dry run: the conversion's own code runs against it unchanged, reading the real files,
// while every change it makes is kept in memory and never reaches the disk. Later steps see the changed
// view, so a dry run meets the same taken names, collision letters and failures as the real run would.
//
// Reads, listings and memory go through to the disk. Whether a name is taken comes from the disk's listing
// of its folder, taken once per folder (a run's own listing serves), and the plan: a dry run over
// thousands of photos asks the disk nothing per name it plans. An entry that another program makes in
// the folder afterwards is not in the view. Files that the overlay creates or writes keep only
// their length and time, never their bytes (a dry run over thousands of photos must not hold them);
// reading such bytes back gives EIO. A write through a disk file opened here is recorded in the same way
// and leaves the disk file alone. Directories are never created, removed or renamed here: renaming one
// gives ENOTSUP and removing one EISDIR.
//
// Paths are compared as byte strings, with one exception: in a directory whose disk ignores ASCII letter
// case (a FAT/exFAT card), a name in the view matches every spelling of it, the exact one first, as the
// card's own lookup does. Other spellings of one path ("a//b", or the case of a directory component) are
// two paths to the overlay, though the disk (its listing) still decides for every path the overlay has not
// changed.
namespace kestrava::platform {

// One change that the real run would have made, in the order made.
struct OverlayChange {
  enum class Kind { Create, Write, SetLastWriteTime, Remove, Rename };
  Kind kind = Kind::Create;
  std::string path;    // where the file was in the view when the change was made
  std::string target;  // Rename: the new path

  friend bool operator==(const OverlayChange&, const OverlayChange&) = default;
};

class OverlayEnv : public Env {
 public:
  // Whether the overlay keeps the list of its changes (changes()): a front end that shows the plan from
  // the conversion's own reports has no use for it.
  enum class Journal { Kept, NotKept };

  explicit OverlayEnv(Env& disk, Journal journal = Journal::Kept);
  ~OverlayEnv() override;

  const PathRules& pathRules() const override;
  Status openExisting(const std::string& path, std::unique_ptr<File>* out) override;
  Status createTemporary(const std::string& directory, unsigned permissions, std::unique_ptr<File>* out,
                         std::string* path) override;
  bool canOpenForReading(const std::string& path) override;
  bool exists(const std::string& path) override;
  Status removeFile(const std::string& path) override;
  Status renameNoReplace(const std::string& from, const std::string& to) override;
  Status listDirectory(const std::string& directory, std::vector<DirEntry>* out) override;
  Status allocate(std::size_t size, Buffer* out) override;
  bool keepsWrittenBytes() const override { return false; }
  Status createTemporaryFor(const std::string& targetPath, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* path) override;
  bool sameEntry(const std::string& a, const std::string& b) override;
  Status entryInfo(const std::string& path, EntryInfo* out) override;
  Status openForReading(const std::string& path, std::unique_ptr<File>* out) override;
  bool foldsLetterCase(const std::string& directory) override;
  // The disk's own lock: a dry run plans what a real run would do once the other run is done.
  Status lockDirectory(const std::string& directory, const std::function<void()>& onWait,
                       std::unique_ptr<DirectoryLock>* out) override;

  // Every change so far, in order (none when the journal is not kept). A file written through one open
  // handle is one Write, however many writes it took.
  const std::vector<OverlayChange>& changes() const { return changes_; }

  // Where the bytes of the file at `path` in the view lie on disk: the disk path it had before the
  // overlay renamed it, itself when untouched, nothing when the overlay created or rewrote it or when the
  // path names nothing in the view.
  std::optional<std::string> diskSourceOf(const std::string& path);

 private:
  struct Node;  // what the view holds at a path the overlay has changed or opened
  enum class Presence { Overlay, Gone, Disk };

  // Keeps the spellings of a path that differ only in ASCII letter case next to each other; the order in
  // which a listing shows the view's own entries, the directory search's order (precedesInSearchOrder).
  struct CaseGroupedOrder {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  // Names of one folder, grouped by their spelling with letters folded, so that a folding directory finds
  // every spelling of a name with the one hash lookup that finds the exact spelling.
  template <typename Value>
  class SpellingMap {
   public:
    // In the order put; a name rarely has more than one spelling.
    using Spellings = absl::InlinedVector<std::pair<std::string, Value>, 1>;

    // Every spelling of `name`; null when there is none.
    Spellings* spellingsOf(std::string_view name, std::string& foldRoom);
    // The value under `name` itself, made when missing.
    Value& at(std::string_view name, std::string& foldRoom);
    // Changes the value under `name` itself (made when missing) and drops it when `unused` says it holds
    // nothing any more.
    template <typename Change, typename Unused>
    void update(std::string_view name, std::string& foldRoom, Change change, Unused unused);
    void reserve(std::size_t count) { byFoldedName_.reserve(count); }
    const absl::flat_hash_map<std::string, Spellings>& groups() const { return byFoldedName_; }

   private:
    // A lookup here is the dry run's cost per name: an open-addressing table finds a name in one or two
    // cache lines where a node-based one chased pointers through memory the size of the folder.
    absl::flat_hash_map<std::string, Spellings> byFoldedName_;
  };

  // What the view holds under one name of a folder: the overlay's node there, or the mark that a disk
  // entry of that name is gone from the view. A name has at most one of them.
  struct ViewEntry {
    std::shared_ptr<Node> node;
    bool gone = false;
  };

  // What the view changed in one directory, keyed by the directory exactly as the paths spell it (with
  // its separator): two spellings of one directory stay two, as they are two paths to the disk below.
  struct ViewFolder {
    SpellingMap<ViewEntry> names;
  };

  // What the disk listed of one folder, read once per folder (a run's own listing fills it), so that a
  // dry run answers "is this name taken?" from that listing and its own plan, not by asking the disk for
  // every name it plans.
  struct DiskFolder {
    SpellingMap<EntryType> names;  // each spelling in the listing's order
  };

  // Where the view has `path`; `node` gets the view's node when it is the overlay's.
  Presence presenceOf(const std::string& path, std::shared_ptr<Node>* node = nullptr);
  DiskFolder* diskFolder(std::string_view key);
  void rememberListing(const std::string& key, const std::vector<DirEntry>& entries);
  // Whether the disk has an entry at `path`, as its folder's listing says; none when the listing can't
  // tell (a folder that can't be listed, a path that ends in no name), and the disk is then asked.
  std::optional<bool> diskHas(const std::string& path, EntryType* type = nullptr);
  ViewFolder* viewFolderOf(std::string_view directory, bool create);
  template <typename Change>
  void changeEntry(const std::string& path, Change change);
  void putNode(const std::string& path, std::shared_ptr<Node> node);
  void eraseNode(const std::string& path);
  void putGone(const std::string& path);
  std::shared_ptr<Node> nodeForDiskEntry(const std::string& path, Status* status);
  bool directoryExistsInView(const std::string& directory);
  std::string viewDirectoryKey(const std::string& directory) const;
  void record(OverlayChange::Kind kind, const std::string& path, const std::string& target = {});
  void recordWrite(const Node& node);
  void recordLastWriteTime(const Node& node);
  Status createNode(const std::string& candidate, unsigned permissions, std::unique_ptr<File>* out,
                    std::string* path);
  friend class OverlayFile;

  Env& disk_;
  // Looks strings up by a view of their bytes, so that a lookup needs no string of its own.
  struct ByteHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
  };

  // By directory as spelled, with its separator.
  std::unordered_map<std::string, ViewFolder, ByteHash, std::equal_to<>> viewFolders_;
  std::set<std::string> knownDirectories_;
  std::map<std::string, bool> foldsLetterCase_;  // by view directory key, as the disk answered
  // By view directory key; none: the folder can't be listed.
  std::map<std::string, std::optional<DiskFolder>, std::less<>> diskFolders_;
  bool keepsJournal_;
  std::vector<OverlayChange> changes_;
  std::string foldRoom_;  // a name with letters folded, for SpellingMap lookups
  unsigned long temporaryCounter_ = 0;
};

}  // namespace kestrava::platform
