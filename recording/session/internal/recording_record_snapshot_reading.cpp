/*
 * Copies a live record's settings into a plain value for the start of a recording. All checks come
 * before the first field is filled, so a refusal leaves no half-filled snapshot, and the values
 * come from the record, its transcription configuration and its audio source.
 */
#include "recording/session/internal/recording_record_snapshot_reading.h"

#include "records/record.h"
#include "transcription/core/local_transcription_configuration_snapshot.h"

namespace korvello {

RecordingRecordSnapshotError::RecordingRecordSnapshotError()
    : Error("RecordingRecordSnapshotError", static_cast<int>(Case::importedFileCannotStartCapture),
            "An imported recording cannot be captured into") {}

RecordingRecordSnapshot recordingRecordSnapshot(const Record& record) {
  const LocalTranscriptionConfigurationSnapshot configuration = LocalTranscriptionConfigurationSnapshot::fromRecord(record);
  const RecordAudioSourceSnapshot source = record.audioSourceSnapshot();
  // The second half of the check also guards the dereference of the engine id further down; a
  // captured record without an engine is refused just like an imported one.
  if (source.origin() != RecordAudioOrigin::captured || !source.audioRecordingEngineID()) {
    throw RecordingRecordSnapshotError();
  }
  RecordingRecordSnapshot snapshot;
  snapshot.id = record.id();
  snapshot.title = record.title();
  snapshot.date = record.date();
  snapshot.duration = record.duration();
  snapshot.hasSummary = record.hasSummary();
  snapshot.recordLanguage = record.recordLanguage();
  snapshot.transcriptFormat = configuration.transcriptFormat;
  snapshot.recordTranscriptionMode = record.transcriptionMode();
  snapshot.fullAudioTranscriptionEngineID = configuration.fullAudioTranscriptionEngineID;
  snapshot.fullAudioWhisperCppModel = configuration.fullAudioWhisperCppModel;
  snapshot.fullAudioLomarindModel = configuration.fullAudioLomarindModel;
  snapshot.audioOrigin = source.origin();
  snapshot.audioRecordingEngineID = *source.audioRecordingEngineID();
  // A missing base URL becomes an empty string, so a reader of the snapshot cannot tell a missing
  // URL from an empty one.
  snapshot.cloudAPIBaseURL = record.cloudAPIBaseURL().value_or("");
  snapshot.notesFilePath = fileSystemPathOf(record.notesFilePath());
  snapshot.transcriptFilePath = fileSystemPathOf(record.transcriptFilePath());
  snapshot.summaryFilePath = fileSystemPathOf(record.summaryFilePath());
  snapshot.recordFilePath = fileSystemPathOf(record.recordFilePath());
  snapshot.audioFilePath = fileSystemPathOf(record.audioFilePath());
  return snapshot;
}

}  // namespace korvello
