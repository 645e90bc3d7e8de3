/*
 * Works out what the undo dialog shows, without any toolkit. A session lists either one folder's
 * runs or the newest run of each folder. It asks the undo service for a plan of the folder it
 * offers, and turns that plan into lines, or into the one line of refusal. refusalText serves a
 * plan that offers nothing, and undoReportText builds the box shown after an undo was carried out
 * or refused. The layout is made once and looked up per control, so each window builds a session
 * per opening, shows runLines and planLines, and calls pickRun when a row is chosen in the
 * every-folder listing.
 */
#include "ui/undo_dialog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "engine/messages.h"

namespace kestrava::ui {

// Exported so a window's menu can carry it; the Win32 window appends it to its system menu.
const char kUndoMenuItem[] = "元に戻す...";

namespace {

// The texts of the dialog and of its box, in the window's Japanese.
constexpr char kDialogCaption[] = "元に戻す";
constexpr char kRunsOfFolderCaption[] = "このフォルダの処理（新しい順）";
constexpr char kRunsOfEveryFolderCaption[] = "フォルダごとの最新の処理（元に戻すものを選択）";
constexpr char kPlanCaption[] = "元に戻す内容";
constexpr char kUndoButton[] = "元に戻す";
constexpr char kCancelButton[] = "キャンセル";
// Formats used by runLine: the run's local start as %s, then its count of changed files as %d.
constexpr char kRunFiles[] = "%s  %d 件";
constexpr char kRunFilesAtLeast[] = "%s  %d 件以上";  // a damaged journal: what its readable lines name
constexpr char kRunUndone[] = "  元に戻し済";
constexpr char kRunDamaged[] = "  記録破損";
constexpr char kNothingToUndo[] = "元に戻せる処理はありません";
constexpr char kNewestRunsElsewhere[] = "（まだ元に戻していない最新の処理のフォルダ: %s）";
constexpr char kPickAFolder[] = "上の一覧から処理を選んでください";
constexpr char kDamagedJournal[] = "処理記録が壊れているため元に戻せません: %s";
constexpr char kForceOnCommandLine[] = "（読める部分だけ戻すには kestrava-cli --undo --force）";
constexpr char kJournalsUnreadable[] = "処理記録読込エラー: %s";
constexpr char kFolderUnreadable[] = "フォルダ読込エラー: %s";
constexpr char kJournalUnwritable[] = "元に戻す記録(%s)書込エラー: %s";
constexpr char kUndoneCount[] = "%d 件 元に戻しました";
constexpr char kNotThePlannedRun[] =
    "表示した処理の後に新しい処理が行われました。何も変更していません。もう一度開いて確認してください";
constexpr char kEveryRunUndone[] = "このフォルダの処理はすべて元に戻し済みです";
constexpr char kOtherFoldersRun[] =
    "最新の処理のファイルがこのフォルダに一つもありません（%s の処理の可能性があります）。"
    "何も変更していません";
constexpr char kRunStaysToUndo[] =
    "\n\n残したファイルを元の状態に戻してから、もう一度実行すると続きから行います。";
constexpr char kMarkedWithLeft[] = "\n\n残したファイルはそのままで、この処理は元に戻し済みにしました。";
constexpr char kTornLastLine[] =
    "\n\n処理記録の最後の行が途中で切れていました。その行の変更は元に戻していません。";
constexpr char kLeftHeading[] = "\n\nそのままにしたファイル:";
constexpr char kLeftFile[] = "%s : %s";
constexpr char kStopped[] =
    "\n\n元に戻す処理が途中で止まりました: "
    "%s\nファイルは失われていません。もう一度実行すると続きから行います。";

// Indexed by the numeric value of undo::LeftReason, so the order of these texts has to follow that
// enum's order; leftReasonText answers an empty text for any value past the end.
const char* const kLeftReasonTexts[] = {
    "処理の後に内容か時刻が変わっています",                  // Changed
    "元の名前を別のファイルが使っています",                  // OldNameTaken
    "処理の後の名前で見つかりません",                        // Gone
    "削除された内容を持つファイルがどこにもありません",      // RemovedBytesNowhere
    "元のファイルが元の名前に戻っていないため残しました",    // OriginalNotBack
    "処理中に元のファイルが移動か削除されたため残しました",  // OriginalMovedAway
    "変更が途中で切れたため同じファイルが二つの名前にあります。"
    "パソコンでカードをエラーチェックしてから元に戻してください",  // SameBytesUnderBothNames
};

// A separator goes between texts, never before the first: {"a", "b"} with ", " gives "a, b", one
// text gives itself and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string all;
  for (const std::string& text : texts) {
    if (!all.empty()) {
      all += separator;
    }
    all += text;
  }
  return all;
}

// Why a plan offers nothing, as its one line.
std::string refusalText(const undo::FolderUndo& plan, const undo::UndoService& service) {
  using Result = undo::FolderUndo::Result;
  // Undone and JournalUnwritable are not refusals, so they fall out of the switch with an empty
  // text; undoReportText handles those two itself.
  switch (plan.result) {
    case Result::NoRun:
      // Checked in this order: a newest run whose files lie in another folder wins over every run
      // being undone, and both win over the plain nothing-to-undo line.
      if (plan.otherFoldersRun) {
        return engine::formatText(kOtherFoldersRun, service.shown(plan.otherRunFolder).c_str());
      }
      if (plan.everyRunUndone) {
        return kEveryRunUndone;
      }
      // With a newest run still to undo in some other folder, that folder is appended to the
      // nothing-to-undo line; with none, the line stands alone.
      return plan.newestRunFolder.empty()
                 ? std::string(kNothingToUndo)
                 : kNothingToUndo +
                       engine::formatText(kNewestRunsElsewhere, service.shown(plan.newestRunFolder).c_str());
    case Result::Damaged:
      // The damage lines are joined with commas, and the refusal ends with the command-line way of
      // undoing what is readable.
      return engine::formatText(kDamagedJournal, joined(plan.damage, ", ").c_str()) + kForceOnCommandLine;
    case Result::StoreUnreadable:
      return engine::formatText(kJournalsUnreadable, plan.failure.toString().c_str());
    case Result::FolderUnreadable:
      return engine::formatText(kFolderUnreadable, plan.failure.toString().c_str());
    case Result::NotThePlannedRun:
      return kNotThePlannedRun;
    case Result::Undone:
    case Result::JournalUnwritable:
      break;
  }
  return {};
}

// The newest run of each folder, newest first.
undo::RunList newestRunOfEachFolder(const undo::UndoService& service) {
  // Keeps the first run seen of each folder, compared as folderOf gives it, and erases every later
  // one; with the service's list ordered newest first, what stays is each folder's newest run.
  undo::RunList list = service.runsOfEveryFolder();
  std::vector<std::string> seen;
  std::erase_if(list.runs, [&](const undo::RunSummary& run) {
    const std::string folder = service.folderOf(run.folder);
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) {
      return true;
    }
    seen.push_back(folder);
    return false;
  });
  return list;
}

