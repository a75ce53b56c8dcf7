// `RecordingSessionCommands`: the recording area's `RecordingCommands` and
// `RecordingRecordReadout` over the session controller and the finalization
// coordinator. Its stop runs the
// whole end of a recording: the session's stop, the termination
// bookkeeping's end, the record's duration and status, and the hand-over to
// the job queue through its intake.
//
// Main actor only. Ownership rule: made with `make` and shared; each
// finalization it starts holds it, and with it its collaborators, until the
// finalization ends.
#pragma once

#include <memory>

#include "core/file_url.h"
#include "recording/session/recording_commands.h"
#include "recording/session/recording_record_readout.h"

namespace korvello {

class PostRecordingIntake;
class RecordingFinalizationCoordinator;
class RecordingRegistration;
class RecordingSessionController;

namespace store {
class ModelSaving;
}

class RecordingSessionCommands final : public RecordingCommands,
                                       public RecordingRecordReadout,
                                       public std::enable_shared_from_this<RecordingSessionCommands> {
public:
  struct Collaborators {
    std::shared_ptr<RecordingSessionController> session;
    std::shared_ptr<RecordingFinalizationCoordinator> finalization;
    std::shared_ptr<PostRecordingIntake> intake;
    std::shared_ptr<RecordingRegistration> registration;
    std::shared_ptr<store::ModelSaving> saving;
    // The library's "records" directory, for the job's snapshot.
    FileURL recordsDirectory;
  };

  // Every collaborator is required.
  static std::shared_ptr<RecordingSessionCommands> make(Collaborators collaborators);

  std::weak_ptr<RecordingTerminationStop> terminationStop() const override;
  RecordingRuntimeToken reserveStart(const Record& record) override;
  Task<RecordingStartOutcome> start(std::shared_ptr<Record> record, RecordingRuntimeToken runtimeToken,
                                    bool allowsStart) override;

  void stop(const RecordingStopRequest& request, const std::function<void()>& release) override;
  void finish(const RecordingStopRequest& request, const std::function<void()>& release) override;
  void settleTerminalCompletion(const RecordingStopRequest& request, const std::function<void()>& release) override;

  Task<bool> pauseOrResume(Uuid recordID, RecordingRuntimeToken runtimeToken, bool pause) override;
  Task<void> setMuted(Uuid recordID, bool muted, AudioInputSource input) override;
  Task<void> selectMicrophone(Uuid recordID, RecordingRuntimeToken runtimeToken, std::string deviceUID) override;
  Task<void> retrySystemAudio(Uuid recordID, RecordingRuntimeToken runtimeToken) override;
  void dismissMicrophoneIssue(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken,
                              const Uuid& issueID) override;

  RecordingReadout readout() const override;
  std::optional<RecordingRuntimeToken> activeRuntimeToken(const Uuid& recordID) const override;
  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const override;
  bool isStopping(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const override;
  bool isFinalizing(const Uuid& recordID) const override;
  bool hasFeedbackIssue(const Uuid& recordID) const override;
  bool keepsRecordedAudio(const Uuid& recordID) const override;
  store::ObservationToken observeTerminalCompletions(std::function<void()> onCompletion) override;
  std::vector<store::ObservationToken> observeReadout(std::function<void()> onChange) override;

  // The rest of a record view's readout.
  std::optional<RecordingSessionIssue> sessionIssue(const Uuid& recordID) const override;
  std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid& recordID) const override;
  bool hasStoppingSession() const override;
  bool hasActiveRuntime(const Uuid& recordID) const override;
  std::optional<RecordingSessionDurationSample> durationSample() const override;

  explicit RecordingSessionCommands(Collaborators collaborators);

private:
  // The finalization of one stopped recording, fenced by its operation token.
  Task<void> finalize(std::shared_ptr<Record> record, Uuid operationRecordID, Uuid operationID, Uuid cleanupToken,
                      std::optional<RecordingRuntimeToken> runtimeToken,
                      std::optional<RecordingSessionStopResult> stopResult);

  const Collaborators c_;
};

}  // namespace korvello
