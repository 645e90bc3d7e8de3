#include "batch/batch_run.h"

#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "engine/backup.h"
#include "platform/directory_search.h"
#include "platform/path.h"
#include "platform/temporary_name.h"

namespace kestrava::batch {
namespace {

using engine::ConversionResult;

// Each entry of a pass's path list is sized as one of the window's path buffers; the memory request, and
// the size a refusal reports, are counted in these.
constexpr long kPathEntryBytes = 280;

constexpr std::string_view kJpegAndAviPasses[] = {"*.jpg", "*.jpe", "*.avi"};
constexpr std::string_view kJpegPasses[] = {"*.jpg", "*.jpe"};
constexpr std::string_view kAviPasses[] = {"*.avi"};
constexpr std::string_view kEveryFilePass[] = {"*.*"};

std::span<const std::string_view> passMasksFor(int filterIndex) {
  switch (filterIndex) {
    case 2:
      return kJpegPasses;
    case 3:
      return kAviPasses;
    case 4:
      return kEveryFilePass;
    default:
      return kJpegAndAviPasses;
  }
}

std::string processedMessage(int total) {
  char text[64];
  std::snprintf(text, sizeof text, "%d 件 処理しました", total);
  return text;
}

std::string outOfMemoryMessage(long bytes) {
  char text[512];
  std::snprintf(
      text, sizeof text,
      "ﾌｧｲﾙ処理のため，\n\n%ld Byte ﾒﾓﾘｰ 確保しようとしましたが，\n\nメモリ 不足の為 処理できませんでした\n\n"
      "処理を中止します",
      bytes);
  return text;
}

class DirectoryRun {
 public:
  DirectoryRun(const BatchRequest& request, engine::FileConverter& converter, platform::Env& env,
               platform::MessageBox& messages, BatchObserver& observer)
      : converter_(converter),
        env_(env),
        messages_(messages),
        observer_(observer),
        directory_(platform::directoryWithSeparator(request.chosenPath, env.pathRules())),
        filterIndex_(request.filterIndex) {}

  // False when a pass stopped the run; runTotal() then holds the last total shown.
  bool run() {
    for (std::string_view mask : passMasksFor(filterIndex_)) {
      if (!runPass(std::string(mask))) {
        return false;
      }
    }
    return true;
  }

  int runTotal() const { return runTotal_; }

 private:
  bool runPass(const std::string& mask) {
    std::vector<std::string> names;
    std::vector<std::string> leftovers;
    // A directory that can't be listed is a pass with nothing in it. The first listing of the run also
    // finds what an interrupted run left, which is finished before any file is converted.
    platform::findFiles(env_, directory_, mask, &names, leftoversChecked_ ? nullptr : &leftovers);
    if (!leftoversChecked_) {
      leftoversChecked_ = true;
      engine::finishInterruptedRewrites(env_, directory_, leftovers);
    }
    const int count = static_cast<int>(names.size());
    observer_.passStarted(mask, count);

    const long listBytes = (static_cast<long>(count) + 2) * kPathEntryBytes;
    platform::Buffer pathList;
    std::vector<std::string> paths;
    if (!env_.allocate(static_cast<std::size_t>(listBytes), &pathList) ||
        !collectPaths(mask, count + 2, &paths)) {
      messages_.showFailure(outOfMemoryMessage(listBytes));
      return false;
    }
    return convertAll(paths);
  }

