#include "dryrun/overlay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory_resource>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/directory_search.h"
#include "platform/path.h"
#include "platform/spelling.h"
#include "platform/temporary_name.h"

namespace kestrava::dryrun {

using platform::Buffer;
using platform::Directory;
using platform::DirectoryLock;
using platform::DirEntry;
using platform::EntryInfo;
using platform::EntryType;
using platform::File;
using platform::FileInfo;
using platform::FileTime;
using platform::NewFileAttributes;
using platform::Status;

namespace {

FileTime currentTime() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
  return FileTime{seconds.count(), static_cast<std::int32_t>(nanoseconds.count())};
}

// A file of the plan: one the disk has that the plan opened, moved or rewrote, or one the plan made.
struct Node {
  explicit Node(std::pmr::memory_resource* arena) : name(arena), diskName(arena) {}

  std::pmr::string name;      // where the view has it now, for a failure's status
  std::pmr::string diskName;  // the disk file whose bytes and permissions it has; empty when the plan made it
  EntryType type = EntryType::RegularFile;
  bool rewritten = false;
  std::uint64_t length = 0;               // kept only while the bytes are the plan's
  std::optional<FileTime> lastWriteTime;  // the planned time; the disk's while there is none
  unsigned permissions = 0;               // of a file the plan made; a disk file has the disk's

  bool onDisk() const { return !diskName.empty(); }
  bool bytesInOverlay() const { return !onDisk() || rewritten; }
};

// What the view holds under one spelling of a name.
enum class State {
  Disk,     // the disk's entry, as its listing has it and the plan has not touched
  Planned,  // the plan's node
  Gone      // the disk's entry, removed or renamed away by the plan
};

struct Entry {
  State state = State::Disk;
  EntryType diskType = EntryType::Other;  // State::Disk
  Node* node = nullptr;                   // State::Planned
};

// Spellings that differ only in ASCII letter case hash alike and compare equal, so that every spelling
// of a name is found by one lookup; which of them a folder's lookup takes is spelling.h's rule.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char byte : name) {
      hash = (hash ^ static_cast<unsigned char>(platform::foldAsciiLetter(byte))) * 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
  }
};

struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return platform::equalIgnoringAsciiCase(a, b);
  }
};

// The one table of a folder's names: the disk's listing and the plan's changes together, each spelling
// with its state.
using NameTable = std::pmr::unordered_multimap<std::pmr::string, Entry, FoldedHash, FoldedEqual>;

// What a lookup finds: an entry that is there (on the disk or planned), or the mark that the plan took
// the name's entry away, or nothing the view knows of.
struct Found {
  NameTable::iterator entry;
  bool present = false;
  bool gone = false;
};

}  // namespace

// The view of one folder. The arena comes first, so that it goes last: every name and node of the
// folder's plan comes from it and goes with it at once, not one by one.
struct OverlayEnv::Folder {
  Folder(std::unique_ptr<Directory> diskFolder) : disk(std::move(diskFolder)), names(&arena) {}

  std::pmr::monotonic_buffer_resource arena;
  std::unique_ptr<Directory> disk;
  NameTable names;
  bool listingTried = false;
  bool listed = false;  // the table holds the disk's listing; else the disk answers for unknown names
  std::optional<bool> folds;
  unsigned long temporaryCounter = 0;

  bool foldsLetterCase() {
    if (!folds) {
      folds = disk->foldsLetterCase();
    }
    return *folds;
  }

  // The disk's listing with the plan laid over it: the plan's spellings keep their states.
  Status relist(std::vector<DirEntry>* diskEntries) {
    listingTried = true;
    const Status status = disk->list(diskEntries);
    if (!status) {
      return status;
    }
    std::vector<std::pair<std::pmr::string, Entry>> plan;
    for (auto& [name, entry] : names) {
      if (entry.state != State::Disk) {
        plan.emplace_back(name, entry);
      }
    }
    names.clear();
    names.reserve(diskEntries->size() + plan.size());
    for (const DirEntry& entry : *diskEntries) {
      names.emplace(entry.name, Entry{State::Disk, entry.type, nullptr});
    }
    for (auto& [name, entry] : plan) {
      put(name, entry);
    }
    listed = true;
    return Status::ok();
  }

