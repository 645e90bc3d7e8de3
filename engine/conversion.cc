#include "engine/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/backup.h"
#include "engine/content_source.h"
#include "engine/date_plan.h"
#include "engine/date_scanner.h"
#include "engine/durability.h"
#include "engine/file_date.h"
#include "engine/file_types.h"
#include "engine/messages.h"
#include "engine/rename_by_date.h"
#include "engine/time_stamping.h"
#include "platform/path.h"

namespace kestrava::engine {

using platform::Buffer;
using platform::Directory;
using platform::File;

// What the conversions of one Converter share: room that the next file may reuse, never a file's state.
struct Converter::Workspace {
  Buffer content;
  DateRenamer renamer;
  RenameRequest rename;
  std::optional<std::string> everyCloneRefusedIn;  // the folder whose file system shares no blocks
};

namespace {

// Only the first 4096 bytes are ever scanned; a file shorter than one date text plus one byte is not.
constexpr std::uint64_t kScanLimit = 4096;
constexpr std::uint64_t kShortestScannedFile = 20;
// The buffer holds the bytes read, then 32 zeros, then 16 bytes never touched, up to the bytes the read
// may take + 48; after them, where a rewrite follows, the block it is copied through.
constexpr std::size_t kBufferSlack = 48;
constexpr std::size_t kZeroPadding = 32;
// A rewrite is copied through the buffer in blocks of this size, so that a clip of any length needs no
// more memory than a photo of 1 MiB; larger blocks save no time worth having.
constexpr std::uint64_t kCopyBlockBytes = 1024 * 1024;
// A buffer up to this size stays for the next file; a larger one goes with its file.
constexpr std::size_t kKeptBufferBytes = 64 * 1024 * 1024;

// What the host's refusal to open a file means to the user.
const char* reasonOpenFailed(const platform::Status& status) {
  switch (status.errorNumber()) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kSkipReadOnly;
    case EISDIR:
    case ELOOP:
    case EINVAL:
    case ENXIO:
      return kSkipNotRegular;
    case ENAMETOOLONG:
      return kSkipPathTooLong;
    default:
      return kSkipCannotOpen;
  }
}

// The messages of one conversion. While files before it are held, they wait until those are settled, so
// that the user reads them in file order, and not at all when one of those stops the run.
class ConversionMessages final : public platform::MessageBox {
 public:
  explicit ConversionMessages(platform::MessageBox& target) : target_(target) {}

  void show(const std::string& text, platform::MessageKind kind) override {
    if (waiting_) {
      queued_.emplace_back(text, kind);
    } else {
      target_.show(text, kind);
    }
  }
  void wait() { waiting_ = true; }
  void reset() {
    waiting_ = false;
    queued_.clear();
  }
  void release() {
    waiting_ = false;
    for (const auto& [text, kind] : queued_) {
      target_.show(text, kind);
    }
    queued_.clear();
  }

 private:
  platform::MessageBox& target_;
  bool waiting_ = false;
  std::vector<std::pair<std::string, platform::MessageKind>> queued_;
};

// The state of one conversion. Its file is closed when it has run. A conversion that may hold its file
// (a directory run's, where renames reach the disk in order) writes the rewrite and answers Held; the
// group it joins then settles it: one sync for the group, and settle() for the rest.
//
// One Conversion serves file after file (begin), so that a run of thousands of files asks the allocator
// for nothing per file: its texts keep their room.
class Conversion {
 public:
  Conversion(platform::Env& env, platform::MessageBox& messages, ConversionObserver* observer,
             Converter::Workspace& workspace)
      : env_(env), messages_(messages), observer_(observer), workspace_(workspace) {}

  // Takes the file `name` of `directory` as this conversion's.
  void begin(const ProcessingOptions& options, Directory& directory, const std::string& name,
             const DatePlan* plan, bool mayHold) {
    messages_.reset();
    options_ = options;
    folder_ = &directory;
    name_.assign(name);
    plan_ = plan;
    holds_ = mayHold && options.keepBackup && directory.keepsRenamesInOrder();
    scanned_ = false;
    scan_ = ScanResult();
    file_.reset();
    fileLength_ = 0;
    headBytes_ = 0;
    bytesInBuffer_ = 0;
    renameMade_ = false;
    info_ = platform::FileInfo();
    ownTime_ = OwnTime();
    report_ = ConversionReport();
    request_.original = nullptr;
    backupResult_.outcome = BackupOutcome::Failed;
  }

