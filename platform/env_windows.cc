#include "platform/env_windows.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/filetime_windows.h"
#include "platform/host_env.h"
#include "platform/temporary_name.h"
#include "platform/utf16_windows.h"

namespace kestrava::platform {
namespace {

// Another program may go on reading, writing, renaming or removing a file we hold open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A random temporary name is tried again when taken; this many taken in a row is not chance.
constexpr int kCreateAttempts = 100;
// The longest name a Windows file system takes, in UTF-16 units.
constexpr std::size_t kLongestName = 255;

// What the rest of the program expects of a failure: the errno that a POSIX host gives in its place.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

Status lastError(const std::string& context) {
  return Status::error(errnoOf(GetLastError()), context);
}

Status tooLong(const std::string& what) {
  return Status::error(ENAMETOOLONG, what);
}

// A name with bytes that are no UTF-8 names nothing on Windows (utf16.h).
bool widen(std::string_view utf8, std::wstring* out) {
  return toUtf16IfWellFormed(utf8, out);
}

// A name that Windows holds with a surrogate alone is given with U+FFFD there (utf16.h), as the system's
// own conversion gives it.
std::string narrow(std::wstring_view utf16) {
  return toUtf8(utf16);
}

// Windows has no mode bits: the read-only attribute is a file without its write bits.
unsigned permissionsOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0644u;
}

// A hidden or system file is passed over as the Windows directory search passes it over; a reparse point
// (a symbolic link, a junction) is never followed.
EntryType entryTypeOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return EntryType::SymbolicLink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EntryType::Directory;
  }
  if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return EntryType::Other;
  }
  return EntryType::RegularFile;
}

// ReFS block cloning; mingw-w64's headers name neither the requests nor their buffers.
constexpr DWORD kDuplicateExtentsToFile =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_DATA);
constexpr DWORD kGetIntegrityInformation =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 159, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct DuplicateExtentsData {
  HANDLE fileHandle;
  LARGE_INTEGER sourceFileOffset;
  LARGE_INTEGER targetFileOffset;
  LARGE_INTEGER byteCount;
};

struct IntegrityInformation {
  WORD checksumAlgorithm;
  WORD reserved;
  DWORD flags;
  DWORD checksumChunkSizeInBytes;
  DWORD clusterSizeInBytes;
};

