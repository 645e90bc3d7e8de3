#include "ui/undo_dialog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "dryrun/overlay.h"
#include "engine/messages.h"
#include "platform/local_time.h"

namespace kestrava::ui {

const char kUndoMenuItem[] = "元に戻す...";

namespace {

// The texts of the dialog and of its box, in the window's Japanese.
constexpr char kDialogCaption[] = "元に戻す";
constexpr char kRunsOfFolderCaption[] = "このフォルダの処理（新しい順）";
constexpr char kRunsOfEveryFolderCaption[] = "フォルダごとの最新の処理（元に戻すものを選択）";
constexpr char kPlanCaption[] = "元に戻す内容";
constexpr char kUndoButton[] = "元に戻す";
constexpr char kCancelButton[] = "キャンセル";
constexpr char kRunFiles[] = "%s  %d 件";
constexpr char kRunUndone[] = "  元に戻し済";
constexpr char kRunDamaged[] = "  記録破損";
constexpr char kStampedStep[] = "%s -> 時刻 %s";
constexpr char kRemovedStep[] = "%s -> 削除";
constexpr char kCopiedStep[] = "%s -> %s に複製";
constexpr char kRenamedStep[] = "%s -> %s";
constexpr char kNothingToUndo[] = "元に戻せる処理はありません";
constexpr char kNewestRunsElsewhere[] = "（まだ元に戻していない最新の処理のフォルダ: %s）";
constexpr char kPickAFolder[] = "上の一覧から処理を選んでください";
constexpr char kDamagedJournal[] = "処理記録が壊れているため元に戻せません: %s";
constexpr char kForceOnCommandLine[] = "（読める部分だけ戻すには kestrava-cli --undo --force）";
constexpr char kJournalsUnreadable[] = "処理記録読込エラー: %s";
constexpr char kFolderUnreadable[] = "フォルダ読込エラー: %s";
constexpr char kJournalUnwritable[] = "元に戻す記録(%s)書込エラー: %s";
constexpr char kUndoneCount[] = "%d 件 元に戻しました";
constexpr char kLeftHeading[] = "\n\nそのままにしたファイル:";
constexpr char kLeftFile[] = "%s : %s";
constexpr char kStopped[] =
    "\n\n元に戻す処理が途中で止まりました: "
    "%s\nファイルは失われていません。もう一度実行すると続きから行います。";

const char* const kLeftReasonTexts[] = {
    "処理の後に内容か時刻が変わっています",                // Changed
    "元の名前を別のファイルが使っています",                // OldNameTaken
    "処理の後の名前で見つかりません",                      // Gone
    "削除された内容を持つファイルがどこにもありません",    // RemovedBytesNowhere
    "元のファイルが元の名前に戻っていないため残しました",  // OriginalNotBack
};

std::string localTimeText(std::int64_t microseconds) {
  const std::int64_t seconds = microseconds >= 0 ? microseconds / 1000000 : (microseconds - 999999) / 1000000;
  platform::CalendarTime local;
  if (!platform::toLocalCalendar(seconds, &local)) {
    return "@" + std::to_string(seconds);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", static_cast<int>(local.year), local.month,
                local.day, local.hour, local.minute, local.second);
  return text;
}

RunEntry entryOf(const undo::RunJournal& run) {
  return RunEntry{run.id,
                  run.folder,
                  localTimeText(run.order.microseconds),
                  static_cast<int>(undo::filesChangedBy(run.lines)),
                  run.undone,
                  !run.damage.empty()};
}

class JournalHistory final : public UndoHistory {
 public:
  JournalHistory(platform::Env& disk, undo::JournalStore& store) : disk_(disk), store_(store) {}

  bool runsOf(const std::string& folder, std::vector<RunEntry>* out) override {
    std::vector<undo::RunJournal> runs;
    if (!store_.runs(&runs)) {
      return false;
    }
    out->clear();
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      if (run->folder == folder || disk_.canonicalFolder(run->folder) == folder) {
        out->push_back(entryOf(*run));
      }
    }
    return true;
  }

