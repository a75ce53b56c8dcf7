// The production `AppTerminationCleanupRegistration` of one cleanup kind:
// its three functions forward to the process-wide termination storage.
// The composition root builds one per kind and hands it to the one service
// of that kind. Main actor only, like the storage.
#pragma once

#include "app/startup/app_termination_storage.h"
#include "records/app_termination_cleanup_registration.h"

namespace korvello {

AppTerminationCleanupRegistration appTerminationCleanupRegistration(AppTerminationStorage::CleanupToken::Kind kind);

}  // namespace korvello