LARGE_INTEGER largeInteger(std::uint64_t value) {
  LARGE_INTEGER result{};
  result.QuadPart = static_cast<LONGLONG>(value);
  return result;
}

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~WindowsFile() override { (void)close(); }  // whoever needs the result closes the file first
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  Status info(FileInfo* out) override {
    BY_HANDLE_FILE_INFORMATION information;
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    if (!GetFileInformationByHandle(handle_, &information)) {
      return lastError(name_);
    }
    FileInfo info;
    info.length = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    info.lastWriteTime = fileTimeOf(information.ftLastWriteTime);
    info.permissions = permissionsOf(information.dwFileAttributes);
    *out = info;
    return Status::ok();
  }

  Status read(char* dst, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    while (*got < n) {
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - *got, 1u << 30));
      DWORD done = 0;
      if (!ReadFile(handle_, dst + *got, ask, &done, nullptr)) {
        return lastError(name_);
      }
      if (done == 0) {
        break;
      }
      *got += done;
    }
    return Status::ok();
  }

  // ReadFile at an OVERLAPPED offset moves a synchronous handle's position, so the position is put back.
  Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    LARGE_INTEGER here{};
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle_, zero, &here, FILE_CURRENT)) {
      return lastError(name_);
    }
    Status status = Status::ok();
    while (*got < n) {
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - *got, 1u << 30));
      const std::uint64_t at = offset + *got;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at & 0xffffffffu);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD done = 0;
      if (!ReadFile(handle_, dst + *got, ask, &done, &where)) {
        if (GetLastError() != ERROR_HANDLE_EOF) {
          status = lastError(name_);
        }
        break;
      }
      if (done == 0) {
        break;
      }
      *got += done;
    }
    if (!SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN) && status) {
      status = lastError(name_);
    }
    return status;
  }

  Status write(const char* src, std::size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    std::size_t written = 0;
    while (written < n) {
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - written, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(handle_, src + written, ask, &done, nullptr)) {
        return lastError(name_);
      }
      if (done == 0) {
        // A file never takes nothing without saying why; looping would never end.
        return Status::error(EIO, name_);
      }
      written += done;
    }
    return Status::ok();
  }

  Status setLastWriteTime(const FileTime& time) override {
    FILETIME value;
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    if (!toFiletime(time, &value)) {
      return Status::error(EINVAL, name_);
    }
    if (!SetFileTime(handle_, nullptr, nullptr, &value)) {
      return lastError(name_);
    }
    return Status::ok();
  }

  // ReFS shares clusters (FSCTL_DUPLICATE_EXTENTS_TO_FILE) into a range the file already covers: the
  // file is first made long enough, and a range that ends at the source's end is taken to its last
  // cluster whole, the file's own end staying where the source's was.
  Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    auto* from = dynamic_cast<WindowsFile*>(&source.hostFile());
    const std::uint64_t cluster = cloneBlockSize();
    if (from == nullptr || from->handle_ == INVALID_HANDLE_VALUE || cluster == 0) {
      return Status::error(cluster == 0 ? EOPNOTSUPP : EXDEV, name_);
    }
    LARGE_INTEGER here{};
    if (!SetFilePointerEx(handle_, largeInteger(0), &here, FILE_CURRENT)) {
      return lastError(name_);
    }
    const auto position = static_cast<std::uint64_t>(here.QuadPart);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = largeInteger(position + n);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
      return lastError(name_);
    }
    DuplicateExtentsData extents{};
    extents.fileHandle = from->handle_;
    extents.sourceFileOffset = largeInteger(offset);
    extents.targetFileOffset = largeInteger(position);
    extents.byteCount = largeInteger((n + cluster - 1) / cluster * cluster);
    DWORD returned = 0;
    if (!DeviceIoControl(handle_, kDuplicateExtentsToFile, &extents, sizeof extents, nullptr, 0, &returned,
                         nullptr)) {
      const Status refused = lastError(name_);
      end.EndOfFile = here;  // nothing shared: the file as it was
      (void)SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
      return refused;
    }
    if (!SetFilePointerEx(handle_, largeInteger(position + n), nullptr, FILE_BEGIN)) {
      return lastError(name_);
    }
    return Status::ok();
  }

  // The volume's cluster where it clones (ReFS answers the integrity request); 0 elsewhere (NTFS, FAT).
  std::uint64_t cloneBlockSize() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return 0;
    }
    if (!clusterKnown_) {
      IntegrityInformation integrity{};
      DWORD returned = 0;
      cluster_ = DeviceIoControl(handle_, kGetIntegrityInformation, nullptr, 0, &integrity, sizeof integrity,
                                 &returned, nullptr)
                     ? integrity.clusterSizeInBytes
                     : 0;
      clusterKnown_ = true;
    }
    return cluster_;
  }

  // A file opened without write access (a run's openExisting) has nothing of its own waiting to be written.
  Status sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    if (!FlushFileBuffers(handle_) && GetLastError() != ERROR_ACCESS_DENIED) {
      return lastError(name_);
    }
    return Status::ok();
  }

  Status close() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return Status::ok();
    }
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) {
      return lastError(name_);
    }
    return Status::ok();
  }

 private:
  HANDLE handle_;
  std::string name_;
  std::uint64_t cluster_ = 0;
  bool clusterKnown_ = false;
};

