#pragma once

#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/forwarding.h"

namespace kestrava::platform::testing {

// A host over another one (on a case-sensitive disk) whose folders behave as those of a FAT/exFAT camera
// card: a name is looked up ignoring the case of ASCII letters and stands for the existing entry's real
// spelling (an exact match wins where the disk below holds several). Creating a file, or renaming to a
// name, that folds equal to an existing entry fails with EEXIST, except a rename of a file to a
// case-variant of its own name, which respells it. A listing shows the real spellings. The folder's own
// path is taken as it is, but for its last component, which is looked up in its parent as a name is.
// The folders are the target's own folder handles: what a run does by name reaches the target's code.
class CaseFoldingEnv final : public ForwardingEnv {
 public:
  explicit CaseFoldingEnv(Env& target) : ForwardingEnv(target) {}

  // The path with its last component replaced by the spelling of the existing entry that folds equal to
  // it; the path unchanged when there is none.
  std::string resolve(const std::string& path);

  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override;
};

}  // namespace kestrava::platform::testing
