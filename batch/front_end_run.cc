#include "batch/front_end_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "dryrun/overlay.h"
#include "platform/printable_name.h"

namespace kestrava::batch {
namespace {

platform::FileTime now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
  return platform::FileTime{seconds.count(), static_cast<std::int32_t>(nanoseconds.count())};
}

std::string journalFailureText(const undo::JournalStore& store, const platform::Status& failure,
                               const char* consequence) {
  std::string text = "the undo journal can't be written in ";
  platform::appendPrintableName(store.folder(), &text);
  text += ": ";
  text += std::strerror(failure.errorNumber());
  text += " (errno " + std::to_string(failure.errorNumber()) + "); ";
  text += consequence;
  return text;
}

// The converter's messages, but for those about a change the journal refused: the run's own message says
// the real cause once the file is over.
class JournalAwareMessages final : public platform::MessageBox {
 public:
  JournalAwareMessages(platform::MessageBox& target, const undo::JournalingEnv& journaled)
      : target_(target), journaled_(journaled) {}
  void show(const std::string& text, platform::MessageKind kind) override {
    if (journaled_.journalFailure()) {
      target_.show(text, kind);
    }
  }

 private:
  platform::MessageBox& target_;
  const undo::JournalingEnv& journaled_;
};

// The converter, stopping the run at the end of the file whose change the journal could not hold: every
// change before is journaled, and nothing after it is made.
class JournalAwareConverter final : public engine::FileConverter {
 public:
  JournalAwareConverter(engine::FileConverter& target, const undo::JournalingEnv& journaled,
                        const undo::JournalStore& store, platform::MessageBox& messages)
      : target_(target), journaled_(journaled), store_(store), messages_(messages) {}

  engine::ConversionResult file_syori(const std::string& path) override {
    return stoppedWhereTheJournalFailed(target_.file_syori(path));
  }
  engine::ConversionResult convertIn(platform::Directory& directory, const std::string& name) override {
    return stoppedWhereTheJournalFailed(target_.convertIn(directory, name));
  }
  void followPlan(const engine::DatePlan* plan) override { target_.followPlan(plan); }
  void holdFiles(const engine::GroupBound* bound) override { target_.holdFiles(bound); }
  // Held files are settled as far as the journal holds them: the file whose change it could not hold
  // ends the results, as a Stop.
  void takeSettled(bool settleAll, std::vector<engine::ConversionResult>* results) override {
    target_.takeSettled(settleAll, results);
    if (results->empty() || journaled_.journalFailure()) {
      return;
    }
    const auto stop = std::find(results->begin(), results->end(), engine::ConversionResult::Stop);
    results->erase(stop == results->end() ? results->end() - 1 : stop, results->end());
    results->push_back(stoppedWhereTheJournalFailed(engine::ConversionResult::Stop));
  }

 private:
  engine::ConversionResult stoppedWhereTheJournalFailed(engine::ConversionResult result) {
    const platform::Status failure = journaled_.journalFailure();
    if (failure || told_) {
      return failure ? result : engine::ConversionResult::Stop;
    }
    told_ = true;
    messages_.showFailure(journalFailureText(
        store_, failure, "the run stopped, and what it changed before is journaled and can be undone"));
    return engine::ConversionResult::Stop;
  }

  engine::FileConverter& target_;
  const undo::JournalingEnv& journaled_;
  const undo::JournalStore& store_;
  platform::MessageBox& messages_;
  bool told_ = false;  // the journal's failure was shown
};

}  // namespace

BatchOutcome runFromFrontEnd(platform::Env& disk, const BatchRequest& request, bool dryRun,
                             FrontEnd& frontEnd) {
  if (dryRun) {
    dryrun::OverlayEnv overlay(disk);
    engine::Converter converter(overlay, frontEnd.options, frontEnd.messages, frontEnd.conversions);
    return runBatch(request, converter, overlay, frontEnd.messages, frontEnd.progress);
  }
  if (frontEnd.journals == nullptr) {
    engine::Converter converter(disk, frontEnd.options, frontEnd.messages, frontEnd.conversions);
    return runBatch(request, converter, disk, frontEnd.messages, frontEnd.progress);
  }
  // Every change of a real run is journaled before it is made, so that it can be undone; a journal that
  // can't be made refuses the run before its first change.
  const std::unique_ptr<undo::JournalSink> journal = frontEnd.journals->newRun(now());
  if (const platform::Status started = journal->start(); !started) {
    frontEnd.progress.runStarted();
    frontEnd.messages.showFailure(journalFailureText(*frontEnd.journals, started, "nothing was changed"));
    frontEnd.progress.runStopped();
    return BatchOutcome{false, 0};
  }
  undo::JournalingEnv journaled(disk, *journal);
  JournalAwareMessages messages(frontEnd.messages, journaled);
  engine::Converter converter(journaled, frontEnd.options, messages, frontEnd.conversions);
  JournalAwareConverter stopping(converter, journaled, *frontEnd.journals, frontEnd.messages);
  const BatchOutcome outcome = runBatch(request, stopping, journaled, messages, frontEnd.progress);
  journal->finish();
  return outcome;
}

}  // namespace kestrava::batch