// The lock of one folder, for as long as the handle lives: a named mutex of the user's session whose name
// is the folder's volume and file number, so that every spelling of the folder's path takes the same
// lock. A folder can't be locked on Windows, and a lock file would be a file on the user's card; Windows
// releases a mutex whose holder ended without releasing it (the next wait returns WAIT_ABANDONED).
// A log appended through a view of the file mapped into memory: what is appended is in the system's cache
// for the file at once, so that it survives a kill of the process, without a system call per append. The
// mapping grows in steps; close cuts the file to what was appended.
class MappedLog final : public AppendLog {
 public:
  MappedLog(HANDLE file, std::string name) : file_(file), name_(std::move(name)) {}
  ~MappedLog() override { (void)close(); }
  MappedLog(const MappedLog&) = delete;
  MappedLog& operator=(const MappedLog&) = delete;

  Status append(std::string_view bytes) override {
    if (file_ == INVALID_HANDLE_VALUE) {
      return Status::error(EBADF, name_);
    }
    if (used_ + bytes.size() > mapped_) {
      if (Status status = grow(used_ + bytes.size()); !status) {
        return status;
      }
    }
    std::memcpy(view_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return Status::ok();
  }

  Status close() override {
    if (file_ == INVALID_HANDLE_VALUE) {
      return Status::ok();
    }
    unmap();
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(used_);
    const bool cut = SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) && SetEndOfFile(file_);
    const Status status = cut ? Status::ok() : lastError(name_);
    CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
    return status;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  Status grow(std::size_t needed) {
    unmap();
    const std::size_t size = (needed + kChunk - 1) / kChunk * kChunk;
    // The mapping makes the file this long.
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                  static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
    if (mapping_ == nullptr) {
      return lastError(name_);
    }
    view_ = static_cast<char*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size));
    if (view_ == nullptr) {
      const Status status = lastError(name_);
      unmap();
      return status;
    }
    mapped_ = size;
    return Status::ok();
  }

  void unmap() {
    if (view_ != nullptr) {
      UnmapViewOfFile(view_);
      view_ = nullptr;
    }
    if (mapping_ != nullptr) {
      CloseHandle(mapping_);
      mapping_ = nullptr;
    }
    mapped_ = 0;
  }

  HANDLE file_;
  std::string name_;
  HANDLE mapping_ = nullptr;
  char* view_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t used_ = 0;
};

class WindowsDirectoryLock final : public DirectoryLock {
 public:
  explicit WindowsDirectoryLock(HANDLE mutex) : mutex_(mutex) {}
  ~WindowsDirectoryLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  WindowsDirectoryLock(const WindowsDirectoryLock&) = delete;
  WindowsDirectoryLock& operator=(const WindowsDirectoryLock&) = delete;
  bool held() const override { return true; }

 private:
  HANDLE mutex_;
};

