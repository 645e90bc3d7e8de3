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
class CaseFoldingDirectory final : public ForwardingDirectory {
 public:
  explicit CaseFoldingDirectory(std::unique_ptr<Directory> target) : ForwardingDirectory(std::move(target)) {}

  // The spelling of the existing entry that folds equal to `name` (an exact match first); `name` itself
  // when there is none.
  std::string resolve(const std::string& name) {
    const std::vector<DirEntry> entries = listing();
    const DirEntry* found = findSpelling(
        entries, name, true, [](const DirEntry& entry) -> std::string_view { return entry.name; });
    return found != nullptr ? found->name : name;
  }

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    return target().openExisting(resolve(name), out);
  }

  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    return createWithFreeSpelling(
        [&](std::unique_ptr<File>* file, std::string* created) {
          return target().createTemporaryFor(targetName, attributes, file, created);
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
      if (Status removed = target().removeFile(created); !removed) {
        return removed;
      }
    }
    return Status::error(EEXIST, path());
  }

  bool canOpenForReading(const std::string& name) override {
    return target().canOpenForReading(resolve(name));
  }

  bool sameEntry(const std::string& a, const std::string& b) override {
    const std::string realA = resolve(a);
    return realA == resolve(b) && target().exists(realA);
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    return target().entryInfo(resolve(name), out);
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return target().openForReading(resolve(name), out);
  }

  bool exists(const std::string& name) override { return target().exists(resolve(name)); }

  Status removeFile(const std::string& name) override { return target().removeFile(resolve(name)); }

  // A name that folds equal to another entry is taken, except the file's own name in other letters,
  // which a rename respells.
  Status renameNoReplace(const std::string& from, const std::string& to) override {
    const std::string realFrom = resolve(from);
    for (const DirEntry& entry : listing()) {
      if (equalIgnoringAsciiCase(entry.name, to) && (entry.name != realFrom || entry.name == to)) {
        return Status::error(EEXIST, path() + from + " -> " + path() + to);
      }
    }
    return target().renameNoReplace(realFrom, to);
  }

  Status replace(const std::string& from, const std::string& to) override {
    return target().replace(resolve(from), resolve(to));
  }

  Status syncEntry(const std::string& name) override { return target().syncEntry(resolve(name)); }

  // Asked of this folder's own lookups, as a card is asked; the disk below would only tell of itself.
  bool foldsLetterCase() override { return Directory::foldsLetterCase(); }

 private:
  // The target's listing; empty when it can't be listed.
  std::vector<DirEntry> listing() {
    std::vector<DirEntry> entries;
    if (!target().list(&entries)) {
      entries.clear();
    }
    return entries;
  }
};

}  // namespace

Status CaseFoldingEnv::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  return openWrapped<CaseFoldingDirectory>(resolve(directory), out);
}

std::string CaseFoldingEnv::resolve(const std::string& path) {
  const PathRules& rules = pathRules();
  const std::string directory = directoryWithSeparator(path, rules);
  const std::string name = namePart(path, rules);
  std::unique_ptr<Directory> parent;
  if (name.empty() || !target().openDirectory(directory, &parent)) {
    return path;
  }
  return directory + CaseFoldingDirectory(std::move(parent)).resolve(name);
}

}  // namespace kestrava::platform::testing
