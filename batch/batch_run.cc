#include "batch/batch_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "engine/backup.h"
#include "engine/durability.h"
#include "engine/file_types.h"
#include "engine/messages.h"
#include "platform/directory_search.h"
#include "platform/path.h"
#include "platform/temporary_name.h"

namespace kestrava::batch {
namespace {

using engine::ConversionResult;

// Each entry of a pass's path list is sized as one of the window's path buffers; the memory request, and
// the size a refusal reports, are counted in these.
constexpr long kPathEntryBytes = 280;

std::span<const std::string_view> passMasksFor(engine::TypeFilter filter) {
  return engine::fileTypesOf(filter).passes;
}

std::string processedMessage(int total) {
  char text[64];
  std::snprintf(text, sizeof text, "%d 件 処理しました", total);
  return text;
}

// The files of a folder as the run's one listing shows them: the names that the passes may take, in
// search order, and the temporary files that an interrupted rewrite left.
struct FolderListing {
  std::vector<std::string> names;
  std::vector<std::string> leftovers;
};

bool isHiddenName(const std::string& name) {
  return !name.empty() && name.front() == '.';
}

void readListing(platform::Directory& directory, FolderListing* listing) {
  std::vector<platform::DirEntry> entries;
  if (!directory.list(&entries)) {
    return;  // a folder that can't be listed gives passes with nothing in them
  }
  for (platform::DirEntry& entry : entries) {
    if (entry.type != platform::EntryType::RegularFile) {
      continue;
    }
    if (!isHiddenName(entry.name)) {
      listing->names.push_back(std::move(entry.name));
    } else if (platform::isTemporaryName(entry.name)) {
      listing->leftovers.push_back(std::move(entry.name));
    }
  }
}

// One listing of the folder serves every pass: each pass takes the names its mask fits, and a file that a
// pass renames keeps its extension, and a backup ends in ".bak", so no pass makes a name that a later
// mask takes. What an interrupted run left is finished first; a rewrite that takes its name so joins the
// files of the listing.
class DirectoryRun {
 public:
  DirectoryRun(const BatchRequest& request, engine::FileConverter& converter, platform::Env& env,
               platform::MessageBox& messages, BatchObserver& observer)
      : converter_(converter),
        env_(env),
        messages_(messages),
        observer_(observer),
        typeFilter_(request.typeFilter),
        adjustments_(request.adjustments),
        groupBound_(request.groupBound) {
    // A folder that can't be opened is one that can't be listed: its passes are empty.
    if (env.openDirectory(platform::directoryWithSeparator(request.chosenPath, env.pathRules()),
                          &directory_)) {
      readListing(*directory_, &listing_);
      engine::finishInterruptedRewrites(*directory_, listing_.leftovers, &listing_.names);
      std::sort(listing_.names.begin(), listing_.names.end(), platform::precedesInSearchOrder);
    }
  }

  ~DirectoryRun() {
    converter_.holdFiles(nullptr);
    converter_.followPlan(nullptr);
  }

  // False when a pass stopped the run, or the dates read first refused it; runTotal() then holds the last
  // total shown.
  bool run() {
    if (adjustments_.needsDates() && directory_ && !planDates()) {
      return false;
    }
    converter_.holdFiles(&groupBound_);
    for (std::string_view mask : passMasksFor(typeFilter_)) {
      if (!runPass(mask)) {
        return false;
      }
    }
    return true;
  }

  int runTotal() const { return runTotal_; }

 private:
  bool runPass(std::string_view mask) {
    const std::vector<const std::string*> names = namesFitting(mask);
    const int count = static_cast<int>(names.size());
    observer_.passStarted(std::string(mask), count);

    // The path list is requested at its full size before the first file, as each pass always has; the
    // names themselves are the listing's.
    const long listBytes = (static_cast<long>(count) + 2) * kPathEntryBytes;
    platform::Buffer pathList;
    if (!env_.allocate(static_cast<std::size_t>(listBytes), &pathList)) {
      messages_.showFailure(engine::outOfMemoryMessage(engine::kForListingFiles, listBytes));
      return false;
    }
    return convertAll(names);
  }

