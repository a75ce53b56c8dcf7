// The inputs of one post-recording job, as far as the progress checkpoint
// reads them: the record, where its transcript lies and the recognition
// configuration that a checkpoint must match. Plain value.
#pragma once

#include <optional>
#include <string>

#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "core/uuid.h"
#include "transcription/core/full_audio_transcription_engine_id.h"

namespace korvello {

struct PostRecordingJobSnapshot {
  Uuid recordID;
  std::string transcriptURL;  // path of the record's transcript file
  RecordLanguage language = RecordLanguage::autoLanguage();
  FullAudioTranscriptionEngineID fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  std::optional<WhisperModel> fullAudioWhisperCppModel;
  std::optional<LomarindModel> fullAudioLomarindModel;
};

}  // namespace korvello
