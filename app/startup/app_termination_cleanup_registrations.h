// The production `AppTerminationCleanupRegistration` of one cleanup kind:
// its three functions forward to the application's termination storage.
// The composition root builds one per kind and hands it to the one service
// of that kind. Main actor only, like the storage. The registration holds
// the storage weakly: once the storage is gone it refuses new work, and
// completing a cleanup does nothing.
#pragma once

#include "app/startup/app_termination_storage.h"
#include "records/app_termination_cleanup_registration.h"

namespace korvello {

AppTerminationCleanupRegistration appTerminationCleanupRegistration(AppTerminationStorage& storage,
                                                                    AppTerminationStorage::CleanupToken::Kind kind);

}  // namespace korvello
