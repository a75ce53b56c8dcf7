// `CodexPluginFailure`: the one error of the Codex plug-in subsystem (the
// package, its archive, the desktop client and its app-server exchanges).
// The case carries no text of its own; views choose what to say by case.
// Immutable value; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

// A marketplace of Codex's configuration that this library did not write
// and that stops the connect: one named "korvello-local" elsewhere, or one
// whose directory is gone so that Codex refuses to list any. What the
// window names, with what to do.
class CodexMarketplaceInTheWay final : public CodexPluginFailure {
public:
  CodexMarketplaceInTheWay(Case value, std::string name, std::string source)
      : CodexPluginFailure(value), name_(std::move(name)), source_(std::move(source)) {}
  const std::string& name() const { return name_; }
  const std::string& source() const { return source_; }

private:
  std::string name_;
  std::string source_;
};

std::string_view rawValue(CodexPluginFailure::Case value);

}  // namespace korvello
