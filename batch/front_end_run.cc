#include "batch/front_end_run.h"

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRAVA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRAVA_LEAK_CHECKED 1
#endif
#endif
#ifdef KESTRAVA_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/overlay_env.h"

namespace kestrava::batch {
namespace {

// A dry run over tens of thousands of files ends with as many names and nodes in its overlay; freeing them
// one by one costs a good part of the run, and the process's end, which follows at once, frees them all
// together. The leak checker is told that this one is meant.
void leaveToProcessEnd(std::unique_ptr<platform::OverlayEnv> overlay) {
  platform::OverlayEnv* kept = overlay.release();
#ifdef KESTRAVA_LEAK_CHECKED
  __lsan_ignore_object(kept);
#else
  (void)kept;
#endif
}

}  // namespace

BatchOutcome runFromFrontEnd(platform::Env& disk, const BatchRequest& request, bool dryRun,
                             FrontEnd& frontEnd) {
  std::unique_ptr<platform::OverlayEnv> overlay;
  platform::Env* env = &disk;
  if (dryRun) {
    overlay = std::make_unique<platform::OverlayEnv>(disk, platform::OverlayEnv::Journal::NotKept);
    env = overlay.get();
  }
  engine::Converter converter(*env, frontEnd.options, frontEnd.messages, frontEnd.conversions);
  const BatchOutcome outcome = runBatch(request, converter, *env, frontEnd.messages, frontEnd.progress);
  if (overlay && frontEnd.processEndsAfterRun) {
    leaveToProcessEnd(std::move(overlay));
  }
  return outcome;
}

}  // namespace kestrava::batch
