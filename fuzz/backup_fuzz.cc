// The backup stage over a host in memory, with one of its host calls failing (or none): whatever the
// content and whatever fails, the file's original bytes are still under its name or its backup name.
// After a rewrite the backup holds them and the file holds them again, without the leading Exif segment
// when asked; after a failure the file holds them under its name; no temporary file is ever left.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/backup.h"
#include "fuzz/fuzz_support.h"
#include "platform/message_box.h"
#include "platform/temporary_name.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"

using kestrava::fuzz::check;
using kestrava::platform::testing::FaultInjectionEnv;
using kestrava::platform::testing::MemoryEnv;
using Op = FaultInjectionEnv::Op;

namespace {

class SilentMessages final : public kestrava::platform::MessageBox {
 public:
  void show(const std::string&, kestrava::platform::MessageKind) override { ++shown; }
  int shown = 0;
};

constexpr Op kFailingOps[] = {Op::CreateTemporary, Op::Write,  Op::Close,         Op::Rename,
                              Op::Remove,          Op::Exists, Op::ListDirectory, Op::Read};
constexpr int kErrors[] = {EIO, ENOSPC, EACCES, EEXIST, ENOENT, EROFS};
constexpr std::size_t kPadding = 32;    // the conversion pads its buffer with zeros
constexpr std::size_t kHeadBytes = 64;  // the first bytes the conversion reads, small here

// What the rewritten file must hold: the original, or its first two bytes and what follows the Exif
// segment.
std::string expectedRewrite(const std::string& original, const char* padded, bool stripExif) {
  if (!stripExif || !kestrava::engine::startsWithExifSegment(padded)) {
    return original;
  }
  const std::uint64_t next = kestrava::engine::segmentAfterExif(padded);
  std::string rewritten(padded, 2);
  if (next < original.size()) {
    rewritten.append(original, static_cast<std::size_t>(next));
  }
  return rewritten;
}

bool isTemporary(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return kestrava::platform::isTemporaryName(path.substr(slash + 1));
}

constexpr char kOlderBackup[] = "an older backup";
constexpr char kWorkPath[] = "/card/IMG_0001.JPG";
constexpr char kBackupPath[] = "/card/IMG_0001.bak";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool stripExif = input.ConsumeBool();
  const bool oldBackup = input.ConsumeBool();
  const bool injectFault = input.ConsumeBool();
  const Op failingOp = input.PickValueInArray(kFailingOps);
  const int error = input.PickValueInArray(kErrors);
  const int skip = input.ConsumeIntegralInRange(0, 4);
  const std::string original = input.ConsumeRemainingBytesAsString();

  MemoryEnv memory;
  memory.putFile(kWorkPath, original, {}, 0640);
  memory.putFile("/card/IMG_0002.JPG", "a neighbour");
  if (oldBackup) {
    memory.putFile(kBackupPath, kOlderBackup);
  }
  FaultInjectionEnv host(memory);
  if (injectFault) {
    host.failNext(failingOp, error, "", skip, 1);
  }

  std::string padded = original.substr(0, std::min<std::size_t>(original.size(), kHeadBytes));
  padded.append(kPadding, '\0');
  // The copy goes through the head's memory, so the expectations are taken first; a small block makes
  // the copy of a long input take several.
  const std::string rewrite = expectedRewrite(original, padded.data(), stripExif);
  const bool hasExifSegment = kestrava::engine::startsWithExifSegment(padded.data());
  kestrava::engine::BackupRequest request;
  request.workName = "IMG_0001.JPG";
  request.backupName = "IMG_0001.bak";
  request.head = padded.data();
  request.block = padded.data();
  request.blockSize = padded.size();
  request.fileLength = original.size();
  request.stripExif = stripExif;
  request.permissions = 0640;
  SilentMessages messages;
  std::unique_ptr<kestrava::platform::Directory> card;
  if (!host.openDirectory("/card/", &card).isOk()) {
    check(injectFault, "the folder opens without a fault");
    return 0;
  }
  std::unique_ptr<kestrava::platform::File> originalFile;
  if (!card->openExisting(request.workName, &originalFile).isOk()) {
    check(injectFault, "the file opens without a fault");
    return 0;
  }
  kestrava::platform::FileInfo originalInfo;
  if (!originalFile->info(&originalInfo).isOk()) {
    check(injectFault, "the file's entry is read without a fault");
    return 0;
  }
  request.originalLastWriteTime = originalInfo.lastWriteTime;
  request.original = originalFile.get();
  kestrava::engine::BackupResult result;
  kestrava::engine::rewriteWithBackup(*card, messages, request, &result);
  originalFile.reset();
  bool named = true;
  if (result.outcome == kestrava::engine::BackupOutcome::Rewritten) {
    named = kestrava::engine::putRewriteUnderOwnName(*card, &messages, request, result);
  }