UndoDialogDesign makeUndoDialogDesign() {
  constexpr FontDesign kGothic12{"ＭＳ Ｐゴシック", "IPAPGothic", 12, false, false};
  // 480 by 300 design pixels; Undo answers Enter and Cancel answers Escape.
  UndoDialogDesign design{kDialogCaption,           480, 300, kGothic12, {}, UndoControl::UndoButton,
                          UndoControl::CancelButton};
  // Stacked top to bottom, all 464 wide from a left edge of 8, which leaves 8 on each side of 480:
  // caption at 8, run list 24 to 110, plan caption at 118, plan list 134 to 258, buttons at 266.
  // Cancel's right edge (388 + 84 = 472) meets the lists' edge, and tab order runs Runs, Plan,
  // Undo, Cancel, with both captions at -1.
  design.controls = {
      {UndoControl::RunsCaption,
       "RunsCaption",
       UndoControlKind::Label,
       {8, 8, 464, 14},
       kRunsOfFolderCaption,
       -1},
      {UndoControl::Runs, "Runs", UndoControlKind::List, {8, 24, 464, 86}, "", 0},
      {UndoControl::PlanCaption, "PlanCaption", UndoControlKind::Label, {8, 118, 464, 14}, kPlanCaption, -1},
      {UndoControl::Plan, "Plan", UndoControlKind::List, {8, 134, 464, 124}, "", 1},
      {UndoControl::UndoButton, "UndoButton", UndoControlKind::Button, {296, 266, 84, 25}, kUndoButton, 2},
      {UndoControl::CancelButton,
       "CancelButton",
       UndoControlKind::Button,
       {388, 266, 84, 25},
       kCancelButton,
       3},
  };
  return design;
}

}  // namespace