  // The second enumeration, taken whole before the first file is converted, so that a file the
  // conversion renames is not met again under its new name; it may have grown since the count.
  bool collectPaths(const std::string& mask, int limit, std::vector<std::string>* paths) {
    try {
      std::vector<std::string> names;
      platform::findFiles(env_, directory_, mask, &names);
      if (names.size() > static_cast<std::size_t>(limit)) {
        names.resize(static_cast<std::size_t>(limit));
      }
      paths->reserve(names.size());
      for (const std::string& name : names) {
        paths->push_back(directory_ + name);
      }
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  bool convertAll(const std::vector<std::string>& paths) {
    int passTotal = 0;
    for (const std::string& path : paths) {
      const ConversionResult result = convertOne(path);
      if (result == ConversionResult::Stop) {
        runTotal_ += passTotal;
        return false;
      }
      if (result == ConversionResult::Counted) {
        ++passTotal;
      }
      observer_.countChanged(runTotal_ + passTotal);
    }
    runTotal_ += passTotal;
    return true;
  }

  // A directory and a name that together exceed what the host takes are handed on too: the converter
  // refuses such a path before any file operation, and says so to a front end that lists every file.
  ConversionResult convertOne(const std::string& path) { return converter_.file_syori(path); }

  engine::FileConverter& converter_;
  platform::Env& env_;
  platform::MessageBox& messages_;
  BatchObserver& observer_;
  const std::string directory_;
  const int filterIndex_;
  int runTotal_ = 0;
  bool leftoversChecked_ = false;
};

// A single-file run finishes what an interrupted run left beside its file, as a directory run does, so
// that a file whose rewrite was cut short is under its name again before it is converted.
void finishLeftoversBeside(platform::Env& env, const std::string& path) {
  const std::string directory = platform::directoryWithSeparator(path, env.pathRules());
  std::vector<platform::DirEntry> entries;
  if (!env.listDirectory(directory.empty() ? std::string(".") : directory, &entries)) {
    return;
  }
  std::vector<std::string> leftovers;
  for (const platform::DirEntry& entry : entries) {
    if (entry.type == platform::EntryType::RegularFile && platform::targetOfTemporaryName(entry.name)) {
      leftovers.push_back(entry.name);
    }
  }
  engine::finishInterruptedRewrites(env, directory, leftovers);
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
// opened, or a file system without locks, leaves the run to go on without the lock: it then converts what
// it can, as it would have without one.
std::unique_ptr<platform::DirectoryLock> holdDirectory(platform::Env& env, const std::string& directory,
                                                       BatchObserver& observer) {
  std::unique_ptr<platform::DirectoryLock> lock;
  bool waited = false;
  env.lockDirectory(
      directory,
      [&] {
        waited = true;
        observer.waitingForOtherRun(directory);
      },
      &lock);
  if (waited) {
    observer.waitEnded();
  }
  return lock;
}

struct Converted {
  bool completed = false;
  int total = 0;  // after a stop, the last total shown
};

// The files are converted under the directory's lock; the report that follows (a modal box in the
// window) is shown after it is released, so that a waiting run need not wait for the user.
Converted convertHoldingTheDirectory(const BatchRequest& request, engine::FileConverter& converter,
                                     platform::Env& env, platform::MessageBox& messages,
                                     BatchObserver& observer) {
  const std::unique_ptr<platform::DirectoryLock> lock =
      holdDirectory(env, platform::directoryWithSeparator(request.chosenPath, env.pathRules()), observer);
  if (request.scope != 1) {
    // A path too long for the host is still handed over: the converter refuses it with its reason.
    if (platform::fitsPath(request.chosenPath, env.pathRules())) {
      finishLeftoversBeside(env, request.chosenPath);
    }
    const ConversionResult result = converter.file_syori(request.chosenPath);
    if (result == ConversionResult::Stop) {
      return Converted{false, 0};
    }
    return Converted{true, asCount(result)};
  }
  DirectoryRun run(request, converter, env, messages, observer);
  const bool completed = run.run();
  return Converted{completed, run.runTotal()};
}

}  // namespace

BatchOutcome runBatch(const BatchRequest& request, engine::FileConverter& converter, platform::Env& env,
                      platform::MessageBox& messages, BatchObserver& observer) {
  observer.runStarted();
  const Converted converted = convertHoldingTheDirectory(request, converter, env, messages, observer);
  if (!converted.completed) {
    return stopped(observer, converted.total);
  }
  return reported(observer, messages, converted.total);
}

}  // namespace kestrava::batch
