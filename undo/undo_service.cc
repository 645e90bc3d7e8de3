/*
 * Lists the runs kept for a folder, and plans or carries out the undo of its newest run not yet
 * undone. folderOf turns any spelling of a path into one folder, and reach refuses a path that is
 * not there before undoOrPlan hands the folder to undoNewestRun. A plan passes an OverlayEnv over
 * the disk as the env that takes the changes, so nothing is written, while the real disk is passed
 * alongside it. listRuns reads the journals once, keeps the runs its filter takes and summarises
 * them newest first. Each step of the undo then becomes one printable line.
 */
#include "undo/undo_service.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#include "dryrun/overlay.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/printable_name.h"

namespace kestrava::undo {
namespace {

// On Windows a backslash separates path parts and is kept; on other hosts it is a byte of a name
// and is escaped.
platform::Backslash backslashOf(const platform::PathRules& rules) {
  return rules.style == platform::PathStyle::Windows ? platform::Backslash::Separator
                                                     : platform::Backslash::Escaped;
}

platform::FileTime startOf(const RunOrder& order) {
  // Splits the run's microseconds into seconds and nanoseconds: 1765600000999999 gives 1765600000
  // seconds and 999999 × 1000 = 999999000 nanoseconds.
  return {order.microseconds / 1000000, static_cast<std::int32_t>(order.microseconds % 1000000 * 1000)};
}

RunSummary summaryOf(const RunJournal& run, const platform::PathRules& rules) {
  RunSummary summary;
  summary.id = run.id;
  summary.start = startOf(run.order);
  summary.localStart = localTimeText(summary.start);
  summary.filesChanged = filesChangedBy(run.lines);
  // Any damage at all makes the count a lower bound, because damaged lines name no files.
  summary.filesChangedAtLeast = !run.damage.empty();
  summary.undone = run.undone;
  // An undone run has nothing left to mend, whatever stepsLeft still holds.
  summary.changesLeft = run.undone ? 0 : run.stepsLeft.size();
  summary.damage = run.damage;
  summary.folder = run.folder;
  summary.shownFolder = platform::printableName(run.folder, backslashOf(rules));
  return summary;
}

// The runs kept that `listed` takes, newest first.
RunList listRuns(platform::Env& disk, JournalStore& store,
                 const std::function<bool(const RunJournal&)>& listed) {
  RunList list;
  std::vector<RunJournal> runs;
  list.status = store.runs(&runs);
  // A store that can't be read gives its failure status with the list empty.
  if (!list.status) {
    return list;
  }
  // Walking backwards turns the store's order around, so the list comes out newest first as
  // RunList promises.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (listed(*run)) {
      list.runs.push_back(summaryOf(*run, disk.pathRules()));
    }
  }
  return list;
}

}  // namespace

std::string localTimeText(const platform::FileTime& time) {
  platform::CalendarTime local;
  if (!platform::toLocalCalendar(time.seconds, &local)) {
    return '@' + std::to_string(time.seconds);  // seconds since the epoch, where the calendar can't say
  }
  return platform::formatText("%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month, local.day, local.hour,
                              local.minute, local.second);
}

bool UndoReport::undoneWhole() const {
  // All four must hold: the undo ran, it reached its end, it left no file, and the whole journal
  // could be read.
  return undo.result == FolderUndo::Result::Undone && undo.outcome.completed && undo.outcome.left.empty() &&
         undo.damage.empty();
}

UndoService::UndoService(platform::Env& disk, JournalStore& store) : disk_(disk), store_(store) {}

std::string UndoService::folderOf(const std::string& path) const {
  std::unique_ptr<platform::Directory> folder;
  // A path that opens as a directory is its own folder. Any other path stands for the folder it
  // names with its separator.
  if (disk_.openDirectory(path, &folder)) {
    return disk_.canonicalFolder(path);
  }
  return disk_.canonicalFolder(platform::directoryWithSeparator(path, disk_.pathRules()));
}

platform::Status UndoService::reach(const std::string& path) const {
  std::unique_ptr<platform::Directory> folder;
  // An empty path is refused before any directory is opened.
  if (path.empty()) {
    return platform::Status::error(ENOENT, path);
  }
  if (disk_.openDirectory(path, &folder)) {
    return platform::Status::ok();
  }
  const std::string name = platform::namePart(path, disk_.pathRules());
  // A path that is not a folder and has no name part can't be an entry of one.
  if (name.empty()) {
    return platform::Status::error(ENOENT, path);
  }
  platform::Status status =
      disk_.openDirectory(platform::directoryWithSeparator(path, disk_.pathRules()), &folder);
  platform::EntryInfo info;
  if (status) {
    status = folder->entryInfo(name, &info);
    // A missing entry still counts when a run of that folder journaled this name, either as its
    // name or as its target, since the run may have renamed the file away.
    if (status.errorNumber() == ENOENT && aRunChanged(folderOf(path), name)) {
      return platform::Status::ok();  // the name a file had before a run renamed it
    }
  }
  // ENOTDIR, where a part of the path is not a folder, is reported as ENOENT like any other path
  // that is not there.
  if (status.errorNumber() == ENOTDIR) {
    return platform::Status::error(ENOENT, path);
  }
  return status;
}

