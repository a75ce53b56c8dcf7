/*
 * Names each failure case and builds the exception from it: the base `Error` receives the class
 * name, the case's number and its name, for example 6 and "timedOut", while `value_` keeps the
 * case itself.
 */
#include "services/codex/codex_plugin_failure.h"

#include <string>

namespace korvello {

std::string_view rawValue(CodexPluginFailure::Case value) {
  switch (value) {
    case CodexPluginFailure::Case::clientUnavailable: return "clientUnavailable";
    case CodexPluginFailure::Case::sourceConflict: return "sourceConflict";
    case CodexPluginFailure::Case::packageInvalid: return "packageInvalid";
    case CodexPluginFailure::Case::cacheInvalid: return "cacheInvalid";
    case CodexPluginFailure::Case::verificationFailed: return "verificationFailed";
    case CodexPluginFailure::Case::operationFailed: return "operationFailed";
    case CodexPluginFailure::Case::timedOut: return "timedOut";
  }
  // Reached only by a value that no case above matches, such as a cast integer.
  return "operationFailed";
}

CodexPluginFailure::CodexPluginFailure(Case value)
    : Error("CodexPluginFailure", static_cast<int>(value), std::string(rawValue(value))), value_(value) {}

}  // namespace korvello