  bool newestRunOfEachFolder(std::vector<RunEntry>* out) override {
    std::vector<undo::RunJournal> runs;
    if (!store_.runs(&runs)) {
      return false;
    }
    out->clear();
    std::vector<std::string> seen;
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      const std::string folder = disk_.canonicalFolder(run->folder);
      if (std::find(seen.begin(), seen.end(), folder) == seen.end()) {
        seen.push_back(folder);
        out->push_back(entryOf(*run));
        out->back().folder = folder;
      }
    }
    return true;
  }

  undo::FolderUndo plan(const std::string& folder) override {
    dryrun::OverlayEnv overlay(disk_);
    undo::FolderUndoRequest request;
    request.folder = folder;
    request.dryRun = true;
    return undo::undoNewestRun(disk_, overlay, store_, request);
  }

  undo::FolderUndo undoNewest(const std::string& folder, const std::function<void()>& waiting) override {
    undo::FolderUndoRequest request;
    request.folder = folder;
    request.waiting = waiting;
    return undo::undoNewestRun(disk_, disk_, store_, request);
  }

 private:
  platform::Env& disk_;
  undo::JournalStore& store_;
};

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
std::string refusalText(const undo::FolderUndo& plan) {
  using Result = undo::FolderUndo::Result;
  switch (plan.result) {
    case Result::NoRun:
      return plan.newestRunFolder.empty()
                 ? std::string(kNothingToUndo)
                 : kNothingToUndo + engine::formatText(kNewestRunsElsewhere, plan.newestRunFolder.c_str());
    case Result::Damaged:
      return engine::formatText(kDamagedJournal, joined(plan.damage, ", ").c_str()) + kForceOnCommandLine;
    case Result::StoreUnreadable:
      return engine::formatText(kJournalsUnreadable, plan.failure.toString().c_str());
    case Result::FolderUnreadable:
      return engine::formatText(kFolderUnreadable, plan.failure.toString().c_str());
    case Result::Undone:
    case Result::JournalUnwritable:
      break;
  }
  return {};
}

UndoDialogDesign makeUndoDialogDesign() {
  constexpr FontDesign kGothic12{"ＭＳ Ｐゴシック", "IPAPGothic", 12, false, false};
  UndoDialogDesign design{kDialogCaption,           480, 300, kGothic12, {}, UndoControl::UndoButton,
                          UndoControl::CancelButton};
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
      {UndoControl::UndoButton, "UndoButton", UndoControlKind::Button, {296, 267, 84, 25}, kUndoButton, 2},
      {UndoControl::CancelButton,
       "CancelButton",
       UndoControlKind::Button,
       {388, 267, 84, 25},
       kCancelButton,
       3},
  };
  return design;
}

}  // namespace

std::unique_ptr<UndoHistory> newJournalHistory(platform::Env& disk, undo::JournalStore& store) {
  return std::make_unique<JournalHistory>(disk, store);
}

// ---- The session ------------------------------------------------------------------------------------

UndoDialogSession::UndoDialogSession(UndoHistory& history, std::string folder)
    : history_(history), everyFolder_(folder.empty()) {
  const bool read = everyFolder_ ? history_.newestRunOfEachFolder(&runs_) : history_.runsOf(folder, &runs_);
  for (const RunEntry& run : runs_) {
    runLines_.push_back(runLine(run, everyFolder_));
  }
  if (!everyFolder_) {
    offer(folder);
  } else if (runs_.empty()) {
    planLines_ = {kNothingToUndo};
  } else {
    planLines_ = {kPickAFolder};
  }
  if (!read) {
    plan_.result = undo::FolderUndo::Result::StoreUnreadable;
    planLines_ = {engine::formatText(kJournalsUnreadable, "")};
    canUndo_ = false;
  }
}

const std::string& UndoDialogSession::runsCaption() const {
  static const std::string ofFolder = kRunsOfFolderCaption;
  static const std::string ofEveryFolder = kRunsOfEveryFolderCaption;
  return everyFolder_ ? ofEveryFolder : ofFolder;
}

