/*
 * Builds the shared hook set on the first call, thread-safely, as const.
 */
#include "records/directory/record_directory_coordinator_hooks.h"

namespace korvello {

const RecordDirectoryCoordinatorHooks& RecordDirectoryCoordinatorHooks::production() {
  static const RecordDirectoryCoordinatorHooks hooks;
  return hooks;
}

}  // namespace korvello
