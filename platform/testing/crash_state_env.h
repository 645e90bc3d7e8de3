#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/forwarding.h"

namespace kestrava::platform::testing {

// A host that passes every call on to another one and keeps, beside it, what a real disk would hold if its
// power were cut now: the bytes of each file as of its last sync, and the entry changes (a new file, a
// rename, a removal, a time) that no sync has written out yet. crashStates() then gives the folders as a
// power cut could leave them, and restore() puts the target's folders in one of those states, so that a
// test can run the next run there.
//
// Data not yet synced is lost at a cut: a file shows the bytes it had at its last sync (a new file none).
// Which unsynced entry changes survive follows the disk's model:
//   Journaling (ext4, XFS): the changes reach the disk in the order they were made, a rename whole; a cut
//     keeps a prefix of them. A file's sync writes its bytes and every change up to the file's own last
//     one; a folder's sync and syncAll write every change.
//   Fat (FAT, exFAT): each entry write lands on its own, in any order; a rename is two writes, the new
//     entry and the old one's removal, which may land apart (the new entry first: a cut between them
//     leaves the file under both names, as the card lab sees the kernel's driver leave it). A file's sync
//     (and syncEntry of its name) writes its bytes and the entry that names it now, with its time; a
//     folder's sync writes every entry write of the folder.
//   FatEitherHalfFirst: as Fat, but a rename's two writes land in either order, as two blocks of a
//     folder may: a state may hold the removal of a rename's old entry without its new one, which leaves
//     the file under no name. No order of calls closes that between a rename and the sync of its new
//     name; each state says which renames it tears so, and whether the newest is among them, so that a
//     test can tell that window from a rename left unsynced.
//   On both card models a removal is two writes too: the entry marked removed, at the removal, and the
//     file's clusters freed in the allocation table, when its last name is gone (a removal, or a rename
//     over it) and its last handle through this host closed, as Linux's FAT and exFAT drivers free them
//     when the file's inode is evicted. They land apart: a state may hold the clusters freed under a name
//     still listed (FileImage::bytesFreed, its bytes empty), which the driver refuses at the first look.
//     The allocation table is the card's: any file's or folder's sync writes every freed cluster.
//   syncAll writes everything, bytes too, in both.
// Clusters a cut leaves allocated to no name, and a torn entry, are not modelled: a card's own checker
// mends those.
//
// A folder's files are read through the target when the folder is first opened, and are then known only
// through this host: a change made beside it is not seen. keepsRenamesInOrder answers by the model.
// For one thread, as the fault-injecting host.
class CrashStateEnv final : public ForwardingEnv {
 public:
  enum class Model { Journaling, Fat, FatEitherHalfFirst };

  // One file as a cut leaves it.
  struct FileImage {
    std::string bytes;
    FileTime lastWriteTime;
    unsigned permissions = 0644;
    bool bytesFreed = false;  // a name over clusters the card counts as free: no bytes to be read
    bool operator==(const FileImage&) const = default;
  };
  // What a cut leaves.
  struct State {
    std::map<std::string, std::map<std::string, FileImage>> folders;  // by path, then by name
    int tornRenames = 0;            // renames whose old entry went while their new one did not land
    bool newestRenameTorn = false;  // the last rename made is one of them
  };

  CrashStateEnv(Env& target, Model model);
  ~CrashStateEnv() override;

  // While `cut` answers true the power is off: calls still pass on to the target, but
  // nothing more is recorded, so that what a process does after the cut (the handles its end closes, which
  // would free a removed file's clusters) never reaches the states. restore() turns the power on again.
  void cutPowerWhen(std::function<bool()> cut);

  // The entry writes made since they were last written out, in the order they were made (a rename counts
  // two).
  std::size_t unsyncedEntryWrites() const;

  // The states a cut now may leave. Journaling: every prefix of the unsynced changes. The cards: every
  // subset of the unsynced entry writes where there are at most `everySubsetUpTo` of them, else the two
  // ends (none landed, all landed) and `randomSubsets` subsets drawn with `seed`. The first state is
  // always the one where nothing unsynced landed.
  std::vector<State> crashStates(std::uint32_t seed = 1, std::size_t everySubsetUpTo = 10,
                                 std::size_t randomSubsets = 48) const;

  // Makes every folder this host knows hold exactly the files of `state`, through the target (each file
  // written to a temporary name, then renamed), and starts over from it: the state is then what the disk
  // holds, with nothing unsynced. Files opened through this host before must be gone by then, as a
  // process's are after a cut; its folders stay usable.
  Status restore(const State& state);

  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override;

  struct Disk;

 private:
  std::shared_ptr<Disk> disk_;
};

}  // namespace kestrava::platform::testing
