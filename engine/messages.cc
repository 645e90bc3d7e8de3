/*
 * Builds the out-of-memory text (a purpose, then the formatted byte count and the stop notice) and
 * builds a file's purpose text from its path.
 */
#include "engine/messages.h"

namespace kestrava::engine {

std::string outOfMemoryMessage(const std::string& purpose, long long bytes) {
  return purpose +
         formatText(
             "\n\n%lld Byte ﾒﾓﾘｰ 確保しようとしましたが，\n\nメモリ 不足の為 処理できませんでした\n\n"
             "処理を中止します",
             bytes);
}

std::string forConvertingFile(const std::string& path) {
  return path + " ﾌｧｲﾙ の処理のため，";
}

}  // namespace kestrava::engine
