#include "ui/settings_file.h"

#include <cerrno>
#include <memory>

#include "platform/cp932.h"
#include "platform/format.h"

namespace kestrava::ui {
namespace {

constexpr std::size_t kDirectoryOffset = 10;
constexpr char kMarker = 'X';
constexpr char kCarriageReturn = '\r';
constexpr char kSettingsExtension[] = ".cnf";
constexpr char kDefaultProgramName[] = "kestrava";
// A new settings file is readable by everyone, as an editor would make it; a replaced one keeps its mode.
constexpr unsigned kNewFilePermissions = 0644;
// The configuration folders made for the first save are the user's alone.
constexpr unsigned kConfigFolderPermissions = 0700;
constexpr char kSavedMessage[] = "現在の設定状態を\n\n%s\n\n       に保存しました。";
constexpr char kWriteErrorMessage[] = "設定ファイル(%s)書込エラー";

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

bool isCp932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The length of `text` without a double-byte character that the 270-byte limit cut in two.
std::size_t completeCp932Length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = isCp932LeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    if (i + length > text.size()) {
      return i;
    }
    i += length;
  }
  return text.size();
}

// The length of `text` without a UTF-8 sequence that the 270-byte limit cut short.
std::size_t completeUtf8Length(std::string_view text) {
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) {
      continue;  // a continuation byte: its sequence begins further back
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

std::string directoryFromFile(std::string stored, DirectoryEncoding encoding) {
  if (encoding == DirectoryEncoding::Utf8) {
    return stored;
  }
  if (stored.starts_with(kUtf8DirectoryMark)) {
    stored.erase(0, kUtf8DirectoryMark.size());
    stored.resize(completeUtf8Length(stored));
    return stored;
  }
  std::string directory;
  const std::string_view complete = std::string_view(stored).substr(0, completeCp932Length(stored));
  // A directory that can't be read names no folder to start in.
  return platform::utf8FromCp932(complete, &directory) ? directory : std::string();
}

std::string directoryForFile(std::string_view directory, DirectoryEncoding encoding) {
  if (encoding == DirectoryEncoding::Utf8) {
    return std::string(directory);
  }
  std::string cp932;
  if (platform::cp932FromUtf8(directory, &cp932)) {
    return cp932;
  }
  return std::string(kUtf8DirectoryMark).append(directory);
}

// The program's path with the extension ".cnf".
std::string besideProgramPath(const ProgramPlace& place, const platform::PathRules& rules) {
  // Where the host can't tell the program's path, the file goes by the program's usual name.
  const std::string program = place.programPath.empty() ? kDefaultProgramName : place.programPath;
  return platform::withExtension(program, kSettingsExtension, rules);
}

// The settings file's name in the user's settings folder; empty without one.
std::string userSettingsPath(const ProgramPlace& place, const platform::PathRules& rules) {
  if (place.configFolder.empty()) {
    return {};
  }
  return place.configFolder + platform::namePart(besideProgramPath(place, rules), rules);
}

bool canOpenForReading(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::Directory> folder;
  const std::string name = platform::namePart(path, env.pathRules());
  return !name.empty() &&
         env.openDirectory(platform::directoryWithSeparator(path, env.pathRules()), &folder) &&
         folder->canOpenForReading(name);
}

std::string programDirectory(const std::string& programPath) {
  return platform::directoryWithSeparator(programPath, platform::PathRules::host());
}

// Makes `directory` (without its trailing separator) and every missing folder above it, from the deepest
// one that exists: higher up lie folders the user may not touch, a drive's root or a server's name.
platform::Status makeDirectories(platform::Env& env, const std::string& directory) {
  platform::Status status = env.makeDirectory(directory, kConfigFolderPermissions);
  if (status.errorNumber() == ENOENT) {
    const std::string parent = platform::directoryWithoutSeparator(directory, env.pathRules());
    if (parent.empty() || parent == directory) {
      return status;
    }
    if (platform::Status made = makeDirectories(env, parent); !made) {
      return made;
    }
    status = env.makeDirectory(directory, kConfigFolderPermissions);
  }
  return status || status.errorNumber() == EEXIST ? platform::Status::ok() : status;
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

DirectoryEncoding hostDirectoryEncoding() {
  return platform::PathRules::host().style == platform::PathStyle::Windows ? DirectoryEncoding::Cp932
                                                                           : DirectoryEncoding::Utf8;
}

StoredSettings decodeSettings(std::string_view bytes, DirectoryEncoding encoding) {
  const std::string buffer = readBuffer(bytes);
  StoredSettings settings;
  settings.options = engine::optionsFromSettingsCharacters(
      std::string_view(buffer).substr(0, engine::kOptionCharacterCount));
  settings.directory = directoryFromFile(directoryText(buffer), encoding);
  return settings;
}

std::string encodeSettings(const engine::ProcessingOptions& options, std::string_view directory,
                           DirectoryEncoding encoding) {
  char characters[engine::kOptionCharacterCount];
  engine::optionsToSettingsCharacters(options, characters);
  std::string bytes(characters, engine::kOptionCharacterCount);
  bytes.push_back(kMarker);
  bytes.append(directoryForFile(directory, encoding));
  bytes.append("\r\n");
  return bytes;
}

std::string storedDirectoryOf(std::string_view chosenPath, const platform::PathRules& rules) {
  return platform::directoryWithoutSeparator(chosenPath, rules);
}

std::string settingsPathFor(const ProgramPlace& place, const platform::PathRules& rules) {
  const std::string besideProgram = besideProgramPath(place, rules);
  const bool besideProgramWritable = place.programDirectoryWritable && !place.programPath.empty();
  const std::string inUserFolder = userSettingsPath(place, rules);
  if (rules.style == platform::PathStyle::Windows && !inUserFolder.empty() && place.userFileExists) {
    return inUserFolder;
  }
  return besideProgramWritable || inUserFolder.empty() ? besideProgram : inUserFolder;
}

ProgramPlace hostProgramPlace(platform::Env& env) {
  ProgramPlace place{};
  place.programPath = env.programPath();
  const std::string directory = programDirectory(place.programPath);
  std::unique_ptr<platform::Directory> folder;
  place.programDirectoryWritable =
      !directory.empty() && env.openDirectory(directory, &folder) && folder->mayAddEntries();
  place.configFolder = env.configFolder();
  const platform::PathRules rules = platform::PathRules::host();
  if (rules.style == platform::PathStyle::Windows) {
    const std::string inUserFolder = userSettingsPath(place, rules);
    place.userFileExists = !inUserFolder.empty() && canOpenForReading(env, inUserFolder);
  }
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
    if (platform::Status status =
            makeDirectories(env, platform::directoryWithoutSeparator(path, env.pathRules()));
        !status) {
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

std::string settingsSavedText(const std::string& path) {
  return platform::formatText(kSavedMessage, path.c_str());
}

std::string settingsWriteErrorText(const std::string& path) {
  return platform::formatText(kWriteErrorMessage, path.c_str());
}

}  // namespace kestrava::ui
