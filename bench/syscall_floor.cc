// The floor that a directory run is measured against: per file only the system calls the job cannot
// avoid, with none of the program's own code. It lists the folder once (through the folder's
// descriptor), then for each "*.jpg" file (any letter case):
//
//   plain:     openat (for reading: a FAT card mounted with `flush` writes its folders out, and waits,
//              at every close of a file opened for writing), read 4096, find the earliest date,
//              futimens, close, renameat2 NOREPLACE
//   --rewrite: openat, fstat, read it all, close; openat a temporary, write (without the Exif APP1
//              segment with --strip-exif), futimens, close; renameat2 the original to .bak and the
//              temporary to the new name, both NOREPLACE
//
// --safe adds the syncs that keep every picture whatever the moment the power goes, and no more: the
// rewrite's fsync before the original gives way, and a syncfs at the end, so that everything is on the
// disk when the program ends; and where the folder's file system puts renames on the disk unordered (any
// but a journaling one: FAT, exFAT), an fsync of the folder before the rewrite's (on FAT its cluster
// chain reaches the card before its entry), and after each rename the fsync of the renamed file (its new
// entry reaches the card whole, before the old entry's removal can) and then of the folder.
//
// --grouped (with --rewrite --safe, on a disk that keeps renames in order) makes the rewrites durable by
// groups instead of one by one: up to kGroupFiles files or kGroupBytes bytes are written to temporaries
// of their own (each given its time and closed), then one syncfs writes them out together, and only then
// do the originals move to .bak and the rewrites take their names. --grouped=fsync issues a batch of
// fsyncs instead of the syncfs: each rewrite's writeback is started as it is written
// (sync_file_range), and the fsyncs after the group find most of it done and share a journal commit.
// On a card the sequence stays the one --safe makes.
//
// --journal=FOLDER (with the plain floor) keeps the journal a run keeps for its undo, the way a plain
// program would: FOLDER made where it is missing, a file of its own made in it, and each line appended
// with one write before the change it describes, so that a kill loses none of it: the journal's header,
// the folder's path and what the folder is, then per file the line of its time (old and new, and its
// length, from an fstat) before futimens and the line of its rename (its length and new time) before
// renameat2, "refused" after a rename that found its name taken. The lines are the bytes the program
// writes (undo/journal.h); the corpus's names need none of its escapes. It has no sync of its own: with
// --safe the syncfs at the end writes it out with the folder's changes (the bench keeps it on the
// folder's file system, as the program's state folder is there).
//
// The new name is YYMMDD_HHMMSS plus the old extension; a taken name gets a letter a..z. Files without a
// date are left alone. The date is the earliest "YYYY:MM:DD HH:MM:SS" text in the first 4096 bytes,
// found with memchr on the colon after the year; the time set is that date in local time.
//
// --media takes every file and, for an ISO media file (ftyp at byte 4: HEIC, MP4), after the 4096 bytes
// walks its top-level box headers with pread to the first meta or moov box and preads that box alone; a
// file without a date text in its first 4096 bytes takes one second per file from 2019-07-24 00:00:00.
//
// Usage: syscall_floor [--rewrite [--strip-exif]] [--safe [--grouped[=fsync]]] [--media] [--journal=FOLDER]
//                      DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kHeadLength = 4096;
bool safe = false;
bool media = false;
long fileIndex = 0;
bool syncEachRename = false;  // with --safe, where renames reach the disk unordered

bool journaled(int folder) {
  struct statfs fs;
  if (fstatfs(folder, &fs) != 0) {
    return false;
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case 0x2fc12fc1UL:  // ZFS
      return true;
    default:
      return false;
  }
}
constexpr std::size_t kDateLength = 19;

int fieldValue(const char* field, int length) {
  int value = 0;
  for (int i = 0; i < length; ++i) {
    if (field[i] >= '0' && field[i] <= '9') {
      value = value * 10 + (field[i] - '0');
    }
  }
  return value;
}

struct Date {
  int fields[6];  // year, month, day, hour, minute, second
};

bool readDate(const char* text, Date& date) {
  static constexpr int kOffset[6] = {0, 5, 8, 11, 14, 17};
  static constexpr int kLength[6] = {4, 2, 2, 2, 2, 2};
  static constexpr int kBelow[6] = {2100, 13, 32, 24, 60, 60};
  if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    date.fields[i] = fieldValue(text + kOffset[i], kLength[i]);
    if (date.fields[i] >= kBelow[i]) {
      return false;
    }
  }
  return date.fields[0] > 1900;
}

