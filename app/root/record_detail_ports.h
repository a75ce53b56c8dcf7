// The record detail's ports over the root's objects. Only the summaries need
// an adapter, over the generator and the root's manual start. The recording
// readout is the recording area's commands; the job queue is the job ports
// itself and the termination bookkeeping the new-work gate; the model save
// is the main context; the title drafts are the meeting-title coordinator;
// the live transcripts and the document writes are the document
// synchronizer, the file manager a `RecordDirectoryOpener`.
//
// Main actor only. Ownership rule: the ports share the objects they read; a
// job command or summary stop keeps its object alive until it ends. The root
// and its main context must outlive the ports.
#pragma once

#include <memory>

#include "app/root/window_ports.h"
#include "presentation/record_detail/record_detail_model.h"
#include "presentation/record_detail/record_detail_summaries.h"
#include "presentation/record_detail/record_transcript_file_reading.h"
#include "records/files/record_directory_opener.h"
#include "services/meeting_titles/manual_title_drafts.h"

namespace korvello {

class DesktopWorkspace;
class ProductionApplicationRoot;
class RecordJobCommands;
class RecordJobReadout;
class RecordSummaryGenerator;
class RecordingSessionCommands;
class WindowRecordingTerminationStorage;

// All of the record detail's ports over the root, made once for every window.
class RootRecordDetailPorts {
public:
  RootRecordDetailPorts(ProductionApplicationRoot& root, std::shared_ptr<WindowRecordingTerminationStorage> termination,
                        DesktopWorkspace& workspace);
  RootRecordDetailPorts(const RootRecordDetailPorts&) = delete;
  RootRecordDetailPorts& operator=(const RootRecordDetailPorts&) = delete;

  // The coordinator and the hidden siblings are the root's.
  RecordDetailServices services(MonotonicClock& clock);

private:
  ProductionApplicationRoot& root_;
  // The recording readout. The commands hold nothing but the root's
  // objects, so this one reads what each window's commands read.
  std::shared_ptr<RecordingSessionCommands> recording_;
  // The job queue's readout and commands and the termination bookkeeping,
  // shared while the details use them.
  std::shared_ptr<const RecordJobReadout> jobReadout_;
  std::shared_ptr<RecordJobCommands> jobCommands_;
  std::shared_ptr<WindowRecordingTerminationStorage> termination_;
  ProductionRecordTranscriptFileReading transcriptFiles_;
  RecordDirectoryOpener recordDirectory_;
};

}  // namespace korvello
