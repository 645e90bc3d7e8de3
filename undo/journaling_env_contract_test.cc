#include <memory>
#include <string>

#include "platform/host_env.h"
#include "platform/testing/env_contract.h"
#include "platform/testing/memory_env.h"
#include "undo/journaling_env.h"

// The contracts of env.h through the journal of a run, over the real host and the one in memory: a run
// that keeps a journal meets the same host as one that does not.
namespace kestrava::undo {
namespace {

using platform::Env;
using platform::testing::EnvContractTest;
using platform::testing::HostRow;
using platform::testing::HostUnderTest;

class JournaledHost final : public HostUnderTest {
 public:
  JournaledHost(std::unique_ptr<Env> below, std::string folder)
      : below_(std::move(below)), folder_(std::move(folder)), env_(*below_, sink_) {}
  Env& env() override { return env_; }
  const std::string& folder() const override { return folder_; }

 private:
  std::unique_ptr<Env> below_;
  std::string folder_;
  MemorySink sink_;
  JournalingEnv env_;
};

// The real folder goes after the host that journals in it.
class JournaledRealHost final : public HostUnderTest {
 public:
  Env& env() override { return host_.env(); }
  const std::string& folder() const override { return host_.folder(); }

 private:
  platform::testing::RealFolder real_;
  JournaledHost host_{platform::newHostEnv(), real_.path()};
};

// As the real host's rows in platform/env_contract_test.cc: Windows folds letter case, makes no read-only
// files and, under Wine, hides a name that begins with a dot.
const bool kOnWindows = platform::PathRules::host().style == platform::PathStyle::Windows;

INSTANTIATE_TEST_SUITE_P(
    Journaled, EnvContractTest,
    ::testing::Values(HostRow{"JournalingOverHost", [] { return std::make_unique<JournaledRealHost>(); },
                              kOnWindows, true, !kOnWindows, kOnWindows, kOnWindows},
                      HostRow{.name = "JournalingOverMemory",
                              .make =
                                  [] {
                                    const platform::PathRules rules = platform::PathRules::host();
                                    return std::make_unique<JournaledHost>(
                                        std::make_unique<platform::testing::MemoryEnv>(rules),
                                        rules.style == platform::PathStyle::Windows ? "C:\\contract\\"
                                                                                    : "/contract/");
                                  },
                              .foldsLetterCase = false,
                              .foldersAreImplied = true}),
    platform::testing::hostRowName);

}  // namespace
}  // namespace kestrava::undo
