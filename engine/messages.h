#pragma once

#include <string>

#include "platform/format.h"

// The conversion's messages to the user, as printf formats; the path is always an argument, never part
// of the format.
namespace kestrava::engine {

// A refused memory request: what the memory was for, then its size in bytes and the stop.
std::string outOfMemoryMessage(const std::string& purpose, long long bytes);
// The purposes: one file's conversion, and a run's list of files.
std::string forConvertingFile(const std::string& path);
inline constexpr char kForListingFiles[] = "ﾌｧｲﾙ処理のため，";
// %d the error number of the failed rename.
inline constexpr char kBackupRenameErrorMessage[] = "rename error : %d";
// %s the path.
inline constexpr char kCopyOpenErrorMessage[] =
    "%s ﾌｧｲﾙ の コピー(open処理）に失敗しました\n\n処理を中止します";
// %s the path.
inline constexpr char kCopyWriteErrorMessage[] =
    "%s ﾌｧｲﾙ の コピー中に エラー発生しました\n\n処理を中止します";
// %s the path of the file (or, at the end of a run, the folder) whose changes may not be on the disk: a
// sync failed, as it does when a card is pulled or fails.
inline constexpr char kSyncErrorMessage[] =
    "%s ﾌｧｲﾙ の 書込み確認中に エラー発生しました\n\n処理を中止します";
// %s the path of a file that another program changed after the run read it: it stays as it now is,
// unconverted, and the run stops so that the user can look at it before running again.
inline constexpr char kChangedWhileConvertingMessage[] =
    "%s ﾌｧｲﾙ が 処理中に 変更されました\n\n処理を中止します";
// %d the error number of the failed rename.
inline constexpr char kRenameCollisionMessage[] = "rename error : %d\n\n同一ファイル名が発生しました。";

// %s the folder, %s why its lock can't be taken (another user's lock file in the way, for one): the run
// would otherwise overlap another run or undo of the folder.
inline constexpr char kFolderLockErrorMessage[] =
    "%s ﾌｫﾙﾀﾞ の 排他処理に失敗しました: %s\n\n処理を中止します";
using platform::formatText;

}  // namespace kestrava::engine
