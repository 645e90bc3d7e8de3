/*
 * Implements MemoryEnv: files_ maps each full path to a shared Node holding the bytes, time and
 * mode. A MemoryDirectory is a view of the paths that start with its folder's key, and every name
 * operation looks up or rewrites entries of that one map. A MemoryFile holds its own pointer to
 * the Node, so a rename only moves the pointer and an open file keeps working after its path is
 * removed or replaced. Clone state is one Cloning object shared by the env and every file. Files
 * capture its block size when they open and add to its byte count. cards_ only feeds
 * folderIdentity and remountCard.
 */
#include "platform/testing/memory_env.h"

#include "platform/temporary_name.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace kestrava::platform::testing {

// One file's state. It is shared by the path map and by every open file on it, and it lives while
// any of them holds it.
struct MemoryEnv::Node {
  std::string bytes;
  FileTime lastWriteTime;
  unsigned permissions = 0644;
};

namespace {

// An open file reads and writes the node it was opened on, also after a rename or a removal of its
// path, as an open descriptor does.
class MemoryFile final : public File {
 public:
  // The Cloning object is shared so that clonedBytes adds up over all files. The block size is
  // copied now, so a later shareBlocks leaves files that are already open unchanged.
  MemoryFile(std::shared_ptr<MemoryEnv::Node> node, std::shared_ptr<MemoryEnv::Cloning> cloning)
      : node_(std::move(node)), cloning_(std::move(cloning)), cloneBlock_(cloning_->blockSize) {}

  Status info(FileInfo* out) override {
    // node_ becomes null only through close(); from then on every operation answers EBADF.
    if (!node_) {
      return Status::error(EBADF);
    }
    out->length = node_->bytes.size();
    out->lastWriteTime = node_->lastWriteTime;
    out->permissions = node_->permissions;
    return Status::ok();
  }

  Status read(char* dst, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (!node_) {
      return Status::error(EBADF);
    }
    // A read at or past the end returns 0 bytes with ok, which means end of file.
    if (position_ < node_->bytes.size()) {
      *got = std::min(n, node_->bytes.size() - position_);
      std::copy_n(node_->bytes.data() + position_, *got, dst);
      position_ += *got;
    }
    return Status::ok();
  }

  Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (!node_) {
      return Status::error(EBADF);
    }
    if (offset < node_->bytes.size()) {
      const std::size_t at = static_cast<std::size_t>(offset);
      *got = std::min(n, node_->bytes.size() - at);
      std::copy_n(node_->bytes.data() + at, *got, dst);
    }
    return Status::ok();
  }

  Status write(const char* src, std::size_t n) override {
    if (!node_) {
      return Status::error(EBADF);
    }
    // A write past the end grows the string, filling the gap with zero bytes. For example, size 4,
    // position 10 and n 2 resize the string to 12 and leave bytes 4 to 9 at zero.
    if (node_->bytes.size() < position_ + n) {
      node_->bytes.resize(position_ + n);
    }
    std::copy_n(src, n, node_->bytes.data() + position_);
    position_ += n;
    return Status::ok();
  }

