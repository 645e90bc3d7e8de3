#include "platform/env.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/spelling.h"
#include "platform/temporary_name.h"

namespace kestrava::platform {

std::string directoryKey(const std::string& directory, const PathRules& rules) {
  if (directory.empty() || directory == ".") {
    return {};
  }
  if (directoryWithSeparator(directory, rules) == directory) {
    return directory;
  }
  return directory + (rules.style == PathStyle::Windows ? '\\' : '/');
}

Status allocateFromHeap(std::size_t size, Buffer* out) {
  // new[] of more than PTRDIFF_MAX bytes is not required to return null; never ask for it.
  if (size > static_cast<std::size_t>(PTRDIFF_MAX)) {
    return Status::error(ENOMEM, std::to_string(size) + " bytes");
  }
  char* data = new (std::nothrow) char[size];
  if (data == nullptr) {
    return Status::error(ENOMEM, std::to_string(size) + " bytes");
  }
  *out = Buffer(std::unique_ptr<char[]>(data), size);
  return Status::ok();
}

std::string Env::absoluteFolder(const std::string& directory) {
  return directoryKey(directory, pathRules());
}

namespace {

// A log through a plain file: a write per append.
class WrittenLog final : public AppendLog {
 public:
  explicit WrittenLog(std::unique_ptr<File> file) : file_(std::move(file)) {}
  Status append(std::string_view bytes) override { return file_->write(bytes.data(), bytes.size()); }
  Status close() override { return file_->close(); }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace

// Made as a temporary file and given its name at once, never over another file.
Status File::nextData(std::uint64_t offset, std::uint64_t* start, std::uint64_t* end) {
  *start = offset;
  *end = kNoData;
  return Status::ok();
}

Status File::writeHole(std::uint64_t n) {
  static constexpr char kZeros[64 * 1024] = {};
  while (n > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof kZeros));
    if (const Status written = write(kZeros, chunk); !written) {
      return written;
    }
    n -= chunk;
  }
  return Status::ok();
}

Status File::writeCopyOf(File& source, std::uint64_t offset, const char* src, std::size_t n) {
  (void)source;
  (void)offset;
  return write(src, n);
}

Status File::cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) {
  (void)source;
  (void)offset;
  (void)n;
  return Status::error(EOPNOTSUPP, "clone");
}

Status Directory::createEmptyFile(const std::string& name) {
  return Status::error(EOPNOTSUPP, name);
}

Status Directory::makeRoomForNames(std::size_t count, std::size_t longestName) {
  (void)count;
  (void)longestName;
  return Status::ok();
}

namespace {

// The name each room file's temporary name is made for: long, so that one file takes many entries.
const std::string& roomTarget() {
  static const std::string target = [] {
    std::string name = "kestrava-room";
    name.resize(kLongestTemporaryName - kTemporaryNameOverhead, '_');
    return name;
  }();
  return target;
}

// The 32-byte entries a name of `length` bytes takes at most: on FAT one for its short name and one per
// 13 UTF-16 units of its long name; on exFAT two and one per 15 units. A UTF-8 byte is at most a unit.
std::size_t entriesForName(std::size_t length) {
  return 2 + (length + 12) / 13;
}

// The entries one room file takes at least (its name is never shorter than this on either file system).
const std::size_t kEntriesPerRoomFile = 2 + (kLongestTemporaryName - 1) / 15;

void removeLeftRoomFiles(Directory& directory) {
  std::vector<DirEntry> entries;
  if (!directory.list(&entries)) {
    return;
  }
  for (const DirEntry& entry : entries) {
    if (entry.type == EntryType::RegularFile && isRoomName(entry.name)) {
      (void)directory.removeFile(entry.name);
    }
  }
}

}  // namespace

bool isRoomName(std::string_view name) {
  return isTemporaryNameFor(name, roomTarget());
}

Status makeRoomWithEmptyFiles(Directory& directory, std::size_t count, std::size_t longestName) {
  if (count == 0) {
    return Status::ok();
  }
  removeLeftRoomFiles(directory);
  const std::size_t files =
      (count * entriesForName(longestName) + kEntriesPerRoomFile - 1) / kEntriesPerRoomFile;
  std::vector<std::string> made;
  Status status = Status::ok();
  std::string name = temporaryNamePrefix(roomTarget());
  const std::size_t unique = name.size();
  name.append(kTemporaryUniqueBytes, '0');
  for (std::size_t i = 0; i < files && status; ++i) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      fillTemporaryUniquePart(name.data() + unique);
      status = directory.createEmptyFile(name);
      if (status || status.errorNumber() != EEXIST) {
        break;
      }
    }
    if (status) {
      made.push_back(name);
    }
  }
  if (made.empty()) {
    return status;
  }
  // One write of the folder takes it to its new size with every entry of the room free: no picture's
  // entry is in what it writes, so a cut during it hides nothing but room.
  for (const std::string& roomFile : made) {
    (void)directory.removeFile(roomFile);
  }
  const Status grown = directory.sync();
  return !status ? status : grown;
}

Status Directory::createLog(const std::string& name, unsigned permissions, std::unique_ptr<AppendLog>* out) {
  std::unique_ptr<File> file;
  std::string temporary;
  NewFileAttributes attributes;
  attributes.permissions = permissions;
  if (Status status = createTemporaryFor(name, attributes, &file, &temporary); !status) {
    return status;
  }
  if (Status status = renameNoReplace(temporary, name); !status) {
    file.reset();
    (void)removeFile(temporary);
    return status;
  }
  *out = std::make_unique<WrittenLog>(std::move(file));
  return Status::ok();
}

bool Directory::foldsLetterCase() {
  std::vector<DirEntry> entries;
  return list(&entries) &&
         foldsLetterCaseByLookup(entries, [&](const std::string& name) { return exists(name); });
}

}  // namespace kestrava::platform
