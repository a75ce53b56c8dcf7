/*
 * Decides between production and a hosted test launch by looking for two variable names in a map,
 * which `currentProcessEnvironment` copies from the process. Keeping the decision apart from the
 * copying lets it run on made-up environments.
 */
#include "app/startup/app_launch_mode.h"

#include <unistd.h>

#include <string_view>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace korvello {

AppLaunchMode appLaunchMode(const ProcessEnvironment& environment) {
  if (environment.contains("XCTestConfigurationFilePath") || environment.contains("XCTestBundlePath")) {
    return AppLaunchMode::hostedTests;
  }
  return AppLaunchMode::production;
}

ProcessEnvironment currentProcessEnvironment() {
  ProcessEnvironment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // `emplace` keeps the first entry when a name occurs twice.
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

}  // namespace korvello
