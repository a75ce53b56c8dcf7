// `RecordingRecordReadout`: what a record's view reads of the recordings:
// the session's input controls, issue and system-audio recovery for the
// record, whether some session stops, whether the session holds a run of
// the record, the duration, and whether the record's finalization still
// runs. The recording area implements it (`RecordingSessionCommands`).
//
// Main actor only. Reads go through the session's and the finalizations'
// observation registrars, so a view that reads them inside an observation
// scope learns of their next change.
#pragma once

#include <optional>

#include "core/uuid.h"
#include "recording/session/recording_duration_source.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class RecordingRecordReadout : public RecordingDurationSource {
public:
  virtual std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const = 0;
  virtual std::optional<RecordingSessionIssue> sessionIssue(const Uuid& recordID) const = 0;
  virtual std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid& recordID) const = 0;
  // Whether some session is stopping, of this record or another.
  virtual bool hasStoppingSession() const = 0;
  // Whether the record's finalization runs.
  virtual bool isFinalizing(const Uuid& recordID) const = 0;
  // Whether the session holds a runtime of the record (it may be stopping).
  virtual bool hasActiveRuntime(const Uuid& recordID) const = 0;

protected:
  RecordingRecordReadout() = default;
  RecordingRecordReadout(const RecordingRecordReadout&) = default;
  RecordingRecordReadout& operator=(const RecordingRecordReadout&) = default;
};

}  // namespace korvello
