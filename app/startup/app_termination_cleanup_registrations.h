// The production `AppTerminationCleanupRegistration` of one cleanup kind:
// it forwards to the application's termination storage.
// The composition root builds one per kind and hands it to the one service
// of that kind. Main actor only, like the storage. It holds the storage
// weakly: once it is gone, completing a cleanup does nothing.
#pragma once

#include <memory>

#include "app/startup/app_termination_storage.h"
#include "records/app_termination_cleanup_registration.h"

namespace korvello {

std::shared_ptr<AppTerminationCleanupRegistration> appTerminationCleanupRegistration(
    AppTerminationStorage& storage, AppTerminationStorage::CleanupToken::Kind kind);

}  // namespace korvello