  check(memory.contents("/card/IMG_0002.JPG") == std::string("a neighbour"), "another file is untouched");
  switch (result.outcome) {
    case kestrava::engine::BackupOutcome::Rewritten: {
      check(result.exifRemoved == (stripExif && hasExifSegment), "the report says whether the segment went");
      // An older backup that can't be read to be compared stays, as one of other bytes does.
      check(result.backupName == request.backupName ||
                (oldBackup && (original != kOlderBackup || (injectFault && failingOp == Op::Read))),
            "a lettered backup name only beside an older backup of other bytes");
      if (oldBackup && result.backupName != request.backupName) {
        check(memory.contents(kBackupPath) == std::string(kOlderBackup), "the older backup stays");
      }
      if (named) {
        check(messages.shown == 0, "a rewrite shows no message");
        check(memory.contents("/card/" + result.backupName) == original, "the backup holds the original");
        check(memory.contents(kWorkPath) == rewrite,
              "the file holds the original, without its Exif segment when asked");
      } else {
        check(messages.shown == 1, "a failure shows one message");
        check(memory.contents(kWorkPath) == original, "a rewrite that can't take the name gives it back");
      }
      break;
    }
    case kestrava::engine::BackupOutcome::Failed:
      check(messages.shown == 1, "a failure shows one message");
      check(memory.contents(kWorkPath) == original, "after a failure the file is back, unchanged");
      // An older backup of the very same bytes may give way: the file still holds them.
      if (oldBackup && original != kOlderBackup) {
        check(memory.contents(kBackupPath) == std::string(kOlderBackup), "the older backup stays");
      }
      break;
    case kestrava::engine::BackupOutcome::SameFileSkip:
      check(false, "the backup name is another file on a case-sensitive host");
      break;
    case kestrava::engine::BackupOutcome::Written:
      check(false, "the one-step stage leaves no rewrite waiting for a sync");
      break;
  }
  check(injectFault || (result.outcome == kestrava::engine::BackupOutcome::Rewritten && named),
        "without a fault the rewrite succeeds");

  // Whatever happened, the original's bytes are in the folder, under the file's name or a backup's.
  bool originalKept = memory.contents(kWorkPath) == original;
  std::vector<std::string> temporaryNames;
  for (const std::string& path : memory.paths()) {
    const std::string name = path.substr(path.rfind('/') + 1);
    originalKept = originalKept || (name.ends_with(".bak") && memory.contents(path) == original);
    if (isTemporary(path)) {
      temporaryNames.push_back(name);
    }
  }
  check(originalKept, "the original's bytes are under the file's name or a backup's");

  // A temporary file left behind is settled by the next run: afterwards the file has its name again.
  std::unique_ptr<kestrava::platform::Directory> again;
  check(memory.openDirectory("/card/", &again).isOk(), "the folder opens");
  kestrava::engine::finishInterruptedRewrites(*again, temporaryNames);
  for (const std::string& path : memory.paths()) {
    check(!isTemporary(path), "no temporary file is left after the next run");
  }
  check(memory.contents(kWorkPath).has_value(), "the file is under its name after the next run");
  return 0;
}
