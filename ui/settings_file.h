#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/options.h"
#include "platform/env.h"
#include "platform/path.h"

// The settings file: the nine option characters, "X", the directory of the file last chosen, CR LF.
// Encoding and decoding are pure; reading and writing go through the host. No Qt here.
namespace kestrava::ui {

// The reader looks at no more than this many bytes of the file.
inline constexpr std::size_t kSettingsReadLimit = 290;
// A stored directory longer than this is cut.
inline constexpr std::size_t kStoredDirectoryLimit = 270;

struct StoredSettings {
  engine::ProcessingOptions options;
  std::string directory;  // the bytes from offset 10 up to CR, NUL or the 270-byte limit
};

// Reads the first 290 bytes of `bytes` as the file's content; bytes past its end read as 0.
StoredSettings decodeSettings(std::string_view bytes);

// The whole file for these options and this directory (12 + directory bytes).
std::string encodeSettings(const engine::ProcessingOptions& options, std::string_view directory);

// The directory stored for a chosen path: "/home/u/Photos/a.jpg" gives "/home/u/Photos", "/a.jpg" "/",
// a path without a separator the empty text.
std::string storedDirectoryOf(std::string_view chosenPath, const platform::PathRules& rules);

// Where the running program is and what the user's environment says about configuration folders.
struct ProgramPlace {
  std::string programPath;        // absolute, as /proc/self/exe names it
  bool programDirectoryWritable;  // may the user create and replace files beside the program?
  std::string xdgConfigHome;      // $XDG_CONFIG_HOME, or empty
  std::string home;               // $HOME, or empty
};

// The program's path with its extension replaced by ".cnf" (appended when it has none). Where the program
// lies in a directory the user cannot write, the same name inside $XDG_CONFIG_HOME/kestrava/ (a relative
// or empty $XDG_CONFIG_HOME counts as unset, as the convention says), else ~/.config/kestrava/.
std::string settingsPathFor(const ProgramPlace& place);

// The place of this process, as the host tells it, and the environment.
ProgramPlace hostProgramPlace(platform::Env& env);

// Reads at most kSettingsReadLimit bytes of the file; false when it can't be opened for reading (a
// missing file, a directory, a symbolic link, no rights).
bool readSettingsFile(platform::Env& env, const std::string& path, std::string* bytes);

// Replaces the settings file whole, never leaving it half-written: the bytes go to a new temporary file
// in the same directory, which is synced, closed and then renamed over the old file. The directory is
// made first when it is missing (a first save into ~/.config/kestrava/). On any failure the old file
// stays as it was and the temporary file is removed.
platform::Status writeSettingsFile(platform::Env& env, const std::string& path, std::string_view bytes);

}  // namespace kestrava::ui