  // The bytes are copied, but only where a disk that shares blocks would share them.
  Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) override {
    // The source must resolve through hostFile() to a MemoryFile that is still open; anything else
    // is EBADF.
    auto* from = dynamic_cast<MemoryFile*>(&source.hostFile());
    if (!node_ || from == nullptr || !from->node_) {
      return Status::error(EBADF);
    }
    const std::uint64_t sourceLength = from->node_->bytes.size();
    const bool endsAtSourceEnd = offset + n == sourceLength;
    // With no block size set, the answer is EOPNOTSUPP; otherwise a misaligned request is EINVAL.
    // Take a block size of 4096: offset 0 with n 5000 from a 5000-byte source passes because the
    // range ends at the source's end. Offset 100 fails, and so does a write position of 10.
    if (cloneBlock_ == 0 || offset % cloneBlock_ != 0 || position_ % cloneBlock_ != 0 ||
        (n % cloneBlock_ != 0 && !endsAtSourceEnd) || offset + n > sourceLength) {
      return Status::error(cloneBlock_ == 0 ? EOPNOTSUPP : EINVAL);
    }
    const std::string bytes =
        from->node_->bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
    // The clone is an ordinary write at the current position, which it advances. The count grows
    // only when the write succeeds.
    if (const Status written = write(bytes.data(), bytes.size()); !written) {
      return written;
    }
    cloning_->clonedBytes += n;
    return Status::ok();
  }

  std::uint64_t cloneBlockSize() override { return cloneBlock_; }

  Status setLastWriteTime(const FileTime& time) override {
    if (!node_) {
      return Status::error(EBADF);
    }
    node_->lastWriteTime = time;
    return Status::ok();
  }

  // Memory is the disk here: nothing waits to be written.
  Status sync() override { return node_ ? Status::ok() : Status::error(EBADF); }

  Status close() override {
    // Drops only this file's hold; the bytes stay while the map or another open file still points
    // at the node.
    node_.reset();
    return Status::ok();
  }

 private:
  std::shared_ptr<MemoryEnv::Node> node_;
  std::shared_ptr<MemoryEnv::Cloning> cloning_;
  std::uint64_t cloneBlock_;  // as the env said when the file was opened
  std::size_t position_ = 0;
};

// 0222 covers the write bits for owner, group and others; a file without any of them cannot be
// opened by openExisting.
bool hasNoWriteBit(unsigned permissions) {
  return (permissions & 0222) == 0;
}

}  // namespace

MemoryEnv::MemoryEnv(PathRules rules, std::size_t largestAllocation)
    : rules_(rules), largestAllocation_(largestAllocation) {}

MemoryEnv::~MemoryEnv() = default;

void MemoryEnv::putFile(const std::string& path, const std::string& bytes, FileTime lastWriteTime,
                        unsigned permissions) {
  // A fresh node each time, so a file already open on this path keeps the old bytes.
  files_[path] = std::make_shared<Node>(Node{bytes, lastWriteTime, permissions});
}

std::optional<std::string> MemoryEnv::contents(const std::string& path) const {
  const auto found = files_.find(path);
  if (found == files_.end()) {
    return std::nullopt;
  }
  return found->second->bytes;
}

std::optional<FileTime> MemoryEnv::lastWriteTime(const std::string& path) const {
  const auto found = files_.find(path);
  if (found == files_.end()) {
    return std::nullopt;
  }
  return found->second->lastWriteTime;
}

// The map keeps its keys in byte order, so the result comes out sorted.
std::vector<std::string> MemoryEnv::paths() const {
  std::vector<std::string> all;
  for (const auto& [path, node] : files_) {
    all.push_back(path);
  }
  return all;
}

void MemoryEnv::insertCard(const std::string& mountPoint, const std::string& volumeId) {
  cards_[mountPoint] = volumeId;
}

void MemoryEnv::remountCard(const std::string& from, const std::string& to) {
  const auto card = cards_.find(from);
  if (card == cards_.end()) {
    return;
  }
  const std::string volumeId = card->second;
  cards_.erase(card);
  std::map<std::string, std::shared_ptr<Node>> moved;
  for (auto file = files_.begin(); file != files_.end();) {
    // The match is a plain prefix match on the mount point, separator included. Each file is
    // copied into a new node, so files open on the old paths keep the old nodes.
    if (file->first.starts_with(from)) {
      moved[to + file->first.substr(from.size())] = std::make_shared<Node>(*file->second);
      file = files_.erase(file);
    } else {
      ++file;
    }
  }
  // merge leaves an existing file at a path that collides with a moved one; the moved copy is
  // dropped.
  files_.merge(moved);
  cards_[to] = volumeId;
}

