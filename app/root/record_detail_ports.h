// The record detail's ports over the root's objects, where no object below
// is the port itself: the recording readout over the session controller and
// the finalization coordinator, the job queue over the post-recording queue
// and the window's termination bookkeeping, the summaries over the generator
// and the root's manual start, the model save over the main context. The
// title drafts are the window's `CoordinatorMeetingTitles`; the live
// transcripts and the document writes are the document synchronizer itself,
// the file manager a `RecordDirectoryOpener`.
//
// Main actor only. Ownership rule: each adapter shares the objects it reads
// (the title drafts hold the coordinator weakly); a job command or summary
// stop it started keeps its object alive until it ends. The root and the
// context must outlive the adapters that refer to them.
#pragma once

#include <memory>

#include "app/root/window_ports.h"
#include "presentation/manual_title_drafts.h"
#include "presentation/model_saving.h"
#include "presentation/record_detail/record_detail_job_queue.h"
#include "presentation/record_detail/record_detail_recording_readout.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/record_detail/record_detail_summaries.h"
#include "presentation/record_detail/record_transcript_file_reading.h"
#include "records/files/record_directory_opener.h"

namespace korvello {

class DesktopWorkspace;
class PostRecordingProcessingCoordinator;
class ProductionApplicationRoot;
class RecordSummaryGenerator;
class RecordingFinalizationCoordinator;
class RecordingSessionController;
class WindowRecordingTermination;

namespace store {
class ModelContext;
}

class SessionRecordingReadout final : public RecordDetailRecordingReadout {
public:
  // Neither may be null.
  SessionRecordingReadout(std::shared_ptr<RecordingSessionController> session,
                          std::shared_ptr<RecordingFinalizationCoordinator> finalization);

  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const override;
  std::optional<RecordingSessionIssue> sessionIssue(const Uuid& recordID) const override;
  std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid& recordID) const override;
  bool hasStoppingSession() const override;
  bool isFinalizationActive(const Uuid& recordID) const override;
  bool hasActiveRuntime(const Uuid& recordID) const override;
  std::optional<RecordingSessionDurationSample> durationSample() const override;

private:
  std::shared_ptr<RecordingSessionController> session_;
  std::shared_ptr<RecordingFinalizationCoordinator> finalization_;
};

class QueueRecordDetailJobs final : public RecordDetailJobQueue {
public:
  // Neither may be null.
  QueueRecordDetailJobs(std::shared_ptr<PostRecordingProcessingCoordinator> queue,
                        std::shared_ptr<WindowRecordingTermination> termination);

  std::optional<PostRecordingProcessingActivity> activity(const Uuid& recordID) const override;
  bool isFinalizing(const Uuid& recordID) const override;
  std::optional<std::string> failureMessage(const Uuid& recordID, const AppStrings& strings) const override;
  bool hasModelResourceFailure(const Uuid& recordID) const override;
  std::optional<std::string> audioDeletionWarningMessage(const Uuid& recordID,
                                                         const AppStrings& strings) const override;
  std::vector<RecognitionAudioRange> confirmedIncompleteRanges(const Record& record) const override;
  bool hasFeedbackIssue(const Uuid& recordID) const override;
  std::optional<PostRecordingPowerSavingState> powerSavingState(const Uuid& recordID) const override;
  Task<Outcome> retry(std::shared_ptr<Record> record) override;
  Task<Outcome> cancel(Uuid recordID) override;
  Task<Outcome> processNow(std::shared_ptr<Record> record) override;
  bool allowsNewWork() const override;

private:
  std::shared_ptr<PostRecordingProcessingCoordinator> queue_;
  std::shared_ptr<WindowRecordingTermination> termination_;
};

class RootRecordDetailSummaries final : public RecordDetailSummaries {
public:
  // The generator may not be null.
  RootRecordDetailSummaries(ProductionApplicationRoot& root, std::shared_ptr<RecordSummaryGenerator> generator);

  std::optional<RecordSummaryGenerationState> state(const Uuid& recordID) const override;
  bool isGenerating(const Uuid& recordID) const override;
  bool isServiceSetUp() const override;
  void start(const std::shared_ptr<Record>& record, std::string shownSummary, std::string transcript,
             std::string notes) override;
  Task<void> cancelActiveGeneration() override;
  void discardState(const Uuid& recordID) override;

private:
  ProductionApplicationRoot& root_;
  std::shared_ptr<RecordSummaryGenerator> generator_;
};

class ContextModelSaving final : public ModelSaving {
public:
  explicit ContextModelSaving(store::ModelContext& context) : context_(context) {}

  void save() override;

private:
  store::ModelContext& context_;
};

// All of the record detail's ports over the root, made once for every window.
class RootRecordDetailPorts {
public:
  RootRecordDetailPorts(ProductionApplicationRoot& root, std::shared_ptr<WindowRecordingTermination> termination,
                        DesktopWorkspace& workspace);
  RootRecordDetailPorts(const RootRecordDetailPorts&) = delete;
  RootRecordDetailPorts& operator=(const RootRecordDetailPorts&) = delete;

  // The coordinator and the hidden siblings are the root's.
  RecordDetailServices services(MonotonicClock& clock);

private:
  ProductionApplicationRoot& root_;
  SessionRecordingReadout recording_;
  QueueRecordDetailJobs jobs_;
  ProductionRecordTranscriptFileReading transcriptFiles_;
  ContextModelSaving model_;
  CoordinatorMeetingTitles titleDrafts_;
  RootRecordDetailSummaries summaries_;
  RecordDirectoryOpener recordDirectory_;
};

}  // namespace korvello
