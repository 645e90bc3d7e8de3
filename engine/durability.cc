#include "engine/durability.h"

#include "engine/messages.h"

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

void showSyncFailure(platform::MessageBox& messages, const platform::Directory& directory,
                     const std::string& name) {
  messages.showFailure(formatText(kSyncErrorMessage, (directory.path() + name).c_str()));
}

}  // namespace kestrava::engine