// ---- The session ------------------------------------------------------------------------------------

UndoDialogSession::UndoDialogSession(const undo::UndoService& service, std::string folder)
    : service_(service), everyFolder_(folder.empty()) {
  // An empty folder selects the every-folder listing; otherwise only the runs of the given folder
  // are listed.
  const undo::RunList list = everyFolder_ ? newestRunOfEachFolder(service) : service.runsOf(folder);
  runs_ = list.runs;
  for (const undo::RunSummary& run : runs_) {
    runLines_.push_back(runLine(run, everyFolder_));
  }
  // A listing that could not be read turns the plan into a StoreUnreadable refusal carrying the
  // failed status, and nothing is offered, so canUndo stays false.
  if (!list.status) {
    plan_.undo.result = undo::FolderUndo::Result::StoreUnreadable;
    plan_.undo.failure = list.status;
    planLines_ = {refusalText(plan_.undo, service_)};
  } else if (!everyFolder_) {
    // One folder is planned at once; the every-folder listing waits for pickRun, showing a prompt
    // to pick or, with no runs at all, that there is nothing to undo.
    offer(folder);
  } else {
    planLines_ = {runs_.empty() ? kNothingToUndo : kPickAFolder};
  }
}

// Function-local statics, so the returned reference outlives the call.
const std::string& UndoDialogSession::runsCaption() const {
  static const std::string ofFolder = kRunsOfFolderCaption;
  static const std::string ofEveryFolder = kRunsOfEveryFolderCaption;
  return everyFolder_ ? ofEveryFolder : ofFolder;
}

// Ignored when one folder is shown, and for a row out of range such as -1, so picked_ and the
// current plan stay as they were.
void UndoDialogSession::pickRun(int row) {
  if (!everyFolder_ || row < 0 || row >= static_cast<int>(runs_.size())) {
    return;
  }
  picked_ = row;
  offer(runs_[static_cast<std::size_t>(row)].folder);
}

void UndoDialogSession::offer(const std::string& folder) {
  // folder_ takes the folder the plan reports, not the argument, and the lines are rebuilt from
  // scratch on every offer.
  plan_ = service_.plan(undo::UndoRequest{folder, false, {}, {}});
  folder_ = plan_.folder;
  planLines_.clear();
  // Only an Undone result offers an undo; any other result leaves the single line refusalText
  // gives.
  canUndo_ = plan_.result() == undo::FolderUndo::Result::Undone;
  if (!canUndo_) {
    planLines_.push_back(refusalText(plan_.undo, service_));
    return;
  }
  // An undoable plan lists its steps first, then each file it would leave together with its
  // reason, in the plan's order.
  for (const undo::ShownStep& step : plan_.steps) {
    planLines_.push_back(step.line);
  }
  for (const undo::LeftFile& left : plan_.undo.outcome.left) {
    planLines_.push_back(
        engine::formatText(kLeftFile, service_.shown(left.name).c_str(), leftReasonText(left.reason)));
  }
}