bool waitedFor(DWORD result) {
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

// A folder known by its full path, to which every name is joined: Windows has no openat. `prefix_` is the
// folder's path as the wide-character API takes it, "\\?\C:\...\" or "\\?\UNC\server\share\...\".
class WindowsDirectory final : public Directory {
 public:
  WindowsDirectory(std::string path, std::wstring prefix)
      : path_(std::move(path)), prefix_(std::move(prefix)) {}

  const std::string& path() const override { return path_; }

  bool fits(std::string_view name) const override {
    std::wstring wide;
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && widen(name, &wide) && wide.size() <= kLongestName;
  }

  // Opened to read and to set times, never to write bytes; the read-only attribute is "can't be written".
  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    return openRegularFile(name, GENERIC_READ | FILE_WRITE_ATTRIBUTES, true, out);
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return openRegularFile(name, GENERIC_READ, false, out);
  }

  // The permissions and owner have no Windows counterpart beside the read-only attribute, which a file
  // being written can't have; the file is made plain and given its name's read-only state by no one.
  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes&,
                            std::unique_ptr<File>* out, std::string* name) override {
    static_assert(kLongestTemporaryName <= kLongestName);
    if (!fits(targetName) || !assignTemporaryNamePrefix(targetName, &prefix8_)) {
      return tooLong(targetName);
    }
    std::string& candidate = *name;
    candidate.assign(prefix8_);
    candidate.append(kTemporaryUniqueBytes, '0');
    char* unique = candidate.data() + prefix8_.size();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      fillTemporaryUniquePart(unique);
      std::wstring full;
      if (!wide(candidate, &full)) {
        return Status::error(EINVAL, candidate);
      }
      const HANDLE handle =
          CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
          continue;
        }
        return Status::error(errnoOf(error), candidate);
      }
      *out = std::make_unique<WindowsFile>(handle, candidate);
      return Status::ok();
    }
    return Status::error(EEXIST, prefix8_);
  }

  // The permissions have no Windows counterpart: the file is the user's, in the user's own folder.
  Status createLog(const std::string& name, unsigned, std::unique_ptr<AppendLog>* out) override {
    std::wstring full;
    if (Status status = fullPathOf(name, &full); !status) {
      return status;
    }
    const HANDLE handle =
        CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return lastError(name);
    }
    *out = std::make_unique<MappedLog>(handle, name);
    return Status::ok();
  }

  bool canOpenForReading(const std::string& name) override {
    DWORD attributes = 0;
    return attributesOf(name, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // Windows folds letter case: two spellings of one name are one entry. Other names are one entry when
  // they are one file by volume and file number.
  bool sameEntry(const std::string& a, const std::string& b) override {
    if (!exists(a) || !exists(b)) {
      return false;
    }
    if (equalIgnoringAsciiCase(a, b)) {
      return true;
    }
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return identityOf(a, &first) && identityOf(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow &&
           first.nNumberOfLinks > 1;
  }

  Status entryInfo(const std::string& name, EntryInfo* out) override {
    std::wstring full;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (Status status = fullPathOf(name, &full); !status) {
      return status;
    }
    if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data)) {
      return lastError(name);
    }
    out->type = entryTypeOf(data.dwFileAttributes);
    out->length = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out->lastWriteTime = fileTimeOf(data.ftLastWriteTime);
    return Status::ok();
  }

  bool exists(const std::string& name) override {
    DWORD attributes = 0;
    return attributesOf(name, &attributes);
  }

  Status removeFile(const std::string& name) override {
    std::wstring full;
    if (Status status = fullPathOf(name, &full); !status) {
      return status;
    }
    if (!DeleteFileW(full.c_str())) {
      return lastError(name);
    }
    return Status::ok();
  }

  // MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a taken name and changes nothing. A name taken
  // in other letters is the same entry on Windows, which would only respell it: that, too, is refused.
  Status renameNoReplace(const std::string& from, const std::string& to) override {
    return move(from, to, 0,
                [&] { return exists(to) ? Status::error(EEXIST, from + " -> " + to) : Status::ok(); });
  }

  Status replace(const std::string& from, const std::string& to) override {
    return move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, [] { return Status::ok(); });
  }

  Status list(std::vector<DirEntry>* out) override {
    out->clear();
    WIN32_FIND_DATAW data;
    const std::wstring pattern = prefix_ + L"*";
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_FILE_NOT_FOUND ? Status::ok() : lastError(path_);
    }
    do {
      const std::wstring_view name(data.cFileName);
      if (name == L"." || name == L"..") {
        continue;
      }
      out->push_back(DirEntry{narrow(name), entryTypeOf(data.dwFileAttributes)});
    } while (FindNextFileW(search, &data));
    const DWORD error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? Status::ok() : Status::error(errnoOf(error), path_);
  }

  // NTFS and ReFS keep a journal of their folders; FAT and exFAT write a rename's two entries apart.
  // Asked through a handle of the folder, which needs no access to the volume's device.
  bool keepsRenamesInOrder() override {
    if (!keepsRenamesInOrder_) {
      wchar_t fileSystem[MAX_PATH + 1] = {};
      const HANDLE folder = CreateFileW(prefix_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      const bool known = folder != INVALID_HANDLE_VALUE &&
                         GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr,
                                                       fileSystem, MAX_PATH + 1);
      if (folder != INVALID_HANDLE_VALUE) {
        CloseHandle(folder);
      }
      keepsRenamesInOrder_ =
          known && (std::wstring_view(fileSystem) == L"NTFS" || std::wstring_view(fileSystem) == L"ReFS");
    }
    return *keepsRenamesInOrder_;
  }

  // Flushing a file needs write access; a file the user marked read-only was never written by a run.
  Status syncEntry(const std::string& name) override {
    std::wstring full;
    if (Status status = fullPathOf(name, &full); !status) {
      return status;
    }
    const HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return GetLastError() == ERROR_ACCESS_DENIED ? Status::ok() : lastError(name);
    }
    const bool flushed = FlushFileBuffers(handle);
    const Status status = flushed ? Status::ok() : lastError(name);
    CloseHandle(handle);
    return status;
  }

  // A folder handle flushes where the file system can (NTFS); elsewhere the folder's entries are written
  // with the files flushed through it, and there is nothing more to wait for.
  Status sync() override {
    const HANDLE handle = CreateFileW(prefix_.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return Status::ok();
    }
    const bool flushed = FlushFileBuffers(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return flushed || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
                   error == ERROR_INVALID_PARAMETER
               ? Status::ok()
               : Status::error(errnoOf(error), path_);
  }

  // Flushing a whole volume takes an administrator; a user's run has flushed each file and folder it
  // changed, and Windows mounts a removable card for quick removal, without a write cache to empty.
  Status syncAll() override {
    std::wstring root(MAX_PATH + 1, L'\0');
    if (!GetVolumePathNameW(prefix_.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
      return Status::ok();
    }
    std::wstring volume = L"\\\\.\\" + std::wstring(root.c_str());
    if (volume.size() > 4 && volume.back() == L'\\') {
      volume.pop_back();
    }
    const HANDLE handle = CreateFileW(volume.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return Status::ok();
    }
    const bool flushed = FlushFileBuffers(handle);
    const Status status = flushed ? Status::ok() : lastError(path_);
    CloseHandle(handle);
    return status;
  }

  // Windows answers write access to a folder only by a try: a hidden file made and gone at once.
  bool mayAddEntries() override {
    const std::wstring probe = prefix_ + L".kestrava-probe-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return false;
    }
    CloseHandle(handle);
    return true;
  }

  Status lock(const std::function<void()>& onWait, std::unique_ptr<DirectoryLock>* out) override {
    out->reset();
    BY_HANDLE_FILE_INFORMATION identity;
    const HANDLE folder = CreateFileW(prefix_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
      return lastError(path_);
    }
    const bool known = GetFileInformationByHandle(folder, &identity);
    CloseHandle(folder);
    if (!known) {
      return lastError(path_);
    }
    const std::wstring name = L"Local\\kestrava-" + std::to_wstring(identity.dwVolumeSerialNumber) + L"-" +
                              std::to_wstring(identity.nFileIndexHigh) + L"-" +
                              std::to_wstring(identity.nFileIndexLow);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
      return lastError(path_);
    }
    DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_TIMEOUT) {
      if (onWait) {
        onWait();
      }
      result = WaitForSingleObject(mutex, INFINITE);
    }
    if (!waitedFor(result)) {
      const Status status = lastError(path_);
      CloseHandle(mutex);
      return status;
    }
    *out = std::make_unique<WindowsDirectoryLock>(mutex);
    return Status::ok();
  }

 private:
  // The name joined to the folder for the wide-character API; ENAMETOOLONG for a name that does not fit,
  // ENOENT for one that no UTF-16 can spell (which names nothing on Windows).
  Status fullPathOf(const std::string& name, std::wstring* out) const {
    if (!fits(name)) {
      return tooLong(name);
    }
    return wide(name, out) ? Status::ok() : Status::error(ENOENT, name);
  }

  // The name joined to the folder, as the wide-character API takes it.
  bool wide(const std::string& name, std::wstring* out) const {
    if (!widen(name, out)) {
      return false;
    }
    out->insert(0, prefix_);
    return true;
  }

  bool attributesOf(const std::string& name, DWORD* out) {
    std::wstring full;
    if (!fits(name) || !wide(name, &full)) {
      return false;
    }
    *out = GetFileAttributesW(full.c_str());
    return *out != INVALID_FILE_ATTRIBUTES;
  }

  bool identityOf(const std::string& name, BY_HANDLE_FILE_INFORMATION* out) {
    std::wstring full;
    if (!wide(name, &full)) {
      return false;
    }
    const HANDLE handle = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return false;
    }
    const bool known = GetFileInformationByHandle(handle, out);
    CloseHandle(handle);
    return known;
  }

  // Shared for reading, writing and removal, as a POSIX descriptor is: another program may go on using
  // the file, and a run may rename it while it is open. A reparse point (a symbolic link) is never
  // followed, a folder is no file, and `mayWrite` refuses a file with the read-only attribute.
  Status openRegularFile(const std::string& name, DWORD access, bool mayWrite, std::unique_ptr<File>* out) {
    std::wstring full;
    if (Status status = fullPathOf(name, &full); !status) {
      return status;
    }
    const HANDLE handle = CreateFileW(full.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const DWORD attributes = GetFileAttributesW(full.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status::error(EINVAL, name);
      }
      return Status::error(errnoOf(error), name);
    }
    BY_HANDLE_FILE_INFORMATION information;
    int refusal = 0;
    if (!GetFileInformationByHandle(handle, &information)) {
      refusal = errnoOf(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      refusal = ELOOP;
    } else if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      refusal = EINVAL;
    } else if (mayWrite && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      refusal = EACCES;
    }
    if (refusal != 0) {
      CloseHandle(handle);
      return Status::error(refusal, name);
    }
    *out = std::make_unique<WindowsFile>(handle, name);
    return Status::ok();
  }

  template <typename Check>
  Status move(const std::string& from, const std::string& to, DWORD flags, Check check) {
    std::wstring source;
    std::wstring target;
    if (!fits(from)) {
      return tooLong(from);
    }
    if (!fits(to)) {
      return tooLong(to);
    }
    if (!wide(from, &source) || !wide(to, &target)) {
      return Status::error(ENOENT, from + " -> " + to);
    }
    if (Status status = check(); !status) {
      return status;
    }
    if (!MoveFileExW(source.c_str(), target.c_str(), flags)) {
      return lastError(from + " -> " + to);
    }
    return Status::ok();
  }

  const std::string path_;
  const std::wstring prefix_;
  std::string prefix8_;  // room for the temporary names, from file to file
  std::optional<bool> keepsRenamesInOrder_;
};

