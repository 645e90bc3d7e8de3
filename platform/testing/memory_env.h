#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace kestrava::platform::testing {

// A host held wholly in memory, for the fuzz targets and for tests that need no disk: regular files with
// their bytes, last-write time and mode bits under full paths. Every directory exists and holds the files
// whose directory part it is; a path is a byte string compared exactly (no letter-case folding, no "."
// or ".." resolution). It keeps each contract of env.h: no replacing rename, a file without a write bit
// refused with EACCES, paths over pathRules().maxPathBytes refused with ENAMETOOLONG, memory requests
// over a bound refused with ENOMEM. Folder locks hold nothing: no other run shares this memory.
class MemoryEnv final : public Env {
 public:
  explicit MemoryEnv(PathRules rules = PathRules::host(),
                     std::size_t largestAllocation = std::size_t{1} << 28);
  ~MemoryEnv() override;

  // Creates or replaces a regular file.
  void putFile(const std::string& path, const std::string& bytes, FileTime lastWriteTime = {},
               unsigned permissions = 0644);
  // The bytes of the file at path, or nothing when there is none.
  std::optional<std::string> contents(const std::string& path) const;
  std::optional<FileTime> lastWriteTime(const std::string& path) const;
  // Every file's path, sorted bytewise.
  std::vector<std::string> paths() const;

  // Cards: the folders below `mountPoint` (with its separator) are on a volume whose own id is `volumeId`,
  // and folderIdentity names them by it and their path below the mount point, as the real hosts name a
  // card's folders by its serial. A card put in where another is takes its place.
  void insertCard(const std::string& mountPoint, const std::string& volumeId);
  // Takes the card at `from` out and puts it back at `to` (another mount point, or the same): its files
  // move there as new files (what the host numbers them by changes, as FAT's numbers do at each mount),
  // with their bytes, times and modes.
  void remountCard(const std::string& from, const std::string& to);

  // Files opened or made from now on take clones (File::cloneFrom) of ranges whose offsets are multiples
  // of `blockSize`, as btrfs and XFS share blocks; 0, as at first, refuses every clone (EOPNOTSUPP), so
  // that a test sees the copy through the program unless it asks for clones.
  void shareBlocks(std::uint64_t blockSize);
  // The bytes that clones have taken so far, whether or not the files are still there.
  std::uint64_t clonedBytes() const;

  struct Cloning {
    std::uint64_t blockSize = 0;
    std::uint64_t clonedBytes = 0;
  };

  const PathRules& pathRules() const override;
  // Every folder exists; its handle must not outlive the env.
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override;
  // Folders are implicit here: making one succeeds and changes nothing.
  Status makeDirectory(const std::string& directory, unsigned permissions) override;
  Status allocate(std::size_t size, Buffer* out) override;
  // A card's folder by its volume's id; empty for every other folder (they have no identity here).
  std::string folderIdentity(const std::string& directory) override;

  struct Node;

 private:
  friend class MemoryDirectory;

  PathRules rules_;
  std::size_t largestAllocation_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, std::string> cards_;  // mount point, volume id
  unsigned long temporaryCounter_ = 0;
  std::shared_ptr<Cloning> cloning_ = std::make_shared<Cloning>();
};

}  // namespace kestrava::platform::testing
