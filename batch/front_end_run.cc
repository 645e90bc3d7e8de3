#include "batch/front_end_run.h"

#include <chrono>
#include <memory>

#include "dryrun/overlay.h"

namespace kestrava::batch {
namespace {

platform::FileTime now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
  return platform::FileTime{seconds.count(), static_cast<std::int32_t>(nanoseconds.count())};
}

}  // namespace

BatchOutcome runFromFrontEnd(platform::Env& disk, const BatchRequest& request, bool dryRun,
                             FrontEnd& frontEnd) {
  std::unique_ptr<dryrun::OverlayEnv> overlay;
  std::unique_ptr<undo::JournalSink> journal;
  std::unique_ptr<undo::JournalingEnv> journaled;
  platform::Env* env = &disk;
  if (dryRun) {
    overlay = std::make_unique<dryrun::OverlayEnv>(disk);
    env = overlay.get();
  } else if (frontEnd.journals != nullptr) {
    // Every change of a real run is journaled before it is made, so that it can be undone.
    journal = frontEnd.journals->newRun(now());
    journaled = std::make_unique<undo::JournalingEnv>(disk, *journal);
    env = journaled.get();
  }
  engine::Converter converter(*env, frontEnd.options, frontEnd.messages, frontEnd.conversions);
  return runBatch(request, converter, *env, frontEnd.messages, frontEnd.progress);
}

}  // namespace kestrava::batch
