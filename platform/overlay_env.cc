#include "platform/overlay_env.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/ascii.h"
#include "platform/directory_search.h"
#include "platform/path.h"
#include "platform/spelling.h"
#include "platform/temporary_name.h"

namespace kestrava::platform {

struct OverlayEnv::Node {
  std::string viewPath;                 // where the view has it now (its last place once removed)
  std::optional<std::string> diskPath;  // the disk file whose bytes and permissions it has; none if created
  EntryType type = EntryType::RegularFile;
  bool rewritten = false;
  std::uint64_t length = 0;               // kept only while the bytes are the overlay's
  std::optional<FileTime> lastWriteTime;  // the recorded time; the disk's while there is none
  unsigned permissions = 0;               // of a created file; a disk file has the disk's

  bool bytesInOverlay() const { return !diskPath || rewritten; }
};

namespace {

FileTime currentTime() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
  return FileTime{seconds.count(), static_cast<std::int32_t>(nanoseconds.count())};
}

// Folds into a reused string, so that looking a name up allocates nothing once names fit.
const std::string& foldInto(std::string& room, std::string_view name) {
  room.assign(name);
  for (char& byte : room) {
    byte = foldAsciiLetter(byte);
  }
  return room;
}

// The directory part of `path`, with its separator (empty for none), and its name, as views into it.
struct SplitPath {
  std::string_view directory;
  std::string_view name;
};

SplitPath splitPath(std::string_view path, const PathRules& rules) {
  const std::size_t directorySize = nameOffset(path, rules);
  return SplitPath{path.substr(0, directorySize), path.substr(directorySize)};
}

// True when a group of spellings holds one other than `name` itself: only then does it matter whether
// the disk folds letter case.
template <typename Spellings>
bool holdsOtherSpellings(const Spellings& spellings, std::string_view name) {
  return std::any_of(spellings.begin(), spellings.end(),
                     [&](const auto& spelling) { return spelling.first != name; });
}

}  // namespace

// A file opened through the overlay: reads come from the disk file while its bytes are still the disk's;
// writes and times only change the node.
class OverlayFile : public File {
 public:
  OverlayFile(OverlayEnv& env, std::shared_ptr<OverlayEnv::Node> node, std::unique_ptr<File> diskFile)
      : env_(env), node_(std::move(node)), diskFile_(std::move(diskFile)) {}