  // Converts the file, or writes its rewrite and answers Held; the observer is not told yet (report).
  ConversionResult start() {
    const ConversionResult result = convert();
    release();
    return result;
  }

  // The rest of a held file's conversion, once its rewrite is durable: the original moves to its backup
  // name and the rewrite takes its name, the names chosen now, after those of the files before it.
  ConversionResult settle();

  // A held file that is not settled (a file before it stopped the run): its rewrite goes.
  void drop() { dropWrittenRewrite(*folder_, request_, backupResult_); }

  // Tells the observer what became of the file.
  void report(ConversionResult result) {
    if (observer_ != nullptr) {
      report_.path = pathOf(name_);
      report_.result = result;
      if (result != ConversionResult::Skipped) {
        report_.skipReason.clear();
      }
      observer_->fileConverted(report_);
    }
  }

  ConversionMessages& messages() { return messages_; }
  const std::string& name() const { return name_; }
  const std::string& rewriteName() const { return backupResult_.temporaryName; }
  std::uint64_t length() const { return fileLength_; }

 private:
  ConversionResult convert();
  bool obtainBuffer(std::size_t needed);
  std::size_t copyBlockSize() const {
    return static_cast<std::size_t>(std::max(kScanLimit, std::min(fileLength_, kCopyBlockBytes)));
  }
  bool readContent();
  bool isPictureOrClipFile();
  ScanResult decideDate(std::uint64_t scanSize);
  bool wantsRenaming(const ScanResult& scan) const;
  void prepareRenaming(const ScanResult& scan);
  ConversionResult convertWithBackup(bool scanned, const ScanResult& scan);
  ConversionResult giveRewriteItsName();
  ConversionResult convertInPlace(const ScanResult& scan);
  ConversionResult rename(const std::string& fromName);
  std::optional<platform::FileTime> timeToSet(const ScanResult& scan) const;
  std::string pathOf(const std::string& name) const { return folder_->path() + name; }

  // A file system that shares no blocks refuses every file's clone: the rest of the run copies without
  // asking (a refused ioctl, and a statfs for its block, per file).
  void noteCloneRefusal() {
    if (backupResult_.everyCloneRefused) {
      workspace_.everyCloneRefusedIn = folder_->path();
    }
  }

  // The reason is kept only for an observer, which alone shows it.
  ConversionResult skip(const char* reason) {
    if (observer_ != nullptr) {
      report_.skipReason = reason;
    }
    return ConversionResult::Skipped;
  }

  // The file closes; a rewrite that a held file waits with was written from it already.
  void release() {
    file_.reset();
    request_.original = nullptr;
    if (workspace_.content.size() > kKeptBufferBytes) {
      workspace_.content = Buffer();
    }
  }

