#pragma once

#include <string>
#include <vector>

// The system's programs that tests run to make and mount file systems.
namespace kestrava::platform::testing {

// The full path of an executable program, looked for on PATH and in the sbin directories that a
// non-root PATH often lacks; empty when there is none.
std::string findProgram(const std::string& name);

// Runs a program with its standard streams on /dev/null (a daemon that keeps the test's output pipe open
// would keep the test runner waiting) and gives its exit code, or -1 when it could not run.
int runQuietly(const std::vector<std::string>& arguments);

}  // namespace kestrava::platform::testing