  std::vector<const std::string*> namesFitting(std::string_view mask) const {
    std::vector<const std::string*> names;
    for (const std::string& name : listing_.names) {
      if (platform::matchesMask(name, mask)) {
        names.push_back(&name);
      }
    }
    if (adjustments_.burstOrder) {
      plan_.orderBursts(&names);
    }
    return names;
  }

  bool takenByAPass(const std::string& name) const {
    const std::span<const std::string_view> masks = passMasksFor(typeFilter_);
    return std::any_of(masks.begin(), masks.end(),
                       [&](std::string_view mask) { return platform::matchesMask(name, mask); });
  }

  bool planDates() {
    plan_ = engine::planDates(
        *directory_, env_.pathRules(), listing_.names,
        [&](const std::string& name) { return takenByAPass(name); }, adjustments_);
    if (!plan_.refusal().empty()) {
      messages_.showFailure(plan_.refusal());
      return false;
    }
    converter_.followPlan(&plan_);
    return true;
  }

  // The converter may hold files back and settle them later, in file order (a group's rewrites are made
  // durable together): each result is counted when it comes, so that the count shows only files that got
  // their names. The pass settles what is held before it ends.
  bool convertAll(const std::vector<const std::string*>& names) {
    int passTotal = 0;
    const auto counted = [&](ConversionResult result) {
      if (result == ConversionResult::Stop) {
        return false;
      }
      if (result == ConversionResult::Counted) {
        ++passTotal;
      }
      observer_.countChanged(runTotal_ + passTotal);
      return true;
    };
    const auto countSettled = [&](bool settleAll) {
      converter_.takeSettled(settleAll, &settled_);
      return std::all_of(settled_.begin(), settled_.end(), counted);
    };
    bool going = true;
    for (auto name = names.begin(); going && name != names.end(); ++name) {
      const ConversionResult result = convertOne(**name);
      going = countSettled(false) && (result == ConversionResult::Held || counted(result));
    }
    going = going && countSettled(true);
    runTotal_ += passTotal;
    return going;
  }

  // A name that the host can't take is handed on too, by its whole path: the converter refuses it before
  // any file operation, and says so to a front end that lists every file.
  ConversionResult convertOne(const std::string& name) {
    if (!directory_->fits(name)) {
      return converter_.file_syori(directory_->path() + name);
    }
    return converter_.convertIn(*directory_, name);
  }

