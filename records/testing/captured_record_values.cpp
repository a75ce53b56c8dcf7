/*
 * Builds one aggregate of record values from the four arguments and fixed literals, so calls with
 * equal arguments differ only in the random id.
 */
#include "records/testing/captured_record_values.h"

#include <utility>

namespace korvello::testing {

Record::InitialValues capturedRecordValues(std::string title, Date date, const RecordFileSet& files,
                                           std::shared_ptr<RecordFolder> folder) {
  // Designated initializers have to follow the order in which the struct declares its members, so
  // a field added there goes at the matching place here. `title` and `folder` arrive by value and
  // are moved in, while the paths are read from the const `files`, which the caller can go on
  // using. A null `folder`, the header's default, is passed on as null. Only the paths are filled
  // in; no file is created at any of them.
  return Record::InitialValues{
      .id = Uuid::random(),
      .title = std::move(title),
      .meetingTitleState = std::nullopt,
      .date = date,
      .duration = 61,
      .hasSummary = false,
      .recordLanguage = RecordLanguage::locale(AppLanguage::ru),
      .transcriptFormat = TranscriptFormat::frequentTimecodes,
      .transcriptionMode = RecordTranscriptionMode::postRecordingLocal,
      .realtimeWhisperModel = std::nullopt,
      .fullAudioTranscriptionEngine = FullAudioTranscriptionEngineID::whisperCppSondrel,
      .fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ8_0,
      .fullAudioLomarindModel = std::nullopt,
      .audioOrigin = RecordAudioOrigin::captured,
      .audioRecordingEngine = AudioRecordingEngineID::directCaptureStreamingAAC,
      .audioPreparationStatus = AudioPreparationStatus{},
      .audioPreparationHandoffState = std::nullopt,
      .audioPreparationArtifactPath = std::nullopt,
      .audioPreparationErrorMessage = std::nullopt,
      .cloudAPIBaseURL = std::nullopt,
      .notesFilePath = files.notesURL,
      .transcriptFilePath = files.transcriptURL,
      .summaryFilePath = files.summaryURL,
      .recordFilePath = files.recordURL,
      .audioFilePath = files.audioURL,
      .postRecordingStatus = PostRecordingStatus{},
      .postRecordingJobIdentity = std::nullopt,
      .speakerDataFilePath = std::nullopt,
      .folder = std::move(folder),
  };
}

}  // namespace korvello::testing
