// Fakes of the record detail's live ports: the recording readout and the job
// queue (its readout, its commands and the new-work gate in one) answer with
// what their fields hold (a fresh one: no recording, no job, new work
// allowed); the job commands count their calls and fail on request, and the
// arrival of a transcript is announced to its observers, as the queue does.
//
// Main actor only (the test's main loop).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/observer_list.h"
#include "presentation/record_detail/record_detail_live_services.h"
#include "records/record.h"

namespace korvello {

class FakeRecordDetailRecordingReadout final : public RecordingRecordReadout {
public:
  std::optional<RecordingInputControlState> input;
  std::optional<RecordingSessionIssue> issue;
  std::optional<RecordingSystemAudioRecoveryStatus> recovery;
  bool stopping = false;
  std::set<Uuid> finalizing;  // the records whose finalization runs
  std::set<Uuid> activeRuntimes;
  std::optional<RecordingSessionDurationSample> duration;

  std::optional<RecordingInputControlState> inputControlState(const Uuid&) const override { return input; }
  std::optional<RecordingSessionIssue> sessionIssue(const Uuid&) const override { return issue; }
  std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid&) const override {
    return recovery;
  }
  bool hasStoppingSession() const override { return stopping; }
  bool isFinalizing(const Uuid& recordID) const override { return finalizing.contains(recordID); }
  bool hasActiveRuntime(const Uuid& recordID) const override { return activeRuntimes.contains(recordID); }
  std::optional<RecordingSessionDurationSample> durationSample() const override { return duration; }
};

class FakeRecordDetailJobQueue final : public RecordJobReadout, public RecordJobCommands, public NewWorkGate {
public:
  std::optional<PostRecordingProcessingActivity> currentActivity;
  bool cancellable = false;
  std::optional<std::string> failure;
  bool modelResourceFailure = false;
  std::optional<std::string> audioDeletionWarning;
  std::vector<RecognitionAudioRange> incompleteRanges;
  bool feedbackIssue = false;
  std::optional<PostRecordingPowerSavingState> powerSaving;
  bool newWorkAllowed = true;
  // Applied to the record by each retry that does not throw.
  std::function<void(Record&)> retryEffect;
  bool retryThrows = false;  // "queue refused"
  int retries = 0;
  int cancels = 0;
  int processNows = 0;

  std::optional<PostRecordingProcessingActivity> activity(const Uuid&) const override { return currentActivity; }
  bool isFinalizing(const Uuid&) const override { return cancellable; }
  std::optional<std::string> failureMessage(const Uuid&, const AppStrings&) const override { return failure; }
  bool hasModelResourceFailure(const Uuid&) const override { return modelResourceFailure; }
  std::optional<std::string> audioDeletionWarningMessage(const Uuid&, const AppStrings&) const override {
    return audioDeletionWarning;
  }
  std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record&) const override {
    return incompleteRanges;
  }
  bool hasFeedbackIssue(const Uuid&) const override { return feedbackIssue; }
  std::optional<PostRecordingPowerSavingState> powerSavingState(const Uuid&) const override { return powerSaving; }
  Task<Outcome> retryJob(std::shared_ptr<Record> record) override {
    ++retries;
    if (retryThrows) {
      co_return std::unexpected(PostRecordingFailureReason::fromError(
          std::make_exception_ptr(std::runtime_error("queue refused")), std::nullopt));
    }
    if (retryEffect) retryEffect(*record);
    co_return Outcome{};
  }
  Task<Outcome> cancelJob(Uuid) override {
    ++cancels;
    co_return Outcome{};
  }
  Task<Outcome> processJobNow(std::shared_ptr<Record>) override {
    ++processNows;
    co_return Outcome{};
  }
  bool allowsNewWork() const override { return newWorkAllowed; }

  // A job of the record published its transcript and let go of the record.
  void announceTranscriptWritten() { transcriptWritten_.notify(); }
  ObserverRegistration observeTranscriptWritten(const Uuid&, std::function<void()> callback) const override {
    return transcriptWritten_.add(std::move(callback));
  }

private:
  mutable ObserverList<> transcriptWritten_;
};

}  // namespace korvello