std::int64_t score(const Date& date) {
  std::int64_t value = date.fields[0] - 1900;
  value = value * 12 + date.fields[1];
  value = value * 31 + date.fields[2];
  value = value * 24 + date.fields[3];
  value = value * 60 + date.fields[4];
  return value * 60 + date.fields[5];
}

bool earliestDate(const char* bytes, std::size_t n, Date& best) {
  bool found = false;
  std::int64_t bestScore = 0;
  std::size_t p = 0;
  while (p + kDateLength <= n) {
    const void* colon = std::memchr(bytes + p + 4, ':', n - kDateLength + 1 - p);
    if (colon == nullptr) {
      break;
    }
    p = static_cast<std::size_t>(static_cast<const char*>(colon) - bytes) - 4;
    Date date;
    if (!readDate(bytes + p, date)) {
      ++p;
      continue;
    }
    if (!found || score(date) < bestScore) {
      best = date;
      bestScore = score(date);
      found = true;
    }
    p += kDateLength;
  }
  return found;
}

timespec localTime(const Date& date) {
  std::tm fields{};
  fields.tm_year = date.fields[0] - 1900;
  fields.tm_mon = date.fields[1] - 1;
  fields.tm_mday = date.fields[2];
  fields.tm_hour = date.fields[3];
  fields.tm_min = date.fields[4];
  fields.tm_sec = date.fields[5];
  fields.tm_isdst = -1;
  return timespec{std::mktime(&fields), 0};
}

std::string extensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool isJpeg(std::string_view name) {
  return name.size() > 4 && strncasecmp(name.data() + name.size() - 4, ".jpg", 4) == 0;
}

