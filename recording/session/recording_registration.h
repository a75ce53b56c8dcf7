// `RecordingRegistration`: the process-wide bookkeeping of the running
// recording as its stop ends it. A recording registered there is named by
// its cleanup token's identifier. The termination storage's owner
// implements it.
//
// Main actor only.
#pragma once

#include "core/uuid.h"
#include "records/application_termination.h"

namespace korvello {

class RecordingRegistration : public ApplicationTermination {
public:
  // Ends the registration only while it is this token's.
  virtual void endRecording(const Uuid& token) = 0;

protected:
  RecordingRegistration() = default;
  RecordingRegistration(const RecordingRegistration&) = default;
  RecordingRegistration& operator=(const RecordingRegistration&) = default;
};

}  // namespace korvello