  platform::Env& env_;
  ConversionMessages messages_;
  ConversionObserver* observer_;
  Converter::Workspace& workspace_;
  ProcessingOptions options_;
  Directory* folder_ = nullptr;
  std::string name_;
  const DatePlan* plan_ = nullptr;
  bool holds_ = false;  // a rewrite waits for its group's sync
  BackupRequest request_;
  BackupResult backupResult_;
  bool scanned_ = false;
  ScanResult scan_;
  std::unique_ptr<File> file_;
  std::uint64_t fileLength_ = 0;
  std::size_t headBytes_ = 0;        // the most the first read takes
  std::uint64_t bytesInBuffer_ = 0;  // the file's first bytes, as read into the buffer
  bool renameMade_ = false;          // the file, or its rewrite, went to its date name
  platform::FileInfo info_;
  OwnTime ownTime_;
  ConversionReport report_;
};

ConversionResult Conversion::convert() {
  if (!folder_->fits(name_)) {
    return skip(kSkipPathTooLong);
  }
  std::string& extension = workspace_.rename.fileExtension;
  extension = platform::extensionOf(name_, env_.pathRules());
  // Exactly ".bak": the same letters in other cases are converted like any other file.
  if (extension == kBackupExtension) {
    return skip(kSkipBackupName);
  }
  if (const platform::Status opened = folder_->openExisting(name_, &file_); !opened) {
    return skip(reasonOpenFailed(opened));
  }
  if (!file_->info(&info_)) {
    return skip(kSkipCannotOpen);
  }
  fileLength_ = info_.length;
  ownTime_ = ownTimeOf(info_.lastWriteTime);
  report_.ownTime = info_.lastWriteTime;
  const bool onlyPicturesAndClips =
      options_.scope == Scope::Directory && fileTypesOf(options_.typeFilter).picturesAndClipsOnly;
  // Before a block of a file is read, its first bytes alone say whether it is taken.
  if (onlyPicturesAndClips && options_.keepBackup && !isPictureOrClipFile()) {
    return skip(kSkipNotPictureOrClip);
  }
  // Where a rewrite follows, the first read takes a whole block (all of a photo, in one call), and the
  // rewrite is copied through a second block after it.
  headBytes_ = options_.keepBackup && env_.keepsWrittenBytes() ? copyBlockSize() : kScanLimit;
  const std::size_t bufferSize = headBytes_ + kBufferSlack + (options_.keepBackup ? copyBlockSize() : 0);
  if (!obtainBuffer(bufferSize)) {
    messages_.showFailure(
        outOfMemoryMessage(forConvertingFile(pathOf(name_)), static_cast<long long>(bufferSize)));
    return ConversionResult::Stop;
  }
  if (!readContent()) {
    return skip(kSkipCannotRead);
  }
  if (onlyPicturesAndClips && !options_.keepBackup &&
      !isPictureOrClip(
          containerOfHead(workspace_.content.data(), static_cast<std::size_t>(bytesInBuffer_)))) {
    return skip(kSkipNotPictureOrClip);
  }
  // The scan sees the bytes as they were before any rewrite, the Exif segment included.
  const std::uint64_t scanSize = std::min(fileLength_, kScanLimit);
  const bool scanned = scanSize >= kShortestScannedFile;
  ScanResult scan;
  if (scanned) {
    scan = decideDate(scanSize);
    // A held file's names are worked out when it is settled, after those of the files before it.
    if (wantsRenaming(scan) && !holds_) {
      prepareRenaming(scan);
    }
  }
  if (options_.keepBackup) {
    return convertWithBackup(scanned, scan);  // the rewrite is copied from the file through file_
  }
  if (!scanned) {
    return skip(kSkipTooShort);
  }
  return convertInPlace(scan);
}

// A buffer that holds `needed` bytes is used again; a failed request shows the message, however large the
// buffer that the last file left.
bool Conversion::obtainBuffer(std::size_t needed) {
  Buffer& content = workspace_.content;
  if (content && content.size() >= needed) {
    return true;
  }
  content = Buffer();
  return env_.allocate(needed, &content).isOk();
}

// Reads the file's first headBytes_ bytes into the buffer and pads them with zeros. Only as many bytes as
// the file holds are asked for, so that the read needs no second call to meet its end. Where a rewrite
// follows, a file shorter than it was a moment ago fails: its length is what the rewrite copies.
bool Conversion::readContent() {
  char* content = workspace_.content.data();
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(fileLength_, headBytes_));
  std::size_t got = 0;
  if (!file_->read(content, wanted, &got)) {
    return false;
  }
  if (options_.keepBackup && got != wanted) {
    return false;
  }
  bytesInBuffer_ = got;
  std::memset(content + got, 0, kZeroPadding);
  return true;
}

// A directory run over pictures and clips tells them by their first bytes, before reading more.
bool Conversion::isPictureOrClipFile() {
  char head[kScanLimit];
  std::size_t got = 0;
  if (!file_->readAt(0, head, static_cast<std::size_t>(std::min(fileLength_, kScanLimit)), &got)) {
    return false;
  }
  return isPictureOrClip(containerOfHead(head, got));
}

// The scan sees the first bytes as they were before any rewrite; a container's reader sees the rest of the
// file through the same open.
ScanResult Conversion::decideDate(std::uint64_t scanSize) {
  const char* content = workspace_.content.data();
  const ScanResult scan = scanForEarliestDate(content, static_cast<std::size_t>(scanSize));
  FileDate fileDate;
  // A date the run read before converting is not read again: the folder is the run's until it ends.
  if (const PlannedDate* planned = plan_ != nullptr ? plan_->dateFor(name_) : nullptr) {
    fileDate.date = scan;
    fileDate.date.matchCount = std::max(scan.matchCount, 1);
    fileDate.date.date = planned->date;
    fileDate.origin = planned->origin;
  } else {
    ContentSource source(content, bytesInBuffer_, fileLength_, *file_);
    fileDate = decideFileDate(content, static_cast<std::size_t>(scanSize), scan, source, options_.videoTime);
    // A clip beside its picture takes the picture's date once its own has been read here, not before.
    if (const PlannedDate* paired = plan_ != nullptr ? plan_->pairedDateFor(name_, fileDate) : nullptr) {
      fileDate.date = scan;
      fileDate.date.matchCount = std::max(scan.matchCount, 1);
      fileDate.date.date = paired->date;
      fileDate.origin = paired->origin;
    }
  }
  if (observer_ != nullptr) {
    // A run told to take the file's own time names no header, whatever the file holds.
    report_.dateOrigin = options_.dateSource == DateSource::OwnTime ? std::string_view() : fileDate.origin;
  }
  return fileDate.date;
}