  // The lookup of `name` as the disk would do it (spelling.h), over the view: a spelling that is there,
  // else the mark of one taken away.
  Found find(std::string_view name) {
    if (!listingTried) {
      std::vector<DirEntry> entries;
      (void)relist(&entries);  // a folder that can't be listed is asked name by name
    }
    auto [first, last] = names.equal_range(name);
    if (first == last) {
      return {};
    }
    const bool otherSpellings =
        std::any_of(first, last, [&](const auto& spelling) { return spelling.first != name; });
    const bool fold = otherSpellings && foldsLetterCase();
    const auto range = std::ranges::subrange(first, last);
    const auto byName = [](const auto& spelling) -> std::string_view { return spelling.first; };
    const auto* present = platform::findSpelling(
        range, name, fold, byName, [](const auto& spelling) { return spelling.second.state != State::Gone; });
    Found found;
    if (present != nullptr) {
      found.entry = first;
      while (&*found.entry != present) {
        ++found.entry;
      }
      found.present = true;
      return found;
    }
    found.gone = platform::findSpelling(range, name, fold, byName) != nullptr;
    return found;
  }

  // Sets the entry of exactly this spelling, made when missing.
  void put(std::string_view name, const Entry& entry) {
    auto [first, last] = names.equal_range(name);
    for (auto it = first; it != last; ++it) {
      if (it->first == name) {
        it->second = entry;
        return;
      }
    }
    names.emplace(name, entry);
  }

  Node* newNode(std::string_view name) {
    void* room = arena.allocate(sizeof(Node), alignof(Node));
    Node* node = new (room) Node(&arena);
    node->name = name;
    return node;
  }

  // A node for a disk entry of this name, typed as the disk has it.
  Node* nodeForDiskEntry(std::string_view name, EntryType type) {
    Node* node = newNode(name);
    node->diskName = name;
    node->type = type;
    return node;
  }
};

namespace {

// A file opened through the overlay: reads come from the disk file while its bytes are still the disk's;
// writes and times only change the node. Not a ForwardingFile, for the reason OverlayDirectory gives.
class OverlayFile final : public File {
 public:
  OverlayFile(std::shared_ptr<OverlayEnv::Folder> folder, Node* node, std::unique_ptr<File> diskFile)
      : folder_(std::move(folder)), node_(node), diskFile_(std::move(diskFile)) {}

  Status info(FileInfo* out) override {
    if (closed_) {
      return closedError();
    }
    FileInfo info;
    if (diskFile_) {
      if (const Status status = diskFile_->info(&info); !status) {
        return status;
      }
    } else {
      info.permissions = node_->permissions;
    }
    if (node_->bytesInOverlay()) {
      info.length = node_->length;
    }
    if (node_->lastWriteTime) {
      info.lastWriteTime = *node_->lastWriteTime;
    }
    *out = info;
    return Status::ok();
  }

  Status read(char* dst, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (closed_) {
      return closedError();
    }
    if (node_->bytesInOverlay()) {
      // The overlay keeps no bytes; the conversion never reads back what it wrote.
      return position_ < node_->length ? Status::error(EIO, std::string(node_->name)) : Status::ok();
    }
    const Status status = diskFile_->read(dst, n, got);
    position_ += *got;
    return status;
  }

  // The disk answers every byte the plan has not rewritten, also bytes never read through this file.
  Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (closed_) {
      return closedError();
    }
    if (node_->bytesInOverlay()) {
      return offset < node_->length ? Status::error(EIO, std::string(node_->name)) : Status::ok();
    }
    return diskFile_->readAt(offset, dst, n, got);
  }

  Status write(const char*, std::size_t n) override {
    if (closed_) {
      return closedError();
    }
    if (n == 0) {
      return Status::ok();
    }
    if (!node_->bytesInOverlay()) {
      if (const Status status = takeOverDiskLength(); !status) {
        return status;
      }
    }
    node_->length = std::max<std::uint64_t>(node_->length, position_ + n);
    node_->lastWriteTime = currentTime();
    position_ += n;
    return Status::ok();
  }

  Status setLastWriteTime(const FileTime& time) override {
    if (closed_) {
      return closedError();
    }
    node_->lastWriteTime = time;
    return Status::ok();
  }

  // A dry run writes nothing to the disk, so nothing waits to be synced.
  Status sync() override { return closed_ ? closedError() : Status::ok(); }

  Status close() override {
    if (closed_) {
      return Status::ok();
    }
    closed_ = true;
    return diskFile_ ? diskFile_->close() : Status::ok();
  }

 private:
  Status closedError() const { return Status::error(EBADF, std::string(node_->name)); }

