#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"

// The journal of one run: what it changed in one folder, one line per change, each written before the
// change it describes, so that after a kill it covers every change made. Text in UTF-8; names as the plan
// prints them (platform/printable_name.h, backslashes escaped), so that a name reads back exactly.
//
//   kestrava journal 3                       the first line (the versions before are read too: "kestrava
//                                            journal 2" writes every time with its nine decimals and every
//                                            rename with its length and time; "kestrava journal 1" as 2,
//                                            but "create" without its source)
//   folder <folder's path>                   with its trailing separator
//   identity <what the folder is>            after its folder line, where the host can tell
//                                            (Env::folderIdentity): the folder wherever its card is put
//   time <name> <old> <new> <length>         before the last-write time of <name> changes
//   create <name> <length> <digest>          a new file was made (a rewrite's temporary file) from the
//                                            bytes of its original, whose length and digest these are
//   made <name> <length> <time> <digest>     a new file was closed: what its bytes and time are
//   rename <from> <to> <length> <time>       before <from> takes the name <to>; the file as it is then
//   rename <from> <to>                       the same, right after the "time" line of <from> that says its
//                                            length and (as <new>) its time: a rename-only run's rename
//   remove <name> <length> <time> <digest>   before <name> is removed
//   refused                                  the change of the line before did not happen
//   undone                                   the run has been undone
//
// Times are seconds since the epoch, and where the time is not a whole second a dot and its nanoseconds
// in nine digits ("1125128528", "1765600000.123456789"); a digest is the 64-bit XXH3 hash of the file's
// bytes in hex. An undo walks the lines backwards and undoes each change whose file is still as the line
// says; one that is not is left as it is.
//
// A rename-only run writes two lines per file, and the bytes are what its journal costs it (written into
// memory the kernel then writes out): what a line before has just said is not said again.
namespace kestrava::undo {

inline constexpr std::string_view kJournalHeader = "kestrava journal 3";
// Journals of the versions before: still read and undone. The second writes each line whole, every time
// with its nine decimals; the first also journals no rewrite's source.
inline constexpr std::string_view kSecondJournalHeader = "kestrava journal 2";
inline constexpr std::string_view kFirstJournalHeader = "kestrava journal 1";

struct JournalLine {
  enum class Kind { Folder, Identity, Time, Create, Made, Rename, Remove, Refused, Undone };
  Kind kind = Kind::Folder;
  std::string name;    // Folder: the folder's path; Identity: the folder's identity; Rename: the old name
  std::string target;  // Rename: the new name
  platform::FileTime oldTime;
  platform::FileTime time;   // Time: the new time; Made, Rename, Remove: the file's time
  std::uint64_t length = 0;  // Create: the source's length
  std::uint64_t digest = 0;  // Create: the source's digest
  bool hasSource = false;    // Create: whether length and digest are known (never in a first journal)

  friend bool operator==(const JournalLine&, const JournalLine&) = default;
};

// The line, without its line end, as it follows `before`, the line written just before it (none: the
// journal's first, or one whose line before is not known): a rename right after the stamp of its file
// leaves out what that stamp says.
std::string formatJournalLine(const JournalLine& line, const JournalLine* before = nullptr);
// The same, appended to *out.
void appendJournalLine(const JournalLine& line, std::string* out, const JournalLine* before = nullptr);

// The line that formatJournalLine gave `text` after `before`; nothing for any other text (a torn last
// line of a killed run among them, and a short rename whose line before is not its file's stamp).
std::optional<JournalLine> parseJournalLine(std::string_view text, const JournalLine* before = nullptr);

// How many files a run changed, by its lines: the names it stamped or renamed away, but for its own
// temporary files and the changes it journaled and then did not make.
std::size_t filesChangedBy(const std::vector<JournalLine>& lines);

// The digest of a file's bytes: XXH3 (64 bits, xxHash), fed piece by piece. A rewrite's digest is taken
// from the bytes as they are written, so its speed is the run's: XXH3 keeps up with memory, where a
// byte-at-a-time hash cost a run of rewrites a tenth of its time on small files and would cost more than
// the rewrite's own sync on a camera's 10 MB picture.
class Digest {
 public:
  Digest();
  void add(const char* bytes, std::size_t n);
  std::uint64_t value() const;

 private:
  // xxHash's streaming state, kept here so that its header stays in journal.cc.
  alignas(64) unsigned char state_[640];
};

}  // namespace kestrava::undo
