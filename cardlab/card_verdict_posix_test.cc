// card-verdict started as cardlab/lab.sh starts it: its options, its exit statuses and the findings file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace {

using kestrava::platform::testing::TempDir;

// Exit status and captured stdout of one run; status stays -1 when popen fails or the program does
// not exit normally, such as on a signal.
struct Outcome {
  int status = -1;
  std::string output;  // stdout alone
};

Outcome runVerdict(const std::string& arguments) {
  // The program's path is single-quoted for the shell, and stderr is dropped so that output holds
  // only stdout; arguments are passed through unquoted, so callers quote any paths themselves.
  const std::string command = std::string("'") + CARD_VERDICT_PATH + "' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  Outcome outcome;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    outcome.output.append(buffer, got);
  }
  // pclose returns the wait status, which the WIF macros decode; reading to end of file first
  // means the child has finished writing before it is reaped.
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

const std::string kOriginal(64, 'a');
const std::string kStripped(64, '1');

class CardVerdictProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("originals", kOriginal + "\n");
    // The stripped copy's digest is listed as allowed alongside the original's.
    dir_.write("allowed", kOriginal + "\n" + kStripped + "\n");
    // The expected last field of the trial line, 0.77, agrees with 4.02 less 3.25 on this line.
    dir_.write("run.log", "KLAB-BOOTED\r\nKLAB-RUN-START\r\nKLAB-RUN-END 0 3.25 4.02\r\n");
    // Of this listing, only the Reclaimed line is expected in the findings file; the version line,
    // the blank line and the closing line are not findings.
    dir_.write("fsck-cut.txt",
               "fsck.fat 4.2 (2021-01-31)\nReclaimed 3 unused clusters (1536 bytes).\n\nLeaving filesystem "
               "unchanged.\n");
    // This listing yields no findings, so no after-the-rerun block is appended.
    dir_.write("fsck-after.txt", "fsck.fat 4.2 (2021-01-31)\ncard.img: 3 files, 20/129022 clusters\n");
  }

  void writeCheckLog(const std::string& afterCutName) const {
    // The F line names the picture as found after the cut; the lines after RERUN 0 are what the
    // check saw after the rerun.
    dir_.write("check.log", "KLAB-MOUNTED\r\nF " + kOriginal + " 5000 1125160928 " + afterCutName +
                                "\r\nRERUN 0\r\nG " + kOriginal + " 5000 1125160928 IMG_0001.bak\r\nG " +
                                kStripped + " 4000 1125160928 050827_164208.JPG\r\n");
  }

  std::string trialArguments(const std::string& extra = "") const {
    // Each path is quoted for the shell that popen starts.
    const auto file = [&](const std::string& name) { return "'" + dir_.file(name) + "'"; };
    // extra is appended as it stands, so it must start with a space.
    return "trial --fs vfat --mount desktop --mode strip --cut 1.75 --originals " + file("originals") +
           " --allowed " + file("allowed") + " --run-log " + file("run.log") + " --check-log " +
           file("check.log") + " --fsck-cut " + file("fsck-cut.txt") + " --fsck-after " +
           file("fsck-after.txt") + " --findings " + file("findings.txt") + extra;
  }

  TempDir dir_;
};

TEST_F(CardVerdictProgramTest, AHeldTrialPrintsItsLineAndKeepsFsckFindings) {
  writeCheckLog("IMG_0001.JPG");
  const auto outcome = runVerdict(trialArguments());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "vfat desktop strip after 1.75 0 0 0 0 0 1 0 0.77\n");
  EXPECT_EQ(dir_.read("findings.txt"),
            "== vfat desktop strip, cut at 1.75 s (after), after the cut\n"
            "Reclaimed 3 unused clusters (1536 bytes).\n");
}

TEST_F(CardVerdictProgramTest, ABrokenPromiseExitsOne) {
  // A short-name form of the picture's name: the only change in the expected line is its first
  // count, 0 becoming 1.
  writeCheckLog("IMG_00~1.JPG");
  const auto outcome = runVerdict(trialArguments());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, "vfat desktop strip after 1.75 1 0 0 0 0 1 0 0.77\n");
}

