// `RecordDetailRecordingReadout`: what the record detail reads of the running
// recording: the session's input controls, issue, system-audio recovery,
// stop, runtimes and duration, and whether the record's finalization still
// runs. The composition
// root implements it over the session controller and the finalization
// coordinator; tests use `testing::FakeRecordDetailRecordingReadout`.
//
// Main actor only. Reads go through the objects' observation registrars, so
// a view that reads them inside an observation scope learns of their next
// change.
#pragma once

#include <optional>

#include "core/uuid.h"
#include "presentation/recording_duration_source.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class RecordDetailRecordingReadout : public RecordingDurationSource {
public:
  virtual ~RecordDetailRecordingReadout() = default;
  virtual std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const = 0;
  virtual std::optional<RecordingSessionIssue> sessionIssue(const Uuid& recordID) const = 0;
  virtual std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid& recordID) const = 0;
  // Whether some session is stopping, of this record or another.
  virtual bool hasStoppingSession() const = 0;
  virtual bool isFinalizationActive(const Uuid& recordID) const = 0;
  // Whether the session holds a runtime of the record (it may be stopping).
  virtual bool hasActiveRuntime(const Uuid& recordID) const = 0;
};

}  // namespace korvello
