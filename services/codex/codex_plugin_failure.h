// `CodexPluginFailure`: the one error of the Codex plug-in subsystem (the
// package, its archive, the desktop client and its app-server exchanges).
// The case carries no text of its own; views choose what to say by case.
// Immutable value; thread-safe.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvello {

class CodexPluginFailure : public Error {
public:
  enum class Case {
    clientUnavailable = 0,
    sourceConflict = 1,
    packageInvalid = 2,
    cacheInvalid = 3,
    verificationFailed = 4,
    operationFailed = 5,
    timedOut = 6,
  };

  explicit CodexPluginFailure(Case value);

  Case value() const { return value_; }

  friend bool operator==(const CodexPluginFailure& a, const CodexPluginFailure& b) { return a.value_ == b.value_; }

private:
  Case value_;
};

// A repair that had removed the plug-in from Codex and could not add it back
// ends with this: Codex no longer holds the installation the caller knew.
// It reads as the failure that ended the repair.
class CodexPluginLostInRepair final : public CodexPluginFailure {
public:
  explicit CodexPluginLostInRepair(Case value) : CodexPluginFailure(value) {}
};

std::string_view rawValue(CodexPluginFailure::Case value);

}  // namespace korvello