TEST_F(CardVerdictProgramTest, InputTheLabCannotHaveMadeExitsTwoWithoutALine) {
  writeCheckLog("IMG_0001.JPG");
  // Each must exit 2 with nothing on stdout: a misspelt option, an option with no value, missing
  // options, an unreadable file, an unknown file system, a missing results file, an unknown
  // command and no command.
  const std::vector<std::string> refused{
      trialArguments(" --fsck-cutt x"),  // misspelt: its input would be left out
      trialArguments(" --fs"),
      "trial --fs vfat --mount desktop",
      trialArguments(" --originals '" + dir_.file("none") + "'"),
      "trial --fs fat --mount desktop --mode strip --cut 1 --originals a --allowed a --run-log a --check-log "
      "a "
      "--fsck-after a",
      "summarise '" + dir_.file("none") + "'",
      "judge",
      ""};
  for (const auto& arguments : refused) {
    const auto outcome = runVerdict(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_EQ(outcome.output, "") << arguments;
  }
  // An F line cut short after its size is refused, which the fixed check log of SetUp would not
  // exercise.
  dir_.write("check.log", "KLAB-MOUNTED\nF " + kOriginal + " 5000\n");
  EXPECT_EQ(runVerdict(trialArguments()).status, 2);
}

TEST_F(CardVerdictProgramTest, UndoAndSummariseExitOneWhenThePromiseBroke) {
  // The G line differs from the F line only in its timestamp, 1125160930 against 1125160928, and
  // that alone is expected to break the promise.
  dir_.write("undo.log", "KLAB-MOUNTED\r\nF " + kOriginal +
                             " 5000 1125160928 IMG_0001.JPG\r\nRUN 0\r\nUNDO 0\r\nG " + kOriginal +
                             " 5000 1125160930 IMG_0001.JPG\r\n");
  dir_.write("fsck-exfat.txt", "exfatprogs version : 1.2.0\n/card.img: clean. directories 2, files 1\n");
  const auto undo =
      runVerdict("undo --fs exfat --mount desktop --mode strip --undo-log '" + dir_.file("undo.log") +
                 "' --fsck-after '" + dir_.file("fsck-exfat.txt") + "'");
  EXPECT_EQ(undo.status, 1);
  EXPECT_EQ(undo.output, "exfat desktop strip+undo undo - 1 0 0 0 0 0 0 -\n");

  dir_.write("results", "vfat desktop rename after 0.81 0 0 0 0 0 4 0 0.62\n");
  EXPECT_EQ(runVerdict("summarise '" + dir_.file("results") + "'").status, 0);
  // The undo's own broken line is fed back in, turning the campaign from a pass into a fail.
  dir_.write("results", "vfat desktop rename after 0.81 0 0 0 0 0 4 0 0.62\n" + undo.output);
  const auto failed = runVerdict("summarise '" + dir_.file("results") + "'");
  EXPECT_EQ(failed.status, 1);
  // The row is searched for anywhere in stdout, so the rest of the tables may change without
  // failing here.
  EXPECT_NE(failed.output.find("| vfat | desktop | rename | after | 1 | 0 | 0 | 0 | 0 | 1 | 0 |\n"),
            std::string::npos)
      << failed.output;
}

TEST_F(CardVerdictProgramTest, BenchPrintsRowsOrNamesAFailedRun) {
  dir_.write("modes", "floor|syscall floor|-|-\n");
  const auto bench = [&] {
    return runVerdict("bench --pictures 10 --modes '" + dir_.file("modes") + "' --log '" +
                      dir_.file("bench.log") + "'");
  };
  dir_.write("bench.log", "BENCH 0 floor 1.00 2.50 0\r\n");
  // The expected figures agree with 2.50 less 1.00, and with that 1.50 multiplied by 1000 and
  // divided by the 10 pictures.
  EXPECT_EQ(bench().output, "| syscall floor | 1.50 | 150.0 |  |  |\n");
  // Only the last field changes, and the run is then reported as failed, on stderr alone, which
  // runVerdict discards.
  dir_.write("bench.log", "BENCH 0 floor 1.00 2.50 1\r\n");
  const auto failed = bench();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output, "");
}

}  // namespace
