#pragma once

// The batch run's tests: a converter, an observer and a message box that record what a run hands them.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "engine/conversion.h"
#include "platform/env.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"

namespace kestrava::batch::testing {

using engine::ConversionResult;
using engine::TypeFilter;
using platform::testing::RecordingMessageBox;

// Remembers every path it is given and answers Counted unless told otherwise for that path.
class RecordingConverter final : public engine::FileConverter {
 public:
  std::vector<std::string> paths;
  std::map<std::string, ConversionResult> results;
  std::function<void(const std::string&)> action;

  ConversionResult file_syori(const std::string& path) override {
    paths.push_back(path);
    if (action) {
      action(path);
    }
    const auto found = results.find(path);
    return found == results.end() ? ConversionResult::Counted : found->second;
  }
};

class RecordingObserver final : public BatchObserver {
 public:
  std::vector<std::string> events;

  void runStarted() override { events.push_back("started"); }
  void passStarted(const std::string& mask, int fileCount) override {
    events.push_back("pass " + mask + " " + std::to_string(fileCount));
  }
  void countChanged(int total) override { events.push_back("count " + std::to_string(total)); }
  void runEnded(int total) override { events.push_back("ended " + std::to_string(total)); }
  void runStopped() override { events.push_back("stopped"); }
  void waitingForOtherRun(const std::string& directory) override {
    events.push_back("waiting " + directory);
    if (onWaiting) {
      onWaiting();
    }
  }
  void waitEnded() override { events.push_back("wait ended"); }

  std::function<void()> onWaiting;
};

inline std::string reportText(int total) {
  return std::to_string(total) + " 件 処理しました";
}

constexpr engine::Scope kChosenFile = engine::Scope::ChosenFile;
constexpr engine::Scope kDirectory = engine::Scope::Directory;

// A converter, an observer and a message box for one run.
struct RunUnderTest {
  RecordingConverter converter;
  RecordingObserver observer;
  RecordingMessageBox messages;

  BatchOutcome operator()(platform::Env& env, const std::string& chosenPath, engine::Scope scope,
                          TypeFilter filter) {
    return runBatch(BatchRequest{chosenPath, scope, filter}, converter, env, messages, observer);
  }
};

inline std::vector<std::string> inDirectory(const std::string& directory,
                                            const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(directory + name);
  }
  return paths;
}

// Every file under /card/ of a memory host with its bytes and last-write time: a card to compare whole.
inline std::map<std::string, std::pair<std::string, platform::FileTime>> cardOf(
    const platform::testing::MemoryEnv& host) {
  std::map<std::string, std::pair<std::string, platform::FileTime>> files;
  for (const std::string& path : host.paths()) {
    if (path.starts_with("/card/")) {
      files[path] = {host.contents(path).value_or(""),
                     host.lastWriteTime(path).value_or(platform::FileTime{})};
    }
  }
  return files;
}

}  // namespace kestrava::batch::testing
