#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/testing/by_path.h"

// What a test sees of files through an Env: their bytes, and the names, lengths and times of a folder.
namespace kestrava::platform::testing {

// Every byte of an open file, read in small pieces so that a double's read path is taken many times;
// *status is the last read's.
inline std::string readAll(File& file, Status* status) {
  std::string bytes;
  char chunk[64];
  std::size_t got = 0;
  do {
    *status = file.read(chunk, sizeof chunk, &got);
    bytes.append(chunk, got);
  } while (*status && got == sizeof chunk);
  return bytes;
}

// The first 4096 bytes of a file as an env opens it, or a text that says why it could not.
inline std::string readThrough(Env& env, const std::string& path) {
  std::unique_ptr<File> file;
  if (!byPath(env).openExisting(path, &file)) {
    return "<cannot open>";
  }
  std::string bytes(4096, '\0');
  std::size_t got = 0;
  if (!file->read(bytes.data(), bytes.size(), &got)) {
    return "<cannot read>";
  }
  return bytes.substr(0, got);
}

// The names of the entries of one type in a listing, sorted.
inline std::vector<std::string> namesOf(const std::vector<DirEntry>& entries, EntryType type) {
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) {
    if (entry.type == type) {
      names.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One entry of a folder as an env shows it.
struct FileSeen {
  std::string name;
  std::uint64_t length = 0;
  FileTime lastWriteTime;

  friend bool operator==(const FileSeen&, const FileSeen&) = default;
};

inline void PrintTo(const FileSeen& seen, std::ostream* out) {
  *out << seen.name << " (" << seen.length << " bytes, " << seen.lastWriteTime.seconds << "."
       << seen.lastWriteTime.nanoseconds << ")";
}

// Every entry of `directory` (with its trailing separator) opened through the env, sorted by name; an
// entry that can't be opened fails the test.
inline std::vector<FileSeen> filesSeen(Env& env, const std::string& directory) {
  std::unique_ptr<Directory> folder;
  std::vector<DirEntry> entries;
  EXPECT_TRUE(env.openDirectory(directory, &folder) && folder->list(&entries));
  std::vector<FileSeen> seen;
  for (const DirEntry& entry : entries) {
    std::unique_ptr<File> file;
    FileInfo info;
    EXPECT_TRUE(folder->openExisting(entry.name, &file)) << entry.name;
    EXPECT_TRUE(file && file->info(&info)) << entry.name;
    seen.push_back(FileSeen{entry.name, info.length, info.lastWriteTime});
  }
  std::sort(seen.begin(), seen.end(), [](const FileSeen& a, const FileSeen& b) { return a.name < b.name; });
  return seen;
}

}  // namespace kestrava::platform::testing