  Status info(FileInfo* out) override {
    if (closed_) {
      return Status::error(EBADF, node_->viewPath);
    }
    FileInfo info;
    if (diskFile_) {
      const Status status = diskFile_->info(&info);
      if (!status) {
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
      return Status::error(EBADF, node_->viewPath);
    }
    if (node_->bytesInOverlay()) {
      // The overlay keeps no bytes; the conversion never reads back what it wrote.
      return position_ < node_->length ? Status::error(EIO, node_->viewPath) : Status::ok();
    }
    const Status status = diskFile_->read(dst, n, got);
    position_ += *got;
    return status;
  }

  Status write(const char*, std::size_t n) override {
    if (closed_) {
      return Status::error(EBADF, node_->viewPath);
    }
    if (n == 0) {
      return Status::ok();
    }
    if (!node_->bytesInOverlay()) {
      const Status status = takeOverDiskLength();
      if (!status) {
        return status;
      }
    }
    node_->length = std::max<std::uint64_t>(node_->length, position_ + n);
    node_->lastWriteTime = currentTime();
    position_ += n;
    if (!wroteThroughThisHandle_) {
      wroteThroughThisHandle_ = true;
      env_.recordWrite(*node_);
    }
    return Status::ok();
  }

  Status setLastWriteTime(const FileTime& time) override {
    if (closed_) {
      return Status::error(EBADF, node_->viewPath);
    }
    node_->lastWriteTime = time;
    env_.recordLastWriteTime(*node_);
    return Status::ok();
  }

  // A dry run writes nothing to the disk, so nothing waits to be synced.
  Status sync() override { return closed_ ? Status::error(EBADF, node_->viewPath) : Status::ok(); }

  Status close() override {
    if (closed_) {
      return Status::ok();
    }
    closed_ = true;
    return diskFile_ ? diskFile_->close() : Status::ok();
  }

 private:
  // From the first write on, the file's bytes are the overlay's; it keeps the disk file's length so that
  // writing a part of the file leaves the rest counted.
  Status takeOverDiskLength() {
    FileInfo info;
    const Status status = diskFile_->info(&info);
    if (!status) {
      return status;
    }
    node_->length = info.length;
    if (!node_->lastWriteTime) {
      node_->lastWriteTime = info.lastWriteTime;
    }
    node_->rewritten = true;
    return Status::ok();
  }

  OverlayEnv& env_;
  std::shared_ptr<OverlayEnv::Node> node_;
  std::unique_ptr<File> diskFile_;
  std::uint64_t position_ = 0;
  bool closed_ = false;
  bool wroteThroughThisHandle_ = false;
};

OverlayEnv::OverlayEnv(Env& disk, Journal journal) : disk_(disk), keepsJournal_(journal == Journal::Kept) {}

OverlayEnv::~OverlayEnv() = default;

const PathRules& OverlayEnv::pathRules() const {
  return disk_.pathRules();
}

bool OverlayEnv::CaseGroupedOrder::operator()(const std::string& a, const std::string& b) const {
  return precedesInSearchOrder(a, b);
}

template <typename Value>
typename OverlayEnv::SpellingMap<Value>::Spellings* OverlayEnv::SpellingMap<Value>::spellingsOf(
    std::string_view name, std::string& foldRoom) {
  const auto group = byFoldedName_.find(foldInto(foldRoom, name));
  return group != byFoldedName_.end() ? &group->second : nullptr;
}

template <typename Value>
Value& OverlayEnv::SpellingMap<Value>::at(std::string_view name, std::string& foldRoom) {
  Spellings& spellings = byFoldedName_[foldInto(foldRoom, name)];
  for (auto& spelling : spellings) {
    if (spelling.first == name) {
      return spelling.second;
    }
  }
  return spellings.emplace_back(std::string(name), Value{}).second;
}

template <typename Value>
template <typename Change, typename Unused>
void OverlayEnv::SpellingMap<Value>::update(std::string_view name, std::string& foldRoom, Change change,
                                            Unused unused) {
  const auto group = byFoldedName_.try_emplace(foldInto(foldRoom, name)).first;
  Spellings& spellings = group->second;
  auto spelling = std::find_if(spellings.begin(), spellings.end(),
                               [&](const auto& candidate) { return candidate.first == name; });
  if (spelling == spellings.end()) {
    spelling = spellings.emplace(spellings.end(), std::string(name), Value{});
  }
  change(spelling->second);
  if (unused(spelling->second)) {
    spellings.erase(spelling);
    if (spellings.empty()) {
      byFoldedName_.erase(group);
    }
  }
}

OverlayEnv::ViewFolder* OverlayEnv::viewFolderOf(std::string_view directory, bool create) {
  if (const auto found = viewFolders_.find(directory); found != viewFolders_.end()) {
    return &found->second;
  }
  return create ? &viewFolders_[std::string(directory)] : nullptr;
}

template <typename Change>
void OverlayEnv::changeEntry(const std::string& path, Change change) {
  const SplitPath split = splitPath(path, pathRules());
  viewFolderOf(split.directory, true)
      ->names.update(split.name, foldRoom_, change,
                     [](const ViewEntry& entry) { return !entry.node && !entry.gone; });
}

// A name has at most one of a node and a removal mark: the node takes the name.
void OverlayEnv::putNode(const std::string& path, std::shared_ptr<Node> node) {
  changeEntry(path, [&](ViewEntry& entry) {
    entry.node = std::move(node);
    entry.gone = false;
  });
}

void OverlayEnv::eraseNode(const std::string& path) {
  changeEntry(path, [](ViewEntry& entry) { entry.node.reset(); });
}

void OverlayEnv::putGone(const std::string& path) {
  changeEntry(path, [](ViewEntry& entry) { entry.gone = true; });
}

// What a lookup of `path` finds in the view, as the disk would look it up (spelling.h): the view's
// node, then its removal, under the name itself or, where the disk folds letter case, another spelling of
// it in the same directory. Directory components are taken as spelled, as the disk below takes them.
OverlayEnv::Presence OverlayEnv::presenceOf(const std::string& path, std::shared_ptr<Node>* node) {
  const auto [directory, name] = splitPath(path, pathRules());
  ViewFolder* folder = viewFolderOf(directory, false);
  if (folder == nullptr) {
    return Presence::Disk;
  }
  auto* spellings = folder->names.spellingsOf(name, foldRoom_);
  if (spellings == nullptr) {
    return Presence::Disk;
  }
  const bool folds = holdsOtherSpellings(*spellings, name) && foldsLetterCase(std::string(directory));
  const auto spelledOf = [](const auto& spelling) -> std::string_view { return spelling.first; };
  if (const auto* found = findSpelling(*spellings, name, folds, spelledOf, [](const auto& spelling) {
        return spelling.second.node != nullptr;
      })) {
    if (node != nullptr) {
      *node = found->second.node;
    }
    return Presence::Overlay;
  }
  return findSpelling(*spellings, name, folds, spelledOf,
                      [](const auto& spelling) { return spelling.second.gone; })
             ? Presence::Gone
             : Presence::Disk;
}

// The view folds letter case as the disk does; the disk is asked once per directory, and only once two
// spellings of one name meet there.
bool OverlayEnv::foldsLetterCase(const std::string& directory) {
  const std::string key = viewDirectoryKey(directory);
  if (const auto cached = foldsLetterCase_.find(key); cached != foldsLetterCase_.end()) {
    return cached->second;
  }
  const bool folds = disk_.foldsLetterCase(key);
  foldsLetterCase_.emplace(key, folds);
  return folds;
}

void OverlayEnv::rememberListing(const std::string& key, const std::vector<DirEntry>& entries) {
  DiskFolder folder;
  folder.names.reserve(entries.size());
  for (const DirEntry& entry : entries) {
    folder.names.at(entry.name, foldRoom_) = entry.type;
  }
  diskFolders_[key] = std::move(folder);
}

OverlayEnv::DiskFolder* OverlayEnv::diskFolder(std::string_view key) {
  auto found = diskFolders_.find(key);
  if (found == diskFolders_.end()) {
    const std::string folder(key);
    std::vector<DirEntry> entries;
    if (disk_.listDirectory(folder, &entries)) {
      rememberListing(folder, entries);
    } else {
      diskFolders_[folder] = std::nullopt;
    }
    found = diskFolders_.find(key);
  }
  return found->second ? &*found->second : nullptr;
}

// A directory part as splitPath gives it is its own key: empty, or ending in its separator.
std::optional<bool> OverlayEnv::diskHas(const std::string& path, EntryType* type) {
  const auto [directory, name] = splitPath(path, pathRules());
  if (name.empty() || name == "." || name == "..") {
    return std::nullopt;
  }
  DiskFolder* folder = diskFolder(directory);
  if (folder == nullptr) {
    return std::nullopt;
  }
  auto* spellings = folder->names.spellingsOf(name, foldRoom_);
  if (spellings == nullptr) {
    return false;
  }
  const bool folds = holdsOtherSpellings(*spellings, name) && foldsLetterCase(std::string(directory));
  const auto* found = findSpelling(*spellings, name, folds,
                                   [](const auto& spelling) -> std::string_view { return spelling.first; });
  if (found == nullptr) {
    return false;
  }
  if (type != nullptr) {
    *type = found->second;
  }
  return true;
}

Status OverlayEnv::openExisting(const std::string& path, std::unique_ptr<File>* out) {
  if (!fitsPath(path, pathRules())) {
    return Status::error(ENAMETOOLONG, path);
  }
  std::shared_ptr<Node> node;
  switch (presenceOf(path, &node)) {
    case Presence::Gone:
      return Status::error(ENOENT, path);
    case Presence::Overlay: {
      std::unique_ptr<File> diskFile;
      if (node->diskPath) {
        const Status status = disk_.openExisting(*node->diskPath, &diskFile);
        if (!status) {
          return status;
        }
      } else if ((node->permissions & 0222) == 0) {
        return Status::error(EACCES, path);
      }
      *out = std::make_unique<OverlayFile>(*this, node, std::move(diskFile));
      return Status::ok();
    }
    case Presence::Disk:
      break;
  }
  std::unique_ptr<File> diskFile;
  const Status status = disk_.openExisting(path, &diskFile);
  if (!status) {
    return status;
  }
  // The node joins the view at once, so that a time set or bytes written through this handle belong to
  // the path however the file is renamed afterwards.
  node = std::make_shared<Node>();
  node->viewPath = path;
  node->diskPath = path;
  putNode(path, node);
  *out = std::make_unique<OverlayFile>(*this, node, std::move(diskFile));
  return Status::ok();
}

Status OverlayEnv::createTemporary(const std::string& directory, unsigned permissions,
                                   std::unique_ptr<File>* out, std::string* path) {
  if (!directoryExistsInView(directory)) {
    return Status::error(ENOENT, directory);
  }
  std::string candidate;
  do {
    candidate = directory + ".kestrava-dry-run-" + std::to_string(++temporaryCounter_);
  } while (exists(candidate));
  return createNode(candidate, permissions, out, path);
}

Status OverlayEnv::createTemporaryFor(const std::string& targetPath, const NewFileAttributes& attributes,
                                      std::unique_ptr<File>* out, std::string* path) {
  const std::string directory = directoryWithSeparator(targetPath, pathRules());
  if (!directoryExistsInView(directory)) {
    return Status::error(ENOENT, directory);
  }
  const std::string namePrefix = temporaryNamePrefix(namePart(targetPath, pathRules()));
  if (namePrefix.empty()) {
    return Status::error(ENAMETOOLONG, targetPath);
  }
  const std::string prefix = directory + namePrefix;
  std::string candidate;
  do {
    std::string unique = std::to_string(++temporaryCounter_);
    unique.insert(0, kTemporaryUniqueBytes - std::min(unique.size(), kTemporaryUniqueBytes), '0');
    candidate = prefix + unique;
  } while (exists(candidate));
  return createNode(candidate, attributes.permissions, out, path);
}

Status OverlayEnv::createNode(const std::string& candidate, unsigned permissions, std::unique_ptr<File>* out,
                              std::string* path) {
  if (!fitsPath(candidate, pathRules())) {
    return Status::error(ENAMETOOLONG, candidate);
  }
  auto node = std::make_shared<Node>();
  node->viewPath = candidate;
  node->lastWriteTime = currentTime();
  node->permissions = permissions & 07777;
  putNode(candidate, node);
  record(OverlayChange::Kind::Create, candidate);
  *out = std::make_unique<OverlayFile>(*this, node, nullptr);
  *path = candidate;
  return Status::ok();
}

// Within the view, one node is one entry, however it is spelled; the disk answers for what the view
// has not touched.
bool OverlayEnv::sameEntry(const std::string& a, const std::string& b) {
  std::shared_ptr<Node> nodeA;
  std::shared_ptr<Node> nodeB;
  const Presence presenceA = presenceOf(a, &nodeA);
  const Presence presenceB = presenceOf(b, &nodeB);
  if (presenceA == Presence::Gone || presenceB == Presence::Gone) {
    return false;
  }
  if (presenceA == Presence::Overlay && presenceB == Presence::Overlay) {
    return nodeA == nodeB;
  }
  if (presenceA == Presence::Disk && presenceB == Presence::Disk) {
    return disk_.sameEntry(a, b);
  }
  return false;
}

Status OverlayEnv::entryInfo(const std::string& path, EntryInfo* out) {
  std::shared_ptr<Node> found;
  switch (presenceOf(path, &found)) {
    case Presence::Gone:
      return Status::error(ENOENT, path);
    case Presence::Overlay: {
      const Node& node = *found;
      if (node.bytesInOverlay()) {
        *out = EntryInfo{node.type, node.length};
        return Status::ok();
      }
      return disk_.entryInfo(*node.diskPath, out);
    }
    case Presence::Disk:
      break;
  }
  if (diskHas(path) == false) {
    return Status::error(ENOENT, path);
  }
  return disk_.entryInfo(path, out);
}

// The bytes of a file that the view created or rewrote are not kept, so such a file can't be read.
Status OverlayEnv::openForReading(const std::string& path, std::unique_ptr<File>* out) {
  std::shared_ptr<Node> found;
  switch (presenceOf(path, &found)) {
    case Presence::Gone:
      return Status::error(ENOENT, path);
    case Presence::Overlay: {
      const Node& node = *found;
      if (node.bytesInOverlay()) {
        return Status::error(EIO, path);
      }
      return disk_.openForReading(*node.diskPath, out);
    }
    case Presence::Disk:
      break;
  }
  return disk_.openForReading(path, out);
}

bool OverlayEnv::canOpenForReading(const std::string& path) {
  std::shared_ptr<Node> found;
  switch (presenceOf(path, &found)) {
    case Presence::Gone:
      return false;
    case Presence::Overlay: {
      const Node& node = *found;
      return node.diskPath ? disk_.canOpenForReading(*node.diskPath) : true;
    }
    case Presence::Disk:
      break;
  }
  return diskHas(path) != false && disk_.canOpenForReading(path);
}

bool OverlayEnv::exists(const std::string& path) {
  switch (presenceOf(path)) {
    case Presence::Gone:
      return false;
    case Presence::Overlay:
      return true;
    case Presence::Disk:
      break;
  }
  const std::optional<bool> listed = diskHas(path);
  return listed ? *listed : disk_.exists(path);
}

Status OverlayEnv::removeFile(const std::string& path) {
  if (!fitsPath(path, pathRules())) {
    return Status::error(ENAMETOOLONG, path);
  }
  std::shared_ptr<Node> found;
  switch (presenceOf(path, &found)) {
    case Presence::Gone:
      return Status::error(ENOENT, path);
    case Presence::Overlay:
      eraseNode(found->viewPath);
      break;
    case Presence::Disk: {
      Status status;
      const std::shared_ptr<Node> node = nodeForDiskEntry(path, &status);
      if (!node) {
        return status;
      }
      if (node->type == EntryType::Directory) {
        return Status::error(EISDIR, path);
      }
      break;
    }
  }
  putGone(path);
  record(OverlayChange::Kind::Remove, path);
  return Status::ok();
}

Status OverlayEnv::renameNoReplace(const std::string& from, const std::string& to) {
  if (!fitsPath(from, pathRules()) || !fitsPath(to, pathRules())) {
    return Status::error(ENAMETOOLONG, fitsPath(from, pathRules()) ? to : from);
  }
  std::shared_ptr<Node> node;
  switch (presenceOf(from, &node)) {
    case Presence::Gone:
      return Status::error(ENOENT, from);
    case Presence::Overlay:
      break;
    case Presence::Disk: {
      Status status;
      node = nodeForDiskEntry(from, &status);
      if (!node) {
        return status;
      }
      break;
    }
  }
  if (node->type == EntryType::Directory) {
    return Status::error(ENOTSUP, from);
  }
  if (exists(to)) {
    return Status::error(EEXIST, to);
  }
  const std::string_view targetDirectory = splitPath(to, pathRules()).directory;
  if (targetDirectory != splitPath(from, pathRules()).directory &&
      !directoryExistsInView(std::string(targetDirectory))) {
    return Status::error(ENOENT, to);
  }
  if (node->viewPath == from) {
    changeEntry(from, [](ViewEntry& entry) {
      entry.node.reset();
      entry.gone = true;
    });
  } else {
    eraseNode(node->viewPath);  // the node is under another spelling of the name
    putGone(from);
  }
  node->viewPath = to;
  putNode(to, node);
  record(OverlayChange::Kind::Rename, from, to);
  return Status::ok();
}

Status OverlayEnv::listDirectory(const std::string& directory, std::vector<DirEntry>* out) {
  const std::string key = viewDirectoryKey(directory);
  std::vector<DirEntry> diskEntries;
  const Status status = disk_.listDirectory(key, &diskEntries);
  if (!status) {
    return status;
  }
  rememberListing(key, diskEntries);
  out->clear();
  for (DirEntry& entry : diskEntries) {
    if (presenceOf(key + entry.name) == Presence::Disk) {
      out->push_back(std::move(entry));
    }
  }
  // The view's own entries come in one order whatever the hashing: spellings of a name side by side.
  std::vector<std::pair<std::string, EntryType>> viewEntries;
  for (const auto& [folderDirectory, folder] : viewFolders_) {
    if (viewDirectoryKey(folderDirectory) != key) {
      continue;
    }
    for (const auto& [folded, spellings] : folder.names.groups()) {
      for (const auto& [name, entry] : spellings) {
        if (entry.node) {
          viewEntries.emplace_back(folderDirectory + name, entry.node->type);
        }
      }
    }
  }
  std::sort(viewEntries.begin(), viewEntries.end(),
            [](const auto& a, const auto& b) { return CaseGroupedOrder{}(a.first, b.first); });
  for (auto& [path, type] : viewEntries) {
    out->push_back(DirEntry{namePart(path, pathRules()), type});
  }
  return Status::ok();
}

Status OverlayEnv::allocate(std::size_t size, Buffer* out) {
  return disk_.allocate(size, out);
}

Status OverlayEnv::lockDirectory(const std::string& directory, const std::function<void()>& onWait,
                                 std::unique_ptr<DirectoryLock>* out) {
  return disk_.lockDirectory(viewDirectoryKey(directory), onWait, out);
}

std::optional<std::string> OverlayEnv::diskSourceOf(const std::string& path) {
  std::shared_ptr<Node> found;
  switch (presenceOf(path, &found)) {
    case Presence::Gone:
      return std::nullopt;
    case Presence::Overlay: {
      const Node& node = *found;
      return node.bytesInOverlay() ? std::nullopt : node.diskPath;
    }
    case Presence::Disk:
      break;
  }
  return exists(path) ? std::optional<std::string>(path) : std::nullopt;
}

// A node for a disk entry that the overlay has not met yet, typed as the disk lists it.
std::shared_ptr<OverlayEnv::Node> OverlayEnv::nodeForDiskEntry(const std::string& path, Status* status) {
  EntryType type = EntryType::Other;
  const std::optional<bool> listed = diskHas(path, &type);
  if (listed ? !*listed : !disk_.exists(path)) {
    *status = Status::error(ENOENT, path);
    return nullptr;
  }
  auto node = std::make_shared<Node>();
  node->viewPath = path;
  node->diskPath = path;
  node->type = type;
  return node;
}

// The view has the disk's directories and no others, since the overlay never makes, moves or removes one.
bool OverlayEnv::directoryExistsInView(const std::string& directory) {
  const std::string key = viewDirectoryKey(directory);
  if (key.empty() || knownDirectories_.count(key) != 0) {
    return true;
  }
  // The listing that answers for the folder's names answers for the folder too.
  if (diskFolder(key) == nullptr) {
    return false;
  }
  knownDirectories_.insert(key);
  return true;
}

// The spelling under which the view compares directories: with its trailing separator, "" for the
// current directory.
std::string OverlayEnv::viewDirectoryKey(const std::string& directory) const {
  return directoryKey(directory, pathRules());
}

void OverlayEnv::record(OverlayChange::Kind kind, const std::string& path, const std::string& target) {
  if (keepsJournal_) {
    changes_.push_back(OverlayChange{kind, path, target});
  }
}

void OverlayEnv::recordWrite(const Node& node) {
  record(OverlayChange::Kind::Write, node.viewPath);
}

void OverlayEnv::recordLastWriteTime(const Node& node) {
  record(OverlayChange::Kind::SetLastWriteTime, node.viewPath);
}

}  // namespace kestrava::platform
