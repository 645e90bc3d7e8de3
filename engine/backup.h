#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/message_box.h"

namespace kestrava::engine {

// Start of a JPEG file whose first segment is an Exif APP1 segment (numbers big-endian):
//   offset 0  FF D8          start of image
//   offset 2  FF E1          APP1 marker
//   offset 4  L (2 bytes)    segment length, counting itself and the data but not the marker
//   offset 6  "Exif"         45 78 69 66
//   offset 4 + L             the next segment
// Only bytes 0-3 and 6-9 are compared; an Exif segment after an APP0 segment is not recognised.
// `content` must hold at least 10 readable bytes (the conversion pads its buffer with zeros).
bool startsWithExifSegment(const char* content);

// Offset of the segment that follows the leading APP1 segment.
std::uint64_t segmentAfterExif(const char* content);

struct BackupRequest {
  std::string workPath;
  std::string backupPath;
  const char* content = nullptr;  // the whole file, followed by at least 10 readable bytes
  std::uint64_t fileLength = 0;
  bool stripExif = false;
  unsigned permissions = 0644;           // the file's mode bits, given to the rewritten file
  std::optional<std::uint32_t> ownerId;  // the file's owner and group, given to the rewritten file
  std::optional<std::uint32_t> groupId;
};

enum class BackupOutcome {
  Rewritten,     // the original is the backup, the file is new under its name
  Failed,        // a message was shown; the file is under its name, unchanged
  SameFileSkip,  // the backup name is the file itself on a case-folding file system: nothing was done
};

struct BackupResult {
  BackupOutcome outcome = BackupOutcome::Failed;
  bool exifRemoved = false;
  std::string backupPath;  // where the original went, when it was Rewritten
};

// Keeps the file as it was under a backup name and writes it anew under workPath, without its leading
// Exif segment when asked.
//
// The backup name is backupPath, unless an older entry holds it: an older backup gives way only when it
// holds exactly the bytes that are about to become the new backup (its length is compared first, its
// bytes only when the lengths match), so that nothing is lost and backups do not pile up. Otherwise it
// stays, and the backup takes the first free name of STEMa.bak .. STEMz.bak (STEM being backupPath
// without ".bak"), or the first of them that holds those same bytes; with all 26 taken the stage fails
// with "rename error : 17" and changes nothing. A backup name that is the file itself (another spelling
// of it on a card that ignores letter case) is never used: backupPath so gives SameFileSkip.
//
// The new bytes go to a hidden temporary file named after the file (temporary_name.h) first; only when it
// is complete does the original move to the backup name and the temporary file to the file's name,
// neither rename replacing anything. So the name never holds a partial file, even after a crash. A
// temporary file is removed only while the original is known to be under its name or its backup name;
// when it may hold the only copy, it takes the file's name instead, or stays for finishInterruptedRewrites.
BackupResult rewriteWithBackup(platform::Env& env, platform::MessageBox& messages,
                               const BackupRequest& request);

// Finishes, in `directory` (given with its trailing separator, or empty for the current one), what an
// interrupted rewrite left there: `temporaryNames` are the names of the directory that
// platform::targetOfTemporaryName recognises (the listing of a run finds them). A temporary file whose
// target name is free while a backup of that target exists takes the target name (the run stopped
// between moving the original aside and putting the new file in its place); one whose target name is
// taken is removed (the original never moved, or has been converted since). One whose target is free and
// has no backup may hold the only copy of a picture and is left alone. Failures are not reported: the
// next run tries again.
void finishInterruptedRewrites(platform::Env& env, const std::string& directory,
                               const std::vector<std::string>& temporaryNames);

}  // namespace kestrava::engine