// ---- The texts --------------------------------------------------------------------------------------

std::string runLine(const undo::RunSummary& run, bool withFolder) {
  // The at-least format is picked when filesChangedAtLeast is set; the undone mark, the damage
  // mark and, with withFolder, two spaces and the shown folder are then appended in that order.
  std::string line = engine::formatText(run.filesChangedAtLeast ? kRunFilesAtLeast : kRunFiles,
                                        run.localStart.c_str(), static_cast<int>(run.filesChanged));
  if (run.undone) {
    line += kRunUndone;
  }
  if (!run.damage.empty()) {
    line += kRunDamaged;
  }
  if (withFolder) {
    line += "  " + run.shownFolder;
  }
  return line;
}

// A reason value past the end of kLeftReasonTexts gives an empty text rather than reading beyond
// the array.
const char* leftReasonText(undo::LeftReason reason) {
  const auto index = static_cast<std::size_t>(reason);
  return index < std::size(kLeftReasonTexts) ? kLeftReasonTexts[index] : "";
}

// The flag starts true, so every refusal returned from the switch below comes back as a failure
// box.
std::string undoReportText(const undo::UndoReport& report, const undo::UndoService& service, bool* failure) {
  using Result = undo::FolderUndo::Result;
  const undo::FolderUndo& done = report.undo;
  *failure = true;
  switch (done.result) {
    case Result::NoRun:
    case Result::Damaged:
    case Result::StoreUnreadable:
    case Result::FolderUnreadable:
    case Result::NotThePlannedRun:
      return refusalText(done, service);
    case Result::Undone:
    case Result::JournalUnwritable:
      break;
  }
  // From here the undo ran: the count given back, then a heading and each left file on its own
  // indented line.
  const undo::UndoOutcome& outcome = done.outcome;
  std::string text = engine::formatText(kUndoneCount, outcome.undone);
  if (!outcome.left.empty()) {
    text += kLeftHeading;
    for (const undo::LeftFile& left : outcome.left) {
      text += "\n  " +
              engine::formatText(kLeftFile, service.shown(left.name).c_str(), leftReasonText(left.reason));
    }
  }
  // Only a completed undo that left files says what became of the run: marked undone with files
  // left, or kept so that a later run carries on.
  if (outcome.completed && !outcome.left.empty()) {
    text += done.mark == undo::FolderUndo::Mark::UndoneWithLeft ? kMarkedWithLeft : kRunStaysToUndo;
  }
  if (done.tornLastLine) {
    text += kTornLastLine;
  }
  // A stopped undo appends the stop text with outcome.failure as the service shows it; only a
  // completed undo can report an unwritable journal, naming the store's folder. The flag ends true
  // for either of these two cases.
  if (!outcome.completed) {
    text += engine::formatText(kStopped, service.shown(outcome.failure).c_str());
  } else if (done.result == Result::JournalUnwritable) {
    text += "\n\n" + engine::formatText(kJournalUnwritable, service.shown(service.store().folder()).c_str(),
                                        done.failure.toString().c_str());
  }
  *failure = !outcome.completed || done.result == Result::JournalUnwritable;
  return text;
}

// ---- The design -------------------------------------------------------------------------------------

const UndoDialogDesign& undoDialogDesign() {
  // Made on first use and kept for the program's life, so the references handed out stay valid.
  static const UndoDialogDesign design = makeUndoDialogDesign();
  return design;
}

const UndoControlDesign& undoControlDesign(UndoControl id) {
  for (const UndoControlDesign& control : undoDialogDesign().controls) {
    if (control.id == id) {
      return control;
    }
  }
  // Every UndoControl value has an entry in the design, so this is reached only for a value
  // outside the enum.
  throw std::invalid_argument("no such control on the undo dialog");
}

}  // namespace kestrava::ui
