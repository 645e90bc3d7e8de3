/*
 * Uses expectForwardsEveryOperation to check that each wrapping env passes every Env, Directory
 * and File operation on to the env it wraps. Each wrapper names the operations it changes on
 * purpose, keyed by scope and operation and mapped to a reason. PassThroughEnv is the baseline: it
 * wraps folders and the files they open at every level and changes nothing, so the check must find
 * no difference at all. Every other test builds a real wrapper around the target that the check
 * hands in.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/forwarding.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/crash_state_env.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/forwarding_check.h"

namespace kestrava::platform::testing {
namespace {

// The bases alone: folders and files wrapped at every level, changing nothing.
class PassThroughEnv final : public ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    return openWrapped<Folder>(directory, out);
  }

 private:
  class Folder final : public ForwardingDirectory {
   public:
    using ForwardingDirectory::ForwardingDirectory;
    Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
      // Each of the three ways to open a file goes through wrapped, so file operations reached
      // from any opening also cross a forwarding layer.
      return wrapped(target().openExisting(name, out), out);
    }
    Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
      return wrapped(target().openForReading(name, out), out);
    }
    Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                              std::unique_ptr<File>* out, std::string* name) override {
      return wrapped(target().createTemporaryFor(targetName, attributes, out, name), out);
    }

   private:
    // Wraps the file only when the target's call succeeded; on failure the status passes back
    // untouched and *file is left as the target set it.
    static Status wrapped(Status status, std::unique_ptr<File>* file) {
      if (status) {
        *file = std::make_unique<ForwardingFile>(std::move(*file));
      }
      return status;
    }
  };
};

TEST(ForwardingTest, TheBasesPassEveryOperationOnAtEveryLevel) {
  expectForwardsEveryOperation([](Env& target) { return std::make_unique<PassThroughEnv>(target); });
}

TEST(ForwardingTest, FaultInjectionPassesOnWhatNoRuleRefuses) {
  expectForwardsEveryOperation(
      [](Env& target) { return std::make_unique<FaultInjectionEnv>(target); },
      {{"Directory::createLog", "made of the folder's own calls, so that a rule reaches a log's appends"}});
}

TEST(ForwardingTest, CaseFoldingPassesOnWhatHasNoName) {
  expectForwardsEveryOperation(
      [](Env& target) { return std::make_unique<CaseFoldingEnv>(target); },
      {{"Directory::sameEntry", "two spellings of one name are one entry on a card"},
       {"Directory::foldsLetterCase", "the double's folders fold, whatever the disk's do"}});
}

TEST(ForwardingTest, CrashStatePassesOnEverythingButTheDisksModel) {
  std::map<std::string, std::string> changedOnPurpose = {
      {"Directory::keepsRenamesInOrder", "answered by the model the host keeps, whatever the disk's"},
      {"Directory::createLog", "made of the folder's own calls, so that the log's writes are kept too"}};
  // File operations are checked separately for each opening, so each key names its opening: 3
  // openings times 2 clone operations make 6 entries, such as "File::cloneFrom (openExisting)".
  for (const char* opening : {"openExisting", "openForReading", "createTemporaryFor"}) {
    for (const char* operation : {"cloneFrom", "cloneBlockSize"}) {
      changedOnPurpose[std::string("File::") + operation + " (" + opening + ")"] =
          "the model keeps bytes as they are written: a clone is refused";
    }
  }
  // The same exceptions must hold under every crash model the env offers.
  for (const CrashStateEnv::Model model : {CrashStateEnv::Model::Journaling, CrashStateEnv::Model::Fat,
                                           CrashStateEnv::Model::FatEitherHalfFirst}) {
    expectForwardsEveryOperation(
        [model](Env& target) { return std::make_unique<CrashStateEnv>(target, model); }, changedOnPurpose);
  }
}

}  // namespace
}  // namespace kestrava::platform::testing
