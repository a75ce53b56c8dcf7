/*
 * Builds a new record's starting fields by joining what the caller chose with the paths of its
 * file set and with fixed values. It only copies and reports nothing, so a model that does not fit
 * the engine is dropped without an error.
 */
#include "records/files/new_record_values.h"

#include "records/files/record_file_set.h"

namespace korvello {

Record::InitialValues newRecordValues(const NewRecordValues& values, const RecordFileSet& files) {
  // At most one of the two is true, so a caller may fill in both models; with any other engine
  // both end up empty.
  const bool whisper = values.engine == FullAudioTranscriptionEngineID::whisperCppSondrel;
  const bool lomarind = values.engine == FullAudioTranscriptionEngineID::lomarindTessivane;
  // Designated initializers must follow the order in which the struct declares its members, and a
  // member left out silently takes its default.
  return Record::InitialValues{
      .id = values.id,
      .title = values.title,
      .meetingTitleState = MeetingTitleState::eligible,
      .date = values.date,
      .duration = values.duration,
      .hasSummary = false,
      .recordLanguage = values.language,
      .transcriptFormat = values.transcriptFormat,
      .transcriptionMode = RecordTranscriptionMode::postRecordingLocal,
      .realtimeWhisperModel = std::nullopt,
      .fullAudioTranscriptionEngine = values.engine,
      .fullAudioWhisperCppModel = whisper ? values.whisperCppModel : std::nullopt,
      .fullAudioLomarindModel = lomarind ? values.lomarindModel : std::nullopt,
      .audioOrigin = values.audioOrigin,
      .audioRecordingEngine = values.audioRecordingEngine,
      .audioPreparationStatus = AudioPreparationStatus::ready,
      .audioPreparationHandoffState = std::nullopt,
      .audioPreparationArtifactPath = std::nullopt,
      .audioPreparationErrorMessage = std::nullopt,
      .cloudAPIBaseURL = values.cloudAPIBaseURL,
      .notesFilePath = files.notesURL,
      .transcriptFilePath = files.transcriptURL,
      .summaryFilePath = files.summaryURL,
      .recordFilePath = files.recordURL,
      .audioFilePath = files.audioURL,
      .postRecordingStatus = values.postRecordingStatus,
      .postRecordingJobIdentity = std::nullopt,
      .speakerDataFilePath = files.speakerDataURL,
      .folder = nullptr,
  };
}

}  // namespace korvello
