// `recordedAudioIntake`: the job queue's admission of a record whose recorded
// audio is ready, as both the recording's finalization and the preparation of
// its audio after the recording hand it over: the job's snapshot of the record
// under the library's records directory, and the session marks the audio
// ready once the intent is saved.
//
// Main actor only.
#pragma once

#include <functional>
#include <memory>

#include "core/file_url.h"
#include "transcription/queue/post_recording_intake.h"

namespace korvello {

class Record;
class RecordingSessionController;

// `stillWanted` as the request's. Throws the snapshot's refusal.
PostRecordingIntakeRequest recordedAudioIntake(std::shared_ptr<Record> record, const FileURL& recordsDirectory,
                                               std::shared_ptr<RecordingSessionController> session,
                                               std::function<bool()> stillWanted);

}  // namespace korvello
