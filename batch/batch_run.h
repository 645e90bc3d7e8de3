#pragma once

#include <string>

#include "engine/date_plan.h"
#include "engine/file_converter.h"
#include "engine/options.h"
#include "platform/env.h"
#include "platform/message_box.h"

// One press of the run button, without the window: the chosen file alone, or every matching file of its
// directory in up to three passes by extension, each file handed to the converter in turn, and the count
// reported at the end. The run holds an advisory lock on that directory from start to end, so that a
// second run there (a script started twice, the window and a script) waits for it instead of meeting
// half-done files and taking the same new names.
namespace kestrava::batch {

struct BatchRequest {
  std::string chosenPath;
  engine::Scope scope = engine::Scope::ChosenFile;
  engine::TypeFilter typeFilter = engine::TypeFilter::JpgJpeAvi;  // a stray value behaves as JpgJpeAvi
  // With any of these, the run reads the dates of the files it takes (and of a clip's picture) before it
  // converts the first, and refuses, changing nothing, where a shifted date can't be named.
  engine::DateAdjustments adjustments = {};
  // A directory run that keeps backups on a disk that keeps renames in order makes the rewrites of up to
  // this many files durable with one sync (engine::FileConverter::holdFiles).
  engine::GroupBound groupBound = {};
};

// Progress of a run: the window sets its count label and repaints it, the command line prints.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void runStarted() {}
  // Another run holds the folder this one converts in (its path as the run took it, "" for the current
  // one); the run waits until that one ends. A front end shows that it waits.
  virtual void waitingForOtherRun(const std::string& /*directory*/) {}
  // The wait is over: the run has the folder and goes on.
  virtual void waitEnded() {}
  // fileCount is what the pass's first enumeration found.
  virtual void passStarted(const std::string& /*mask*/, int /*fileCount*/) {}
  // After every file of a directory run, counted or not: the run total so far.
  virtual void countChanged(int /*total*/) {}
  // Before the report message is shown.
  virtual void runEnded(int /*total*/) {}
  // A stop from the converter, or a refused memory request, ended the run; no report follows.
  virtual void runStopped() {}
};

struct BatchOutcome {
  bool completed = false;
  int total = 0;  // the files counted; after a stop, those counted before it
};

BatchOutcome runBatch(const BatchRequest& request, engine::FileConverter& converter, platform::Env& env,
                      platform::MessageBox& messages, BatchObserver& observer);

}  // namespace kestrava::batch
