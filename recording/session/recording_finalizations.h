// `makeRecordingFinalizations`: the composition root's way to the
// finalizations of finished recordings (at most one per record, stopped by
// a deletion and refused once new work is). The coordinator stays opaque
// outside the recording area: the root hands it to the recording objects
// that take it and reads only whether some finalization runs.
//
// Main actor only.
#pragma once

#include <memory>

namespace korvello {

class RecordOperationAdmission;
class RecordingFinalizationCoordinator;

class RecordingFinalizationActivity {
public:
  virtual ~RecordingFinalizationActivity() = default;
  // Whether some record's finalization runs now; an observed read.
  virtual bool hasAnyActiveOperation() const = 0;

protected:
  RecordingFinalizationActivity() = default;
  RecordingFinalizationActivity(const RecordingFinalizationActivity&) = default;
  RecordingFinalizationActivity& operator=(const RecordingFinalizationActivity&) = default;
};

struct MadeRecordingFinalizations {
  std::shared_ptr<RecordingFinalizationCoordinator> coordinator;
  // The same coordinator, as the update installation's rule reads it.
  std::shared_ptr<const RecordingFinalizationActivity> activity;
};

// `admission`: whether the application still takes new work; never null.
MadeRecordingFinalizations makeRecordingFinalizations(std::shared_ptr<const RecordOperationAdmission> admission);

}  // namespace korvello
