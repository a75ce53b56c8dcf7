// `RecordingTerminationStop`: ends the running recording when the application
// terminates and answers its duration, which the termination storage keeps
// for the record. The recording session implements it; the storage holds it
// weakly.
//
// Main actor only.
#pragma once

#include <optional>

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class RecordingTerminationStop {
public:
  virtual ~RecordingTerminationStop() = default;

  // Stops the record's recording and answers its duration in seconds, if
  // known; awaited on the main actor.
  virtual Task<std::optional<double>> stopForDuration(Uuid recordID) = 0;

protected:
  RecordingTerminationStop() = default;
  RecordingTerminationStop(const RecordingTerminationStop&) = default;
  RecordingTerminationStop& operator=(const RecordingTerminationStop&) = default;
};

}  // namespace korvello