bool UndoService::aRunChanged(const std::string& folder, const std::string& name) const {
  std::vector<RunJournal> runs;
  // Journals that can't be read vouch for no name, so reach keeps its ENOENT.
  if (!store_.runs(&runs)) {
    return false;
  }
  // Computed once here and shared by the check of every run.
  const std::string identity = disk_.folderIdentity(folder);
  return std::any_of(runs.begin(), runs.end(), [&](const RunJournal& run) {
    return isRunOf(run, disk_, folder, identity) &&
           std::any_of(run.lines.begin(), run.lines.end(),
                       [&](const JournalLine& line) { return line.name == name || line.target == name; });
  });
}

std::string UndoService::shown(std::string_view name) const {
  return platform::printableName(name, backslashOf(disk_.pathRules()));
}

RunList UndoService::runsOfEveryFolder() const {
  return listRuns(disk_, store_, [](const RunJournal&) { return true; });
}

RunList UndoService::runsOf(const std::string& path) const {
  const std::string folder = folderOf(path);
  const std::string identity = disk_.folderIdentity(folder);
  // The undo's own rule, so that the list shows the runs an undo of the folder would choose among.
  return listRuns(disk_, store_,
                  [&](const RunJournal& run) { return isRunOf(run, disk_, folder, identity); });
}

std::optional<RunSummary> UndoService::newestToUndo(const std::string& path) const {
  RunList list = runsOf(path);
  // The list is newest first, so the first run not undone is the newest one. Undone runs before it
  // are passed over.
  const auto newest =
      std::find_if(list.runs.begin(), list.runs.end(), [](const RunSummary& run) { return !run.undone; });
  if (newest == list.runs.end()) {
    return std::nullopt;
  }
  return std::move(*newest);
}

UndoReport UndoService::plan(const UndoRequest& request) const {
  return undoOrPlan(request, true);
}

UndoReport UndoService::undo(const UndoRequest& request) const {
  return undoOrPlan(request, false);
}

UndoReport UndoService::undoOrPlan(const UndoRequest& request, bool dryRun) const {
  UndoReport report;
  report.folder = folderOf(request.path);
  report.dryRun = dryRun;
  std::unique_ptr<dryrun::OverlayEnv> overlay;
  platform::Env* changes = &disk_;
  if (dryRun) {
    // The overlay reads through to disk_ and keeps every change in memory. It lives until this
    // method returns, past the undoNewestRun call that uses it.
    overlay = std::make_unique<dryrun::OverlayEnv>(disk_);
    changes = overlay.get();
  }
  // The check comes after report.folder is set, so even a refused report names the folder.
  if (platform::Status status = reach(request.path); !status) {
    report.undo.result = FolderUndo::Result::FolderUnreadable;
    report.undo.failure = status;
    return report;
  }
  FolderUndoRequest folderRequest;
  folderRequest.folder = report.folder;
  folderRequest.dryRun = dryRun;
  folderRequest.force = request.force;
  if (request.waiting) {
    // Binds the folder that was found, so the caller's callback gets one spelling of it rather
    // than the path it typed.
    folderRequest.waiting = [&] { request.waiting(report.folder); };
  }
  folderRequest.waitEnded = request.waitEnded;
  folderRequest.runId = request.runId;
  report.undo = undoNewestRun(disk_, *changes, store_, folderRequest);

  const platform::Backslash backslash = backslashOf(disk_.pathRules());
  report.steps.reserve(report.undo.outcome.steps.size());
  for (const UndoStep& step : report.undo.outcome.steps) {
    using Kind = UndoStep::Kind;
    std::string line;
    // Step names are relative to the folder, which ends with its separator: "/card/" +
    // "050827_164208.JPG" -> "IMG_0001.JPG".
    platform::appendPrintableName(report.folder + step.name, &line, backslash);
    line += " -> ";
    switch (step.kind) {
      case Kind::Renamed:
        platform::appendPrintableName(step.target, &line, backslash);
        break;
      case Kind::Stamped:
        line += "time " + localTimeText(step.time);
        break;
      case Kind::Removed:
        line += "removed";
        break;
      case Kind::RemovedEmpty:
        line += "removed (empty)";
        break;
      case Kind::Copied:
        line += "copied to ";
        platform::appendPrintableName(step.target, &line, backslash);
        break;
    }
    report.steps.push_back({step, std::move(line)});
  }
  return report;
}

}  // namespace kestrava::undo