  // From the first write on, the file's bytes are the plan's; it keeps the disk file's length so that
  // writing a part of the file leaves the rest counted.
  Status takeOverDiskLength() {
    FileInfo info;
    if (const Status status = diskFile_->info(&info); !status) {
      return status;
    }
    node_->length = info.length;
    if (!node_->lastWriteTime) {
      node_->lastWriteTime = info.lastWriteTime;
    }
    node_->rewritten = true;
    return Status::ok();
  }

  std::shared_ptr<OverlayEnv::Folder> folder_;  // keeps the node's arena
  Node* node_;
  std::unique_ptr<File> diskFile_;
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

// One folder of the view, by name. What the view does not know of (a folder the disk could not list)
// the disk answers. Not a ForwardingDirectory: every operation is the view's, asked of the disk only
// where the view says so, and an operation passed on unseen could change the disk.
class OverlayDirectory final : public Directory {
 public:
  explicit OverlayDirectory(std::shared_ptr<OverlayEnv::Folder> folder) : folder_(std::move(folder)) {}

  const std::string& path() const override { return folder_->disk->path(); }
  bool fits(std::string_view name) const override { return folder_->disk->fits(name); }

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    if (!fits(name)) {
      return Status::error(ENAMETOOLONG, name);
    }
    return answer(
        name,
        [&](Node& node) {
          std::unique_ptr<File> diskFile;
          if (node.onDisk()) {
            if (const Status status = disk().openExisting(std::string(node.diskName), &diskFile); !status) {
              return status;
            }
          } else if ((node.permissions & 0222) == 0) {
            return Status::error(EACCES, name);
          }
          *out = std::make_unique<OverlayFile>(folder_, &node, std::move(diskFile));
          return Status::ok();
        },
        [&](const std::string& spelling, const EntryType*) {
          std::unique_ptr<File> diskFile;
          if (const Status status = disk().openExisting(spelling, &diskFile); !status) {
            return status;
          }
          // The node joins the view at once, so that a time set or bytes written through this handle
          // belong to the file however it is renamed afterwards.
          Node* node = folder_->nodeForDiskEntry(spelling, EntryType::RegularFile);
          folder_->put(spelling, Entry{State::Planned, EntryType::RegularFile, node});
          *out = std::make_unique<OverlayFile>(folder_, node, std::move(diskFile));
          return Status::ok();
        },
        [&] { return Status::error(ENOENT, name); });
  }

