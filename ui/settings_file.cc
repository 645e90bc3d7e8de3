#include "ui/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
constexpr mode_t kConfigFolderPermissions = 0700;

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
platform::Status makeDirectories(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    const std::string prefix = directory.substr(0, slash);
    if (::mkdir(prefix.c_str(), kConfigFolderPermissions) != 0 && errno != EEXIST) {
      return platform::Status::error(errno, prefix);
    }
  }
  return platform::Status::ok();
}

unsigned permissionsToKeep(const std::string& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    return static_cast<unsigned>(old.st_mode & 07777);
  }
  return kNewFilePermissions;
}

platform::Status writeWhole(platform::File& file, std::string_view bytes) {
  if (platform::Status status = file.write(bytes.data(), bytes.size()); !status) {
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

ProgramPlace hostProgramPlace() {
  ProgramPlace place{};
  std::string target(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
  if (length > 0) {
    target.resize(static_cast<std::size_t>(length));
    place.programPath = target;
  }
  const std::string directory = programDirectory(place.programPath);
  place.programDirectoryWritable = !directory.empty() && ::access(directory.c_str(), W_OK) == 0;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  place.xdgConfigHome = configHome != nullptr ? configHome : "";
  const char* home = std::getenv("HOME");
  place.home = home != nullptr ? home : "";
  return place;
}

bool readSettingsFile(const std::string& path, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  bytes->assign(kSettingsReadLimit, '\0');
  std::size_t got = 0;
  while (got < kSettingsReadLimit) {
    const ssize_t n = ::read(fd, bytes->data() + got, kSettingsReadLimit - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A directory opens but can't be read: it is no settings file.
      if (n < 0 && got == 0) {
        ::close(fd);
        return false;
      }
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes->resize(got);
  return true;
}

platform::Status writeSettingsFile(platform::Env& env, const std::string& path, std::string_view bytes) {
  const std::string directory = platform::directoryWithSeparator(path, env.pathRules());
  if (!directory.empty()) {
    if (platform::Status status = makeDirectories(directory); !status) {
      return status;
    }
  }
  std::unique_ptr<platform::File> file;
  std::string temporaryPath;
  if (platform::Status status =
          env.createTemporary(directory, permissionsToKeep(path), &file, &temporaryPath);
      !status) {
    return status;
  }
  platform::Status status = writeWhole(*file, bytes);
  if (status && std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    status = platform::Status::error(errno, path);
  }
  if (!status) {
    file.reset();
    // The failure to write is what the user hears of; a temporary left behind is a name no reader takes.
    (void)env.removeFile(temporaryPath);
  }
  return status;
}

}  // namespace kestrava::ui
