/*
 * Three wrapper bases, one each for files, folders and the host, that call the same operation on a
 * target for every virtual of env.h and return its result unchanged. The file and folder wrappers
 * own their targets, so destroying a wrapper destroys what it wraps; the host wrapper only refers
 * to its target. Wrappers stack: a wrapper's target may itself be a wrapper, and each call passes
 * down the chain in turn. openWrapped ties the levels together by opening the target host's folder
 * and wrapping it in a folder of the derived host's own.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"

// Bases for hosts that change a few operations of another host and pass the rest on unchanged: the test
// doubles, the journal of a run, the dry run's host. A wrapper derives from them and overrides only what it
// changes, so that an operation added to env.h reaches every wrapper's target through the one forward
// written here (and checked by platform/testing/forwarding_check.h, whose table lists every operation).
// A wrapper that must not pass an operation on (the dry run's folders, which never reach the disk) says
// so where it declines the base.
namespace kestrava::platform {

// Owns its target through a unique_ptr, so the wrapped file is closed or released only through
// this wrapper or when it is destroyed.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> target) : target_(std::move(target)) {}

  Status info(FileInfo* out) override { return target_->info(out); }
  Status read(char* dst, std::size_t n, std::size_t* got) override { return target_->read(dst, n, got); }
  Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
    return target_->readAt(offset, dst, n, got);
  }
  Status write(const char* src, std::size_t n) override { return target_->write(src, n); }
  Status setLastWriteTime(const FileTime& time) override { return target_->setLastWriteTime(time); }
  Status nextData(std::uint64_t offset, std::uint64_t* start, std::uint64_t* end) override {
    return target_->nextData(offset, start, end);
  }
  Status writeHole(std::uint64_t n) override { return target_->writeHole(n); }
  Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) override {
    return target_->cloneFrom(source, offset, n);
  }
  std::uint64_t cloneBlockSize() override { return target_->cloneBlockSize(); }
  // Returns the target's answer, so through a chain of wrappers it reaches whatever the innermost
  // file returns for itself.
  File& hostFile() override { return target_->hostFile(); }
  Status sync() override { return target_->sync(); }
  Status close() override { return target_->close(); }

 protected:
  // Lets an override call the wrapped file before or after adding its own behaviour; it
  // dereferences target_, so the wrapper must have been built with a file.
  File& target() { return *target_; }

 private:
  std::unique_ptr<File> target_;
};

class ForwardingDirectory : public Directory {
 public:
  explicit ForwardingDirectory(std::unique_ptr<Directory> target) : target_(std::move(target)) {}

  // The reference belongs to the target, which this wrapper owns, so it stays valid as long as the
  // wrapper lives.
  const std::string& path() const override { return target_->path(); }
  bool fits(std::string_view name) const override { return target_->fits(name); }
  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    return target_->openExisting(name, out);
  }
  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return target_->openForReading(name, out);
  }
  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    return target_->createTemporaryFor(targetName, attributes, out, name);
  }
  bool canOpenForReading(const std::string& name) override { return target_->canOpenForReading(name); }
  bool sameEntry(const std::string& a, const std::string& b) override { return target_->sameEntry(a, b); }
  Status entryInfo(const std::string& name, EntryInfo* out) override { return target_->entryInfo(name, out); }
  bool exists(const std::string& name) override { return target_->exists(name); }
  Status removeFile(const std::string& name) override { return target_->removeFile(name); }
  Status renameNoReplace(const std::string& from, const std::string& to) override {
    return target_->renameNoReplace(from, to);
  }
  Status replace(const std::string& from, const std::string& to) override {
    return target_->replace(from, to);
  }
  Status list(std::vector<DirEntry>* out) override { return target_->list(out); }
  bool foldsLetterCase() override { return target_->foldsLetterCase(); }
  bool keepsRenamesInOrder() override { return target_->keepsRenamesInOrder(); }
  Status syncEntry(const std::string& name) override { return target_->syncEntry(name); }
  Status sync() override { return target_->sync(); }
  Status syncAll() override { return target_->syncAll(); }
  bool mayAddEntries() override { return target_->mayAddEntries(); }
  // onWait is passed through as it is, so the target calls the caller's callback while it waits;
  // the lock it hands back is the target's own.
  Status lock(const std::function<void()>& onWait, std::unique_ptr<DirectoryLock>* out) override {
    return target_->lock(onWait, out);
  }
  Status createLog(const std::string& name, unsigned permissions, std::unique_ptr<AppendLog>* out) override {
    return target_->createLog(name, permissions, out);
  }

 protected:
  Directory& target() { return *target_; }
  // The const overload lets const overrides such as fits and path reach the target.
  const Directory& target() const { return *target_; }

 private:
  std::unique_ptr<Directory> target_;
};

class ForwardingEnv : public Env {
 public:
  // Keeps only a reference: the target host must outlive this wrapper and every folder opened
  // through it.
  explicit ForwardingEnv(Env& target) : target_(target) {}

  const PathRules& pathRules() const override { return target_.pathRules(); }
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    return target_.openDirectory(directory, out);
  }
  Status makeDirectory(const std::string& directory, unsigned permissions) override {
    return target_.makeDirectory(directory, permissions);
  }
  Status allocate(std::size_t size, Buffer* out) override { return target_.allocate(size, out); }
  bool keepsWrittenBytes() const override { return target_.keepsWrittenBytes(); }
  std::string programPath() override { return target_.programPath(); }
  std::string stateFolder() override { return target_.stateFolder(); }
  std::string configFolder() override { return target_.configFolder(); }
  std::string absoluteFolder(const std::string& directory) override {
    return target_.absoluteFolder(directory);
  }
  std::string canonicalFolder(const std::string& directory) override {
    return target_.canonicalFolder(directory);
  }
  std::string folderIdentity(const std::string& directory) override {
    return target_.folderIdentity(directory);
  }

 protected:
  // Gives an override the wrapped host itself, for the operations it must still pass on around its
  // own work.
  Env& target() { return target_; }

  // Opens the target's folder and hands it to a folder of the double's own, made with `args` after it.
  template <typename Folder, typename... Args>
  Status openWrapped(const std::string& directory, std::unique_ptr<Directory>* out, Args&&... args) {
    // Filled by the target host; it is moved into the new folder only when the open succeeds.
    std::unique_ptr<Directory> folder;
    Status status = target_.openDirectory(directory, &folder);
    // On failure *out is left as it was and the target's status comes back unchanged, so the
    // caller sees the same error number as without the wrapper.
    if (status) {
      *out = std::make_unique<Folder>(std::move(folder), std::forward<Args>(args)...);
    }
    return status;
  }

 private:
  Env& target_;
};

}  // namespace kestrava::platform
