// The production `AppTerminationCleanupRegistration` of one cleanup kind:
// it forwards to the application's termination storage.
// The composition root builds one per kind and hands it to the one service
// of that kind, and gives the storage's guard of new work to the services
// that only ask. Main actor only, like the storage. Both hold the storage
// weakly: once it is gone they refuse new work, and completing a cleanup
// does nothing.
#pragma once

#include <functional>
#include <memory>

#include "app/startup/app_termination_storage.h"
#include "records/app_termination_cleanup_registration.h"

namespace korvello {

std::shared_ptr<AppTerminationCleanupRegistration> appTerminationCleanupRegistration(
    AppTerminationStorage& storage, AppTerminationStorage::CleanupToken::Kind kind);

// `allowsNewWork` of the storage while it exists; false after.
std::function<bool()> appTerminationNewWorkGate(AppTerminationStorage& storage);

}  // namespace korvello
