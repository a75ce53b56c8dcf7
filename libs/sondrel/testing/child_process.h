// Test support: runs a scenario of the current test program in a child
// process, for behaviour that touches process-wide state (the environment,
// the time zone, a closed standard error).
//
//   // At namespace scope in a test file: runs and exits in the child.
//   const bool kChildScenarios = sondrel::testing::serveChildScenarios({
//       {"mirror", [] { LogConsole::write("x", AppLogger::Level::warning, "C"); }},
//   });
//   // In a test:
//   auto result = sondrel::testing::runChildScenario("mirror", {{"TZ", "UTC"}});
//
// The child is this program started again with the scenario's name in its
// environment; the scenario runs before GoogleTest starts and the child then
// exits with status 0.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sondrel::testing {

struct ChildResult {
  int exitStatus = -1;  // the exit status, or -1 when the child did not exit normally
  std::string standardOutput;
  std::string standardError;
};

struct ChildOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // set in the child
  std::vector<std::string> unsetEnvironment;                     // removed in the child
  bool closeStandardError = false;
  // A command the child runs under (looked up in PATH), e.g. {"unshare", "-rn"}.
  std::vector<std::string> launcher = {};
};

// Runs the named scenario when this process is such a child, then exits;
// returns false otherwise. Call it from a namespace-scope initializer.
bool serveChildScenarios(const std::map<std::string, std::function<void()>>& scenarios);

ChildResult runChildScenario(const std::string& name, const ChildOptions& options = {});

}  // namespace sondrel::testing