  engine::FileConverter& converter_;
  platform::Env& env_;
  platform::MessageBox& messages_;
  BatchObserver& observer_;
  const engine::TypeFilter typeFilter_;
  const engine::DateAdjustments adjustments_;
  std::unique_ptr<platform::Directory> directory_;
  FolderListing listing_;
  engine::DatePlan plan_;
  const engine::GroupBound groupBound_;
  std::vector<ConversionResult> settled_;
  int runTotal_ = 0;
};

// A single-file run finishes what an interrupted run left beside its file, as a directory run does, so
// that a file whose rewrite was cut short is under its name again before it is converted; the folder
// opened for that serves the conversion too.
ConversionResult convertChosenFile(platform::Env& env, engine::FileConverter& converter,
                                   platform::MessageBox& messages, const std::string& path,
                                   const engine::DateAdjustments& adjustments) {
  const platform::PathRules& rules = env.pathRules();
  std::unique_ptr<platform::Directory> directory;
  if (!env.openDirectory(platform::directoryWithSeparator(path, rules), &directory)) {
    return converter.file_syori(path);
  }
  FolderListing listing;
  readListing(*directory, &listing);
  engine::finishInterruptedRewrites(*directory, listing.leftovers);
  const std::string name = platform::namePart(path, rules);
  if (!directory->fits(name)) {
    return converter.file_syori(path);
  }
  if (!adjustments.needsDates()) {
    return converter.convertIn(*directory, name);
  }
  // The chosen file's picture, for a clip, is found among the names of its folder.
  if (std::find(listing.names.begin(), listing.names.end(), name) == listing.names.end()) {
    listing.names.push_back(name);
  }
  const engine::DatePlan plan = engine::planDates(
      *directory, rules, listing.names, [&](const std::string& listed) { return listed == name; },
      adjustments);
  if (!plan.refusal().empty()) {
    messages.showFailure(plan.refusal());
    return ConversionResult::Stop;
  }
  converter.followPlan(&plan);
  const ConversionResult result = converter.convertIn(*directory, name);
  converter.followPlan(nullptr);
  return result;
}

BatchOutcome stopped(BatchObserver& observer, int totalShown) {
  observer.runStopped();
  return BatchOutcome{false, totalShown};
}

BatchOutcome reported(BatchObserver& observer, platform::MessageBox& messages, int total) {
  observer.runEnded(total);
  messages.showInformation(processedMessage(total));
  return BatchOutcome{true, total};
}

int asCount(ConversionResult result) {
  return result == ConversionResult::Counted ? 1 : 0;
}

// Waits for any other run in the directory to end and holds it for this one. A directory that can't be
// opened, or a file system without locks (whose lock holds nothing), leaves the run to go on without the
// lock: it then converts what it can, as it would have without one. A lock the folder keeps but refuses
// (the lock file of a folder others may write but not list, made unopenable by another user) stops the
// run before it changes anything: going on would let a second run or an undo overlap it.
platform::Status holdDirectory(platform::Env& env, const std::string& directory, BatchObserver& observer,
                               std::unique_ptr<platform::DirectoryLock>* lock) {
  std::unique_ptr<platform::Directory> folder;
  if (!env.openDirectory(directory, &folder)) {
    return platform::Status::ok();
  }
  bool waited = false;
  const platform::Status status = folder->lock(
      [&] {
        waited = true;
        observer.waitingForOtherRun(directory);
      },
      lock);
  if (waited) {
    observer.waitEnded();
  }
  return status;
}

// Everything the run did reaches the disk before the run says it is done, so that a card may be pulled
// as soon as the count shows. A stopped run writes out what it did all the same and adds no message to
// the one it showed; a completed run whose sync fails stops with the sync failure.
BatchOutcome writtenOut(BatchOutcome converted, platform::Env& env, const std::string& chosenPath,
                        platform::MessageBox& messages) {
  std::unique_ptr<platform::Directory> directory;
  if (!env.openDirectory(platform::directoryWithSeparator(chosenPath, env.pathRules()), &directory)) {
    return converted;  // a folder that can't be opened holds nothing this run changed
  }
  if (directory->syncAll() || !converted.completed) {
    return converted;
  }
  engine::showSyncFailure(messages, *directory, "");
  return BatchOutcome{false, converted.total};
}

// The files are converted under the directory's lock; the report that follows (a modal box in the
// window) is shown after it is released, so that a waiting run need not wait for the user.
BatchOutcome convertHoldingTheDirectory(const BatchRequest& request, engine::FileConverter& converter,
                                        platform::Env& env, platform::MessageBox& messages,
                                        BatchObserver& observer) {
  const std::string directory = platform::directoryWithSeparator(request.chosenPath, env.pathRules());
  std::unique_ptr<platform::DirectoryLock> lock;
  if (const platform::Status status = holdDirectory(env, directory, observer, &lock); !status) {
    messages.showFailure(
        engine::formatText(engine::kFolderLockErrorMessage, directory.c_str(), status.toString().c_str()));
    return BatchOutcome{false, 0};
  }
  if (request.scope != engine::Scope::Directory) {
    // A path too long for the host is still handed over: the converter refuses it with its reason.
    const ConversionResult result =
        platform::fitsPath(request.chosenPath, env.pathRules())
            ? convertChosenFile(env, converter, messages, request.chosenPath, request.adjustments)
            : converter.file_syori(request.chosenPath);
    const BatchOutcome converted{result != ConversionResult::Stop,
                                 result == ConversionResult::Stop ? 0 : asCount(result)};
    return writtenOut(converted, env, request.chosenPath, messages);
  }
  DirectoryRun run(request, converter, env, messages, observer);
  const bool completed = run.run();
  return writtenOut(BatchOutcome{completed, run.runTotal()}, env, request.chosenPath, messages);
}

}  // namespace

BatchOutcome runBatch(const BatchRequest& request, engine::FileConverter& converter, platform::Env& env,
                      platform::MessageBox& messages, BatchObserver& observer) {
  observer.runStarted();
  const BatchOutcome converted = convertHoldingTheDirectory(request, converter, env, messages, observer);
  if (!converted.completed) {
    return stopped(observer, converted.total);
  }
  return reported(observer, messages, converted.total);
}

}  // namespace kestrava::batch
