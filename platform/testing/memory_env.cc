#include "platform/testing/memory_env.h"

#include "platform/temporary_name.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace kestrava::platform::testing {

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
  explicit MemoryFile(std::shared_ptr<MemoryEnv::Node> node) : node_(std::move(node)) {}

  Status info(FileInfo* out) override {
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
    if (position_ < node_->bytes.size()) {
      *got = std::min(n, node_->bytes.size() - position_);
      std::copy_n(node_->bytes.data() + position_, *got, dst);
      position_ += *got;
    }
    return Status::ok();
  }

  Status write(const char* src, std::size_t n) override {
    if (!node_) {
      return Status::error(EBADF);
    }
    if (node_->bytes.size() < position_ + n) {
      node_->bytes.resize(position_ + n);
    }
    std::copy_n(src, n, node_->bytes.data() + position_);
    position_ += n;
    return Status::ok();
  }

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
    node_.reset();
    return Status::ok();
  }

 private:
  std::shared_ptr<MemoryEnv::Node> node_;
  std::size_t position_ = 0;
};

bool hasNoWriteBit(unsigned permissions) {
  return (permissions & 0222) == 0;
}

}  // namespace

MemoryEnv::MemoryEnv(PathRules rules, std::size_t largestAllocation)
    : rules_(rules), largestAllocation_(largestAllocation) {}

MemoryEnv::~MemoryEnv() = default;

void MemoryEnv::putFile(const std::string& path, const std::string& bytes, FileTime lastWriteTime,
                        unsigned permissions) {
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

std::vector<std::string> MemoryEnv::paths() const {
  std::vector<std::string> all;
  for (const auto& [path, node] : files_) {
    all.push_back(path);
  }
  return all;
}

const PathRules& MemoryEnv::pathRules() const {
  return rules_;
}

Status MemoryEnv::openExisting(const std::string& path, std::unique_ptr<File>* out) {
  if (!fitsPath(path, rules_)) {
    return Status::error(ENAMETOOLONG, path);
  }
  const auto found = files_.find(path);
  if (found == files_.end()) {
    return Status::error(ENOENT, path);
  }
  if (hasNoWriteBit(found->second->permissions)) {
    return Status::error(EACCES, path);
  }
  *out = std::make_unique<MemoryFile>(found->second);
  return Status::ok();
}

// Names the file `prefix` followed by a counter, the first such name that is free.
Status MemoryEnv::createNamed(const std::string& prefix, unsigned permissions, std::unique_ptr<File>* out,
                              std::string* path) {
  std::string name;
  do {
    name = prefix + std::to_string(++temporaryCounter_);
  } while (files_.count(name) != 0);
  if (!fitsPath(name, rules_)) {
    return Status::error(ENAMETOOLONG, name);
  }
  auto node = std::make_shared<Node>(Node{{}, {}, permissions & 07777});
  files_[name] = node;
  *out = std::make_unique<MemoryFile>(node);
  *path = name;
  return Status::ok();
}

Status MemoryEnv::createTemporary(const std::string& directory, unsigned permissions,
                                  std::unique_ptr<File>* out, std::string* path) {
  return createNamed(directoryKey(directory) + ".kestrava-", permissions, out, path);
}

Status MemoryEnv::createTemporaryFor(const std::string& targetPath, const NewFileAttributes& attributes,
                                     std::unique_ptr<File>* out, std::string* path) {
  const std::string prefix = temporaryNamePrefix(namePart(targetPath, rules_));
  if (prefix.empty()) {
    return Status::error(ENAMETOOLONG, targetPath);
  }
  return createNamed(directoryWithSeparator(targetPath, rules_) + prefix, attributes.permissions, out, path);
}

Status MemoryEnv::entryInfo(const std::string& path, EntryInfo* out) {
  if (!fitsPath(path, rules_)) {
    return Status::error(ENAMETOOLONG, path);
  }
  const auto found = files_.find(path);
  if (found == files_.end()) {
    return Status::error(ENOENT, path);
  }
  out->type = EntryType::RegularFile;
  out->length = found->second->bytes.size();
  return Status::ok();
}

Status MemoryEnv::openForReading(const std::string& path, std::unique_ptr<File>* out) {
  if (!fitsPath(path, rules_)) {
    return Status::error(ENAMETOOLONG, path);
  }
  const auto found = files_.find(path);
  if (found == files_.end()) {
    return Status::error(ENOENT, path);
  }
  *out = std::make_unique<MemoryFile>(found->second);
  return Status::ok();
}

bool MemoryEnv::canOpenForReading(const std::string& path) {
  return fitsPath(path, rules_) && files_.count(path) != 0;
}

bool MemoryEnv::exists(const std::string& path) {
  return fitsPath(path, rules_) && files_.count(path) != 0;
}

Status MemoryEnv::removeFile(const std::string& path) {
  if (!fitsPath(path, rules_)) {
    return Status::error(ENAMETOOLONG, path);
  }
  if (files_.erase(path) == 0) {
    return Status::error(ENOENT, path);
  }
  return Status::ok();
}

Status MemoryEnv::renameNoReplace(const std::string& from, const std::string& to) {
  if (!fitsPath(from, rules_) || !fitsPath(to, rules_)) {
    return Status::error(ENAMETOOLONG, from + " -> " + to);
  }
  const auto source = files_.find(from);
  if (source == files_.end()) {
    return Status::error(ENOENT, from);
  }
  if (from == to) {
    return Status::error(EEXIST, to);
  }
  if (files_.count(to) != 0) {
    return Status::error(EEXIST, to);
  }
  std::shared_ptr<Node> node = source->second;
  files_.erase(source);
  files_[to] = std::move(node);
  return Status::ok();
}

Status MemoryEnv::listDirectory(const std::string& directory, std::vector<DirEntry>* out) {
  out->clear();
  const std::string key = directoryKey(directory);
  for (const auto& [path, node] : files_) {
    if (directoryWithSeparator(path, rules_) == key) {
      out->push_back(DirEntry{namePart(path, rules_), EntryType::RegularFile});
    }
  }
  return Status::ok();
}

Status MemoryEnv::allocate(std::size_t size, Buffer* out) {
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

Status MemoryEnv::lockDirectory(const std::string&, const std::function<void()>&,
                                std::unique_ptr<DirectoryLock>* out) {
  *out = std::make_unique<DirectoryLock>();
  return Status::ok();
}

// A directory with its trailing separator ("" for the current one), as directoryWithSeparator gives it.
std::string MemoryEnv::directoryKey(const std::string& directory) const {
  if (directory.empty() || directory == ".") {
    return {};
  }
  if (directoryWithSeparator(directory, rules_) == directory) {
    return directory;
  }
  return directory + (rules_.style == PathStyle::Windows ? "\\" : "/");
}

}  // namespace kestrava::platform::testing
