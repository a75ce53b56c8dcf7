#include "records/app_termination_cleanup_registration.h"

namespace korvello {

AppTerminationCleanupRegistration AppTerminationCleanupRegistration::neutral() {
  return AppTerminationCleanupRegistration{
      [](Cleanup) { return Attempt::accepted(std::nullopt); },
      [](const CleanupToken&) {},
      [] { return true; },
  };
}

}  // namespace korvello
