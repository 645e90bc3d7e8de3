/*
 * Reads the text of /proc/self/mountinfo into MountEntry records and answers which mount a path is
 * reached through. parseMountInfo cuts the text into lines and words, finds the "-" that ends the
 * variable optional fields and takes the device, root, mount point and source, undoing octal
 * escapes. mountHolding picks, among the mounts of one device, the longest mount point above the
 * path. pathWithinVolume then swaps that mount point for the mount's root, so that two mounts of
 * one folder give the same path.
 */
#include "platform/mount_info.h"

#include <charconv>

namespace kestrava::platform {
namespace {

// Splits on single spaces and drops the empty words that runs of spaces leave; other whitespace
// stays inside a word.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    if (end > start) {
      words.push_back(line.substr(start, end - start));
    }
    start = end + 1;
  }
  return words;
}

bool isOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes a space, a tab, a line end and a backslash of a path as "\ooo".
std::string unescaped(std::string_view word) {
  std::string text;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // All three digits must be present, so a backslash near the end or before a non-octal digit is
    // kept as is; "\040" gives 0*64 + 4*8 + 0 = 32, a space.
    if (word[i] == '\\' && i + 3 < word.size() && isOctalDigit(word[i + 1]) && isOctalDigit(word[i + 2]) &&
        isOctalDigit(word[i + 3])) {
      text.push_back(
          static_cast<char>((word[i + 1] - '0') * 64 + (word[i + 2] - '0') * 8 + (word[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(word[i]);
    }
  }
  return text;
}

bool deviceOf(std::string_view word, unsigned* major, unsigned* minor) {
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  // "8:17" gives 8 and 17; each number must fill its whole side of the colon, so "8:17x" and ":17"
  // fail.
  const auto first = std::from_chars(word.data(), word.data() + colon, *major);
  const auto second = std::from_chars(word.data() + colon + 1, word.data() + word.size(), *minor);
  return first.ec == std::errc() && first.ptr == word.data() + colon && second.ec == std::errc() &&
         second.ptr == word.data() + word.size();
}

// "/a/b" holds "/a/b" and "/a/b/c", not "/a/bc"; "/" holds every path.
bool holds(std::string_view mountPoint, std::string_view path) {
  // The check of the byte after the prefix is what keeps "/a/bc" out; it relies on mount points
  // having no trailing separator.
  return mountPoint == "/" || (path.starts_with(mountPoint) &&
                               (path.size() == mountPoint.size() || path[mountPoint.size()] == '/'));
}

std::string_view withoutTrailingSeparator(std::string_view path) {
  // Stops at one byte, so "/" stays "/" while "/a/b//" becomes "/a/b".
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  return path;
}

}  // namespace

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue": the optional
// fields before "-" vary in number.
std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::vector<std::string_view> words = wordsOf(text.substr(start, end - start));
    start = end + 1;
    // Words 0 to 5 are fixed, so the search for "-" starts at 6; the file system type follows "-",
    // then the source.
    std::size_t dash = 6;
    while (dash < words.size() && words[dash] != "-") {
      ++dash;
    }
    MountEntry mount;
    // A line of fewer words has no source and is skipped: "44 28 8:49 / /mnt/torn" has 5 words, so
    // dash stays 6 and 8 >= 5.
    if (dash + 2 >= words.size() || !deviceOf(words[2], &mount.major, &mount.minor)) {
      continue;
    }
    mount.root = unescaped(words[3]);
    mount.mountPoint = unescaped(words[4]);
    mount.source = unescaped(words[dash + 2]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

const MountEntry* mountHolding(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor,
                               std::string_view path) {
  path = withoutTrailingSeparator(path);
  const MountEntry* found = nullptr;
  for (const MountEntry& mount : mounts) {
    if (mount.major == major && mount.minor == minor && holds(mount.mountPoint, path) &&
        (found == nullptr || mount.mountPoint.size() >= found->mountPoint.size())) {
      found = &mount;
    }
  }
  return found;
}

std::string pathWithinVolume(const MountEntry& mount, std::string_view path) {
  path = withoutTrailingSeparator(path);
  // "/srv/photos/100CANON" under the mount point "/srv/photos" leaves "/100CANON"; with root
  // "/DCIM" the result is "/DCIM/100CANON/".
  const std::string_view below = mount.mountPoint == "/" ? path : path.substr(mount.mountPoint.size());
  std::string within(mount.root == "/" ? std::string_view() : std::string_view(mount.root));
  within += below;
  // A path equal to the mount point of a root "/" mount leaves nothing, and that empty text
  // becomes "/".
  if (within.empty() || within.back() != '/') {
    within += '/';
  }
  return within;
}

}  // namespace kestrava::platform
