/*
 * Packs a record, its job snapshot and two callbacks into one intake request; the mark-ready
 * callback owns the session, so the controller lives at least as long as that callback.
 */
#include "recording/session/internal/recorded_audio_intake.h"

#include <utility>

#include "recording/session/internal/recording_session_controller.h"
#include "records/record.h"
#include "transcription/core/post_recording_job_snapshot.h"

namespace korvello {

PostRecordingIntakeRequest recordedAudioIntake(std::shared_ptr<Record> record, const FileURL& recordsDirectory,
                                               std::shared_ptr<RecordingSessionController> session,
                                               std::function<bool()> stillWanted) {
  // Taken first, while `record` still holds its pointer, since building the request moves it away.
  PostRecordingJobSnapshot snapshot = PostRecordingJobSnapshot::fromRecord(*record, recordsDirectory);
  return PostRecordingIntakeRequest{
      .record = std::move(record),
      .snapshot = std::move(snapshot),
      .markAudioReady = [session = std::move(session)](Record& ready) { session->markAudioReady(ready); },
      .stillWanted = std::move(stillWanted),
  };
}

}  // namespace korvello