bool Conversion::wantsRenaming(const ScanResult& scan) const {
  return options_.renamePattern != RenamePattern::None &&
         !(options_.dateSource == DateSource::FileOnly && scan.matchCount == 0);
}

// Worked out while the file is still under its name (renaming looks its own other spellings up now).
void Conversion::prepareRenaming(const ScanResult& scan) {
  RenameRequest& request = workspace_.rename;
  request.workName = name_;
  // The request is shared: a held file is prepared after others were read.
  request.fileExtension = platform::extensionOf(name_, env_.pathRules());
  request.renamePattern = options_.renamePattern;
  request.calendarStyle = options_.calendarStyle;
  request.showWeekday = options_.showWeekday;
  request.date = namingDateParts(options_, scan, ownTime_);
  request.rules = env_.pathRules();
  workspace_.renamer.prepare(*folder_, request);
}

std::optional<platform::FileTime> Conversion::timeToSet(const ScanResult& scan) const {
  const StampTime stamp = composeStampTime(options_, scan, ownTime_);
  return lastWriteTimeToSet(options_, stamp, ownTime_);
}

// Without a backup nothing happens to the file between reading it and stamping it, so the one open
// serves both; it is closed before the rename.
ConversionResult Conversion::convertInPlace(const ScanResult& scan) {
  // Setting the time may fail (the file system refuses the value); the file then keeps its time and
  // the conversion goes on.
  const std::optional<platform::FileTime> time = timeToSet(scan);
  if (time && file_->setLastWriteTime(*time)) {
    report_.timeSet = *time;
  }
  (void)file_->close();  // nothing was written through it; the time it set is already on the file
  file_.reset();
  if (!wantsRenaming(scan)) {
    return ConversionResult::Counted;
  }
  return rename(name_);
}

// The rewrite gets its time on the descriptor that wrote it and then goes straight to its new name; the
// file under its old name is the original until it moves to its backup name.
ConversionResult Conversion::convertWithBackup(bool scanned, const ScanResult& scan) {
  scanned_ = scanned;
  scan_ = scan;
  BackupRequest& request = request_;
  request.workName = name_;
  request.backupName = platform::withExtension(name_, kBackupExtension, env_.pathRules());
  request.original = file_.get();
  request.head = workspace_.content.data();
  request.headLength = bytesInBuffer_;
  request.block = workspace_.content.data() + headBytes_ + kBufferSlack;
  request.blockSize = copyBlockSize();
  request.copiesBytes = env_.keepsWrittenBytes();
  request.mayClone = workspace_.everyCloneRefusedIn != folder_->path();
  request.fileLength = fileLength_;
  request.originalLastWriteTime = info_.lastWriteTime;
  request.stripExif = options_.stripExif;
  request.permissions = info_.permissions;
  request.ownerId = info_.ownerId;
  request.groupId = info_.groupId;
  request.lastWriteTime = scanned ? timeToSet(scan) : std::nullopt;
  if (holds_) {
    writeRewriteUnsynced(*folder_, messages_, request, &backupResult_);
    noteCloneRefusal();
    return backupResult_.outcome == BackupOutcome::Written ? ConversionResult::Held : ConversionResult::Stop;
  }
  rewriteWithBackup(*folder_, messages_, request, &backupResult_);
  noteCloneRefusal();
  return giveRewriteItsName();
}

ConversionResult Conversion::settle() {
  // Worked out while the file is still under its name, as an unheld file's are.
  if (scanned_ && wantsRenaming(scan_)) {
    prepareRenaming(scan_);
  }
  moveOriginalAside(*folder_, messages_, request_, &backupResult_);
  return giveRewriteItsName();
}

