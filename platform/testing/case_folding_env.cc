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

}  // namespace

CaseFoldingEnv::CaseFoldingEnv(Env& target) : target_(target) {}

std::vector<DirEntry> CaseFoldingEnv::listingOf(const std::string& directory) {
  std::vector<DirEntry> entries;
  if (!target_.listDirectory(directory, &entries)) {
    entries.clear();
  }
  return entries;
}

std::string CaseFoldingEnv::resolve(const std::string& path) {
  const PathRules& rules = target_.pathRules();
  const std::string directory = directoryWithSeparator(path, rules);
  const std::vector<DirEntry> entries = listingOf(directory);
  const DirEntry* found = findSpelling(entries, namePart(path, rules), true,
                                       [](const DirEntry& entry) -> std::string_view { return entry.name; });
  return found != nullptr ? directory + found->name : path;
}

const PathRules& CaseFoldingEnv::pathRules() const {
  return target_.pathRules();
}

Status CaseFoldingEnv::openExisting(const std::string& path, std::unique_ptr<File>* out) {
  return target_.openExisting(resolve(path), out);
}

template <typename Create>
Status CaseFoldingEnv::createUnique(const std::string& directory, Create create, std::unique_ptr<File>* out,
                                    std::string* path) {
  const PathRules& rules = target_.pathRules();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::unique_ptr<File> file;
    std::string created;
    if (Status status = create(&file, &created); !status) {
      return status;
    }
    const std::string name = namePart(created, rules);
    const std::vector<DirEntry> entries = listingOf(directory);
    if (std::count_if(entries.begin(), entries.end(),
                      [&](const DirEntry& entry) { return equalIgnoringAsciiCase(entry.name, name); }) == 1) {
      *out = std::move(file);
      *path = std::move(created);
      return Status::ok();
    }
    // The name clashes with another spelling: it goes again, and a file left behind would be one the test
    // never made.
    if (Status closed = file->close(); !closed) {
      return closed;
    }
    if (Status removed = target_.removeFile(created); !removed) {
      return removed;
    }
  }
  return Status::error(EEXIST, directory);
}

Status CaseFoldingEnv::createTemporary(const std::string& directory, unsigned permissions,
                                       std::unique_ptr<File>* out, std::string* path) {
  return createUnique(
      directory,
      [&](std::unique_ptr<File>* file, std::string* created) {
        return target_.createTemporary(directory, permissions, file, created);
      },
      out, path);
}

Status CaseFoldingEnv::createTemporaryFor(const std::string& targetPath, const NewFileAttributes& attributes,
                                          std::unique_ptr<File>* out, std::string* path) {
  return createUnique(
      directoryWithSeparator(targetPath, target_.pathRules()),
      [&](std::unique_ptr<File>* file, std::string* created) {
        return target_.createTemporaryFor(targetPath, attributes, file, created);
      },
      out, path);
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

Status CaseFoldingEnv::renameNoReplace(const std::string& from, const std::string& to) {
  const PathRules& rules = target_.pathRules();
  const std::string realFrom = resolve(from);
  const std::string toDirectory = directoryWithSeparator(to, rules);
  const std::string toName = namePart(to, rules);
  for (const DirEntry& entry : listingOf(toDirectory)) {
    if (!equalIgnoringAsciiCase(entry.name, toName)) {
      continue;
    }
    const bool isFromItself = toDirectory + entry.name == realFrom;
    if (!isFromItself || entry.name == toName) {
      return Status::error(EEXIST, from + " -> " + to);
    }
  }
  return target_.renameNoReplace(realFrom, to);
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