// The box headers of an ISO file from byte 0 to its first meta or moov box, then that box alone.
bool readMetadataBox(int fd, std::string& room) {
  std::uint64_t at = 0;
  for (int count = 0; count < 64; ++count) {
    unsigned char header[16];
    if (pread(fd, header, sizeof header, static_cast<off_t>(at)) < 8) {
      return false;
    }
    std::uint64_t size = std::uint64_t{header[0]} << 24 | std::uint64_t{header[1]} << 16 |
                         std::uint64_t{header[2]} << 8 | header[3];
    if (size == 1) {
      size = 0;
      for (int i = 8; i < 16; ++i) {
        size = size << 8 | header[i];
      }
    }
    if (size < 8) {
      return false;
    }
    if (std::memcmp(header + 4, "meta", 4) == 0 || std::memcmp(header + 4, "moov", 4) == 0) {
      room.resize(static_cast<std::size_t>(size));
      return pread(fd, room.data(), room.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(size);
    }
    at += size;
  }
  return false;
}

std::vector<std::string> listJpegs(int folder) {
  std::vector<std::string> names;
  DIR* listing = fdopendir(dup(folder));
  if (listing == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_type == DT_REG && (media ? entry->d_name[0] != '.' : isJpeg(entry->d_name))) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(listing);
  return names;
}

// The undo's journal as a plain program keeps it (--journal): a line is built in one string and appended
// with one write.
class Journal {
 public:
  bool open(const std::string& journalFolder, int folder, const char* directory) {
    if (mkdir(journalFolder.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    const std::string path = journalFolder + "/floor.journal";
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    char* canonical = realpath(directory, nullptr);
    struct stat status;
    if (fd_ < 0 || canonical == nullptr || fstat(folder, &status) != 0) {
      std::free(canonical);
      return false;
    }
    line_ = "kestrava journal 3\nfolder ";
    line_ += canonical;
    line_ += "/\nidentity file:" + std::to_string(major(status.st_dev)) + "." +
             std::to_string(minor(status.st_dev)) + ":" + std::to_string(status.st_ino);
    std::free(canonical);
    return flush();
  }

  bool kept() const { return fd_ >= 0; }

  // "time <name> <old> <new> <length>"
  bool time(const std::string& name, const struct stat& status, const timespec& time) {
    line_ = "time ";
    line_ += name;
    appendTime(status.st_mtim);
    appendTime(time);
    appendNumber(status.st_size);
    const bool written = flush();
    stamped_ = written;
    return written;
  }

  // "rename <from> <to> <length> <time>", or "rename <from> <to>" right after the stamp that says them
  bool rename(const char* from, const std::string& to) {
    line_ = "rename ";
    line_ += from;
    line_ += ' ';
    line_ += to;
    if (!stamped_) {
      appendNumber(length_);
      appendTime(time_);
    }
    return flush();
  }

  bool refused() {
    line_ = "refused";
    return flush();
  }

  // What the next rename's line says of its file: its length and its time as stamped.
  void renaming(off_t length, const timespec& time) {
    length_ = length;
    time_ = time;
  }

 private:
  void appendNumber(long long value) {
    char digits[24];
    digits[0] = ' ';
    line_.append(digits, std::to_chars(digits + 1, digits + sizeof digits, value).ptr);
  }

  // "<seconds>", and ".<nanoseconds in nine digits>" where the time is not a whole second
  void appendTime(const timespec& time) {
    appendNumber(static_cast<long long>(time.tv_sec));
    if (time.tv_nsec == 0) {
      return;
    }
    char fraction[10] = {'.'};
    long nanoseconds = time.tv_nsec;
    for (int i = 9; i >= 1; --i, nanoseconds /= 10) {
      fraction[i] = static_cast<char>('0' + nanoseconds % 10);
    }
    line_.append(fraction, sizeof fraction);
  }

  bool flush() {
    stamped_ = false;
    line_ += '\n';
    return write(fd_, line_.data(), line_.size()) == static_cast<ssize_t>(line_.size());
  }

  int fd_ = -1;
  std::string line_;
  off_t length_ = 0;
  timespec time_{};
  bool stamped_ = false;  // the last line is the stamp of the file the next rename's line is about
};

Journal journal;

// Renames `from` after the date without replacing a file; returns false when every letter was taken.
bool renameAfter(int folder, const char* from, const Date& date, std::string_view extension) {
  char stem[32];
  std::snprintf(stem, sizeof stem, "%02d%02d%02d_%02d%02d%02d", date.fields[0] % 100, date.fields[1],
                date.fields[2], date.fields[3], date.fields[4], date.fields[5]);
  std::string target = stem;
  target += extension;
  for (char letter = 'a'; letter <= 'z' + 1; ++letter) {
    if (journal.kept() && !journal.rename(from, target)) {
      return false;
    }
    if (renameat2(folder, from, folder, target.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST || letter > 'z' || (journal.kept() && !journal.refused())) {
      return false;
    }
    target = stem;
    target += letter;
    target += extension;
  }
  return false;
}

bool stampAndRename(int folder, const std::string& name) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char head[kHeadLength];
  const ssize_t n = read(fd, head, sizeof head);
  Date date;
  bool dated = n >= 20 && earliestDate(head, static_cast<std::size_t>(n), date);
  ++fileIndex;
  if (media && n >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) {
    static std::string room;
    readMetadataBox(fd, room);
    if (!dated) {
      date = Date{{2019, 7, 24, static_cast<int>(fileIndex / 3600 % 24),
                   static_cast<int>(fileIndex / 60 % 60), static_cast<int>(fileIndex % 60)}};
      dated = true;
    }
  }
  if (dated) {
    const timespec times[2] = {{0, UTIME_OMIT}, localTime(date)};
    if (journal.kept()) {
      struct stat status;
      if (fstat(fd, &status) != 0 || !journal.time(name, status, times[1])) {
        close(fd);
        return false;
      }
      journal.renaming(status.st_size, times[1]);
    }
    futimens(fd, times);
  }
  if (!safe) {
    close(fd);
    return !dated || renameAfter(folder, name.c_str(), date, extensionOf(name));
  }
  const bool renamed = !dated || renameAfter(folder, name.c_str(), date, extensionOf(name));
  const bool synced = !dated || !syncEachRename || (fsync(fd) == 0 && fsync(folder) == 0);
  close(fd);
  return renamed && synced;
}

// Drops a leading Exif APP1 segment: the bytes to write are [0, 2) and [skipTo, size).
std::size_t exifEnd(const std::string& bytes) {
  if (bytes.size() < 6 || bytes.compare(0, 4, "\xFF\xD8\xFF\xE1") != 0) {
    return 2;
  }
  const std::size_t length =
      static_cast<unsigned char>(bytes[4]) * 256u + static_cast<unsigned char>(bytes[5]);
  return std::min(bytes.size(), 4 + length);
}

bool rewriteStampAndRename(int folder, const std::string& name, std::string& content, bool stripExif) {
  static const char kTemporary[] = ".syscall-floor.tmp";
  const int in = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    return false;
  }
  struct stat status;
  if (fstat(in, &status) != 0) {
    close(in);
    return false;
  }
  content.resize(static_cast<std::size_t>(status.st_size));
  const ssize_t got = read(in, content.data(), content.size());
  // With --safe the original stays open, to sync it under its backup name.
  if (!safe) {
    close(in);
  }
  Date date;
  if (got != static_cast<ssize_t>(content.size()) || content.size() < 20 ||
      !earliestDate(content.data(), std::min(content.size(), kHeadLength), date)) {
    if (safe) {
      close(in);
    }
    return got == static_cast<ssize_t>(content.size());
  }
  const int out = openat(folder, kTemporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
  if (out < 0) {
    return false;
  }
  const std::size_t skipTo = stripExif ? exifEnd(content) : 2;
  iovec pieces[2] = {{content.data(), 2}, {content.data() + skipTo, content.size() - skipTo}};
  const ssize_t wanted = static_cast<ssize_t>(2 + content.size() - skipTo);
  const bool written = writev(out, pieces, 2) == wanted;
  const timespec times[2] = {{0, UTIME_OMIT}, localTime(date)};
  futimens(out, times);
  const bool synced = !safe || ((!syncEachRename || fsync(folder) == 0) && fsync(out) == 0);
  if (!safe && (close(out) != 0 || !written)) {
    unlinkat(folder, kTemporary, 0);
    return false;
  }
  if (safe && (!written || !synced)) {
    close(out);
    close(in);
    unlinkat(folder, kTemporary, 0);
    return false;
  }
  const std::string backup = name.substr(0, name.size() - 4) + ".bak";
  if (renameat2(folder, name.c_str(), folder, backup.c_str(), RENAME_NOREPLACE) != 0) {
    unlinkat(folder, kTemporary, 0);
    return false;
  }
  if (!safe) {
    return renameAfter(folder, kTemporary, date, name.substr(name.size() - 4));
  }
  const bool backupSynced = !syncEachRename || (fsync(in) == 0 && fsync(folder) == 0);
  close(in);
  const bool renamed = backupSynced && renameAfter(folder, kTemporary, date, name.substr(name.size() - 4));
  const bool rewriteSynced = renamed && (!syncEachRename || (fsync(out) == 0 && fsync(folder) == 0));
  return close(out) == 0 && rewriteSynced;
}

constexpr std::size_t kGroupFiles = 256;
constexpr std::size_t kGroupBytes = 64u << 20;

enum class GroupSync { None, Syncfs, Fsyncs };

// A rewrite written to a temporary of its own, waiting for its group's sync before it takes a name.
struct GroupedRewrite {
  std::string name;
  std::string temporary;
  Date date;
  int out = -1;  // open for the batch of fsyncs, else closed
};

class Group {
 public:
  Group(int folder, GroupSync sync) : folder_(folder), sync_(sync) {}

  // Reads the file, writes its rewrite to a new temporary with its time; false on a failure.
  bool add(const std::string& name, std::string& content, bool stripExif) {
    const int in = openat(folder_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
      return false;
    }
    struct stat status;
    if (fstat(in, &status) != 0) {
      close(in);
      return false;
    }
    content.resize(static_cast<std::size_t>(status.st_size));
    const ssize_t got = read(in, content.data(), content.size());
    close(in);
    GroupedRewrite rewrite{name, ".syscall-floor." + std::to_string(++made_) + ".tmp", {}, -1};
    if (got != static_cast<ssize_t>(content.size()) || content.size() < 20 ||
        !earliestDate(content.data(), std::min(content.size(), kHeadLength), rewrite.date)) {
      return got == static_cast<ssize_t>(content.size());
    }
    const int out = openat(folder_, rewrite.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                           status.st_mode & 07777);
    if (out < 0) {
      return false;
    }
    const std::size_t skipTo = stripExif ? exifEnd(content) : 2;
    iovec pieces[2] = {{content.data(), 2}, {content.data() + skipTo, content.size() - skipTo}};
    const ssize_t wanted = static_cast<ssize_t>(2 + content.size() - skipTo);
    const bool written = writev(out, pieces, 2) == wanted;
    const timespec times[2] = {{0, UTIME_OMIT}, localTime(rewrite.date)};
    futimens(out, times);
    if (sync_ == GroupSync::Fsyncs) {
      sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
      rewrite.out = out;
    } else if (close(out) != 0) {
      return false;
    }
    bytes_ += static_cast<std::size_t>(wanted);
    rewrites_.push_back(std::move(rewrite));
    return written;
  }

  bool full() const { return rewrites_.size() >= kGroupFiles || bytes_ >= kGroupBytes; }

  // One sync for the group, then the renames.
  bool flush() {
    bool synced = true;
    if (sync_ == GroupSync::Syncfs) {
      synced = rewrites_.empty() || syncfs(folder_) == 0;
    }
    for (GroupedRewrite& rewrite : rewrites_) {
      if (rewrite.out >= 0) {
        synced = fsync(rewrite.out) == 0 && synced;
        synced = close(rewrite.out) == 0 && synced;
      }
    }
    bool named = synced;
    for (const GroupedRewrite& rewrite : rewrites_) {
      const std::string backup = rewrite.name.substr(0, rewrite.name.size() - 4) + ".bak";
      named = named &&
              renameat2(folder_, rewrite.name.c_str(), folder_, backup.c_str(), RENAME_NOREPLACE) == 0 &&
              renameAfter(folder_, rewrite.temporary.c_str(), rewrite.date,
                          rewrite.name.substr(rewrite.name.size() - 4));
    }
    rewrites_.clear();
    bytes_ = 0;
    return named;
  }

 private:
  int folder_;
  GroupSync sync_;
  std::vector<GroupedRewrite> rewrites_;
  std::size_t bytes_ = 0;
  long made_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool rewrite = false;
  bool stripExif = false;
  GroupSync groupSync = GroupSync::None;
  std::string journalFolder;
  const char* directory = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rewrite") {
      rewrite = true;
    } else if (arg == "--strip-exif") {
      stripExif = true;
    } else if (arg == "--media") {
      media = true;
    } else if (arg == "--safe") {
      safe = true;
    } else if (arg == "--grouped") {
      groupSync = GroupSync::Syncfs;
    } else if (arg == "--grouped=fsync") {
      groupSync = GroupSync::Fsyncs;
    } else if (arg.starts_with("--journal=")) {
      journalFolder = arg.substr(sizeof "--journal=" - 1);
    } else if (directory == nullptr && !arg.starts_with("--")) {
      directory = argv[i];
    } else {
      directory = nullptr;
      break;
    }
  }
  if (directory == nullptr || (stripExif && !rewrite) ||
      (groupSync != GroupSync::None && !(rewrite && safe)) || (!journalFolder.empty() && rewrite)) {
    std::fprintf(stderr,
                 "Usage: syscall_floor [--rewrite [--strip-exif]] [--safe [--grouped[=fsync]]] [--media] "
                 "[--journal=FOLDER] DIRECTORY\n");
    return 2;
  }
  tzset();
  const int folder = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::perror(directory);
    return 1;
  }
  syncEachRename = safe && !journaled(folder);
  if (!journalFolder.empty() && !journal.open(journalFolder, folder, directory)) {
    std::perror(journalFolder.c_str());
    return 1;
  }
  std::string content;
  long done = 0;
  Group group(folder, syncEachRename ? GroupSync::None : groupSync);
  const bool grouped = groupSync != GroupSync::None && !syncEachRename;
  for (const std::string& name : listJpegs(folder)) {
    bool ok = false;
    if (grouped) {
      ok = group.add(name, content, stripExif) && (!group.full() || group.flush());
    } else {
      ok = rewrite ? rewriteStampAndRename(folder, name, content, stripExif) : stampAndRename(folder, name);
    }
    if (!ok) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
      return 1;
    }
    ++done;
  }
  if (grouped && !group.flush()) {
    std::perror(directory);
    return 1;
  }
  if (safe && syncfs(folder) != 0) {
    std::perror(directory);
    return 1;
  }
  std::printf("%ld files\n", done);
  close(folder);
  return 0;
}
