// `AppLaunchMode`: a normal launch or a launch inside a test host.
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>

namespace korvello {

enum class AppLaunchMode { production, hostedTests };

using ProcessEnvironment = std::map<std::string, std::string, std::less<>>;

// `hostedTests` when "XCTestConfigurationFilePath" or "XCTestBundlePath" is
// present, whatever its value (an empty value counts); else `production`.
AppLaunchMode appLaunchMode(const ProcessEnvironment& environment);

// The environment of this process.
ProcessEnvironment currentProcessEnvironment();

}  // namespace korvello
