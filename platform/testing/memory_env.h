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

  const PathRules& pathRules() const override;
  // Every folder exists; its handle must not outlive the env.
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override;
  // Folders are implicit here: making one succeeds and changes nothing.
  Status makeDirectory(const std::string& directory, unsigned permissions) override;
  Status allocate(std::size_t size, Buffer* out) override;

  struct Node;

 private:
  friend class MemoryDirectory;

  PathRules rules_;
  std::size_t largestAllocation_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  unsigned long temporaryCounter_ = 0;
};

}  // namespace kestrava::platform::testing
