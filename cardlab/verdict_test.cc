/*
 * Tests the verdict code that turns a lab machine's console output into trial results. fsck output
 * is filtered down to findings, and console logs are parsed into file listings and status markers.
 * judgeCut, judgeUndo and judgeUndoCut then count what a cut or an undo did to three pictures, and
 * each is checked through its formatted result line and brokePromise. That line is read back by
 * parseTrialResult and summed by summariseCampaign into tables and a pass flag, while bench logs
 * and mode lists are checked on their own through benchTable and parseBenchModes.
 */
#include "cardlab/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::cardlab {
namespace {

// Digests stand in for SHA-256 values: what matters is which are equal.
std::string digest(char fill) {
  // Sixty-four copies of one character match the length of a hex SHA-256 digest, and distinct fill
  // characters give distinct digests, which is all the judges compare.
  return std::string(64, fill);
}

// Paired with length 0 wherever it is listed below, as the digest of a file with no bytes; it is
// in neither originals() nor allowed().
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kOriginalA = digest('a'), kOriginalB = digest('b'), kOriginalC = digest('c');
// What a strip run makes of each original, and bytes no run makes (a rewrite cut while it was written).
const std::string kStrippedA = digest('1'), kStrippedB = digest('2'), kStrippedC = digest('3');
// Outside allowed(), so under a picture name it raises the bad count, while under a hidden
// temporary name it counts as a leftover instead.
const std::string kPartial = digest('9');

// The digests the judges look for under a proper name; the lost counts in the cases below are how
// many of these three are missing.
Digests originals() {
  return {kOriginalA, kOriginalB, kOriginalC};
}
// Originals plus what a strip run makes of them; a file under a picture name whose digest is
// outside this set, such as kPartial, kEmpty or the word "unreadable", raises the bad count in the
// cases below.
Digests allowed() {
  return {kOriginalA, kOriginalB, kOriginalC, kStrippedA, kStrippedB, kStrippedC};
}

// Builds one listing line as the guest prints it: tag, digest, length, a time field that is the
// same on every line, and the name. F tags the listing after the cut and G the listing after the
// next run; withTime below is the way to vary the time.
std::string line(char tag, const std::string& digest, int length, const std::string& name) {
  return std::string(1, tag) + ' ' + digest + ' ' + std::to_string(length) + " 1125160928 " + name + '\n';
}

// The check boot's console: mounted, the listing after the cut (F), the next run, the listing after it (G).
std::string checkLog(const std::string& afterCut, const std::string& afterRerun, int rerunStatus = 0) {
  // rerunStatus lands in the RERUN marker; a nonzero value turns a judged cut into rerun-failed,
  // as ANextRunThatFails shows, and with no RERUN line at all the verdict is the same.
  return "KLAB-BOOTED\nKLAB-MOUNTED\n" + afterCut + "RERUN " + std::to_string(rerunStatus) + '\n' +
         afterRerun + "KLAB-JOB-EXIT 0\n";
}

// The three pictures as the camera left them, as a finished strip run leaves them, with a tag.
std::string cameraCard(char tag) {
  // Each picture under its camera name with its original digest and length, which judgeUndo
  // expects to find again after an undo.
  return line(tag, kOriginalA, 5000, "IMG_0001.JPG") + line(tag, kOriginalB, 5100, "IMG_0002.JPG") +
         line(tag, kOriginalC, 5200, "IMG_0003.JPG");
}
std::string settledCard(char tag) {
  // Each original kept as a .bak with the same digest and length, beside a stripped copy under a
  // new name; judged after a cut, this leaves every count at zero.
  return line(tag, kOriginalA, 5000, "IMG_0001.bak") + line(tag, kStrippedA, 4000, "050827_164208.JPG") +
         line(tag, kOriginalB, 5100, "IMG_0002.bak") + line(tag, kStrippedB, 4100, "050827_164209.JPG") +
         line(tag, kOriginalC, 5200, "IMG_0003.bak") + line(tag, kStrippedC, 4200, "050827_164210.JPG");
}

// A run boot that reached its end marker: the judge takes 4.02 - 3.25 = 0.77 as the run's seconds
// and reports the phase "after".
const std::string kRunEnded = "KLAB-BOOTED\nKLAB-RUN-START\nKLAB-RUN-END 0 3.25 4.02\n";
// A run boot with no end marker: the phase is "during" and the seconds field becomes "-".
const std::string kRunCut = "KLAB-BOOTED\nKLAB-RUN-START\n";

// fsck.fat 4.2 after a cut, nothing wrong but the dirty bit (taken from a real image).
const std::string kFatDirtyOnly =
    "fsck.fat 4.2 (2021-01-31)\n"
    "There are differences between boot sector and its backup.\n"
    "This is mostly harmless. Differences: (offset:original/backup)\n"
    "  65:01/00\n"
    "  Not automatically fixing this.\n"
    "Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.\n"
    " Automatically removing dirty bit.\n"
    "Free cluster summary wrong (128940 vs. really 128980)\n"
    "  Auto-correcting.\n"
    "\n"
    "Leaving filesystem unchanged.\n"
    "/work/build/cardlab/trial.x1/card.img: 63 files, 2470/129022 clusters\n";
// A rename cut between its two writes: the picture under both names, sharing its clusters.
const std::string kFatTwoNames =
    "fsck.fat 4.2 (2021-01-31)\n"
    "Dirty bit is set. Fs was not properly unmounted and some data may be corrupt.\n"
    " Automatically removing dirty bit.\n"
    "/DCIM/IMG_0001.JPG  and\n"
    "/DCIM/050827_164208.JPG\n"
    "  share clusters.\n"
    "  Truncating second to 0 bytes.\n"
    "\n"
    "Leaving filesystem unchanged.\n"
    "card.img: 64 files, 2470/129022 clusters\n";
// FAT output whose one finding is the reclaimed-clusters line, so a trial fed it counts 1 fsck
// finding.
const std::string kFatReclaimed =
    "fsck.fat 4.2 (2021-01-31)\n"
    "Reclaimed 40 unused clusters (20480 bytes).\n"
    "\n"
    "Leaving filesystem unchanged.\n"
    "card.img: 63 files, 2470/129022 clusters\n";
// exFAT output with only the version line and the closing summary, which yield no finding.
const std::string kExfatClean =
    "exfatprogs version : 1.2.0\n"
    "/work/build/cardlab/trial.x1/card.img: clean. directories 2, files 60\n";
// The ERROR line is the one finding; the closing line, though it says checking stopped, is dropped
// because it starts with the image's path.
const std::string kExfatTorn =
    "exfatprogs version : 1.2.0\n"
    "ERROR: /DCIM/050827_164208.JPG: checksum of directory entry set is wrong. Fix (y/N)? n\n"
    "/work/build/cardlab/trial.x1/card.img: checking stopped. directories 2, files 60\n";
// The e2fsck version line, the five pass lines and the summary give no finding.
const std::string kExt4Clean =
    "e2fsck 1.47.0 (5-Feb-2023)\n"
    "Pass 1: Checking inodes, blocks, and sizes\n"
    "Pass 2: Checking directory structure\n"
    "Pass 3: Checking directory connectivity\n"
    "Pass 4: Checking reference counts\n"
    "Pass 5: Checking group summary information\n"
    "card.img: 71/65536 files (0.0% non-contiguous), 13513/262144 blocks\n";
// Output that stops after pass 2; the orphan line still comes back as the one finding.
const std::string kExt4Orphan =
    "e2fsck 1.47.0 (5-Feb-2023)\n"
    "Pass 1: Checking inodes, blocks, and sizes\n"
    "Inode 75 was part of the orphaned inode list.  IGNORED.\n"
    "Pass 2: Checking directory structure\n";

// One fsckFindings case: output points at one of the constants above, and findings are the lines
// expected back, in order and without their newlines.
struct FsckCase {
  const char* name;
  FileSystem fileSystem;
  const std::string* output;
  std::vector<std::string> findings;
};

class FsckFindingsTest : public ::testing::TestWithParam<FsckCase> {};

TEST_P(FsckFindingsTest, KeepsOnlyTheLinesThatNameAProblem) {
  // Across these rows, version lines, dirty-bit notices, "Leaving filesystem unchanged", blank
  // lines and summaries are absent from the expected lists, while lines naming files, clusters or
  // inodes are kept.
  EXPECT_EQ(fsckFindings(GetParam().fileSystem, *GetParam().output), GetParam().findings);
}

// The lambda turns each case's name into its test name, so a failing row is reported by name.
INSTANTIATE_TEST_SUITE_P(
    Outputs, FsckFindingsTest,
    ::testing::Values(
        FsckCase{"FatDirtyBitAlone", FileSystem::fat32, &kFatDirtyOnly, {}},
        FsckCase{"FatTwoNames",
                 FileSystem::fat32,
                 &kFatTwoNames,
                 {"/DCIM/IMG_0001.JPG  and", "/DCIM/050827_164208.JPG", "  share clusters.",
                  "  Truncating second to 0 bytes."}},
        FsckCase{"FatReclaimedClusters",
                 FileSystem::fat32,
                 &kFatReclaimed,
                 {"Reclaimed 40 unused clusters (20480 bytes)."}},
        FsckCase{"ExfatClean", FileSystem::exfat, &kExfatClean, {}},
        FsckCase{"ExfatTornEntry",
                 FileSystem::exfat,
                 &kExfatTorn,
                 // fsck.exfat's closing line starts with the image's path, whatever it says.
                 {"ERROR: /DCIM/050827_164208.JPG: checksum of directory entry set is wrong. Fix (y/N)? n"}},
        FsckCase{"Ext4Clean", FileSystem::ext4, &kExt4Clean, {}},
        FsckCase{"Ext4Orphan",
                 FileSystem::ext4,
                 &kExt4Orphan,
                 {"Inode 75 was part of the orphaned inode list.  IGNORED."}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FsckFindingsTest, ExfatFiltersOnlyAsItsOwnRulesSay) {
  // An exFAT line starting with "/" is fsck's summary of the image; on FAT such a line names a file.
  EXPECT_EQ(fsckFindings(FileSystem::exfat, "/DCIM/IMG_0001.JPG  and\n"), std::vector<std::string>{});
  // The same path line on FAT32 is part of a two-name report, so it is kept as a finding.
  EXPECT_EQ(fsckFindings(FileSystem::fat32, "/DCIM/IMG_0001.JPG  and\n"),
            std::vector<std::string>{"/DCIM/IMG_0001.JPG  and"});
}

// Only the three names the lab passes in are known; "fat32", although it is the enum's own name,
// and the empty string both give nullopt.
TEST(FileSystemNamedTest, TakesTheLabsNamesOnly) {
  EXPECT_EQ(fileSystemNamed("vfat"), FileSystem::fat32);
  EXPECT_EQ(fileSystemNamed("exfat"), FileSystem::exfat);
  EXPECT_EQ(fileSystemNamed("ext4"), FileSystem::ext4);
  EXPECT_EQ(fileSystemNamed("fat32"), std::nullopt);
  EXPECT_EQ(fileSystemNamed(""), std::nullopt);
}

// Accepted: camera names with one or more digits, the stripped-copy pattern with at most one
// lower-case letter after it, and .bak backups with or without such a letter. Rejected below: an
// 8.3 alias, a letter after a camera number before .JPG, a wrong digit count or separator, two
// letters, a lower-case extension or prefix, an upper-case BAK, a double extension, the hidden
// temporary name and the empty string.
TEST(ProperNameTest, NamesARunMayGive) {
  for (const char* name : {"IMG_0001.JPG", "050827_164208.JPG", "050827_164208a.JPG", "IMG_0001.bak",
                           "IMG_0001b.bak", "IMG_1.JPG"}) {
    EXPECT_TRUE(isProperName(name)) << name;
  }
  for (const char* name : {"IMG_00~1.JPG", "IMG_0001a.JPG", "050827_16420.JPG", "050827-164208.JPG",
                           "050827_164208ab.JPG", "050827_164208.jpg", "IMG_.JPG", "IMG_0001.JPG.bak",
                           "img_0001.JPG", "IMG_0001.BAK", ".IMG_0001.JPG.kestrava-AbC123", ""}) {
    EXPECT_FALSE(isProperName(name)) << name;
  }
}

// Kernel lines are ignored; F and G lines fill before and after in order; RERUN, RUN and UNDO each
// give an int status; the end marker's last two numbers give runSeconds as their difference.
TEST(ConsoleLogTest, ReadsListingsMarkersAndStatuses) {
  const auto log = parseConsoleLog(
      "[    1.234567] virtio_blk virtio1: [vda] 524288 512-byte logical blocks\n"
      "KLAB-MOUNTED\n" +
      line('F', kOriginalA, 5000, "IMG 0001 copy.JPG") + "RERUN 3\nRUN 0\nUNDO 1\n" +
      line('G', kStrippedA, 4000, "050827_164208.JPG") + "KLAB-RUN-END 0 3.25 4.02\n");
  EXPECT_TRUE(log.mounted);
  ASSERT_EQ(log.before.size(), 1u);
  // The name keeps its spaces, and the other fields come through as numbers.
  EXPECT_EQ(log.before[0], (ListedFile{kOriginalA, 5000, 1125160928, "IMG 0001 copy.JPG"}));
  ASSERT_EQ(log.after.size(), 1u);
  EXPECT_EQ(log.after[0].name, "050827_164208.JPG");
  EXPECT_EQ(log.rerunStatus, 3);
  EXPECT_EQ(log.runStatus, 0);
  EXPECT_EQ(log.undoStatus, 1);
  EXPECT_TRUE(log.runEnded);
  ASSERT_TRUE(log.runSeconds);
  // 4.02 - 3.25 = 0.77, compared within a tolerance because the difference is computed in floating
  // point.
  EXPECT_NEAR(*log.runSeconds, 0.77, 1e-9);
}

TEST(ConsoleLogTest, SerialConsoleCarriageReturnsChangeNothing) {
  // The same log with LF and then with CRLF endings; unless the parser drops the CR, the last name
  // would end in a carriage return and the two listings would differ.
  std::string unix = "KLAB-MOUNTED\n" + settledCard('F') + "RERUN 0\nKLAB-RUN-END 0 3.25 4.02\n";
  std::string serial;
  for (char c : unix) {
    serial += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  const auto fromUnix = parseConsoleLog(unix);
  const auto fromSerial = parseConsoleLog(serial);
  EXPECT_EQ(fromSerial.before, fromUnix.before);
  EXPECT_EQ(fromSerial.before.back().name, "050827_164210.JPG");
  EXPECT_TRUE(fromSerial.mounted);
  EXPECT_EQ(fromSerial.rerunStatus, 0);
  EXPECT_EQ(fromSerial.runSeconds, fromUnix.runSeconds);
}

TEST(ConsoleLogTest, AMissingOrStrayStatusIsNoStatus) {
  // A status must be one integer right after the exact marker word: no number, a non-number, a
  // second number and a longer marker word each leave it unset. The end marker has only two of its
  // three numbers and no newline.
  const auto log = parseConsoleLog("RERUN\nRUN x\nUNDO 0 0\nRERUNNING 0\nKLAB-RUN-END 0 3.2");
  EXPECT_EQ(log.rerunStatus, std::nullopt);
  EXPECT_EQ(log.runStatus, std::nullopt);
  EXPECT_EQ(log.undoStatus, std::nullopt);
  // A cut that took the end marker's last bytes: the run had ended, its time is unknown.
  EXPECT_TRUE(log.runEnded);
  EXPECT_EQ(log.runSeconds, std::nullopt);
}

// A listing line needs a digest, a numeric length, a time and a name; a shorter line or a
// non-numeric length throws BadInput rather than being skipped.
TEST(ConsoleLogTest, AListingLineCutShortIsBadInput) {
  for (const std::string& text :
       {"F " + kOriginalA + " 5000 1125160928\n", "G " + kOriginalA + " 5000\n",
        "F " + kOriginalA + " 50x0 1125160928 IMG_0001.JPG\n", std::string("F \n")}) {
    EXPECT_THROW(parseConsoleLog(text), BadInput) << text;
  }
}

// The CR is stripped, words after the first are ignored, blank lines are skipped, and the repeated
// digest appears once in the result.
TEST(DigestsTest, TakesTheFirstWordOfEachLine) {
  EXPECT_EQ(parseDigests(kOriginalA + "\r\n" + kOriginalB + "  IMG_0002.JPG\n\n" + kOriginalA + "\n"),
            (Digests{kOriginalA, kOriginalB}));
}

// fsckAfterCut feeds the first fsck field; the second is always kFatDirtyOnly, which yields no
// findings, so the seventh count stays zero in every row.
struct CutCase {
  const char* name;
  std::string runLog;
  std::string checkLog;
  std::string fsckAfterCut;
  std::string expected;  // the result line
  bool held;             // whether the promise held
};

class JudgeCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(JudgeCutTest, GivesTheResultLine) {
  const auto& param = GetParam();
  // Fields in order: file system, mount, mode, the cut time copied into the result line,
  // originals, allowed digests, the run boot's log, the check boot's log, findings after the cut
  // and findings after the next run.
  CutTrial trial{"vfat",
                 "desktop",
                 "strip",
                 "1.75",
                 originals(),
                 allowed(),
                 parseConsoleLog(param.runLog),
                 parseConsoleLog(param.checkLog),
                 fsckFindings(FileSystem::fat32, param.fsckAfterCut),
                 fsckFindings(FileSystem::fat32, kFatDirtyOnly)};
  const auto result = judgeCut(trial);
  // The line reads: file system, mount, mode, phase, cut time, then seven counts (lost, bad,
  // leftovers, rerunLost, rerunBad, fsck findings after the cut, fsck findings after the next
  // run), the run's seconds or "-", and an optional failure word.
  EXPECT_EQ(result.format(), param.expected);
  // held is false exactly when one of the first five counts or the failure word is set; fsck
  // counts alone leave the promise held, as the two-names and reclaimed rows show.
  EXPECT_EQ(result.brokePromise(), !param.held);
}

// With B missing from F, lost is 1; an empty file under B's new name adds 1 bad, and G then lacks
// B and C and holds that empty file, giving 2 and 1 after the next run. A card that no longer
// mounts counts all 3 originals lost at both checks, takes 1 finding from kFatReclaimed and ends
// in "unmountable". An 8.3 alias alone counts as lost, since isProperName rejects it.
INSTANTIATE_TEST_SUITE_P(
    Cards, JudgeCutTest,
    ::testing::Values(
        CutCase{"NothingLostRunEnded", kRunEnded, checkLog(settledCard('F'), settledCard('G')), kFatDirtyOnly,
                "vfat desktop strip after 1.75 0 0 0 0 0 0 0 0.77", true},
        CutCase{"NothingLostCutDuringTheRun", kRunCut, checkLog(cameraCard('F'), settledCard('G')),
                kFatDirtyOnly, "vfat desktop strip during 1.75 0 0 0 0 0 0 0 -", true},
        CutCase{"APictureLost", kRunEnded,
                checkLog(line('F', kOriginalA, 5000, "IMG_0001.bak") +
                             line('F', kStrippedA, 4000, "050827_164208.JPG") +
                             line('F', kOriginalC, 5200, "IMG_0003.JPG"),
                         settledCard('G')),
                kFatDirtyOnly, "vfat desktop strip after 1.75 1 0 0 0 0 0 0 0.77", false},
        CutCase{
            "AnEmptyFileUnderTheDateName", kRunEnded,
            checkLog(line('F', kOriginalA, 5000, "IMG_0001.JPG") + line('F', kEmpty, 0, "050827_164209.JPG") +
                         line('F', kOriginalC, 5200, "IMG_0003.JPG"),
                     line('G', kOriginalA, 5000, "IMG_0001.JPG") + line('G', kEmpty, 0, "050827_164209.JPG")),
            kFatDirtyOnly, "vfat desktop strip after 1.75 1 1 0 2 1 0 0 0.77", false},
        // A rewrite cut while it was written took the name; the original is whole as the backup.
        CutCase{"APartialFile", kRunCut,
                checkLog(line('F', kOriginalA, 5000, "IMG_0001.bak") +
                             line('F', kPartial, 2048, "050827_164208.JPG") +
                             line('F', kOriginalB, 5100, "IMG_0002.JPG") +
                             line('F', kOriginalC, 5200, "IMG_0003.JPG"),
                         settledCard('G')),
                kFatDirtyOnly, "vfat desktop strip during 1.75 0 1 0 0 0 0 0 -", false},
        CutCase{"AHiddenLeftoverAfterTheNextRun", kRunCut,
                checkLog(cameraCard('F') + line('F', kPartial, 2048, ".IMG_0001.JPG.kestrava-AbC123"),
                         settledCard('G') + line('G', kPartial, 2048, ".IMG_0001.JPG.kestrava-AbC123")),
                kFatDirtyOnly, "vfat desktop strip during 1.75 0 0 1 0 0 0 0 -", false},
        CutCase{
            "APictureUnderTwoNamesAfterAFatCut", kRunEnded,
            checkLog(cameraCard('F') + line('F', kOriginalA, 5000, "050827_164208.JPG"), settledCard('G')),
            kFatTwoNames, "vfat desktop strip after 1.75 0 0 0 0 0 4 0 0.77", true},
        // The bytes are there, but under the 8.3 alias a half-written long name leaves: lost to the user.
        CutCase{"APictureUnderAnAliasOnly", kRunEnded,
                checkLog(line('F', kOriginalA, 5000, "IMG_00~1.JPG") +
                             line('F', kOriginalB, 5100, "IMG_0002.JPG") +
                             line('F', kOriginalC, 5200, "IMG_0003.JPG"),
                         settledCard('G')),
                kFatDirtyOnly, "vfat desktop strip after 1.75 1 0 0 0 0 0 0 0.77", false},
        CutCase{
            "AnUnreadableFile", kRunEnded,
            checkLog(cameraCard('F') + line('F', "unreadable", 4000, "050827_164208.JPG"), settledCard('G')),
            kFatDirtyOnly, "vfat desktop strip after 1.75 0 1 0 0 0 0 0 0.77", false},
        CutCase{"ACardThatNoLongerMounts", kRunEnded, "KLAB-BOOTED\nKLAB-UNMOUNTABLE\nKLAB-JOB-EXIT 9\n",
                kFatReclaimed, "vfat desktop strip after 1.75 3 0 0 3 0 1 0 0.77 unmountable", false},
        CutCase{"ANextRunThatFails", kRunEnded, checkLog(settledCard('F'), settledCard('G'), 1),
                kFatDirtyOnly, "vfat desktop strip after 1.75 0 0 0 0 0 0 0 0.77 rerun-failed", false},
        CutCase{"ANextRunThatNeverSaidHowItEnded", kRunEnded,
                "KLAB-MOUNTED\n" + settledCard('F') + settledCard('G'), kFatDirtyOnly,
                "vfat desktop strip after 1.75 0 0 0 0 0 0 0 0.77 rerun-failed", false},
        CutCase{"FsckFindingsAloneDoNotFail", kRunEnded, checkLog(settledCard('F'), settledCard('G')),
                kFatReclaimed, "vfat desktop strip after 1.75 0 0 0 0 0 1 0 0.77", true}),
    [](const auto& row) { return std::string(row.param.name); });

// Check log with CRLF endings: F holds A and the empty file, so lost is 2 (B and C) and bad is 1;
// G is settled plus a hidden leftover, so leftovers is 1. Empty fsck lists give zeros, and kRunCut
// gives "during" and "-".
TEST(JudgeCutTest, SerialConsoleLinesGiveTheSameVerdict) {
  std::string check =
      checkLog(line('F', kOriginalA, 5000, "IMG_0001.JPG") + line('F', kEmpty, 0, "050827_164209.JPG"),
               settledCard('G') + line('G', kPartial, 9, ".IMG_0003.JPG.kestrava-x"));
  std::string serial;
  for (char c : check) {
    serial += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  CutTrial trial{"vfat",
                 "desktop",
                 "strip",
                 "0.40",
                 originals(),
                 allowed(),
                 parseConsoleLog(kRunCut),
                 parseConsoleLog(serial),
                 {},
                 {}};
  EXPECT_EQ(judgeCut(trial).format(), "vfat desktop strip during 0.40 2 1 1 0 0 0 0 -");
}

// notBack is the expected lost count, and failure the expected trailing word, or empty for none.
struct UndoCase {
  const char* name;
  std::string log;
  int notBack;
  std::string failure;
};

// One boot's log: the listing before, the RUN and UNDO statuses, then the listing after, with no
// start or end markers, unlike undoRunLog.
std::string undoLog(const std::string& before, const std::string& after, int run = 0, int undo = 0) {
  return "KLAB-MOUNTED\n" + before + "RUN " + std::to_string(run) + "\nUNDO " + std::to_string(undo) + '\n' +
         after;
}

// Like line() but with a chosen time and a CRLF ending, so a case can differ from the camera's
// listing in its time alone.
std::string withTime(char tag, const std::string& digest, int length, long time, const std::string& name) {
  return std::string(1, tag) + ' ' + digest + ' ' + std::to_string(length) + ' ' + std::to_string(time) +
         ' ' + name + "\r\n";
}

class JudgeUndoTest : public ::testing::TestWithParam<UndoCase> {};

// An undo trial has no cut: the phase is "undo", the cut time "-", the mode gains "+undo", and
// only lost and the failure word vary, as the expected line built here shows.
TEST_P(JudgeUndoTest, CountsThePicturesNotBackAsTheCameraLeftThem) {
  const auto result = judgeUndo(UndoTrial{"exfat", "desktop", "strip", parseConsoleLog(GetParam().log), {}});
  EXPECT_EQ(result.lost, GetParam().notBack);
  EXPECT_EQ(result.failure, GetParam().failure);
  EXPECT_EQ(result.brokePromise(), GetParam().notBack > 0 || !GetParam().failure.empty());
  EXPECT_EQ(result.format(), "exfat desktop strip+undo undo - " + std::to_string(GetParam().notBack) +
                                 " 0 0 0 0 0 0 -" +
                                 (GetParam().failure.empty() ? "" : " " + GetParam().failure));
}

// A changed time, digest or name each count one picture not back; a .bak left beside the restored
// pictures counts 1; an empty before-listing counts 1; a nonzero RUN or UNDO status gives
// undo-failed with nothing lost; an unmountable card gives lost 1 and "unmountable".
INSTANTIATE_TEST_SUITE_P(
    Cards, JudgeUndoTest,
    ::testing::Values(
        UndoCase{"AllBack", undoLog(cameraCard('F'), cameraCard('G')), 0, ""},
        UndoCase{"AWrongTime",
                 undoLog(withTime('F', kOriginalA, 5000, 1125160928, "IMG_0001.JPG"),
                         withTime('G', kOriginalA, 5000, 1125160930, "IMG_0001.JPG")),
                 1, ""},
        UndoCase{"WrongBytes",
                 undoLog(withTime('F', kOriginalA, 5000, 1125160928, "IMG_0001.JPG"),
                         withTime('G', kStrippedA, 5000, 1125160928, "IMG_0001.JPG")),
                 1, ""},
        UndoCase{"AWrongName",
                 undoLog(withTime('F', kOriginalA, 5000, 1125160928, "IMG_0001.JPG"),
                         withTime('G', kOriginalA, 5000, 1125160928, "050827_164208.JPG")),
                 1, ""},
        UndoCase{"ABackupLeftBeside",
                 undoLog(cameraCard('F'), cameraCard('G') + line('G', kOriginalA, 5000, "IMG_0001.bak")), 1,
                 ""},
        UndoCase{"NothingListedBeforeTheRun", undoLog("", ""), 1, ""},
        UndoCase{"AnUndoThatFails", undoLog(cameraCard('F'), cameraCard('G'), 0, 1), 0, "undo-failed"},
        UndoCase{"ARunThatFails", undoLog(cameraCard('F'), cameraCard('G'), 2, 0), 0, "undo-failed"},
        UndoCase{"ACardThatNoLongerMounts", "KLAB-UNMOUNTABLE\n", 1, "unmountable"}),
    [](const auto& row) { return std::string(row.param.name); });

struct UndoCutCase {
  const char* name;
  std::string runLog;
  std::string checkLog;
  std::string expected;  // the result line
};

// The boot that runs the program and then starts its undo, on the card as the camera left it.
std::string undoRunLog(bool undoEnded, int run = 0, int undo = 0) {
  // With undoEnded false the log stops after KLAB-UNDO-START and the phase is "undo-during"; with
  // it true, the UNDO status and KLAB-UNDO-END follow and the phase is "undo-after". A nonzero run
  // status ends the result in run-failed.
  return "KLAB-BOOTED\nKLAB-MOUNTED\n" + cameraCard('F') + "RUN " + std::to_string(run) +
         "\nKLAB-UNDO-START\n" + (undoEnded ? "UNDO " + std::to_string(undo) + "\nKLAB-UNDO-END\n" : "");
}

// The boot after the cut: the listing after the cut (F), the next undo, the listing after it (G).
std::string undoCheckLog(const std::string& afterCut, const std::string& afterUndo, int undo = 0) {
  // The undo status goes into the next undo's UNDO marker, and a nonzero value ends the result in
  // undo-failed.
  return "KLAB-BOOTED\nKLAB-MOUNTED\n" + afterCut + "UNDO " + std::to_string(undo) + '\n' + afterUndo +
         "KLAB-JOB-EXIT 0\n";
}

class JudgeUndoCutTest : public ::testing::TestWithParam<UndoCutCase> {};

TEST_P(JudgeUndoCutTest, GivesTheResultLine) {
  const auto& param = GetParam();
  // Same field order as CutTrial; both fsck lists come from kFatDirtyOnly, so the last two counts
  // are zero in every row.
  UndoCutTrial trial{"vfat",
                     "desktop",
                     "strip",
                     "0.50",
                     originals(),
                     allowed(),
                     parseConsoleLog(param.runLog),
                     parseConsoleLog(param.checkLog),
                     fsckFindings(FileSystem::fat32, kFatDirtyOnly),
                     fsckFindings(FileSystem::fat32, kFatDirtyOnly)};
  EXPECT_EQ(judgeUndoCut(trial).format(), param.expected);
}

// A stripped copy and a hidden copy left after the next undo give 1 leftover and 2 in the fourth
// count; a partial file under the stripped name gives 1 in both the fourth and fifth; a picture
// back with another time counts 1 in the fourth. An UNDO status of 1 in the run boot still gives
// undo-failed, though every picture came back.
INSTANTIATE_TEST_SUITE_P(
    Cards, JudgeUndoCutTest,
    ::testing::Values(
        UndoCutCase{"CutAfterTheUndoEnded", undoRunLog(true), undoCheckLog(cameraCard('F'), cameraCard('G')),
                    "vfat desktop strip+undo undo-after 0.50 0 0 0 0 0 0 0 -"},
        // Half undone at the cut: every picture under a name, the next undo finishes.
        UndoCutCase{"CutDuringTheUndo", undoRunLog(false),
                    undoCheckLog(line('F', kOriginalA, 5000, "IMG_0001.JPG") +
                                     line('F', kOriginalB, 5100, "IMG_0002.bak") +
                                     line('F', kStrippedB, 4100, "050827_164209.JPG") +
                                     line('F', kOriginalC, 5200, "IMG_0003.bak"),
                                 cameraCard('G')),
                    "vfat desktop strip+undo undo-during 0.50 0 0 0 0 0 0 0 -"},
        UndoCutCase{"APictureLostAtTheCut", undoRunLog(false),
                    undoCheckLog(line('F', kStrippedA, 4000, "050827_164208.JPG") +
                                     line('F', kOriginalB, 5100, "IMG_0002.JPG") +
                                     line('F', kOriginalC, 5200, "IMG_0003.JPG"),
                                 cameraCard('G')),
                    "vfat desktop strip+undo undo-during 0.50 1 0 0 0 0 0 0 -"},
        // A hidden copy the next undo left, and a rewrite it left beside the picture.
        UndoCutCase{
            "LeftAfterTheNextUndo", undoRunLog(false),
            undoCheckLog(cameraCard('F'), cameraCard('G') + line('G', kStrippedA, 4000, "050827_164208.JPG") +
                                              line('G', kPartial, 9, ".IMG_0001.bak.kestrava-x")),
            "vfat desktop strip+undo undo-during 0.50 0 0 1 2 0 0 0 -"},
        UndoCutCase{
            "APartialFileAfterTheNextUndo", undoRunLog(false),
            undoCheckLog(cameraCard('F'), cameraCard('G') + line('G', kPartial, 2048, "050827_164208.JPG")),
            "vfat desktop strip+undo undo-during 0.50 0 0 0 1 1 0 0 -"},
        UndoCutCase{
            "APictureWithAnotherTimeAfterTheNextUndo", undoRunLog(false),
            undoCheckLog(cameraCard('F'), withTime('G', kOriginalA, 5000, 1125160930, "IMG_0001.JPG") +
                                              line('G', kOriginalB, 5100, "IMG_0002.JPG") +
                                              line('G', kOriginalC, 5200, "IMG_0003.JPG")),
            "vfat desktop strip+undo undo-during 0.50 0 0 0 1 0 0 0 -"},
        // The undo on the card put back elsewhere found no run; the next undo, at the run's own mount point,
        // gave the card back all the same.
        UndoCutCase{"AnUndoThatFoundNoRunOnTheCardPutBack", undoRunLog(true, 0, 1),
                    undoCheckLog(cameraCard('F'), cameraCard('G')),
                    "vfat desktop strip+undo undo-after 0.50 0 0 0 0 0 0 0 - undo-failed"},
        UndoCutCase{"ANextUndoThatFails", undoRunLog(false),
                    undoCheckLog(cameraCard('F'), cameraCard('G'), 1),
                    "vfat desktop strip+undo undo-during 0.50 0 0 0 0 0 0 0 - undo-failed"},
        UndoCutCase{"ARunThatFailedBeforeItsUndo", undoRunLog(false, 1),
                    undoCheckLog(cameraCard('F'), cameraCard('G')),
                    "vfat desktop strip+undo undo-during 0.50 0 0 0 0 0 0 0 - run-failed"}),
    [](const auto& row) { return std::string(row.param.name); });

// format inverts parseTrialResult for these lines, covering a cut with a time, one with "-", and
// an undo with a failure word. A trailing CR is dropped, and the fields land in TrialResult in
// line order.
TEST(TrialResultTest, ReadsBackWhatItWrites) {
  for (const char* text : {"vfat desktop strip after 1.75 0 0 0 0 0 4 0 0.77",
                           "exfat default rename during 0.31 2 1 1 3 4 5 6 -",
                           "vfat desktop backup+undo undo - 1 0 0 0 0 0 2 - undo-failed"}) {
    EXPECT_EQ(parseTrialResult(text).format(), text);
  }
  const auto result = parseTrialResult("ext4 default strip after 4.10 1 2 3 4 5 6 7 3.90 rerun-failed\r");
  EXPECT_EQ(result, (TrialResult{"ext4", "default", "strip", "after", "4.10", 1, 2, 3, 4, 5, 6, 7, "3.90",
                                 "rerun-failed"}));
}

// Rejected: a missing seconds field, a non-numeric or negative count, text that is no result, and
// a word after the failure word.
TEST(TrialResultTest, RefusesLinesThatAreNoResult) {
  for (const char* text :
       {"vfat desktop strip after 1.75 0 0 0 0 0 0 0", "vfat desktop strip after 1.75 0 0 x 0 0 0 0 -",
        "vfat desktop strip after 1.75 0 0 -1 0 0 0 0 -", "cardlab: the machine did not finish",
        "vfat desktop strip after 1.75 0 0 0 0 0 0 0 - unmountable extra"}) {
    EXPECT_THROW(parseTrialResult(text), BadInput) << text;
  }
}

// The two fsck counts are 3 and 2 here, yet the result holds; setting any of the five other
// counts, or a failure word, breaks it.
TEST(TrialResultTest, AnyCountOrFailureBreaksThePromiseButFsck) {
  const TrialResult clean{"vfat", "desktop", "strip", "after", "1.00", 0, 0, 0, 0, 0, 3, 2, "0.50", ""};
  EXPECT_FALSE(clean.brokePromise());
  // A pointer-to-member loop sets each count alone on a fresh copy, so one broken field is tested
  // at a time.
  for (int TrialResult::*count : {&TrialResult::lost, &TrialResult::bad, &TrialResult::leftovers,
                                  &TrialResult::rerunLost, &TrialResult::rerunBad}) {
    auto broken = clean;
    broken.*count = 1;
    EXPECT_TRUE(broken.brokePromise()) << broken.format();
  }
  auto failedRerun = clean;
  failedRerun.failure = "rerun-failed";
  EXPECT_TRUE(failedRerun.brokePromise());
}

// Seven results, six cut trials on three file systems and one undo trial, summed by both summary
// tests below.
const std::string kCampaign =
    "vfat desktop rename after 0.81 0 0 0 0 0 4 0 0.62\n"
    "vfat desktop rename during 0.12 0 0 0 0 0 0 0 -\n"
    "vfat default strip during 3.02 1 2 0 0 0 1 1 -\n"
    "vfat default strip during 2.11 0 0 1 0 1 0 0 -\n"
    "exfat default strip after 4.90 0 0 0 1 0 0 0 4.20 rerun-failed\n"
    "ext4 default strip during 1.00 0 0 0 0 0 0 0 -\n"
    "vfat desktop strip+undo undo - 0 0 0 0 0 0 0 -\n";

// One row per distinct file system, mount, mode and cut, sorted by them. The fsck columns count
// trials with findings, not findings: the rename-after line has 4 and adds 1. For vfat default
// strip during, the two lines give lost 1+0, bad 2+0, leftovers 0+1, and 0+1 after the rerun.
TEST(CampaignSummaryTest, SumsPerFileSystemMountModeAndPhase) {
  const auto summary = summariseCampaign(kCampaign);
  EXPECT_EQ(summary.table,
            "| file system | mount | mode | cut | trials | lost | empty or partial | leftovers after rerun | "
            "lost or "
            "bad after rerun | trials with fsck findings after cut | after rerun |\n"
            "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n"
            "| exfat | default | strip | after | 1 | 0 | 0 | 0 | 2 | 0 | 0 |\n"
            "| ext4 | default | strip | during | 1 | 0 | 0 | 0 | 0 | 0 | 0 |\n"
            "| vfat | default | strip | during | 2 | 1 | 2 | 1 | 1 | 1 | 1 |\n"
            "| vfat | desktop | rename | after | 1 | 0 | 0 | 0 | 0 | 1 | 0 |\n"
            "| vfat | desktop | rename | during | 1 | 0 | 0 | 0 | 0 | 0 | 0 |\n"
            "| vfat | desktop | strip+undo | undo | 1 | 0 | 0 | 0 | 0 | 0 | 0 |\n");
}

// Only cut trials are counted, with vfat and exfat shown as FAT32 and exFAT: FAT32 desktop has 2
// trials, from the two rename lines, and leaves out the strip+undo line. The next-run-failed
// column is 1 for the exFAT line that ends in rerun-failed.
TEST(CampaignSummaryTest, OverviewCountsTheCutsPerFileSystemAndMount) {
  const auto summary = summariseCampaign(kCampaign);
  EXPECT_EQ(summary.overview,
            "| file system | mount | trials | trials hit | lost | empty or partial | leftovers after the "
            "next run | "
            "lost or bad after the next run | next run failed |\n"
            "|---|---|---:|---:|---:|---:|---:|---:|---:|\n"
            "| FAT32 | desktop | 2 | 0 | 0 | 0 | 0 | 0 | 0 |\n"
            "| FAT32 | default | 2 | 1 | 1 | 2 | 1 | 1 | 0 |\n"
            "| exFAT | default | 1 | 0 | 0 | 0 | 0 | 1 | 1 |\n"
            "| ext4 | default | 1 | 0 | 0 | 0 | 0 | 0 | 0 |\n");
}

struct PassCase {
  const char* name;
  std::string results;
  bool passed;
};

class CampaignPassTest : public ::testing::TestWithParam<PassCase> {};

// passed needs at least one result, brokePromise false for every result, and no lab-failure line,
// per the rows below.
TEST_P(CampaignPassTest, PassesOnlyWhenEveryTrialKeptThePromise) {
  EXPECT_EQ(summariseCampaign(GetParam().results).passed, GetParam().passed);
}

// fsck counts in both trials leave the first row passing; a lost, leftover, rerunBad or undo lost
// count, a failure word, a lab-failure line, or empty input each fail the campaign.
INSTANTIATE_TEST_SUITE_P(
    Results, CampaignPassTest,
    ::testing::Values(
        PassCase{"AllHeldWithFsckFindings",
                 "vfat desktop rename after 0.81 0 0 0 0 0 4 0 0.62\n"
                 "exfat desktop strip+undo undo - 0 0 0 0 0 0 1 -\n",
                 true},
        PassCase{"OneLost",
                 "vfat desktop rename after 0.81 0 0 0 0 0 0 0 0.62\nvfat desktop rename after 0.2 1 0 0 0 0 "
                 "0 0 0.1\n",
                 false},
        PassCase{"OneLeftover", "vfat desktop strip during 0.81 0 0 1 0 0 0 0 -\n", false},
        PassCase{"OneBadAfterTheNextRun", "exfat desktop strip during 0.81 0 0 0 0 1 0 0 -\n", false},
        PassCase{"AnUndoNotBack", "vfat desktop strip+undo undo - 1 0 0 0 0 0 0 -\n", false},
        PassCase{"AFailedNextRun", "ext4 default strip after 6.1 0 0 0 0 0 0 0 5.0 rerun-failed\n", false},
        PassCase{
            "ATrialThatGaveNoResult",
            "vfat desktop rename after 0.81 0 0 0 0 0 0 0 0.62\nlab-failure 1 of 2 trials gave no result\n",
            false},
        PassCase{"NoTrialsProveNothing", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

// Lines starting with lab-failure are collected whole without their newline, and they keep the
// campaign from passing even when no result fails.
TEST(CampaignSummaryTest, KeepsTheLabsFailuresApart) {
  const auto summary = summariseCampaign("lab-failure 2 of 11 trials gave no result\n");
  EXPECT_EQ(summary.labFailures, std::vector<std::string>{"lab-failure 2 of 11 trials gave no result"});
  EXPECT_FALSE(summary.passed);
}

// A result line missing fields throws rather than being skipped.
TEST(CampaignSummaryTest, AResultsLineThatIsNoResultIsBadInput) {
  EXPECT_THROW(summariseCampaign("vfat desktop rename after 0.81 0 0 0\n"), BadInput);
}

// Each mode gives the name used in BENCH lines, the table label, the mode its time is divided by
// for the fourth column, and the one for the fifth; "-" leaves that column empty.
const std::vector<BenchMode> kBenchModes{{"floor", "syscall floor", "-", "-"},
                                         {"safe", "safe floor", "-", "-"},
                                         {"a", "(a) kestrava-cli --dir --no-backup", "safe", "floor"}};

// Uptime at each run's start and end as the guest prints them, with the console's CRs and a kernel line.
const std::string kBenchLog =
    "KLAB-BOOTED\r\n"
    "BENCH 0 floor 10.00 11.00 0\r\n"
    "BENCH 0 safe 11.00 12.50 0\r\n"
    "BENCH 0 a 12.50 14.50 0\r\n"
    "[   30.000001] random: crng init done\r\n"
    "BENCH 1 floor 20.00 21.20 0\r\n"
    "BENCH 1 safe 21.20 22.80 0\r\n"
    "BENCH 1 a 22.80 24.40 0\r\n"
    "BENCH 2 floor 30.00 30.90 0\r\n"
    "BENCH 2 safe 30.90 32.40 0\r\n"
    "BENCH 2 a 32.40 35.40 0\r\n"
    "KLAB-JOB-EXIT 0\r\n";

// BENCH lines give round, mode, start and end uptime, and exit status; a run's time is end minus
// start. Each column is a median over rounds, with ratios taken within a round first. The second
// column is the median seconds times 1000 divided by the third argument: 1.00 with 30 gives 33.3,
// and 2.00 gives 66.7.
TEST(BenchTableTest, MediansOfTimesAndOfRatiosInTheSameRound) {
  const auto table = benchTable(kBenchLog, kBenchModes, 30);
  EXPECT_TRUE(table.failedRuns.empty());
  // a: times 2.0, 1.6, 3.0; over the safe floor 1.33, 1.00, 2.00; over the floor 2.00, 1.33, 3.33.
  EXPECT_EQ(table.rows,
            "| syscall floor | 1.00 | 33.3 |  |  |\n"
            "| safe floor | 1.50 | 50.0 |  |  |\n"
            "| (a) kestrava-cli --dir --no-backup | 2.00 | 66.7 | 1.33 x safe | 2.00 x floor |\n");
}

TEST(BenchTableTest, AnEvenNumberOfRoundsTakesTheMeanOfTheMiddleTwo) {
  // Times 1.0 and 2.0 give a median of 1.50, and 1.50 x 1000 / 10 = 150.0.
  const auto table = benchTable("BENCH 0 floor 0 1.0 0\nBENCH 1 floor 0 2.0 0\n", {kBenchModes[0]}, 10);
  EXPECT_EQ(table.rows, "| syscall floor | 1.50 | 150.0 |  |  |\n");
}

TEST(BenchTableTest, NamesTheTimedRunsThatFailed) {
  // A nonzero last field puts the line, as given, into failedRuns, even for a mode absent from the
  // list passed in.
  const auto table = benchTable("BENCH 0 floor 0 1.0 0\nBENCH 0 safe 1.0 1.5 1\n", {kBenchModes[0]}, 10);
  EXPECT_EQ(table.failedRuns, std::vector<std::string>{"BENCH 0 safe 1.0 1.5 1"});
}

TEST(BenchTableTest, AnIncompleteLogIsBadInput) {
  // A round without the floor that a mode's ratio needs, a line cut short, no timed run at all.
  EXPECT_THROW(benchTable("BENCH 0 a 0 2.0 0\nBENCH 0 safe 0 1.0 0\n", kBenchModes, 10), BadInput);
  EXPECT_THROW(benchTable("BENCH 0 floor 0 1.0\n", {kBenchModes[0]}, 10), BadInput);
  EXPECT_THROW(benchTable("KLAB-JOB-EXIT 0\n", {kBenchModes[0]}, 10), BadInput);
}

TEST(BenchModesTest, ReadsNameLabelAndFloors) {
  // Modes are read as pipe-separated name, label, floor and unsafe floor, and a label may hold
  // commas, colons and parentheses. Three fields, or an empty name, throw BadInput.
  const auto modes = parseBenchModes(
      "floor|syscall floor: openat, read 4096|-|-\n"
      "b|(b) kestrava-cli --dir (backup, rewrite)|safe-rw|floor-rw\n");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[1].name, "b");
  EXPECT_EQ(modes[1].label, "(b) kestrava-cli --dir (backup, rewrite)");
  EXPECT_EQ(modes[1].floor, "safe-rw");
  EXPECT_EQ(modes[1].unsafeFloor, "floor-rw");
  EXPECT_THROW(parseBenchModes("floor|syscall floor|-\n"), BadInput);
  EXPECT_THROW(parseBenchModes("|label|-|-\n"), BadInput);
}

}  // namespace
}  // namespace kestrava::cardlab
