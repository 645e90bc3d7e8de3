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
// e.g. ".IMG_0001.JPG.kestrava-a8Zk03" for IMG_0001.JPG. The whole name is n + 17 bytes, so a target name
// longer than the host's longest name less 17 has no temporary name (and is not rewritten).
namespace kestrava::platform {

inline constexpr std::string_view kTemporaryInfix = ".kestrava-";
inline constexpr std::size_t kTemporaryUniqueBytes = 6;
inline constexpr std::size_t kTemporaryNameOverhead = 1 + kTemporaryInfix.size() + kTemporaryUniqueBytes;

// "." TARGET ".kestrava-": what the unique part is appended to.
std::string temporaryNamePrefix(std::string_view targetName);
// The same into *out, which keeps its room from one name to the next.
void assignTemporaryNamePrefix(std::string_view targetName, std::string* out);

// The target name that a temporary name was made for; none when the name is not laid out as above.
std::optional<std::string> targetOfTemporaryName(std::string_view name);

}  // namespace kestrava::platform
