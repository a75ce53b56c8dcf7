// `AppTerminationCleanupRegistration`: how a service that starts file work
// coordinates it with the end of the application, without knowing the
// termination storage. It asks whether new work may start, registers a
// cleanup that termination awaits before the process ends, and completes
// that cleanup when its work is over. The composition root builds one per
// cleanup kind and hands it to the one service of that kind, so a service
// can never register under another kind.
//
// Main actor only: every member is called on the main actor, and registered
// cleanups are awaited there.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class AppTerminationCleanupRegistration {
public:
  // The token of one held cleanup: its identity and the kind it was
  // registered under (the kinds of the termination storage, in its order).
  struct CleanupToken {
    enum class Kind { recordingImport, postRecording, summary, documentSync, codexPlugin, modelInstallation };
    Uuid id;
    Kind kind = Kind::recordingImport;
    friend bool operator==(const CleanupToken&, const CleanupToken&) = default;
  };

  // The answer of `registerCleanup`: `accepted` (with a token, or without one
  // when nothing is held) or `rejected` (the work must not start).
  struct Attempt {
    enum class Case { accepted, rejected };
    Case attemptCase = Case::rejected;
    std::optional<CleanupToken> token;  // only for `accepted`

    static Attempt accepted(std::optional<CleanupToken> token) { return {Case::accepted, std::move(token)}; }
    static Attempt rejected() { return {Case::rejected, std::nullopt}; }
    friend bool operator==(const Attempt&, const Attempt&) = default;
  };

  // Awaited on the main actor when the application terminates.
  using Cleanup = std::function<Task<void>()>;

  virtual ~AppTerminationCleanupRegistration() = default;

  // For a service created without a registration: accepts every cleanup
  // without keeping it (so termination does not wait for that work), never
  // refuses, and completes nothing.
  static std::shared_ptr<AppTerminationCleanupRegistration> neutral();

  virtual Attempt registerCleanup(Cleanup cleanup) = 0;
  virtual void completeCleanup(const CleanupToken& token) = 0;
  virtual bool allowsStart() const = 0;
};

}  // namespace korvello
