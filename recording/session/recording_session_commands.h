// `RecordingSessionCommands`: the recording area's `RecordingCommands` and
// `RecordingRecordReadout` over the session controller and the finalization
// coordinator. Its `begin` makes a new recording's record and files and
// answers the `RecordingRun` that runs the rest: the start, the stop with
// the finalization and the hand-over to the job queue.
//
// Main actor only. Ownership rule: made with `make` and shared; each run
// shares the collaborators until it ends. The model context must outlive
// the commands and their runs.
#pragma once

#include <memory>

#include "core/date.h"
#include "core/file_url.h"
#include "recording/session/recording_commands.h"
#include "recording/session/recording_record_readout.h"
#include "recording/session/recording_run.h"

namespace korvello {

class NewRecordObservation;
class RecordingRegistration;
class RecordingSessionController;

namespace store {
class ModelContext;
class ModelSaving;
}  // namespace store

class RecordingSessionCommands final : public RecordingCommands, public RecordingRecordReadout {
public:
  struct Collaborators {
    // What every run of these commands works with; its records directory is
    // also where new records are made.
    RecordingRun::Parts run;
    // Where new records are inserted.
    std::shared_ptr<store::ModelContext> context;
    std::shared_ptr<NewRecordObservation> recordObservation;
    // The date of new records.
    std::shared_ptr<const WallClock> clock;
  };

  // Every collaborator is required.
  static std::shared_ptr<RecordingSessionCommands> make(Collaborators collaborators);
  explicit RecordingSessionCommands(Collaborators collaborators);

  std::shared_ptr<RecordingRun> begin(NewRecording recording) override;
  Task<void> letGoOf(Uuid recordID) override;
  void deletionEnded(const Uuid& recordID) override;

  RecordingReadout readout() const override;
  bool isFinalizing(const Uuid& recordID) const override;
  bool hasFeedbackIssue(const Uuid& recordID) const override;
  bool keepsRecordedAudio(const Uuid& recordID) const override;
  std::vector<store::ObservationToken> observeReadout(std::function<void()> onChange) override;

  // The rest of a record view's readout.
  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const override;
  std::optional<RecordingSessionIssue> sessionIssue(const Uuid& recordID) const override;
  std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid& recordID) const override;
  bool hasStoppingSession() const override;
  bool hasActiveRuntime(const Uuid& recordID) const override;
  std::optional<RecordingSessionDurationSample> durationSample() const override;

private:
  // The run of a new record whose files exist; null when the bookkeeping
  // refuses. Throws the reservation's error after ending the registration.
  std::shared_ptr<RecordingRun> beginRun(std::shared_ptr<Record> record);

  const Collaborators c_;
  const std::shared_ptr<const RecordingRun::Parts> parts_;
};

}  // namespace korvello
