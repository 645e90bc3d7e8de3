#include "batch/front_end_run.h"

#include <memory>

#include "dryrun/overlay.h"

namespace kestrava::batch {

BatchOutcome runFromFrontEnd(platform::Env& disk, const BatchRequest& request, bool dryRun,
                             FrontEnd& frontEnd) {
  std::unique_ptr<dryrun::OverlayEnv> overlay;
  platform::Env* env = &disk;
  if (dryRun) {
    overlay = std::make_unique<dryrun::OverlayEnv>(disk);
    env = overlay.get();
  }
  engine::Converter converter(*env, frontEnd.options, frontEnd.messages, frontEnd.conversions);
  return runBatch(request, converter, *env, frontEnd.messages, frontEnd.progress);
}

}  // namespace kestrava::batch
