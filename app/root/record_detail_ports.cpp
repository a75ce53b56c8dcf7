/*
 * Collects the root's objects into the set of services that a record detail works with. The
 * constructor takes shares of the recording commands, the job ports and the termination
 * bookkeeping; services() combines them with objects it fetches from the root on each call.
 */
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
#include "transcription/queue/record_job_commands.h"
#include "transcription/queue/record_job_readout.h"

namespace korvello {

// The recording commands use `termination` before it is moved into its member. Members are
// initialized in the order the header declares them, so recording_ has to stay declared before
// termination_.
RootRecordDetailPorts::RootRecordDetailPorts(ProductionApplicationRoot& root,
                                             std::shared_ptr<WindowRecordingTerminationStorage> termination,
                                             DesktopWorkspace& workspace)
    : root_(root),
      recording_(windowRecordingCommands(root, termination)),
      jobReadout_(root.jobQueue().readout),
      jobCommands_(root.jobQueue().commands),
      termination_(std::move(termination)),
      recordDirectory_(workspace) {
  assert(jobReadout_ && jobCommands_ && termination_);
}

// The result draws on members of this object and of the root, so both must outlive its use. The
// title coordinator and the summary generator are dereferenced unchecked and must exist by now.
// The synchronizer fills two places, document writes and live transcripts.
RecordDetailServices RootRecordDetailPorts::services(MonotonicClock& clock) {
  RecordDocumentSynchronizer& synchronizer = root_.recordDocumentSynchronizer();
  return {.clock = clock,
          .documents = synchronizer,
          .transcriptFiles = transcriptFiles_,
          .model = root_.modelContainer().mainContext(),
          .titleDrafts = *root_.meetingTitleCoordinator(),
          .summaries = root_,
          .summaryGenerations = *root_.recordSummaryGenerator(),
          .recordDirectory = recordDirectory_,
          .live = {*recording_, *jobReadout_, *jobCommands_, *termination_, synchronizer, nullptr},
          .coordinator = root_.recordDirectory().edits};
}

}  // namespace korvello