  // The bytes of a file that the plan made or rewrote are not kept, so such a file can't be read.
  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    if (!fits(name)) {
      return Status::error(ENAMETOOLONG, name);
    }
    return answer(
        name,
        [&](const Node& node) {
          return node.bytesInOverlay() ? Status::error(EIO, name)
                                       : disk().openForReading(std::string(node.diskName), out);
        },
        [&](const std::string& spelling, const EntryType*) { return disk().openForReading(spelling, out); },
        [&] { return Status::error(ENOENT, name); });
  }

  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    std::string prefix;
    if (!fits(targetName) || !platform::assignTemporaryNamePrefix(targetName, &prefix)) {
      return Status::error(ENAMETOOLONG, targetName);
    }
    std::string candidate;
    do {
      candidate = prefix + platform::temporaryUniquePartOf(++folder_->temporaryCounter);
    } while (exists(candidate));
    if (!fits(candidate)) {
      return Status::error(ENAMETOOLONG, candidate);
    }
    Node* node = folder_->newNode(candidate);
    node->lastWriteTime = currentTime();
    node->permissions = attributes.permissions & 07777;
    folder_->put(candidate, Entry{State::Planned, EntryType::RegularFile, node});
    *out = std::make_unique<OverlayFile>(folder_, node, nullptr);
    *name = std::move(candidate);
    return Status::ok();
  }

  bool canOpenForReading(const std::string& name) override {
    return answer(
        name,
        [&](const Node& node) {
          return !node.onDisk() || disk().canOpenForReading(std::string(node.diskName));
        },
        [&](const std::string& spelling, const EntryType*) { return disk().canOpenForReading(spelling); },
        [] { return false; });
  }

  // Within the view, one node is one entry, however it is spelled; the disk answers for what the plan
  // has not touched.
  bool sameEntry(const std::string& a, const std::string& b) override {
    const Found first = folder_->find(a);
    const Found second = folder_->find(b);
    if (first.present && second.present) {
      const Entry& entryA = first.entry->second;
      const Entry& entryB = second.entry->second;
      if (entryA.state == State::Planned || entryB.state == State::Planned) {
        return entryA.node == entryB.node;
      }
      return disk().sameEntry(std::string(first.entry->first), std::string(second.entry->first));
    }
    const bool unknown = !first.present && !first.gone && !second.present && !second.gone;
    return unknown && !folder_->listed && disk().sameEntry(a, b);
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    if (!fits(name)) {
      return Status::error(ENAMETOOLONG, name);
    }
    return answer(
        name,
        [&](const Node& node) {
          if (node.bytesInOverlay()) {
            *out = EntryInfo{node.type, node.length, node.lastWriteTime.value_or(FileTime{})};
            return Status::ok();
          }
          Status status = disk().entryInfo(std::string(node.diskName), out);
          if (status && node.lastWriteTime) {
            out->lastWriteTime = *node.lastWriteTime;  // the planned time
          }
          return status;
        },
        [&](const std::string& spelling, const EntryType*) { return disk().entryInfo(spelling, out); },
        [&] { return Status::error(ENOENT, name); });
  }

  bool exists(const std::string& name) override {
    return answer(
        name, [](const Node&) { return true; },
        [&](const std::string& spelling, const EntryType* listedType) {
          return listedType != nullptr || disk().exists(spelling);
        },
        [] { return false; });
  }

  Status removeFile(const std::string& name) override {
    if (!fits(name)) {
      return Status::error(ENAMETOOLONG, name);
    }
    EntryType type = EntryType::Other;
    if (const Status status = typeIn(name, &type); !status) {
      return status;
    }
    if (type == EntryType::Directory) {
      return Status::error(EISDIR, name);
    }
    (void)takeAway(name, type);
    return Status::ok();
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    if (!fits(from) || !fits(to)) {
      return Status::error(ENAMETOOLONG, fits(from) ? to : from);
    }
    EntryType type = EntryType::Other;
    if (const Status status = typeIn(from, &type); !status) {
      return status;
    }
    if (type == EntryType::Directory) {
      return Status::error(ENOTSUP, from);
    }
    if (exists(to)) {
      return Status::error(EEXIST, to);
    }
    Node* node = takeAway(from, type);
    node->name = to;
    folder_->put(to, Entry{State::Planned, type, node});
    return Status::ok();
  }

  // A dry run changes no file the program owns whole.
  Status replace(const std::string& from, const std::string&) override {
    return Status::error(ENOTSUP, from);
  }

  // The disk's entries the plan left alone, in the disk's order, then the plan's own, spellings of a name
  // side by side (the directory search's order), whatever the hashing.
  Status list(std::vector<DirEntry>* out) override {
    std::vector<DirEntry> diskEntries;
    if (const Status status = folder_->relist(&diskEntries); !status) {
      return status;
    }
    out->clear();
    for (DirEntry& entry : diskEntries) {
      const auto [first, last] = folder_->names.equal_range(entry.name);
      const auto spelling = std::find_if(first, last, [&](const auto& candidate) {
        return std::string_view(candidate.first) == entry.name;
      });
      if (spelling != last && spelling->second.state == State::Disk) {
        out->push_back(std::move(entry));
      }
    }
    std::vector<DirEntry> planned;
    for (const auto& [name, entry] : folder_->names) {
      if (entry.state == State::Planned) {
        planned.push_back(DirEntry{std::string(name), entry.node->type});
      }
    }
    std::sort(planned.begin(), planned.end(), [](const DirEntry& a, const DirEntry& b) {
      return platform::precedesInSearchOrder(a.name, b.name);
    });
    std::move(planned.begin(), planned.end(), std::back_inserter(*out));
    return Status::ok();
  }

  // The view folds letter case as the disk does; the disk is asked once per folder, and only once two
  // spellings of one name meet there.
  bool foldsLetterCase() override { return folder_->foldsLetterCase(); }

  // A plan takes the steps the run or undo would take on the disk: its answer chooses between a card's
  // sequence and a group's, and tells an undo what two names over one picture may be.
  bool keepsRenamesInOrder() override { return disk().keepsRenamesInOrder(); }
  // Nothing of a dry run reaches a disk, so nothing waits to be synced.
  Status syncEntry(const std::string&) override { return Status::ok(); }
  Status sync() override { return Status::ok(); }
  Status syncAll() override { return Status::ok(); }

  bool mayAddEntries() override { return disk().mayAddEntries(); }

  // As OverlayEnv::diskSourceOf says, for a name of this folder.
  std::optional<std::string> diskSourceOf(const std::string& name) {
    using Source = std::optional<std::string>;
    return answer(
        name,
        [&](const Node& node) {
          return node.bytesInOverlay() ? Source() : Source(path() + std::string(node.diskName));
        },
        [&](const std::string& spelling, const EntryType* listedType) {
          return listedType != nullptr || disk().exists(spelling) ? Source(path() + name) : Source();
        },
        [] { return Source(); });
  }

  // The disk's own lock: a dry run plans what a real run would do once the other run is done.
  Status lock(const std::function<void()>& onWait, std::unique_ptr<DirectoryLock>* out) override {
    return disk().lock(onWait, out);
  }

 private:
  Directory& disk() { return *folder_->disk; }

  // The one place that tells a planned node, a disk entry and a name taken away apart: `planned` answers
  // for the plan's node, `onDisk` for a disk entry (with its spelling, and its type where the listing has
  // it), `absent` for a name the view holds nothing under. Where the disk could not be listed, the disk
  // answers for every name the plan has not met.
  template <typename Planned, typename OnDisk, typename Absent>
  auto answer(const std::string& name, Planned planned, OnDisk onDisk, Absent absent) -> decltype(absent()) {
    const Found found = folder_->find(name);
    if (found.present) {
      const Entry& entry = found.entry->second;
      return entry.state == State::Planned ? planned(*entry.node)
                                           : onDisk(std::string(found.entry->first), &entry.diskType);
    }
    if (found.gone || folder_->listed) {
      return absent();
    }
    return onDisk(name, nullptr);
  }

  // The type of the entry that `name` finds; ENOENT (or what the disk says) when there is none.
  Status typeIn(const std::string& name, EntryType* type) {
    return answer(
        name,
        [&](const Node& node) {
          *type = node.type;
          return Status::ok();
        },
        [&](const std::string& spelling, const EntryType* listedType) {
          if (listedType != nullptr) {
            *type = *listedType;
            return Status::ok();
          }
          EntryInfo info;
          const Status status = disk().entryInfo(spelling, &info);
          *type = info.type;
          return status;
        },
        [&] { return Status::error(ENOENT, name); });
  }

  // Takes the entry that `name` finds (typeIn found one) out of the view: its spelling is gone from then
  // on. Gives its node, made for a disk entry the plan had not met.
  Node* takeAway(const std::string& name, EntryType type) {
    const Found found = folder_->find(name);
    if (found.present) {
      Entry& entry = found.entry->second;
      Node* node =
          entry.state == State::Planned ? entry.node : folder_->nodeForDiskEntry(found.entry->first, type);
      entry = Entry{State::Gone, type, nullptr};
      return node;
    }
    folder_->put(name, Entry{State::Gone, type, nullptr});
    return folder_->nodeForDiskEntry(name, type);
  }

  std::shared_ptr<OverlayEnv::Folder> folder_;
};

}  // namespace

