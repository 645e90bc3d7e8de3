#pragma once

#include "batch/batch_run.h"
#include "engine/conversion.h"
#include "engine/options.h"
#include "platform/env.h"
#include "platform/message_box.h"
#include "undo/journal_store.h"

// One run as a front end (the window, the command line) starts it: the converter over the host or, for a
// dry run, over an overlay that keeps every change in memory, with the front end's options, messages and
// observers, and the batch run over the request.
namespace kestrava::batch {

// What a front end lends a run; it outlives the run.
struct FrontEnd {
  const engine::OptionsSource& options;  // read afresh for every file
  platform::MessageBox& messages;
  BatchObserver& progress;
  engine::ConversionObserver* conversions = nullptr;  // may be null
  undo::JournalStore* journals = nullptr;             // where a real run keeps its journal; null: none
};

// Runs the request on `disk`; with `dryRun` nothing on disk changes, and the front end sees what a real
// run would do.
BatchOutcome runFromFrontEnd(platform::Env& disk, const BatchRequest& request, bool dryRun,
                             FrontEnd& frontEnd);

}  // namespace kestrava::batch
