/*
 * Makes one finalization coordinator and returns it under both of its faces, so the activity
 * answers for exactly the operations begun on the coordinator.
 */
#include "recording/session/recording_finalizations.h"

#include <utility>

#include "recording/session/internal/recording_finalization_coordinator.h"

namespace korvello {

MadeRecordingFinalizations makeRecordingFinalizations(std::shared_ptr<const RecordOperationAdmission> admission) {
  std::shared_ptr<RecordingFinalizationCoordinator> coordinator =
      RecordingFinalizationCoordinator::make(std::move(admission));
  return {.coordinator = coordinator, .activity = coordinator};
}

}  // namespace korvello
