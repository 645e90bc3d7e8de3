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

void showSyncFailure(platform::MessageBox& messages, const platform::Directory& directory,
                     const std::string& name) {
  messages.showFailure(formatText(kSyncErrorMessage, (directory.path() + name).c_str()));
}

}  // namespace kestrava::engine
