#include "platform/testing/case_folding_env.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/ascii.h"
#include "platform/spelling.h"

namespace kestrava::platform::testing {
namespace {

// A newly created name that folds equal to another entry is made again, as mkostemp does after EEXIST.
constexpr int kCreateAttempts = 100;

// The target's own folder handle, each name looked up as a card looks it up.
class CaseFoldingDirectory final : public Directory {
 public:
  explicit CaseFoldingDirectory(std::unique_ptr<Directory> target) : target_(std::move(target)) {}

  const std::string& path() const override { return target_->path(); }
  bool fits(std::string_view name) const override { return target_->fits(name); }

  // The spelling of the existing entry that folds equal to `name` (an exact match first); `name` itself
  // when there is none.
  std::string resolve(const std::string& name) {
    const std::vector<DirEntry> entries = listing();
    const DirEntry* found = findSpelling(
        entries, name, true, [](const DirEntry& entry) -> std::string_view { return entry.name; });
    return found != nullptr ? found->name : name;
  }

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    return target_->openExisting(resolve(name), out);
  }

  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    return createWithFreeSpelling(
        [&](std::unique_ptr<File>* file, std::string* created) {
          return target_->createTemporaryFor(targetName, attributes, file, created);
        },
        out, name);
  }

  // Keeps a file that `create` made (its name into the second argument) only when that name folds equal
  // to no other entry here; one that clashes goes and is made again, as mkostemp does after EEXIST, since
  // a file left behind would be one the test never made.
  template <typename Create>
  Status createWithFreeSpelling(Create create, std::unique_ptr<File>* out, std::string* name) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      std::unique_ptr<File> file;
      std::string created;
      if (Status status = create(&file, &created); !status) {
        return status;
      }
      const std::vector<DirEntry> entries = listing();
      if (std::count_if(entries.begin(), entries.end(), [&](const DirEntry& entry) {
            return equalIgnoringAsciiCase(entry.name, created);
          }) == 1) {
        *out = std::move(file);
        *name = std::move(created);
        return Status::ok();
      }
      if (Status closed = file->close(); !closed) {
        return closed;
      }
      if (Status removed = target_->removeFile(created); !removed) {
        return removed;
      }
    }
    return Status::error(EEXIST, path());
  }

  bool canOpenForReading(const std::string& name) override {
    return target_->canOpenForReading(resolve(name));
  }

  bool sameEntry(const std::string& a, const std::string& b) override {
    const std::string realA = resolve(a);
    return realA == resolve(b) && target_->exists(realA);
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    return target_->entryInfo(resolve(name), out);
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return target_->openForReading(resolve(name), out);
  }

  bool exists(const std::string& name) override { return target_->exists(resolve(name)); }

  Status removeFile(const std::string& name) override { return target_->removeFile(resolve(name)); }

  // A name that folds equal to another entry is taken, except the file's own name in other letters,
  // which a rename respells.
  Status renameNoReplace(const std::string& from, const std::string& to) override {
    const std::string realFrom = resolve(from);
    for (const DirEntry& entry : listing()) {
      if (equalIgnoringAsciiCase(entry.name, to) && (entry.name != realFrom || entry.name == to)) {
        return Status::error(EEXIST, path() + from + " -> " + path() + to);
      }
    }
    return target_->renameNoReplace(realFrom, to);
  }

  Status list(std::vector<DirEntry>* out) override { return target_->list(out); }
  bool keepsRenamesInOrder() override { return target_->keepsRenamesInOrder(); }
  Status syncEntry(const std::string& name) override { return target_->syncEntry(resolve(name)); }
  Status sync() override { return target_->sync(); }
  Status syncAll() override { return target_->syncAll(); }

 private:
  // The target's listing; empty when it can't be listed.
  std::vector<DirEntry> listing() {
    std::vector<DirEntry> entries;
    if (!target_->list(&entries)) {
      entries.clear();
    }
    return entries;
  }

  std::unique_ptr<Directory> target_;
};

}  // namespace

Status CaseFoldingEnv::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  std::unique_ptr<Directory> target;
  Status status = target_.openDirectory(resolve(directory), &target);
  if (status) {
    *out = std::make_unique<CaseFoldingDirectory>(std::move(target));
  }
  return status;
}

CaseFoldingEnv::CaseFoldingEnv(Env& target) : target_(target) {}

