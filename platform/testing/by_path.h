/*
 * ByPath turns test calls made with whole paths into the by-name calls of a Directory. Each method
 * splits its path into the folder part (with its separator) and the last name, using the env's
 * path rules. It opens that folder through env_.openDirectory, runs one Directory call on the
 * name, and drops the handle when the call returns, so no folder stays open between calls.
 * Yes-or-no questions carry a "no" as an ENOENT status, so a folder that can't be opened also
 * answers false. Calls on two paths first check that both name the same folder.
 */
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

// The operations of a folder, asked by whole paths, for tests that name files so: each opens the path's
// folder through the env and asks it by name, as a run does.
namespace kestrava::platform::testing {

class ByPath {
 public:
  // Only a reference is kept: the env must outlive this ByPath, and any value that byPath()
  // returns.
  explicit ByPath(Env& env) : env_(env) {}

  Status openExisting(const std::string& path, std::unique_ptr<File>* out) {
    return inFolderOf(
        path, [&](Directory& folder, const std::string& name) { return folder.openExisting(name, out); });
  }
  Status openForReading(const std::string& path, std::unique_ptr<File>* out) {
    return inFolderOf(
        path, [&](Directory& folder, const std::string& name) { return folder.openForReading(name, out); });
  }
  // *created receives the new file's whole path.
  Status createTemporaryFor(const std::string& targetPath, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* created) {
    // The temporary file is created beside the target, in the target's own folder.
    return inFolderOf(targetPath, [&](Directory& folder, const std::string& name) {
      std::string temporaryName;
      const Status status = folder.createTemporaryFor(name, attributes, out, &temporaryName);
      // *created is written only when the create succeeds; on failure it keeps whatever it held
      // before.
      if (status) {
        *created = folder.path() + temporaryName;
      }
      return status;
    });
  }
  bool canOpenForReading(const std::string& path) {
    return inFolderOf(path,
                      [](Directory& folder, const std::string& name) {
                        // A "no" is turned into ENOENT so that it and a failure to open the folder
                        // both end as false through isOk().
                        return folder.canOpenForReading(name) ? Status::ok() : Status::error(ENOENT, name);
                      })
        .isOk();
  }
  bool exists(const std::string& path) {
    return inFolderOf(path,
                      [](Directory& folder, const std::string& name) {
                        return folder.exists(name) ? Status::ok() : Status::error(ENOENT, name);
                      })
        .isOk();
  }
  // False for paths in two folders.
  bool sameEntry(const std::string& a, const std::string& b) {
    return inFolderOf(a,
                      [&](Directory& folder, const std::string& name) {
                        // The folder handle knows only names inside itself, so b's folder part is
                        // compared first; past that, only b's last name is asked.
                        const bool same =
                            sameFolder(a, b) && folder.sameEntry(name, namePart(b, env_.pathRules()));
                        return same ? Status::ok() : Status::error(ENOENT, name);
                      })
        .isOk();
  }
  Status entryInfo(const std::string& path, EntryInfo* out) {
    return inFolderOf(
        path, [&](Directory& folder, const std::string& name) { return folder.entryInfo(name, out); });
  }
  Status removeFile(const std::string& path) {
    return inFolderOf(path,
                      [](Directory& folder, const std::string& name) { return folder.removeFile(name); });
  }
  // EXDEV for paths in two folders.
  Status renameNoReplace(const std::string& from, const std::string& to) {
    return inFolderOf(from, [&](Directory& folder, const std::string& name) {
      // A rename only ever happens inside one folder handle, so paths in two folders get EXDEV
      // without any call on the folder.
      return sameFolder(from, to) ? folder.renameNoReplace(name, namePart(to, env_.pathRules()))
                                  : Status::error(EXDEV, from + " -> " + to);
    });
  }
  Status syncEntry(const std::string& path) {
    return inFolderOf(path,
                      [](Directory& folder, const std::string& name) { return folder.syncEntry(name); });
  }

  Status listDirectory(const std::string& directory, std::vector<DirEntry>* out) {
    // Cleared first, so a folder that fails to open leaves an empty listing instead of one from an
    // earlier call.
    out->clear();
    return inFolder(directory, [&](Directory& folder) { return folder.list(out); });
  }
  Status syncDirectory(const std::string& directory) {
    return inFolder(directory, [](Directory& folder) { return folder.sync(); });
  }
  Status syncAll(const std::string& directory) {
    return inFolder(directory, [](Directory& folder) { return folder.syncAll(); });
  }
  bool keepsRenamesInOrder(const std::string& directory) {
    // Stays false when the folder can't be opened, since inFolder's status is dropped.
    bool inOrder = false;
    (void)inFolder(directory, [&](Directory& folder) {
      inOrder = folder.keepsRenamesInOrder();
      return Status::ok();
    });
    return inOrder;
  }
  bool foldsLetterCase(const std::string& directory) {
    // As with keepsRenamesInOrder, a folder that can't be opened answers false.
    bool folds = false;
    (void)inFolder(directory, [&](Directory& folder) {
      folds = folder.foldsLetterCase();
      return Status::ok();
    });
    return folds;
  }
  Status lockDirectory(const std::string& directory, const std::function<void()>& onWait,
                       std::unique_ptr<DirectoryLock>* out) {
    // Any lock already held in *out is released before the folder is opened, so *out is empty
    // whenever the call fails.
    out->reset();
    return inFolder(directory, [&](Directory& folder) { return folder.lock(onWait, out); });
  }

 private:
  // Compares the two folder parts as text, so two different spellings of one folder count as two
  // folders.
  bool sameFolder(const std::string& a, const std::string& b) const {
    return directoryWithSeparator(a, env_.pathRules()) == directoryWithSeparator(b, env_.pathRules());
  }

  template <typename Operation>
  Status inFolder(const std::string& directory, Operation operation) {
    // The handle lives only while the operation runs and is destroyed when this method returns.
    std::unique_ptr<Directory> folder;
    if (Status status = env_.openDirectory(directory, &folder); !status) {
      return status;
    }
    return operation(*folder);
  }

  template <typename Operation>
  Status inFolderOf(const std::string& path, Operation operation) {
    // A path whose name part is empty answers ENOENT without opening any folder.
    const std::string name = namePart(path, env_.pathRules());
    if (name.empty()) {
      return Status::error(ENOENT, path);
    }
    return inFolder(directoryWithSeparator(path, env_.pathRules()),
                    [&](Directory& folder) { return operation(folder, name); });
  }

  // Not owned; every call opens its folder through it again.
  Env& env_;
};

// Returns by value, holding the same env reference as a directly built ByPath.
inline ByPath byPath(Env& env) {
  return ByPath(env);
}

}  // namespace kestrava::platform::testing
