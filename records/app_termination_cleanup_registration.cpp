/*
 * Provides one stateless registration, built on the first call and shared by every later caller;
 * its answer carries no token, so a service has nothing to complete afterwards.
 */
#include "records/app_termination_cleanup_registration.h"

namespace korvello {
namespace {

class NeutralRegistration final : public AppTerminationCleanupRegistration {
public:
  Attempt registerCleanup(Cleanup) override { return Attempt::accepted(std::nullopt); }
  void completeCleanup(const CleanupToken&) override {}
  bool allowsStart() const override { return true; }
};

}  // namespace

std::shared_ptr<AppTerminationCleanupRegistration> AppTerminationCleanupRegistration::neutral() {
  static const std::shared_ptr<AppTerminationCleanupRegistration> registration =
      std::make_shared<NeutralRegistration>();
  return registration;
}

}  // namespace korvello