std::string CaseFoldingEnv::resolve(const std::string& path) {
  const PathRules& rules = target_.pathRules();
  const std::string directory = directoryWithSeparator(path, rules);
  std::unique_ptr<Directory> target;
  if (!target_.openDirectory(directory, &target)) {
    return path;
  }
  return directory + CaseFoldingDirectory(std::move(target)).resolve(namePart(path, rules));
}

const PathRules& CaseFoldingEnv::pathRules() const {
  return target_.pathRules();
}

Status CaseFoldingEnv::openExisting(const std::string& path, std::unique_ptr<File>* out) {
  return target_.openExisting(resolve(path), out);
}

Status CaseFoldingEnv::createTemporary(const std::string& directory, unsigned permissions,
                                       std::unique_ptr<File>* out, std::string* path) {
  std::unique_ptr<Directory> target;
  if (Status opened = target_.openDirectory(directory, &target); !opened) {
    return opened;
  }
  std::string name;
  Status status = CaseFoldingDirectory(std::move(target))
                      .createWithFreeSpelling(
                          [&](std::unique_ptr<File>* file, std::string* created) {
                            std::string createdPath;
                            Status made = target_.createTemporary(directory, permissions, file, &createdPath);
                            *created = namePart(createdPath, target_.pathRules());
                            return made;
                          },
                          out, &name);
  if (status) {
    *path = directory + name;
  }
  return status;
}

Status CaseFoldingEnv::createTemporaryFor(const std::string& targetPath, const NewFileAttributes& attributes,
                                          std::unique_ptr<File>* out, std::string* path) {
  std::unique_ptr<Directory> folder;
  const std::string directory = directoryWithSeparator(targetPath, target_.pathRules());
  Status status = openDirectory(directory, &folder);
  std::string name;
  if (status) {
    status = folder->createTemporaryFor(namePart(targetPath, target_.pathRules()), attributes, out, &name);
  }
  if (status) {
    *path = directory + name;
  }
  return status;
}

bool CaseFoldingEnv::sameEntry(const std::string& a, const std::string& b) {
  const std::string realA = resolve(a);
  return realA == resolve(b) && target_.exists(realA);
}

Status CaseFoldingEnv::entryInfo(const std::string& path, EntryInfo* out) {
  return target_.entryInfo(resolve(path), out);
}

Status CaseFoldingEnv::openForReading(const std::string& path, std::unique_ptr<File>* out) {
  return target_.openForReading(resolve(path), out);
}

bool CaseFoldingEnv::keepsRenamesInOrder(const std::string& directory) {
  return target_.keepsRenamesInOrder(resolve(directory));
}

Status CaseFoldingEnv::syncEntry(const std::string& path) {
  return target_.syncEntry(resolve(path));
}

Status CaseFoldingEnv::syncDirectory(const std::string& directory) {
  return target_.syncDirectory(resolve(directory));
}

Status CaseFoldingEnv::syncAll(const std::string& directory) {
  return target_.syncAll(resolve(directory));
}

bool CaseFoldingEnv::canOpenForReading(const std::string& path) {
  return target_.canOpenForReading(resolve(path));
}

bool CaseFoldingEnv::exists(const std::string& path) {
  return target_.exists(resolve(path));
}

Status CaseFoldingEnv::removeFile(const std::string& path) {
  return target_.removeFile(resolve(path));
}

// Within one folder as the folder handle renames; across folders the name taken is looked up in the
// folder it goes to.
Status CaseFoldingEnv::renameNoReplace(const std::string& from, const std::string& to) {
  const PathRules& rules = target_.pathRules();
  const std::string fromDirectory = directoryWithSeparator(from, rules);
  const std::string toDirectory = directoryWithSeparator(to, rules);
  if (fromDirectory == toDirectory) {
    std::unique_ptr<Directory> folder;
    if (Status opened = openDirectory(fromDirectory, &folder); !opened) {
      return opened;
    }
    return folder->renameNoReplace(namePart(from, rules), namePart(to, rules));
  }
  if (exists(to)) {
    return Status::error(EEXIST, from + " -> " + to);
  }
  return target_.renameNoReplace(resolve(from), to);
}

Status CaseFoldingEnv::listDirectory(const std::string& directory, std::vector<DirEntry>* out) {
  return target_.listDirectory(resolve(directory), out);
}

Status CaseFoldingEnv::allocate(std::size_t size, Buffer* out) {
  return target_.allocate(size, out);
}

Status CaseFoldingEnv::lockDirectory(const std::string& directory, const std::function<void()>& onWait,
                                     std::unique_ptr<DirectoryLock>* out) {
  return target_.lockDirectory(resolve(directory), onWait, out);
}

}  // namespace kestrava::platform::testing
