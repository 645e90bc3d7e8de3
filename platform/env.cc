/*
 * Gives the host interface its shared defaults, used where a host has nothing better: folder keys
 * with a trailing separator, heap memory, a log that writes once per append, and File and
 * Directory operations built from plainer ones. createLog makes a hidden temporary file and then
 * renames it without replacing anything, so the log only ever appears under a name that was free.
 */
#include "platform/env.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/spelling.h"

namespace kestrava::platform {

std::string directoryKey(const std::string& directory, const PathRules& rules) {
  // "" and "." both give the empty key of the current folder.
  if (directory.empty() || directory == ".") {
    return {};
  }
  if (directoryWithSeparator(directory, rules) == directory) {
    return directory;
  }
  // A key missing its separator gains the host's: "photos" becomes "photos/" on POSIX and
  // "photos\" on Windows.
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
  // A relative directory stays relative here, because only the separator is added.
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
    // The zeros are written in 64 KiB chunks, so n = 150000 writes 65536, 65536 and 18928; the
    // first failed chunk ends the loop.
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
  // Both isCloneRefusal and refusesEveryClone accept EOPNOTSUPP, so the caller falls back to
  // copying.
  return Status::error(EOPNOTSUPP, "clone");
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
    // The handle is closed before its file is removed, and the rename's error is the one returned.
    file.reset();
    (void)removeFile(temporary);
    return status;
  }
  *out = std::make_unique<WrittenLog>(std::move(file));
  return Status::ok();
}

bool Directory::foldsLetterCase() {
  std::vector<DirEntry> entries;
  // A folder that can't be listed answers false, counting as case-sensitive.
  return list(&entries) &&
         foldsLetterCaseByLookup(entries, [&](const std::string& name) { return exists(name); });
}

}  // namespace kestrava::platform
