#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/host_env.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/env_contract.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"

// The contracts of env.h on the hosts of this library: the real host of the system, the one in memory,
// and the doubles that wrap either.
namespace kestrava::platform::testing {
namespace {

class RealHost final : public HostUnderTest {
 public:
  Env& env() override { return *env_; }
  const std::string& folder() const override { return folder_.path(); }

 private:
  RealFolder folder_;
  std::unique_ptr<Env> env_ = newHostEnv();
};

class MemoryHost final : public HostUnderTest {
 public:
  Env& env() override { return env_; }
  const std::string& folder() const override { return folder_; }

 private:
  MemoryEnv env_{PathRules::host()};
  const std::string folder_ = PathRules::host().style == PathStyle::Windows ? "C:\\contract\\" : "/contract/";
};

template <typename Wrapper>
class WrappedHost final : public HostUnderTest {
 public:
  explicit WrappedHost(std::unique_ptr<HostUnderTest> below)
      : below_(std::move(below)), env_(below_->env()) {}
  Env& env() override { return env_; }
  const std::string& folder() const override { return below_->folder(); }

 private:
  std::unique_ptr<HostUnderTest> below_;
  Wrapper env_;
};

std::unique_ptr<HostUnderTest> realHost() {
  return std::make_unique<RealHost>();
}

std::unique_ptr<HostUnderTest> memoryHost() {
  return std::make_unique<MemoryHost>();
}

template <typename Wrapper>
std::function<std::unique_ptr<HostUnderTest>()> wrapped(std::unique_ptr<HostUnderTest> (*below)()) {
  return [below] { return std::make_unique<WrappedHost<Wrapper>>(below()); };
}

// Windows looks names up ignoring letter case, refuses a rename to another spelling of a file's own name,
// makes no read-only files and, under Wine, hides a name that begins with a dot; a Linux folder does none
// of these.
const bool kOnWindows = PathRules::host().style == PathStyle::Windows;

HostRow realHostRow(const char* name, std::function<std::unique_ptr<HostUnderTest>()> make, bool folds) {
  return HostRow{name, std::move(make), folds, true, !kOnWindows, kOnWindows, kOnWindows};
}

// A folder in memory is only the start of its files' paths.
HostRow memoryRow(const char* name, std::function<std::unique_ptr<HostUnderTest>()> make, bool folds) {
  return HostRow{.name = name, .make = std::move(make), .foldsLetterCase = folds, .foldersAreImplied = true};
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, EnvContractTest,
    ::testing::Values(realHostRow("Host", realHost, kOnWindows), memoryRow("Memory", memoryHost, false),
                      realHostRow("FaultInjectionOverHost", wrapped<FaultInjectionEnv>(realHost), kOnWindows),
                      memoryRow("FaultInjectionOverMemory", wrapped<FaultInjectionEnv>(memoryHost), false),
                      realHostRow("CaseFoldingOverHost", wrapped<CaseFoldingEnv>(realHost), true),
                      memoryRow("CaseFoldingOverMemory", wrapped<CaseFoldingEnv>(memoryHost), true)),
    hostRowName);

}  // namespace
}  // namespace kestrava::platform::testing
