#pragma once

#include <string>

#include "platform/env.h"
#include "platform/message_box.h"

// When what a run did reaches the disk. A camera card is pulled, or loses power, whenever its user likes:
// at each moment every picture must be on the card under a name. Where the card's file system does not
// keep renames in order (FAT, exFAT: platform::Directory::keepsRenamesInOrder), each rename is therefore
// written out before the next change: first the file under its new name (on FAT that write puts the
// entry on the card whole, with the picture's first cluster and length), then the folder (the removal of
// the old entry). A cut between those two writes leaves the picture under both names, sharing its
// clusters, which fsck mends; never under none. Journaling file systems need no sync per rename. Every
// host syncs a rewrite before it takes a name, and the whole card before a run says it is done.
namespace kestrava::engine {

// After `name` was renamed into place in `directory`: the entry, then the folder, where the file system
// needs it; nothing on a journaling one.
platform::Status settleRename(platform::Directory& directory, const std::string& name);

// The message of a sync that failed after `name` changed: the card may not hold the change.
void showSyncFailure(platform::MessageBox& messages, const platform::Directory& directory,
                     const std::string& name);

}  // namespace kestrava::engine
