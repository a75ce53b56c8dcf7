// What the record detail reads of a running recording, of a record's
// post-recording job and of its live transcript, and the job actions it
// starts itself: three ports. The composition root fills them from the real
// objects; tests from the fakes of presentation/testing and records/testing.
//
// Main actor only. Ownership rule: the ports outlive every record detail
// model and the tasks its views start.
#pragma once

#include <memory>

#include "presentation/record_detail/record_detail_job_queue.h"
#include "presentation/record_detail/record_detail_recording_readout.h"
#include "records/files/live_transcript_sources.h"

namespace korvello {

class ModelResourceSettings;

struct RecordDetailLiveServices {
  const RecordDetailRecordingReadout& recording;
  RecordDetailJobQueue& jobs;
  const LiveTranscriptSources& transcripts;
  // The prompt shown while a job waits for its models; none: a status line.
  std::shared_ptr<ModelResourceSettings> modelResources;
};

}  // namespace korvello
