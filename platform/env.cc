#include "platform/env.h"

#include <utility>

#include "platform/ascii.h"
#include "platform/spelling.h"

namespace kestrava::platform {
namespace {

// A folder known by its path: every operation is the Env's own on the folder's path and the name.
class PathDirectory final : public Directory {
 public:
  PathDirectory(Env& env, std::string path) : env_(env), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  // Asked for every name a conversion touches: nothing is built to answer it.
  bool fits(std::string_view name) const override {
    return !name.empty() && nameOffset(name, env_.pathRules()) == 0 &&
           fitsPathLength(path_.size() + name.size(), env_.pathRules());
  }

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    return env_.openExisting(path_ + name, out);
  }

  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    std::string path;
    const Status status = env_.createTemporaryFor(path_ + targetName, attributes, out, &path);
    if (status) {
      *name = namePart(path, env_.pathRules());
    }
    return status;
  }

  bool canOpenForReading(const std::string& name) override { return env_.canOpenForReading(path_ + name); }

  bool sameEntry(const std::string& a, const std::string& b) override {
    return env_.sameEntry(path_ + a, path_ + b);
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    return env_.entryInfo(path_ + name, out);
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return env_.openForReading(path_ + name, out);
  }

  bool exists(const std::string& name) override { return env_.exists(path_ + name); }

  Status removeFile(const std::string& name) override { return env_.removeFile(path_ + name); }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    return env_.renameNoReplace(path_ + from, path_ + to);
  }

  Status list(std::vector<DirEntry>* out) override { return env_.listDirectory(path_, out); }

  bool foldsLetterCase() override { return env_.foldsLetterCase(path_); }

  bool keepsRenamesInOrder() override { return env_.keepsRenamesInOrder(path_); }

  Status syncEntry(const std::string& name) override { return env_.syncEntry(path_ + name); }

  Status sync() override { return env_.syncDirectory(path_); }

  Status syncAll() override { return env_.syncAll(path_); }

 private:
  Env& env_;
  const std::string path_;
};

}  // namespace

std::string directoryKey(const std::string& directory, const PathRules& rules) {
  if (directory.empty() || directory == ".") {
    return {};
  }
  if (directoryWithSeparator(directory, rules) == directory) {
    return directory;
  }
  return directory + (rules.style == PathStyle::Windows ? '\\' : '/');
}

bool Directory::foldsLetterCase() {
  std::vector<DirEntry> entries;
  return list(&entries) &&
         foldsLetterCaseByLookup(entries, [&](const std::string& name) { return exists(name); });
}

bool Env::foldsLetterCase(const std::string& directory) {
  std::vector<DirEntry> entries;
  const std::string key = directoryKey(directory, pathRules());
  return listDirectory(key, &entries) &&
         foldsLetterCaseByLookup(entries, [&](const std::string& name) { return exists(key + name); });
}

bool Env::sameEntry(const std::string& a, const std::string& b) {
  if (!exists(a) || !exists(b)) {
    return false;
  }
  if (a == b) {
    return true;
  }
  const std::string directory = directoryWithSeparator(a, pathRules());
  return directory == directoryWithSeparator(b, pathRules()) &&
         equalIgnoringAsciiCase(namePart(a, pathRules()), namePart(b, pathRules())) &&
         foldsLetterCase(directory);
}

Status Env::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  *out = std::make_unique<PathDirectory>(*this, directoryKey(directory, pathRules()));
  return Status::ok();
}

}  // namespace kestrava::platform
