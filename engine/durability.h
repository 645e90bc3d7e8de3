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

// The first half of "write a new file, make it durable, then name it": after the last write (and its
// time) to `file`, a new file of `directory` not yet named, puts its bytes and its entry on the disk and
// closes it. On a journaling disk the file alone is synced: its journal may otherwise commit a later rename
// before the bytes. On a card the folder goes first: on FAT that writes the file's chain of clusters (and
// its entry, still empty), so that the file's own sync, which writes its bytes and then its entry, never
// leaves an entry pointing at clusters the card still counts as free (reading or removing such a file
// makes the driver stop writing the card). The file is closed even after a failure; a delayed write error
// that shows only at the close fails too, since nothing may give way to a file that lacks it.
platform::Status makeNewFileDurable(platform::Directory& directory, platform::File& file);

// The second half, and any other rename of a run or an undo: gives `from` (a durable new file, or a file
// going back under its name) the name `to`, never replacing an entry, and writes the rename out where the
// file system needs it; a failed sync is the rename's failure, since the disk may not hold it.
platform::Status renameAndSettle(platform::Directory& directory, const std::string& from,
                                 const std::string& to);

// Removes the file `name` of `directory` so that no cut leaves its name over space the disk counts as free.
// On FAT and exFAT a removal is two writes, the folder's entry marked removed and the file's clusters
// marked free (the allocation table, exFAT's bitmap), and the card may get either first: a cut after the
// clusters alone leaves a listed name over free clusters, which the driver refuses at the first look (Linux
// then sets the card read-only). Linux frees a removed file's clusters only when its last handle closes:
// so the file is held open while its entry goes and the folder is synced, and its clusters are freed at
// the close, after the entry's removal is on the card. A cut then leaves at worst clusters no name holds,
// which a card's checker reclaims, nothing visible. A journaling disk writes a removal whole: the plain
// removal. So on Windows: there a file removed while open keeps its name until its last handle closes, when
// the driver removes the entry and frees the clusters in an order of its own, so holding the file open
// orders nothing. A file that can't be opened (a link, no read access) is removed plainly too. A failed sync
// is the removal's failure: the disk may not hold it.
platform::Status removeAndSettle(platform::Directory& directory, const std::string& name);

// The message of a sync that failed after `name` changed: the card may not hold the change.
void showSyncFailure(platform::MessageBox& messages, const platform::Directory& directory,
                     const std::string& name);

}  // namespace kestrava::engine