ConversionResult Conversion::giveRewriteItsName() {
  const BackupRequest& request = request_;
  const bool scanned = scanned_;
  const ScanResult& scan = scan_;
  const BackupResult& backup = backupResult_;
  switch (backup.outcome) {
    case BackupOutcome::Rewritten:
      break;
    case BackupOutcome::SameFileSkip:
      return skip(kSkipBackupName);  // the backup name is this very file
    case BackupOutcome::Written:
    case BackupOutcome::Failed:
      return ConversionResult::Stop;
  }
  if (observer_ != nullptr) {
    report_.backupMade = true;
    report_.backupPath = pathOf(backup.backupName);
    report_.exifRemoved = backup.exifRemoved;
  }
  if (backup.timeSet) {
    report_.timeSet = request.lastWriteTime;
  }
  const bool renames = scanned && wantsRenaming(scan) && !workspace_.renamer.keepsName();
  if (renames) {
    const ConversionResult renamed = rename(backup.temporaryName);
    if (renamed == ConversionResult::Stop && !renameMade_) {
      // The file stays stamped under its old name, as after any refused rename.
      putRewriteUnderOwnName(*folder_, nullptr, request, backup);
    }
    return renamed;
  }
  if (!putRewriteUnderOwnName(*folder_, &messages_, request, backup)) {
    return ConversionResult::Stop;
  }
  if (!scanned) {
    return skip(kSkipTooShort);
  }
  if (wantsRenaming(scan) && observer_ != nullptr) {
    observer_->chosenFileSettled();  // the file already bears its date name
  }
  return ConversionResult::Counted;
}

// Moves `fromName`, the file or its rewrite, to the file's date name.
ConversionResult Conversion::rename(const std::string& fromName) {
  DateRenamer& renamer = workspace_.renamer;
  if (!renamer.keepsName()) {
    const RenameOutcome outcome = renamer.moveFrom(*folder_, messages_, fromName);
    if (outcome.failed) {
      return ConversionResult::Stop;
    }
    renameMade_ = outcome.renamed;
    if (outcome.renamed && !settleRename(*folder_, renamer.newName())) {
      showSyncFailure(messages_, *folder_, renamer.newName());
      return ConversionResult::Stop;
    }
    if (observer_ != nullptr) {
      report_.renamedTo = pathOf(renamer.newName());
    }
  }
  if (observer_ != nullptr) {
    observer_->chosenFileSettled();
  }
  return ConversionResult::Counted;
}

// A path whose folder can't be opened, or that is too long for the host, is passed over as its first
// open would have passed it over.
ConversionResult skippedWithoutFolder(ConversionObserver* observer, const std::string& path,
                                      const char* reason) {
  if (observer != nullptr) {
    ConversionReport report;
    report.path = path;
    report.skipReason = reason;
    observer->fileConverted(report);
  }
  return ConversionResult::Skipped;
}

}  // namespace

// The files held back since the group's first rewrite, in file order, each with its result so far: Held
// for a rewrite that waits for the group's sync, else what its conversion gave (its report waits too).
// The conversions are kept for the next group, and the first serves every file while none is held.
struct Converter::HeldFiles {
  std::vector<std::unique_ptr<Conversion>> conversions;  // the first `count` are the group's
  std::vector<ConversionResult> results;
  std::size_t count = 0;
  Directory* directory = nullptr;
  int rewrites = 0;
  std::uint64_t bytes = 0;
  bool stopped = false;  // a Stop was settled and not yet taken
};

Converter::Converter(platform::Env& env, const OptionsSource& options, platform::MessageBox& messages,
                     ConversionObserver* observer)
    : env_(env),
      options_(options),
      messages_(messages),
      observer_(observer),
      workspace_(std::make_unique<Workspace>()),
      held_(std::make_unique<HeldFiles>()) {
  held_->results.reserve(static_cast<std::size_t>(GroupBound().files) + 1);
}

Converter::~Converter() = default;

ConversionResult Converter::file_syori(const std::string& path) {
  // The file is converted in a folder of its own, so what is held is settled first.
  settleHeld();
  if (held_->stopped) {
    return ConversionResult::Held;  // the run stops at the file that stopped it
  }
  const platform::PathRules& rules = env_.pathRules();
  if (!platform::fitsPath(path, rules)) {
    return skippedWithoutFolder(observer_, path, kSkipPathTooLong);
  }
  std::unique_ptr<Directory> directory;
  if (const platform::Status opened =
          env_.openDirectory(platform::directoryWithSeparator(path, rules), &directory);
      !opened) {
    const bool backupName = platform::extensionOf(path, rules) == kBackupExtension;
    return skippedWithoutFolder(observer_, path, backupName ? kSkipBackupName : reasonOpenFailed(opened));
  }
  return convert(*directory, platform::namePart(path, rules), false);
}

