#include "engine/durability.h"

#include <memory>

#include "engine/messages.h"
#include "platform/path.h"

namespace kestrava::engine {

platform::Status settleRename(platform::Directory& directory, const std::string& name) {
  if (directory.keepsRenamesInOrder()) {
    return platform::Status::ok();
  }
  if (const platform::Status entry = directory.syncEntry(name); !entry) {
    return entry;
  }
  return directory.sync();
}

platform::Status makeNewFileDurable(platform::Directory& directory, platform::File& file) {
  platform::Status synced = directory.keepsRenamesInOrder() ? platform::Status::ok() : directory.sync();
  if (synced) {
    synced = file.sync();
  }
  const platform::Status closed = file.close();
  return synced ? closed : synced;
}

platform::Status renameAndSettle(platform::Directory& directory, const std::string& from,
                                 const std::string& to) {
  if (const platform::Status renamed = directory.renameNoReplace(from, to); !renamed) {
    return renamed;
  }
  return settleRename(directory, to);
}

namespace {

// Windows keeps the name of a file removed while open until its last handle closes, and its driver then
// removes the entry and frees the clusters in an order of its own.
bool freesClustersAtLastClose() {
  return platform::PathRules::host().style != platform::PathStyle::Windows;
}

}  // namespace

platform::Status removeAndSettle(platform::Directory& directory, const std::string& name) {
  std::unique_ptr<platform::File> held;
  if (!freesClustersAtLastClose() || directory.keepsRenamesInOrder() ||
      !directory.openForReading(name, &held)) {
    return directory.removeFile(name);
  }
  platform::Status status = directory.removeFile(name);
  if (status) {
    status = directory.sync();
  }
  (void)held->close();  // only read: the clusters go now, after the entry
  return status;
}

void showSyncFailure(platform::MessageBox& messages, const platform::Directory& directory,
                     const std::string& name) {
  messages.showFailure(formatText(kSyncErrorMessage, (directory.path() + name).c_str()));
}

}  // namespace kestrava::engine
