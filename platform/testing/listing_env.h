#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/testing/posix_rules.h"

namespace kestrava::platform::testing {

// Serves folder listings from memory; a hook may change them just before a listing, as another
// program writing to the card would. Memory requests are recorded and may be refused. Every folder
// opens; one without a listing can't be listed (ENOENT). Folder handles must not outlive the env.
// A host of its own, not a wrapper: there is no target to pass an operation on to, so it derives from Env
// and answers every operation itself (a file operation with ENOSYS), and a new pure operation of env.h
// fails to build here until it has an answer.
class ListingEnv final : public Env {
 public:
  std::map<std::string, std::vector<DirEntry>> listings;  // by the folder's path with its separator
  std::function<void(int listingIndex)> beforeListing;
  std::vector<std::string> listed;
  std::vector<std::string> locked;
  std::vector<std::size_t> allocations;
  std::set<int> refusedAllocations;  // 0-based indexes of the requests to refuse
  PathRules rules = posixRules();    // the tests write their paths the POSIX way

  const PathRules& pathRules() const override { return rules; }
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    *out = std::make_unique<Folder>(*this, directoryKey(directory, rules));
    return Status::ok();
  }
  Status makeDirectory(const std::string& directory, unsigned) override { return refuse(directory); }
  Status allocate(std::size_t size, Buffer* out) override {
    const int index = static_cast<int>(allocations.size());
    allocations.push_back(size);
    if (refusedAllocations.count(index) != 0) {
      return Status::error(ENOMEM);
    }
    *out = Buffer(std::make_unique<char[]>(size), size);
    return Status::ok();
  }

 private:
  static Status refuse(const std::string& what) { return Status::error(ENOSYS, what); }

  class Folder final : public Directory {
   public:
    Folder(ListingEnv& env, std::string path) : env_(env), path_(std::move(path)) {}

    const std::string& path() const override { return path_; }
    bool fits(std::string_view name) const override {
      return !name.empty() && nameOffset(name, env_.rules) == 0 &&
             fitsPathLength(path_.size() + name.size(), env_.rules);
    }
    Status list(std::vector<DirEntry>* out) override {
      if (env_.beforeListing) {
        env_.beforeListing(static_cast<int>(env_.listed.size()));
      }
      env_.listed.push_back(path_);
      const auto found = env_.listings.find(path_);
      if (found == env_.listings.end()) {
        return Status::error(ENOENT, path_);
      }
      *out = found->second;
      return Status::ok();
    }
    // Records the folder and holds nothing: no other run shares a listing in memory.
    Status lock(const std::function<void()>&, std::unique_ptr<DirectoryLock>* out) override {
      env_.locked.push_back(path_);
      *out = std::make_unique<DirectoryLock>();
      return Status::ok();
    }
    bool foldsLetterCase() override { return false; }

    Status openExisting(const std::string& name, std::unique_ptr<File>*) override { return refuse(name); }
    Status openForReading(const std::string& name, std::unique_ptr<File>*) override { return refuse(name); }
    Status createTemporaryFor(const std::string& name, const NewFileAttributes&, std::unique_ptr<File>*,
                              std::string*) override {
      return refuse(name);
    }
    bool canOpenForReading(const std::string&) override { return false; }
    bool sameEntry(const std::string&, const std::string&) override { return false; }
    Status entryInfo(const std::string& name, EntryInfo*) override { return refuse(name); }
    bool exists(const std::string&) override { return false; }
    Status removeFile(const std::string& name) override { return refuse(name); }
    Status renameNoReplace(const std::string& from, const std::string&) override { return refuse(from); }
    Status replace(const std::string& from, const std::string&) override { return refuse(from); }
    bool keepsRenamesInOrder() override { return true; }
    Status syncEntry(const std::string&) override { return Status::ok(); }
    Status sync() override { return Status::ok(); }
    Status syncAll() override { return Status::ok(); }
    bool mayAddEntries() override { return false; }

   private:
    ListingEnv& env_;
    const std::string path_;
  };
};

}  // namespace kestrava::platform::testing
