#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The name of the hidden file that a rewrite writes before it takes the place of the file it is for.
// It carries the name of that file, so that a run finding it after an interruption knows whose it is:
//
//   "."  TARGET  ".kestrava-"  XXXXXX
//   1    n       10            6 bytes of [0-9A-Za-z], chosen at random until the name is free
//
// e.g. ".IMG_0001.JPG.kestrava-a8Zk03" for IMG_0001.JPG: n + 17 bytes. Where that passes the longest name
// a host takes, the target is shortened, and known again by a hash of its whole name:
//
//   "."  HEAD  "~"  HASH  EXT  ".kestrava~"  XXXXXX
//   1    h     1    8     e    10            6
//
// HEAD: the target's first whole UTF-8 characters, as many as let the name fit; HASH: the 32-bit FNV-1a
// hash of the whole target name, in lower-case hex; EXT: the target's extension (from its last "."), so
// that a run finding the file beside the target's backup knows the target's name from the backup's.
namespace kestrava::platform {

inline constexpr std::string_view kTemporaryInfix = ".kestrava-";
inline constexpr std::string_view kShortenedTemporaryInfix = ".kestrava~";
inline constexpr std::size_t kTemporaryUniqueBytes = 6;
inline constexpr std::size_t kTemporaryNameOverhead = 1 + kTemporaryInfix.size() + kTemporaryUniqueBytes;
// The longest name both hosts take: 255 bytes on Linux (NAME_MAX), 255 UTF-16 units on Windows, which a
// name of 255 UTF-8 bytes never passes.
inline constexpr std::size_t kLongestTemporaryName = 255;

// The temporary name up to its unique part (either form, whichever fits), into *out, which keeps its
// room from one name to the next. False when no name fits: the target's extension alone is too long.
bool assignTemporaryNamePrefix(std::string_view targetName, std::string* out);
// The same as a value; empty when no name fits.
std::string temporaryNamePrefix(std::string_view targetName);

// Writes kTemporaryUniqueBytes random letters and digits at `unique`: not a secret, only unlikely to be
// taken, also by another process making a name at the same moment.
void fillTemporaryUniquePart(char* unique);

// A unique part made of a counter, zero-padded to kTemporaryUniqueBytes: for hosts in memory, whose
// names must come out the same from run to run.
std::string temporaryUniquePartOf(unsigned long counter);

// Whether `name` is laid out as either form above.
bool isTemporaryName(std::string_view name);
// Whether `name` is a temporary name made for `targetName`.
bool isTemporaryNameFor(std::string_view name, std::string_view targetName);

// The target name that a temporary name of the first form was made for; none for another name.
std::optional<std::string> targetOfTemporaryName(std::string_view name);
// The target's extension that a temporary name of the second form carries ("" for a target without
// one); none for another name.
std::optional<std::string> extensionOfShortenedTemporaryName(std::string_view name);

}  // namespace kestrava::platform