void UndoDialogSession::pickRun(int row) {
  if (!everyFolder_ || row < 0 || row >= static_cast<int>(runs_.size())) {
    return;
  }
  picked_ = row;
  offer(runs_[static_cast<std::size_t>(row)].folder);
}

void UndoDialogSession::offer(const std::string& folder) {
  folder_ = folder;
  plan_ = history_.plan(folder);
  planLines_.clear();
  canUndo_ = plan_.result == undo::FolderUndo::Result::Undone;
  if (!canUndo_) {
    planLines_.push_back(refusalText(plan_));
    return;
  }
  for (const undo::UndoStep& step : plan_.outcome.steps) {
    planLines_.push_back(planLine(step));
  }
  for (const undo::LeftFile& left : plan_.outcome.left) {
    planLines_.push_back(engine::formatText(kLeftFile, left.name.c_str(), leftReasonText(left.reason)));
  }
}

// ---- The texts --------------------------------------------------------------------------------------

std::string runLine(const RunEntry& run, bool withFolder) {
  std::string line = engine::formatText(kRunFiles, run.startedAt.c_str(), run.files);
  if (run.undone) {
    line += kRunUndone;
  }
  if (run.damaged) {
    line += kRunDamaged;
  }
  if (withFolder) {
    line += "  " + run.folder;
  }
  return line;
}

std::string planLine(const undo::UndoStep& step) {
  using Kind = undo::UndoStep::Kind;
  switch (step.kind) {
    case Kind::Renamed:
      return engine::formatText(kRenamedStep, step.name.c_str(), step.target.c_str());
    case Kind::Stamped: {
      const std::int64_t micro = step.time.seconds * 1000000;
      return engine::formatText(kStampedStep, step.name.c_str(), localTimeText(micro).c_str());
    }
    case Kind::Removed:
      return engine::formatText(kRemovedStep, step.name.c_str());
    case Kind::Copied:
      return engine::formatText(kCopiedStep, step.name.c_str(), step.target.c_str());
  }
  return step.name;
}

const char* leftReasonText(undo::LeftReason reason) {
  const auto index = static_cast<std::size_t>(reason);
  return index < std::size(kLeftReasonTexts) ? kLeftReasonTexts[index] : "";
}

std::string undoReportText(const undo::FolderUndo& done, const std::string& journalFolder, bool* failure) {
  using Result = undo::FolderUndo::Result;
  *failure = true;
  switch (done.result) {
    case Result::NoRun:
    case Result::Damaged:
    case Result::StoreUnreadable:
      return refusalText(done);
    case Result::FolderUnreadable:
      return engine::formatText(kFolderUnreadable, done.failure.toString().c_str());
    case Result::Undone:
    case Result::JournalUnwritable:
      break;
  }
  const undo::UndoOutcome& outcome = done.outcome;
  std::string text = engine::formatText(kUndoneCount, outcome.undone);
  if (!outcome.left.empty()) {
    text += kLeftHeading;
    for (const undo::LeftFile& left : outcome.left) {
      text += "\n  " + engine::formatText(kLeftFile, left.name.c_str(), leftReasonText(left.reason));
    }
  }
  if (!outcome.completed) {
    text += engine::formatText(kStopped, outcome.failure.c_str());
  } else if (done.result == Result::JournalUnwritable) {
    text += "\n\n" +
            engine::formatText(kJournalUnwritable, journalFolder.c_str(), done.failure.toString().c_str());
  }
  *failure = !outcome.completed || done.result == Result::JournalUnwritable;
  return text;
}

// ---- The design -------------------------------------------------------------------------------------

const UndoDialogDesign& undoDialogDesign() {
  static const UndoDialogDesign design = makeUndoDialogDesign();
  return design;
}

const UndoControlDesign& undoControlDesign(UndoControl id) {
  for (const UndoControlDesign& control : undoDialogDesign().controls) {
    if (control.id == id) {
      return control;
    }
  }
  throw std::invalid_argument("no such control on the undo dialog");
}

}  // namespace kestrava::ui
