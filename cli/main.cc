#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "platform/env_posix.h"
#include "platform/local_time.h"

namespace {

// $XDG_STATE_HOME/kestrava/ (an absolute one; the convention counts any other as unset), else
// ~/.local/state/kestrava/; none without a home.
std::string journalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/kestrava/";
  }
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] == '/' ? std::string(home) + "/.local/state/kestrava/" : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  kestrava::platform::loadLocalTimeZone();
  const std::vector<std::string> args(argv + 1, argv + argc);
  kestrava::cli::Streams streams{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  const std::unique_ptr<kestrava::platform::Env> env = kestrava::platform::newPosixEnv();
  return kestrava::cli::execute(args, streams, *env, journalFolder());
}