OverlayEnv::OverlayEnv(platform::Env& disk) : ForwardingEnv(disk) {}

OverlayEnv::~OverlayEnv() = default;

Status OverlayEnv::folderOf(const std::string& directory, std::shared_ptr<Folder>* out) {
  const std::string key = platform::directoryKey(directory, pathRules());
  if (const auto found = folders_.find(key); found != folders_.end()) {
    *out = found->second;
    return Status::ok();
  }
  std::unique_ptr<Directory> diskFolder;
  if (const Status status = target().openDirectory(key, &diskFolder); !status) {
    return status;
  }
  // Listed when first asked about a name, unless a run's own listing comes first.
  auto folder = std::make_shared<Folder>(std::move(diskFolder));
  folders_.emplace(key, folder);
  *out = std::move(folder);
  return Status::ok();
}

Status OverlayEnv::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  std::shared_ptr<Folder> folder;
  if (const Status status = folderOf(directory, &folder); !status) {
    return status;
  }
  *out = std::make_unique<OverlayDirectory>(std::move(folder));
  return Status::ok();
}

Status OverlayEnv::makeDirectory(const std::string& directory, unsigned) {
  return Status::error(EROFS, directory);
}

std::optional<std::string> OverlayEnv::diskSourceOf(const std::string& path) {
  std::shared_ptr<Folder> folder;
  if (!folderOf(platform::directoryWithSeparator(path, pathRules()), &folder)) {
    return std::nullopt;
  }
  return OverlayDirectory(std::move(folder)).diskSourceOf(platform::namePart(path, pathRules()));
}

}  // namespace kestrava::dryrun
