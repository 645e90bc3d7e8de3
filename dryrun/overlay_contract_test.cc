#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "dryrun/overlay.h"
#include "platform/host_env.h"
#include "platform/testing/env_contract.h"
#include "platform/testing/memory_env.h"

// The contracts of env.h in the dry run's view, over a real folder and one in memory: the plan meets the
// host the real run will meet. What the view keeps of a written file is its length (keepsWrittenBytes).
namespace kestrava::dryrun {
namespace {

using platform::Env;
using platform::testing::EnvContractTest;
using platform::testing::HostRow;
using platform::testing::HostUnderTest;

class OverlaidHost final : public HostUnderTest {
 public:
  OverlaidHost(std::unique_ptr<Env> below, std::string folder)
      : below_(std::move(below)), folder_(std::move(folder)), env_(*below_) {}
  Env& env() override { return env_; }
  const std::string& folder() const override { return folder_; }

 private:
  std::unique_ptr<Env> below_;
  std::string folder_;
  OverlayEnv env_;
};

class OverlaidRealHost final : public HostUnderTest {
 public:
  Env& env() override { return host_.env(); }
  const std::string& folder() const override { return host_.folder(); }

 private:
  platform::testing::RealFolder real_;
  OverlaidHost host_{platform::newHostEnv(), real_.path()};
};

// The view neither replaces a file the program owns (replace refuses) nor writes to the disk, so its
// syncs wait for nothing and name no entry.
HostRow overlaidRow(const char* name, std::function<std::unique_ptr<HostUnderTest>()> make, bool inMemory) {
  return HostRow{.name = name,
                 .make = std::move(make),
                 .foldsLetterCase = false,
                 .replaces = false,
                 .syncsFindTheirEntry = false,
                 .foldersAreImplied = inMemory};
}

INSTANTIATE_TEST_SUITE_P(
    Overlaid, EnvContractTest,
    ::testing::Values(overlaidRow(
                          "OverlayOverHost", [] { return std::make_unique<OverlaidRealHost>(); }, false),
                      overlaidRow(
                          "OverlayOverMemory",
                          [] {
                            return std::make_unique<OverlaidHost>(
                                std::make_unique<platform::testing::MemoryEnv>(platform::PathRules::host()),
                                "/contract/");
                          },
                          true)),
    platform::testing::hostRowName);

}  // namespace
}  // namespace kestrava::dryrun
