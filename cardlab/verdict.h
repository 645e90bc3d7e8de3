#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The card lab's verdict: what the guest listed on the card after a cut and after the next run, what fsck
// said, and whether the promise held. The lab's shell does the machine's work (boots, cuts, fsck) and
// hands everything it collected to these functions; nothing here reads the card itself.
namespace kestrava::cardlab {

// Input the lab cannot have produced: a listing line cut short, a result line with a field missing.
class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One file of DCIM/ as the guest lists it: "F|G DIGEST LENGTH LAST-WRITE NAME" (the name last, since it
// may hold spaces). DIGEST is the SHA-256 in hex, or "unreadable" when the file could not be read.
struct ListedFile {
  std::string digest;
  std::uint64_t length = 0;
  std::int64_t lastWrite = 0;  // seconds since the epoch, as the card's driver reports them
  std::string name;

  bool hidden() const { return !name.empty() && name.front() == '.'; }
  auto operator<=>(const ListedFile&) const = default;
};

// What a boot of the guest said on its console. The serial console ends lines with CR LF; the CRs are
// dropped, wherever they are.
struct ConsoleLog {
  bool mounted = false;              // KLAB-MOUNTED: the kernel mounted the card
  std::vector<ListedFile> before;    // F lines: the listing before the program ran in this boot
  std::vector<ListedFile> after;     // G lines: the listing after it
  std::optional<int> rerunStatus;    // RERUN N: the next run's exit status
  std::optional<int> runStatus;      // RUN N: the run's exit status (a run and its undo)
  std::optional<int> undoStatus;     // UNDO N: the undo's exit status
  bool undoEnded = false;            // KLAB-UNDO-END: the undo ended before the cut
  bool runEnded = false;             // KLAB-RUN-END STATUS START END: the run ended before the cut
  std::optional<double> runSeconds;  // END - START, unless the cut took the line's end with it
};

ConsoleLog parseConsoleLog(std::string_view text);

// A file of SHA-256 digests, one a line (sha256sum's first column).
using Digests = std::set<std::string, std::less<>>;
Digests parseDigests(std::string_view text);

enum class FileSystem { fat32, exfat, ext4 };

// "vfat", "exfat" or "ext4", as the lab names them; nullopt for anything else.
std::optional<FileSystem> fileSystemNamed(std::string_view name);

// The lines of fsck's output that name a problem beside what every cut leaves (the dirty bit, a boot
// sector that differs from its backup in that bit, a free-cluster count to correct) and fsck's own chatter.
std::vector<std::string> fsckFindings(FileSystem fileSystem, std::string_view output);

// A name a run may give a picture of the lab's cards: the camera's (IMG_0001.JPG), a date name
// (050827_164208.JPG, 050827_164208a.JPG) or a backup (IMG_0001.bak, IMG_0001a.bak). A picture whose bytes
// sit under another name (the 8.3 alias that a half-written long name leaves, say) is lost to its user.
bool isProperName(std::string_view name);

// One listing judged against the originals' digests and the contents a run of the mode may leave.
struct ListingCounts {
  int lost = 0;    // originals whose bytes are under no visible proper name
  int bad = 0;     // visible files holding neither an original nor what the run makes of one
  int hidden = 0;  // hidden files (a rewrite's temporary file)
  auto operator<=>(const ListingCounts&) const = default;
};

ListingCounts judgeListing(const std::vector<ListedFile>& listing, const Digests& originals,
                           const Digests& allowed);

// One line of the results file, as `trial` and `undo` print it:
//   fs mount mode phase cut lost bad leftovers rerun_lost rerun_bad fsck_cut fsck_after run_s [failure]
// phase: during (the run had not ended at the cut), after, or undo; cut and run_s are "-" where they do
// not apply; failure: unmountable, rerun-failed or undo-failed.
struct TrialResult {
  std::string fileSystem;
  std::string mount;
  std::string mode;  // rename, backup or strip; MODE+undo for a run and its undo
  std::string phase;
  std::string cut = "-";
  int lost = 0;
  int bad = 0;
  int leftovers = 0;  // hidden files after the next run
  int rerunLost = 0;
  int rerunBad = 0;
  int fsckCut = 0;    // lines of fsck findings after the cut
  int fsckAfter = 0;  // after the next run (or the undo)
  std::string runSeconds = "-";
  std::string failure;

  // Anything lost, empty, partial or left over, or a card that failed to mount or settle.
  bool brokePromise() const;
  std::string format() const;
  bool operator==(const TrialResult&) const = default;
};

TrialResult parseTrialResult(std::string_view line);

// What the lab collected for one cut.
struct CutTrial {
  std::string fileSystem;
  std::string mount;
  std::string mode;
  std::string cut;  // the seconds after the run's start at which the power went
  Digests originals;
  Digests allowed;   // the originals and what runs of the mode make of them
  ConsoleLog run;    // the boot that was cut
  ConsoleLog check;  // the boot after it: listing, next run, listing
  std::vector<std::string> fsckAfterCut;
  std::vector<std::string> fsckAfterRerun;
};

TrialResult judgeCut(const CutTrial& trial);

// What the lab collected for a run and its undo, without a cut.
struct UndoTrial {
  std::string fileSystem;
  std::string mount;
  std::string mode;
  ConsoleLog log;  // listing (with times), run, undo, listing
  std::vector<std::string> fsckAfter;
};

// lost: the files not back as the camera left them (name, bytes, length and last-write time), the files
// the undo leaves beside them, and one for a card that listed nothing before the run.
TrialResult judgeUndo(const UndoTrial& trial);

// What the lab collected for a cut during an undo: a boot that lists the card, runs the program, takes the
// card out and puts it back at another mount point, and starts the undo (the state folder on the card,
// cut with it); the cut; and a boot that lists the card, undoes again (which finishes the undo cut short)
// and lists it again.
struct UndoCutTrial {
  std::string fileSystem;
  std::string mount;
  std::string mode;
  std::string cut;  // the seconds after the undo's start at which the power went
  Digests originals;
  Digests allowed;
  ConsoleLog run;    // F: the card as the camera left it; RUN; KLAB-UNDO-END when the undo ended in time
  ConsoleLog check;  // F: after the cut; UNDO: the next undo; G: after it
  std::vector<std::string> fsckAfterCut;
  std::vector<std::string> fsckAfterUndo;
};

// As judgeCut for the listing after the cut (lost, bad); after the next undo: hidden files left
// (leftovers), the files not back as the camera left them and those beside them (rerun_lost), and files
// of neither an original nor a rewrite (rerun_bad). The mode is "MODE+undo", the phase "undo-during" or
// "undo-after" (the undo had ended before the cut); the failure "run-failed" for a run that did not end
// well before its undo, "undo-failed" for an undo that ended badly before the cut (one that did not find
// the run of the card put back elsewhere, say) or a next undo that did.
TrialResult judgeUndoCut(const UndoCutTrial& trial);

// The campaign's tables from its results file, and whether it passed.
struct CampaignSummary {
  std::string table;     // per file system, mount, mode and phase
  std::string overview;  // per file system and mount, the cuts alone (cardlab/README.md's table)
  std::vector<std::string> labFailures;  // trials that gave no result: the lab broke, not the card
  bool passed = false;
};

// Lines starting "lab-failure" are the lab's own; every other line is a trial's result.
CampaignSummary summariseCampaign(std::string_view results);

// The card bench: each mode timed once a round on the same card, its time set beside a floor's of the same
// round. `floor` and `unsafeFloor` name other modes, or are "-" for none.
struct BenchMode {
  std::string name;
  std::string label;  // what the table calls it
  std::string floor;
  std::string unsafeFloor;
};

// The bench's modes, one a line: "name|label|floor|unsafe floor".
std::vector<BenchMode> parseBenchModes(std::string_view text);

struct BenchTable {
  std::string rows;  // "| label | median s | ms per picture | ratio | to the unsafe floor |"
  std::vector<std::string> failedRuns;  // timed runs that exited non-zero: their times count for nothing
};

// The table's rows from the guest's "BENCH ROUND MODE START END STATUS" lines (other lines skipped): per mode
// the median over the rounds of its time, and of its time over each floor's in the same round. A mode
// missing from a round is BadInput.
BenchTable benchTable(std::string_view log, const std::vector<BenchMode>& modes, int pictures);

}  // namespace kestrava::cardlab
