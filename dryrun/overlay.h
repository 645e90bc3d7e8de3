#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/env.h"
#include "platform/forwarding.h"

// The host of a dry run: the conversion's own code runs against it unchanged, reading the real files,
// while every change it makes is kept in memory and never reaches the disk. Later steps see the changed
// view, so a dry run meets the same taken names, collision letters and failures as the real run would.
//
// Each folder is opened on the disk once and listed once, when the overlay first opens it; from then on
// whether a name is taken comes from that listing and the plan, so a dry run over thousands of photos
// asks the disk nothing per name it plans. An entry that another program makes in the folder afterwards
// is in the view only once the folder is listed again (a run's own listing does that). Files that the
// overlay creates or writes keep only their length and time, never their bytes (a dry run over
// thousands of photos must not hold them); reading such bytes back gives EIO. A write through a disk
// file opened here leaves the disk file alone. Nothing is synced, locked for writing or made on the disk:
// folders are never created, removed or renamed here (renaming one gives ENOTSUP, removing one EISDIR).
//
// In a folder whose disk ignores ASCII letter case (a FAT/exFAT card), a name in the view matches every
// spelling of it, the exact one first, as the card's own lookup does.
namespace kestrava::dryrun {

// What belongs to no folder (path rules, memory, the program's and the user's folders) is the disk's and
// passes on. Its folders and files do not derive from the forwarding bases: each of their operations is
// answered from the view, and an operation that a folder did not know of would reach the disk.
class OverlayEnv final : public platform::ForwardingEnv {
 public:
  explicit OverlayEnv(platform::Env& disk);
  ~OverlayEnv() override;
  OverlayEnv(const OverlayEnv&) = delete;
  OverlayEnv& operator=(const OverlayEnv&) = delete;

  // Two openings of one folder (as spelled) share one view of it.
  platform::Status openDirectory(const std::string& directory,
                                 std::unique_ptr<platform::Directory>* out) override;
  // A dry run makes no folders: EROFS.
  platform::Status makeDirectory(const std::string& directory, unsigned permissions) override;
  bool keepsWrittenBytes() const override { return false; }

  // Where the bytes of the file at `path` in the view lie on disk: the disk path it had before the
  // overlay renamed it, itself when untouched, nothing when the overlay created or rewrote it or when the
  // path names nothing in the view.
  std::optional<std::string> diskSourceOf(const std::string& path);

  struct Folder;

 private:
  platform::Status folderOf(const std::string& directory, std::shared_ptr<Folder>* out);

  std::unordered_map<std::string, std::shared_ptr<Folder>> folders_;  // by the folder's path with separator
};

}  // namespace kestrava::dryrun
