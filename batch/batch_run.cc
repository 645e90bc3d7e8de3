#include "batch/batch_run.h"

#include <algorithm>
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
    } else if (platform::targetOfTemporaryName(entry.name)) {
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
        filterIndex_(request.filterIndex) {
    // A folder that can't be opened is one that can't be listed: its passes are empty.
    if (env.openDirectory(platform::directoryWithSeparator(request.chosenPath, env.pathRules()),
                          &directory_)) {
      readListing(*directory_, &listing_);
      engine::finishInterruptedRewrites(*directory_, listing_.leftovers, &listing_.names);
      std::sort(listing_.names.begin(), listing_.names.end(), platform::precedesInSearchOrder);
    }
  }

  // False when a pass stopped the run; runTotal() then holds the last total shown.
  bool run() {
    for (std::string_view mask : passMasksFor(filterIndex_)) {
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
      messages_.showFailure(outOfMemoryMessage(listBytes));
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
    return names;
  }

  bool convertAll(const std::vector<const std::string*>& names) {
    int passTotal = 0;
    for (const std::string* name : names) {
      const ConversionResult result = convertOne(*name);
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

  // A name that the host can't take would be refused by every file operation; the file is passed over
  // rather than handed on with a name that names something else.
  ConversionResult convertOne(const std::string& name) {
    if (!directory_->fits(name)) {
      return ConversionResult::Skipped;
    }
    return converter_.convertIn(*directory_, name);
  }

  engine::FileConverter& converter_;
  platform::Env& env_;
  platform::MessageBox& messages_;
  BatchObserver& observer_;
  const int filterIndex_;
  std::unique_ptr<platform::Directory> directory_;
  FolderListing listing_;
  int runTotal_ = 0;
};

// A single-file run finishes what an interrupted run left beside its file, as a directory run does, so
// that a file whose rewrite was cut short is under its name again before it is converted; the folder
// opened for that serves the conversion too.
ConversionResult convertChosenFile(platform::Env& env, engine::FileConverter& converter,
                                   const std::string& path) {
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
  return converter.convertIn(*directory, name);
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

}  // namespace

BatchOutcome runBatch(const BatchRequest& request, engine::FileConverter& converter, platform::Env& env,
                      platform::MessageBox& messages, BatchObserver& observer) {
  observer.runStarted();
  if (request.scope != 1) {
    ConversionResult result = ConversionResult::Skipped;
    if (platform::fitsPath(request.chosenPath, env.pathRules())) {
      result = convertChosenFile(env, converter, request.chosenPath);
    }
    if (result == ConversionResult::Stop) {
      return stopped(observer, 0);
    }
    return reported(observer, messages, asCount(result));
  }
  DirectoryRun run(request, converter, env, messages, observer);
  if (!run.run()) {
    return stopped(observer, run.runTotal());
  }
  return reported(observer, messages, run.runTotal());
}

}  // namespace kestrava::batch
