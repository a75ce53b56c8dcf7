// What the record detail reads of a running recording, of a record's
// post-recording job and of its live transcript, the job actions it starts
// itself and whether the application still takes new work. The recording
// area's commands are the recording readout, the job queue the job ports;
// tests use the fakes of presentation/testing and records/testing.
//
// Main actor only. Ownership rule: the ports outlive every record detail
// model and the tasks its views start.
#pragma once

#include <memory>

#include "presentation/new_work_gate.h"
#include "recording/session/recording_record_readout.h"
#include "records/files/live_transcript_sources.h"
#include "transcription/queue/record_job_commands.h"
#include "transcription/queue/record_job_readout.h"

namespace korvello {

class ModelResourceSettings;

struct RecordDetailLiveServices {
  const RecordingRecordReadout& recording;
  const RecordJobReadout& jobs;
  RecordJobCommands& jobCommands;
  // False once the application terminates or an update is installed.
  const NewWorkGate& newWork;
  const LiveTranscriptSources& transcripts;
  // The prompt shown while a job waits for its models; none: a status line.
  std::shared_ptr<ModelResourceSettings> modelResources;
};

}  // namespace korvello