// The full path with the "\\?\" prefix, which lifts MAX_PATH and takes the path as it is; "/" becomes
// "\" first, as the prefix turns that off.
bool longPathOf(const std::string& path, std::wstring* out) {
  std::wstring given;
  if (!widen(path.empty() ? std::string(".") : path, &given)) {
    return false;
  }
  const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return false;
  }
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    return false;
  }
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0) {
    *out = full;
  } else if (full.rfind(L"\\\\", 0) == 0) {
    *out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *out = L"\\\\?\\" + full;
  }
  if (out->back() != L'\\') {
    out->push_back(L'\\');
  }
  return true;
}

bool isWindowsSeparator(char byte) {
  return byte == '\\' || byte == '/';
}

// A drive's path ("C:\...") or a UNC path ("\\server\share...").
bool isAbsoluteWindowsPath(std::string_view path) {
  const char drive = foldAsciiLetter(path.empty() ? '\0' : path[0]);
  const bool onDrive =
      path.size() >= 3 && drive >= 'a' && drive <= 'z' && path[1] == ':' && isWindowsSeparator(path[2]);
  return onDrive || (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]));
}

// The program's folder in one of the user's folders that %<variable>% names; empty where the variable
// names no absolute folder.
std::string userFolder(const char* variable) {
  std::string base = environmentVariable(variable);
  if (!isAbsoluteWindowsPath(base)) {
    return {};
  }
  while (base.size() > 2 && isWindowsSeparator(base.back())) {
    base.pop_back();
  }
  return base + "\\Kestrava\\";
}