ConversionResult Converter::convertIn(Directory& directory, const std::string& name) {
  return convert(directory, name, bound_ != nullptr);
}

ConversionResult Converter::convert(Directory& directory, const std::string& name, bool mayHold) {
  HeldFiles& held = *held_;
  if (held.count > 0 && held.directory != &directory) {
    settleHeld();
  }
  if (held.stopped) {
    return ConversionResult::Held;
  }
  if (held.conversions.size() == held.count) {
    held.conversions.push_back(std::make_unique<Conversion>(env_, messages_, observer_, *workspace_));
  }
  Conversion& conversion = *held.conversions[held.count];
  // calendarStyle and showWeekday are read first, the rest where it is used; the window takes no input
  // while a file is converted, so one snapshot gives the same values.
  conversion.begin(options_.current(), directory, name, plan_, mayHold);
  const bool behindHeldFiles = held.count > 0;
  if (behindHeldFiles) {
    conversion.messages().wait();
  }
  const ConversionResult result = conversion.start();
  if (!behindHeldFiles && result != ConversionResult::Held) {
    conversion.report(result);
    return result;
  }
  held.directory = &directory;
  if (result == ConversionResult::Held) {
    ++held.rewrites;
    held.bytes += conversion.length();
  }
  ++held.count;
  held.results.push_back(result);
  if (result == ConversionResult::Stop || held.rewrites >= bound_->files || held.bytes >= bound_->bytes) {
    settleHeld();
  }
  return ConversionResult::Held;
}

void Converter::holdFiles(const GroupBound* bound) {
  if (bound == nullptr) {
    settleHeld();
    settled_.clear();
    held_->stopped = false;
  }
  bound_ = bound;
}

void Converter::takeSettled(bool settleAll, std::vector<ConversionResult>* results) {
  if (settleAll) {
    settleHeld();
  }
  results->swap(settled_);
  settled_.clear();
  held_->stopped = false;
}

namespace {

// Linux's syncAll (syncfs) writes out every file of the disk with one call, cheaper than a sync of each
// rewrite however those are issued; Windows' flushes a volume only for an administrator, and otherwise
// nothing, so there each rewrite is flushed on its own, one after the other, with nothing between them.
platform::Status makeDurable(Directory& directory,
                             const std::vector<std::unique_ptr<Conversion>>& conversions,
                             const std::vector<ConversionResult>& results, platform::PathStyle style) {
  if (style != platform::PathStyle::Windows) {
    return directory.syncAll();
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i] != ConversionResult::Held) {
      continue;
    }
    if (const platform::Status synced = directory.syncEntry(conversions[i]->rewriteName()); !synced) {
      return synced;
    }
  }
  return platform::Status::ok();
}

}  // namespace

// The group's rewrites reach the disk with one sync of the folder's file system; then each file in turn
// gets its names, as an unheld file does after its own sync. A sync that fails stops the run at the
// group's first file: every file of the group is still under its name, and the rewrites wait for the
// next run, which removes them.
void Converter::settleHeld() {
  HeldFiles& held = *held_;
  if (held.count == 0) {
    return;
  }
  const std::size_t count = held.count;
  held.count = 0;
  held.rewrites = 0;
  held.bytes = 0;
  std::vector<ConversionResult>& results = held.results;
  if (const platform::Status synced =
          makeDurable(*held.directory, held.conversions, results, env_.pathRules().style);
      !synced) {
    showSyncFailure(messages_, *held.directory, held.conversions.front()->name());
    held.conversions.front()->report(ConversionResult::Stop);
    settled_.push_back(ConversionResult::Stop);
    held.stopped = true;
    results.clear();
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Conversion& conversion = *held.conversions[i];
    if (held.stopped) {
      if (results[i] == ConversionResult::Held) {
        conversion.drop();
      }
      continue;
    }
    conversion.messages().release();
    const ConversionResult result = results[i] == ConversionResult::Held ? conversion.settle() : results[i];
    conversion.report(result);
    settled_.push_back(result);
    held.stopped = result == ConversionResult::Stop;
  }
  results.clear();
}

}  // namespace kestrava::engine
