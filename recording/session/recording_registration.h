// `RecordingRegistration`: the process-wide bookkeeping of the running
// recording: whether new work is taken, the registration a recording's start
// makes (with the stop that termination runs for it) and the end its stop
// or its failed start gives it. A recording registered there is named by
// the identifier the registration answers. The termination storage's owner
// implements it.
//
// Main actor only.
#pragma once

#include <memory>
#include <optional>

#include "core/uuid.h"
#include "records/application_termination.h"

namespace korvello {

class RecordingTerminationStop;

class RecordingRegistration : public ApplicationTermination {
public:
  // False while the application terminates or an update is installed.
  virtual bool allowsNewWork() const = 0;
  // Whether any recording is registered now.
  virtual bool hasActiveRecording() const = 0;
  // None while the application terminates or an update is installed.
  // `stop` ends the recording at termination for its duration; held weakly.
  virtual std::optional<Uuid> beginRecording(Uuid recordID, std::weak_ptr<RecordingTerminationStop> stop) = 0;
  virtual bool isActiveRecording(const Uuid& token) const = 0;
  // Ends the registration only while it is this token's.
  virtual void endRecording(const Uuid& token) = 0;

protected:
  RecordingRegistration() = default;
  RecordingRegistration(const RecordingRegistration&) = default;
  RecordingRegistration& operator=(const RecordingRegistration&) = default;
};

}  // namespace korvello
