#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Splitting paths into directory, name and extension, under the rules of POSIX ("/" separates) or of
// Windows ("\" and ":" separate, and "/" too where paths are UTF-8). Texts are byte strings, in UTF-8 or,
// under the Windows rules of the CP932 era, in CP932, where the second byte of a double-byte character
// (whose first byte is 0x81-0x9F or 0xE0-0xFC) is never taken for a separator or a dot. Nothing here
// touches the file system.
namespace kestrava::platform {

enum class PathStyle { Posix, Windows };

enum class PathEncoding { Utf8, Cp932 };

struct PathRules {
  PathStyle style = PathStyle::Posix;
  // The longest path, in bytes, that the file system takes; a longer one is refused, never cut.
  std::size_t maxPathBytes = 0;
  PathEncoding encoding = PathEncoding::Utf8;

  // The running host's: on Linux "/" and PATH_MAX - 1; on Windows "\", "/" and ":", UTF-8, and the
  // longest path the wide-character API takes with its "\\?\" prefix.
  static PathRules host();
  static PathRules windows();  // "\" and ":", CP932, 279 bytes: the paths of the settings file's era
};

bool fitsPath(std::string_view path, const PathRules& rules);
// The same for a path of `bytes` bytes.
bool fitsPathLength(std::size_t bytes, const PathRules& rules);

// Where the name begins: just past the last separator, 0 when there is none.
std::size_t nameOffset(std::string_view path, const PathRules& rules);

// Everything after the last separator.
std::string namePart(std::string_view path, const PathRules& rules);

// Everything up to and including the last separator; empty when there is none.
std::string directoryWithSeparator(std::string_view path, const PathRules& rules);

// The directory without its trailing separator, except where that separator is the root or follows a
// drive colon or another separator: C:\Photos\a.jpg gives C:\Photos, C:\a.jpg gives C:\, C:a.jpg gives
// C:, /x/a.jpg gives /x and /a.jpg gives /.
std::string directoryWithoutSeparator(std::string_view path, const PathRules& rules);

// The name part from its last "." to the end, the dot included; empty when the name has no dot.
// A name that is only ".jpg" has the extension ".jpg".
std::string extensionOf(std::string_view path, const PathRules& rules);

// The path with its extension replaced by newExtension (which carries its dot), or with newExtension
// appended when the path has none.
std::string withExtension(std::string_view path, std::string_view newExtension, const PathRules& rules);

// The first index at or after `index` (at most path.size()) where the path can be cut without splitting a
// character: a UTF-8 sequence under the host's rules, a CP932 double-byte character under Windows rules.
// Bytes that are not part of a well-formed sequence count as characters of their own.
std::size_t characterBoundaryAtOrAfter(std::string_view path, std::size_t index, const PathRules& rules);

}  // namespace kestrava::platform