// Say a card is mounted at "/mnt/card/" with id "ABCD". A key "/mnt/card/photos/" then becomes
// "volume:ABCD:/photos/". The first mount point in map order that matches wins.
std::string MemoryEnv::folderIdentity(const std::string& directory) {
  const std::string path = directoryKey(directory, rules_);
  const char separator = rules_.style == PathStyle::Windows ? '\\' : '/';
  for (const auto& [mountPoint, volumeId] : cards_) {
    if (path.starts_with(mountPoint)) {
      return "volume:" + volumeId + ":" + separator + path.substr(mountPoint.size());
    }
  }
  return {};
}

void MemoryEnv::shareBlocks(std::uint64_t blockSize) {
  cloning_->blockSize = blockSize;
}

std::uint64_t MemoryEnv::clonedBytes() const {
  return cloning_->clonedBytes;
}

const PathRules& MemoryEnv::pathRules() const {
  return rules_;
}

// A folder of the env: each name joined to the folder's path is a key of the env's files.
class MemoryDirectory final : public Directory {
 public:
  MemoryDirectory(MemoryEnv& env, std::string path) : env_(env), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  // A name passes only when it is non-empty, nameOffset finds nothing before it, and the folder's
  // path plus the name stays within the length limit.
  bool fits(std::string_view name) const override {
    return !name.empty() && nameOffset(name, env_.rules_) == 0 &&
           fitsPathLength(path_.size() + name.size(), env_.rules_);
  }

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    // openExisting needs at least one write bit, or it answers EACCES; openForReading takes any
    // mode.
    return open(name, out, [](const MemoryEnv::Node& node) { return !hasNoWriteBit(node.permissions); });
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return open(name, out, [](const MemoryEnv::Node&) { return true; });
  }

  // Named as the real host names it, with a counter for the unique part.
  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    std::string prefix;
    if (!fits(targetName) || !assignTemporaryNamePrefix(targetName, &prefix)) {
      return Status::error(ENAMETOOLONG, targetName);
    }
    std::string candidate;
    do {
      // The counter belongs to the env and only grows, and names already taken are skipped. With a
      // counter at 3, the unique part for 4 is tried first.
      candidate = prefix + temporaryUniquePartOf(++env_.temporaryCounter_);
    } while (env_.files_.count(path_ + candidate) != 0);
    // Checked again because the unique part makes the name longer than the prefix alone.
    if (!fits(candidate)) {
      return Status::error(ENAMETOOLONG, candidate);
    }
    // Only the permission and special bits (07777) are kept. The file starts empty with a
    // default-made time.
    auto node = std::make_shared<MemoryEnv::Node>(MemoryEnv::Node{{}, {}, attributes.permissions & 07777});
    env_.files_[path_ + candidate] = node;
    *out = std::make_unique<MemoryFile>(node, env_.cloning_);
    *name = std::move(candidate);
    return Status::ok();
  }

  bool canOpenForReading(const std::string& name) override { return exists(name); }

  // Names compare exactly, with no letter-case folding, as the env promises.
  bool sameEntry(const std::string& a, const std::string& b) override { return a == b && exists(a); }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    return withNode(name, [&](const std::shared_ptr<MemoryEnv::Node>& node) {
      *out = EntryInfo{EntryType::RegularFile, node->bytes.size(), node->lastWriteTime};
      return Status::ok();
    });
  }

  // A name that does not fit is reported as absent, not as an error.
  bool exists(const std::string& name) override { return fits(name) && env_.files_.count(path_ + name) != 0; }

  Status removeFile(const std::string& name) override {
    return withNode(name, [&](const std::shared_ptr<MemoryEnv::Node>&) {
      env_.files_.erase(path_ + name);
      return Status::ok();
    });
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    if (!fits(to)) {
      return Status::error(ENAMETOOLONG, to);
    }
    return withNode(from, [&](const std::shared_ptr<MemoryEnv::Node>& node) {
      // The existing target is checked before anything changes, so a refused rename leaves both
      // entries as they were.
      if (env_.files_.count(path_ + to) != 0) {
        return Status::error(EEXIST, to);
      }
      env_.files_[path_ + to] = node;
      env_.files_.erase(path_ + from);
      return Status::ok();
    });
  }

  Status replace(const std::string& from, const std::string& to) override {
    if (!fits(to)) {
      return Status::error(ENAMETOOLONG, to);
    }
    return withNode(from, [&](const std::shared_ptr<MemoryEnv::Node>& node) {
      env_.files_[path_ + to] = node;
      // Renaming a file onto itself must not erase the only entry it has.
      if (from != to) {
        env_.files_.erase(path_ + from);
      }
      return Status::ok();
    });
  }

  Status list(std::vector<DirEntry>* out) override {
    out->clear();
    for (const auto& [path, node] : env_.files_) {
      // Scans every file in the env and keeps those whose directory part is exactly this folder.
      // Files in subfolders never show up, and folders are never listed as entries.
      if (directoryWithSeparator(path, env_.rules_) == path_) {
        out->push_back(DirEntry{namePart(path, env_.rules_), EntryType::RegularFile});
      }
    }
    return Status::ok();
  }

  // Memory is the disk here: nothing waits to be written, and a rename is whole.
  bool keepsRenamesInOrder() override { return true; }
  Status syncEntry(const std::string& name) override {
    // It does nothing, yet it still reports ENAMETOOLONG or ENOENT for a name that is not there.
    return withNode(name, [](const std::shared_ptr<MemoryEnv::Node>&) { return Status::ok(); });
  }
  Status sync() override { return Status::ok(); }
  Status syncAll() override { return Status::ok(); }

  bool mayAddEntries() override { return true; }

  Status lock(const std::function<void()>&, std::unique_ptr<DirectoryLock>* out) override {
    *out = std::make_unique<DirectoryLock>();
    return Status::ok();
  }

 private:
  template <typename Use>
  Status withNode(const std::string& name, Use use) {
    if (!fits(name)) {
      return Status::error(ENAMETOOLONG, name);
    }
    const auto found = env_.files_.find(path_ + name);
    if (found == env_.files_.end()) {
      return Status::error(ENOENT, name);
    }
    return use(found->second);
  }

  template <typename Acceptable>
  Status open(const std::string& name, std::unique_ptr<File>* out, Acceptable acceptable) {
    return withNode(name, [&](const std::shared_ptr<MemoryEnv::Node>& node) {
      if (!acceptable(*node)) {
        return Status::error(EACCES, name);
      }
      *out = std::make_unique<MemoryFile>(node, env_.cloning_);
      return Status::ok();
    });
  }

  MemoryEnv& env_;
  const std::string path_;
};

Status MemoryEnv::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  const std::string path = directoryKey(directory, rules_);
  // The folder's key is checked against the path limit before any handle is handed out.
  if (!fitsPath(path, rules_)) {
    return Status::error(ENAMETOOLONG, path);
  }
  *out = std::make_unique<MemoryDirectory>(*this, path);
  return Status::ok();
}

Status MemoryEnv::makeDirectory(const std::string& directory, unsigned) {
  // Nothing is recorded; only the path length decides the answer.
  return fitsPath(directory, rules_) ? Status::ok() : Status::error(ENAMETOOLONG, directory);
}

Status MemoryEnv::allocate(std::size_t size, Buffer* out) {
  // Requests over the bound fail at once with ENOMEM. Below it, nothrow new turns a failed
  // allocation into the same status instead of an exception.
  if (size > largestAllocation_) {
    return Status::error(ENOMEM, std::to_string(size) + " bytes");
  }
  char* data = new (std::nothrow) char[size];
  if (data == nullptr) {
    return Status::error(ENOMEM, std::to_string(size) + " bytes");
  }
  *out = Buffer(std::unique_ptr<char[]>(data), size);
  return Status::ok();
}

}  // namespace kestrava::platform::testing