class WindowsEnv final : public Env {
 public:
  WindowsEnv() : rules_(PathRules::host()) {}

  const PathRules& pathRules() const override { return rules_; }

  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    if (!fitsPath(directory, rules_)) {
      return tooLong(directory);
    }
    std::wstring prefix;
    if (!longPathOf(directory, &prefix)) {
      return Status::error(ENOENT, directory);
    }
    // Asked without the trailing separator, which makes a file's name no name at all; a drive's root
    // keeps it ("\\?\C:" is no folder).
    const std::wstring itself = prefix.ends_with(L":\\") ? prefix : prefix.substr(0, prefix.size() - 1);
    const DWORD attributes = GetFileAttributesW(itself.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return lastError(directory);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Status::error(ENOTDIR, directory);
    }
    *out = std::make_unique<WindowsDirectory>(directoryKey(directory, rules_), std::move(prefix));
    return Status::ok();
  }

  Status makeDirectory(const std::string& directory, unsigned) override {
    std::wstring full;
    if (!fitsPath(directory, rules_)) {
      return tooLong(directory);
    }
    if (!longPathOf(directory, &full)) {
      return Status::error(ENOENT, directory);
    }
    if (!CreateDirectoryW(full.c_str(), nullptr)) {
      return lastError(directory);
    }
    return Status::ok();
  }

  Status allocate(std::size_t size, Buffer* out) override { return allocateFromHeap(size, out); }

  std::string absoluteFolder(const std::string& directory) override {
    std::wstring given;
    if (!widen(directory.empty() ? std::string(".") : directory, &given)) {
      return directoryKey(directory, rules_);
    }
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
      return directoryKey(directory, rules_);
    }
    full.resize(length);
    return directoryKey(narrow(full), rules_);
  }

  // The volume's serial ("1A2B-3C4D", as a FAT card's is printed) and the folder's path on the volume as
  // the file system spells it, through a handle on the folder itself.
  std::string folderIdentity(const std::string& directory) override {
    std::wstring path;
    if (!longPathOf(directory, &path)) {
      return {};
    }
    if (!path.ends_with(L":\\")) {
      path.pop_back();  // the folder itself, as openDirectory asks it
    }
    const HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
      return {};
    }
    DWORD serial = 0;
    std::wstring within(1024, L'\0');
    bool known = GetVolumeInformationByHandleW(folder, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    DWORD length = 0;
    while (known) {
      length = GetFinalPathNameByHandleW(folder, within.data(), static_cast<DWORD>(within.size()),
                                         VOLUME_NAME_NONE | FILE_NAME_NORMALIZED);
      if (length < within.size()) {
        known = length != 0;
        break;
      }
      within.resize(length + 1);
    }
    CloseHandle(folder);
    if (!known) {
      return {};
    }
    within.resize(length);
    if (within.empty() || within.back() != L'\\') {
      within += L'\\';
    }
    char volume[16];
    std::snprintf(volume, sizeof volume, "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                  static_cast<unsigned long>(serial & 0xFFFF));
    return "volume:" + std::string(volume) + ":" + narrow(within);
  }

  std::string stateFolder() override { return userFolder("LOCALAPPDATA"); }
  std::string configFolder() override { return userFolder("APPDATA"); }

  std::string programPath() override {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
      const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) {
        return {};
      }
      if (length < path.size()) {
        path.resize(length);
        return narrow(path);
      }
      path.resize(path.size() * 2);
    }
  }

 private:
  const PathRules rules_;
};

}  // namespace

std::unique_ptr<Env> newWindowsEnv() {
  return std::make_unique<WindowsEnv>();
}

std::unique_ptr<Env> newHostEnv() {
  return newWindowsEnv();
}

std::string environmentVariable(const char* name) {
  std::wstring wideName;
  if (!widen(name, &wideName)) {
    return {};
  }
  std::wstring value(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      return {};
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    // Too small: the length asked for counts the terminating NUL.
    value.resize(length);
  }
}

}  // namespace kestrava::platform
