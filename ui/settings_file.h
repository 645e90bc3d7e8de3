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
// A stored directory longer than this many bytes is cut.
inline constexpr std::size_t kStoredDirectoryLimit = 270;

// How the directory is spelt in the file. Utf8: the host's path bytes as they are (Linux). Cp932: as
// Windows programs of the ANSI era wrote it, in code page 932, so that their files read right; a path with
// a character CP932 lacks is kUtf8DirectoryMark followed by its UTF-8.
enum class DirectoryEncoding { Utf8, Cp932 };

// The UTF-8 byte-order mark. No CP932 directory begins with it: a Windows path begins with a drive letter
// or a backslash, and CP932 has no character 0xEF 0xBB.
inline constexpr std::string_view kUtf8DirectoryMark = "\xEF\xBB\xBF";

// Cp932 where paths are Windows paths, Utf8 elsewhere.
DirectoryEncoding hostDirectoryEncoding();

struct StoredSettings {
  engine::ProcessingOptions options;
  // The bytes from offset 10 up to CR, NUL or the 270-byte limit, as the host spells paths (UTF-8). From
  // CP932, a character cut by the limit is dropped, and bytes that are no CP932 give the empty text.
  std::string directory;
};

// Reads the first 290 bytes of `bytes` as the file's content; bytes past its end read as 0.
StoredSettings decodeSettings(std::string_view bytes, DirectoryEncoding encoding = hostDirectoryEncoding());

// The whole file for these options and this directory (UTF-8): 12 bytes and the directory's.
std::string encodeSettings(const engine::ProcessingOptions& options, std::string_view directory,
                           DirectoryEncoding encoding = hostDirectoryEncoding());

// The directory stored for a chosen path: "/home/u/Photos/a.jpg" gives "/home/u/Photos", "/a.jpg" "/",
// a path without a separator the empty text.
std::string storedDirectoryOf(std::string_view chosenPath, const platform::PathRules& rules);

// Where the running program is, and the user's settings folder as the host names it.
struct ProgramPlace {
  std::string programPath;        // absolute, as /proc/self/exe or GetModuleFileNameW names it
  bool programDirectoryWritable;  // may the user create and replace files beside the program?
  std::string configFolder;       // Env::configFolder(), with its separator; empty where there is none
  bool userFileExists = false;    // Windows: is there a settings file in the configFolder already?
};

// The program's path with its extension replaced by ".cnf" (appended when it has none). Where the program
// lies in a directory the user cannot write, the same name in the user's settings folder (configFolder:
// on Linux $XDG_CONFIG_HOME/kestrava/ or ~/.config/kestrava/, on Windows %APPDATA%\Kestrava\, as
// Env::configFolder says). On Windows (`rules` of the Windows style) that folder is also taken whenever
// the file is there already: one program under Program Files, started as an administrator now and then,
// would otherwise save beside itself once and read from there on. Without a settings folder the file
// stays beside the program.
std::string settingsPathFor(const ProgramPlace& place,
                            const platform::PathRules& rules = platform::PathRules::host());

// The place of this process, as the host tells it, and the environment. Whether the program's folder may
// be written is the folder's own answer (Directory::mayAddEntries), which on Windows is a try: a folder
// under Program Files refuses a user whom its access lists seem to let in.
ProgramPlace hostProgramPlace(platform::Env& env);

// Reads at most kSettingsReadLimit bytes of the file; false when it can't be opened for reading (a
// missing file, a directory, a symbolic link, no rights).
bool readSettingsFile(platform::Env& env, const std::string& path, std::string* bytes);

// Replaces the settings file whole, never leaving it half-written: the bytes go to a new temporary file
// in the same directory, which is synced, closed and then renamed over the old file. The directory is
// made first when it is missing, with any missing folder above it (a first save into ~/.config/kestrava/
// or %APPDATA%\Kestrava\). On any failure the old file stays as it was and the temporary file is removed.
platform::Status writeSettingsFile(platform::Env& env, const std::string& path, std::string_view bytes);

// The texts of the two boxes a save ends with, for the settings file at `path`.
std::string settingsSavedText(const std::string& path);
std::string settingsWriteErrorText(const std::string& path);

}  // namespace kestrava::ui
