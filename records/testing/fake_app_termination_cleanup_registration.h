// A termination registration for tests: keeps every cleanup it accepts (in
// order, and by token until completed), notes the completed tokens, and
// refuses or forbids new work on request. Its members are guarded by
// `mutex` for a test whose service registers off the main actor.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "records/app_termination_cleanup_registration.h"

namespace korvello::testing {

class FakeAppTerminationCleanupRegistration final : public AppTerminationCleanupRegistration {
public:
  explicit FakeAppTerminationCleanupRegistration(CleanupToken::Kind kind = CleanupToken::Kind::recordingImport)
      : kind_(kind) {}

  mutable std::mutex mutex;
  bool startsAllowed = true;
  bool rejects = false;
  std::vector<Cleanup> cleanups;
  std::map<Uuid, Cleanup> held;  // accepted and not completed
  std::vector<CleanupToken> registered;
  std::vector<CleanupToken> completed;

  Attempt registerCleanup(Cleanup cleanup) override {
    std::lock_guard lock(mutex);
    if (rejects) return Attempt::rejected();
    CleanupToken token{Uuid::random(), kind_};
    cleanups.push_back(cleanup);
    held.emplace(token.id, std::move(cleanup));
    registered.push_back(token);
    return Attempt::accepted(token);
  }
  void completeCleanup(const CleanupToken& token) override {
    std::lock_guard lock(mutex);
    held.erase(token.id);
    completed.push_back(token);
  }
  bool allowsStart() const override {
    std::lock_guard lock(mutex);
    return startsAllowed;
  }

private:
  CleanupToken::Kind kind_;
};

}  // namespace korvello::testing
