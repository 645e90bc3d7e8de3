#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/message_box.h"

namespace kestrava::engine {

// The extension a backup's name takes in place of the file's (IMG_0001.JPG -> IMG_0001.bak); a file with
// exactly this extension is a backup and never converted.
inline constexpr std::string_view kBackupExtension = ".bak";

// Start of a JPEG file whose first segment is an Exif APP1 segment (numbers big-endian):
//   offset 0  FF D8          start of image
//   offset 2  FF E1          APP1 marker
//   offset 4  L (2 bytes)    segment length, counting itself and the data but not the marker
//   offset 6  "Exif"         45 78 69 66
//   offset 4 + L             the next segment
// Only bytes 0-3 and 6-9 are compared; an Exif segment after an APP0 segment is not recognised.
// `content` must hold at least 10 readable bytes.
bool startsWithExifSegment(const char* content);

// Offset of the segment that follows the leading APP1 segment.
std::uint64_t segmentAfterExif(const char* content);

struct BackupRequest {
  std::string workName;    // the file's name in its folder
  std::string backupName;  // the name with the extension ".bak"
  // The file itself, open for reading, its first headLength bytes read (its position just after them):
  // the rewrite is copied from it block by block, whatever its size, its holes kept. The stage closes it
  // once the rewrite is written, before anything is renamed.
  platform::File* original = nullptr;
  // The file's first bytes as read, followed by at least 10 readable bytes (the conversion pads its buffer
  // with zeros): they say whether it starts with an Exif segment, and are the rewrite's first bytes.
  const char* head = nullptr;
  std::uint64_t headLength = 0;
  // The memory the copy goes through, `blockSize` bytes at a time (at least 2), apart from `head`.
  char* block = nullptr;
  std::size_t blockSize = 0;
  // False for a host that keeps of what is written only its length (a dry run): the rewrite then gets its
  // length without the original being read.
  bool copiesBytes = true;
  // False where the folder's file system refused an earlier clone for every file: the bytes are copied
  // without asking again.
  bool mayClone = true;
  // The file's length and last-write time as they were when it was read: the original moves aside only
  // while its entry still shows both, so that an edit another program makes meanwhile stays under the
  // file's name instead of going to the backup behind a rewrite of the older bytes.
  std::uint64_t fileLength = 0;
  platform::FileTime originalLastWriteTime;
  bool stripExif = false;
  unsigned permissions = 0644;           // the file's mode bits, given to the rewritten file
  std::optional<std::uint32_t> ownerId;  // the file's owner and group, given to the rewritten file
  std::optional<std::uint32_t> groupId;
  // The last-write time the rewrite gets before it is closed, when it is to have one.
  std::optional<platform::FileTime> lastWriteTime;
};

enum class BackupOutcome {
  Rewritten,     // the original is the backup; the rewrite waits under temporaryName for its name
  Written,       // (writeRewriteUnsynced) the rewrite is written and closed under temporaryName, not yet
                 // synced; the original is under its name
  Failed,        // a message was shown; the file is under its name, unchanged (or changed by another
                 // program since it was read, its rewrite removed), or (a sync failed after it moved to its
                 // backup name) the rewrite waits beside the backup for the next run
  SameFileSkip,  // the backup name is the file itself on a case-folding file system: nothing was done
};

struct BackupResult {
  BackupOutcome outcome = BackupOutcome::Failed;
  bool exifRemoved = false;
  bool timeSet = false;            // the rewrite has request.lastWriteTime
  std::string backupName;          // where the original went, when it was Rewritten
  std::string temporaryName;       // where the rewrite is, when it was Rewritten
  bool everyCloneRefused = false;  // the file system shares no blocks (platform::refusesEveryClone)
};

// Keeps the file as it was under a backup name and writes it anew, without its leading Exif segment when
// asked; the caller then gives the rewrite its name (putRewriteUnderOwnName, or the renaming step).
//
// The backup name is backupName, unless an older entry holds it: an older backup gives way only when it
// holds exactly the bytes that are about to become the new backup (its length is compared first, its
// bytes only when the lengths match), so that nothing is lost and backups do not pile up. Otherwise it
// stays, and the backup takes the first free name of STEMa.bak .. STEMz.bak (STEM being backupName
// without ".bak"), or the first of them that holds those same bytes; with all 26 taken the stage fails
// with "rename error : 17" and changes nothing. On a card, whose renames reach it unordered
// (Directory::keepsRenamesInOrder), no old backup gives way: a power cut during a rename there can leave
// the file and its backup as two names of one chain of clusters, and removing either would free the
// other's bytes, so the backup takes a letter instead. A backup name that is the file itself (another
// spelling of it on a card that ignores letter case) is never used: backupName so gives SameFileSkip.
//
// The new bytes go to a hidden temporary file named after the file (temporary_name.h) first, copied
// from the original through the request's block, so that a clip of any size needs no more memory; it gets
// its time on the descriptor that wrote it; only when it is complete does the original move to the backup
// name, no rename replacing anything. So the name never holds a partial file, even after a crash. A
// temporary file is removed only while the original is known to be under its name or its backup name;
// when it may hold the only copy, it takes the file's name instead, or stays for finishInterruptedRewrites.
// Just before the original moves aside, its entry is looked at once more: a file whose length or
// last-write time differ from request.fileLength and request.originalLastWriteTime changed after it was
// read, so it stays under its name as it now is, its rewrite goes, and the stage fails with
// kChangedWhileConvertingMessage (with "rename error : N" when the entry can't be looked at).
// *result keeps its room from one file to the next.
void rewriteWithBackup(platform::Directory& directory, platform::MessageBox& messages,
                       const BackupRequest& request, BackupResult* result);

// The same in two steps, so that the rewrites of a group of files are made durable together (one sync of
// the folder's file system between the steps), where renames reach the disk in the order they are made
// (Directory::keepsRenamesInOrder). The first writes the rewrite, with its time, and closes it WITHOUT
// syncing it: Written, or Failed with the message shown and the original under its name.
void writeRewriteUnsynced(platform::Directory& directory, platform::MessageBox& messages,
                          const BackupRequest& request, BackupResult* result);

// The second, once the Written rewrite is durable: chooses the backup name as rewriteWithBackup does (the
// names a file before it in the group took are taken by then) and moves the original to it. Rewritten;
// SameFileSkip or Failed with the rewrite removed and the original under its name. request.original may
// be closed or null: an old backup is then compared with the original opened again by its name. The
// original is checked as rewriteWithBackup checks it: one changed since it was read stays, Failed.
void moveOriginalAside(platform::Directory& directory, platform::MessageBox& messages,
                       const BackupRequest& request, BackupResult* result);

// Removes a Written rewrite whose file is not to be finished, while its original is under its name (a
// file after the one that stopped the run, in a group).
void dropWrittenRewrite(platform::Directory& directory, const BackupRequest& request,
                        const BackupResult& result);

// Gives a Rewritten file's rewrite the file's own name. When that fails, the original goes back under its
// name and the rewrite is removed; with `messages` the copy failure is shown, and false returned. False
// too, with the sync failure shown, when the rename was made but could not be written out.
bool putRewriteUnderOwnName(platform::Directory& directory, platform::MessageBox* messages,
                            const BackupRequest& request, const BackupResult& result);

// Finishes, in `directory`, what an interrupted rewrite left there: `temporaryNames` are the names of the
// folder that platform::isTemporaryName recognises (the listing of a run finds them). A temporary
// file whose target name is free while a backup of that target exists takes the target name (the run
// stopped between moving the original aside and putting the new file in its place); one whose target
// name is taken is removed (the original never moved, or has been converted since). One whose target is
// free and has no backup may hold the only copy of a picture and is left alone. Failures are not
// reported: the next run tries again. The target names that a temporary file took are added to `restored`
// when it is given, so that a run that listed the folder before converts them too.
void finishInterruptedRewrites(platform::Directory& directory, const std::vector<std::string>& temporaryNames,
                               std::vector<std::string>* restored = nullptr);

}  // namespace kestrava::engine
