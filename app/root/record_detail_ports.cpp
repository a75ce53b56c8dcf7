#include "app/root/record_detail_ports.h"

#include <cassert>
#include <utility>

#include "app/root/production_application_root.h"
#include "app/root/window_recording_services.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "presentation/main_window_recording_services.h"
#include "recording/session/recording_session_commands.h"
#include "records/files/record_document_synchronizer.h"
#include "records/record.h"
#include "services/meeting_titles/meeting_title_coordinator.h"
#include "services/summaries/record_summary_generator.h"
#include "transcription/queue/post_recording_processing_coordinator.h"

namespace korvello {

namespace {

Task<void> cancellingGeneration(std::shared_ptr<RecordSummaryGenerator> generator) {
  co_await generator->cancelActiveGeneration();
}

}  // namespace

RootRecordDetailSummaries::RootRecordDetailSummaries(ProductionApplicationRoot& root,
                                                     std::shared_ptr<RecordSummaryGenerator> generator)
    : root_(root), generator_(std::move(generator)) {
  assert(generator_);
}

std::optional<RecordSummaryGenerationState> RootRecordDetailSummaries::state(const Uuid& recordID) const {
  return generator_->state(recordID);
}

bool RootRecordDetailSummaries::isGenerating(const Uuid& recordID) const { return generator_->isGenerating(recordID); }

bool RootRecordDetailSummaries::isServiceSetUp() const { return root_.summaryServerConfiguration().has_value(); }

void RootRecordDetailSummaries::start(const std::shared_ptr<Record>& record, std::string shownSummary,
                                      std::string transcript, std::string notes) {
  (void)root_.startManualSummary(record, std::move(shownSummary), std::move(transcript), std::move(notes));
}

Task<void> RootRecordDetailSummaries::cancelActiveGeneration() { return cancellingGeneration(generator_); }

void RootRecordDetailSummaries::discardState(const Uuid& recordID) { generator_->discardState(recordID); }

RootRecordDetailPorts::RootRecordDetailPorts(ProductionApplicationRoot& root,
                                             std::shared_ptr<WindowRecordingTerminationStorage> termination,
                                             DesktopWorkspace& workspace)
    : root_(root),
      recording_(windowRecordingCommands(root, termination)),
      jobs_(root.postRecordingQueue()),
      termination_(std::move(termination)),
      summaries_(root, root.recordSummaryGenerator()),
      recordDirectory_(workspace) {
  assert(jobs_ && termination_);
}

RecordDetailServices RootRecordDetailPorts::services(MonotonicClock& clock) {
  RecordDocumentSynchronizer& synchronizer = root_.recordDocumentSynchronizer();
  return {.clock = clock,
          .documents = synchronizer,
          .transcriptFiles = transcriptFiles_,
          .model = root_.modelContainer().mainContext(),
          .titleDrafts = *root_.meetingTitleCoordinator(),
          .summaries = summaries_,
          .recordDirectory = recordDirectory_,
          .live = {*recording_, *jobs_, *jobs_, *termination_, synchronizer, nullptr},
          .coordinator = root_.recordDirectoryCoordinator(),
          .hiddenSiblings = &root_.artifactHiddenSiblings()};
}

}  // namespace korvello
