#include "ui/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kestrava::ui {
namespace {

constexpr std::size_t kDirectoryOffset = 10;
constexpr char kMarker = 'X';
constexpr char kCarriageReturn = '\r';
constexpr char kSettingsExtension[] = ".cnf";
constexpr char kConfigFolderName[] = "kestrava";
constexpr char kDefaultProgramName[] = "kestrava";
// A new settings file is readable by everyone, as an editor would make it; a replaced one keeps its mode.
constexpr unsigned kNewFilePermissions = 0644;
// The configuration folders made for the first save are the user's alone.
constexpr unsigned kConfigFolderPermissions = 0700;

// The file's first bytes, padded with zero bytes as the reader's buffer is.
std::string readBuffer(std::string_view bytes) {
  std::string buffer(kSettingsReadLimit, '\0');
  buffer.replace(0, std::min(bytes.size(), kSettingsReadLimit), bytes.substr(0, kSettingsReadLimit));
  return buffer;
}

std::string directoryText(std::string_view buffer) {
  std::string directory;
  for (std::size_t i = kDirectoryOffset; i < buffer.size() && directory.size() < kStoredDirectoryLimit; ++i) {
    if (buffer[i] == kCarriageReturn || buffer[i] == '\0') {
      break;
    }
    directory.push_back(buffer[i]);
  }
  return directory;
}

// An absolute path as the XDG convention wants it; anything else counts as unset.
bool isUsableConfigHome(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

std::string withTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  return path;
}

std::string programDirectory(const std::string& programPath) {
  return platform::directoryWithSeparator(programPath, platform::PathRules::host());
}

// Makes every missing folder of `directory` (which ends with "/").
platform::Status makeDirectories(platform::Env& env, const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string prefix = directory.substr(0, slash);
    if (platform::Status status = env.makeDirectory(prefix, kConfigFolderPermissions);
        !status && status.errorNumber() != EEXIST) {
      return status;
    }
  }
  return platform::Status::ok();
}

unsigned permissionsToKeep(platform::Directory& folder, const std::string& name) {
  std::unique_ptr<platform::File> old;
  platform::FileInfo info;
  if (folder.openForReading(name, &old) && old->info(&info)) {
    return info.permissions;
  }
  return kNewFilePermissions;
}

// On the disk before it takes the file's name, so that a power cut leaves the old settings or the new.
platform::Status writeWhole(platform::File& file, std::string_view bytes) {
  if (platform::Status status = file.write(bytes.data(), bytes.size()); !status) {
    return status;
  }
  if (platform::Status status = file.sync(); !status) {
    return status;
  }
  return file.close();
}

}  // namespace

StoredSettings decodeSettings(std::string_view bytes) {
  const std::string buffer = readBuffer(bytes);
  StoredSettings settings;
  settings.options = engine::optionsFromSettingsCharacters(
      std::string_view(buffer).substr(0, engine::kOptionCharacterCount));
  settings.directory = directoryText(buffer);
  return settings;
}

std::string encodeSettings(const engine::ProcessingOptions& options, std::string_view directory) {
  char characters[engine::kOptionCharacterCount];
  engine::optionsToSettingsCharacters(options, characters);
  std::string bytes(characters, engine::kOptionCharacterCount);
  bytes.push_back(kMarker);
  bytes.append(directory);
  bytes.append("\r\n");
  return bytes;
}

std::string storedDirectoryOf(std::string_view chosenPath, const platform::PathRules& rules) {
  return platform::directoryWithoutSeparator(chosenPath, rules);
}

std::string settingsPathFor(const ProgramPlace& place) {
  const platform::PathRules rules = platform::PathRules::host();
  // Where the host can't tell the program's path, the file goes by the program's usual name.
  const std::string program = place.programPath.empty() ? kDefaultProgramName : place.programPath;
  const std::string besideProgram = platform::withExtension(program, kSettingsExtension, rules);
  if (place.programDirectoryWritable && !place.programPath.empty()) {
    return besideProgram;
  }
  std::string configHome;
  if (isUsableConfigHome(place.xdgConfigHome)) {
    configHome = withTrailingSlash(place.xdgConfigHome);
  } else {
    configHome = withTrailingSlash(place.home) + ".config/";
  }
  return configHome + kConfigFolderName + "/" + platform::namePart(besideProgram, rules);
}

ProgramPlace hostProgramPlace(platform::Env& env) {
  ProgramPlace place{};
  place.programPath = env.programPath();
  const std::string directory = programDirectory(place.programPath);
  std::unique_ptr<platform::Directory> folder;
  place.programDirectoryWritable =
      !directory.empty() && env.openDirectory(directory, &folder) && folder->mayAddEntries();
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  place.xdgConfigHome = configHome != nullptr ? configHome : "";
  const char* home = std::getenv("HOME");
  place.home = home != nullptr ? home : "";
  return place;
}

bool readSettingsFile(platform::Env& env, const std::string& path, std::string* bytes) {
  std::unique_ptr<platform::Directory> folder;
  std::unique_ptr<platform::File> file;
  const std::string name = platform::namePart(path, env.pathRules());
  if (name.empty() || !env.openDirectory(platform::directoryWithSeparator(path, env.pathRules()), &folder) ||
      !folder->openForReading(name, &file)) {
    return false;
  }
  bytes->assign(kSettingsReadLimit, '\0');
  std::size_t got = 0;
  if (!file->read(bytes->data(), kSettingsReadLimit, &got)) {
    return false;
  }
  bytes->resize(got);
  return true;
}

platform::Status writeSettingsFile(platform::Env& env, const std::string& path, std::string_view bytes) {
  const std::string directory = platform::directoryWithSeparator(path, env.pathRules());
  if (!directory.empty()) {
    if (platform::Status status = makeDirectories(env, directory); !status) {
      return status;
    }
  }
  std::unique_ptr<platform::Directory> folder;
  if (platform::Status status = env.openDirectory(directory, &folder); !status) {
    return status;
  }
  const std::string name = platform::namePart(path, env.pathRules());
  std::unique_ptr<platform::File> file;
  std::string temporaryName;
  platform::NewFileAttributes attributes;
  attributes.permissions = permissionsToKeep(*folder, name);
  if (platform::Status status = folder->createTemporaryFor(name, attributes, &file, &temporaryName);
      !status) {
    return status;
  }
  platform::Status status = writeWhole(*file, bytes);
  if (status) {
    status = folder->replace(temporaryName, name);
  }
  if (!status) {
    file.reset();
    // The failure to write is what the user hears of; a temporary left behind is a name no reader takes.
    (void)folder->removeFile(temporaryName);
  }
  return status;
}

}  // namespace kestrava::ui
