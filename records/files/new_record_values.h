// `newRecordValues`: the fields a record starts with when it is made in the
// library, by a recording's start or by an import. What differs between the
// two (the duration, where the audio comes from, the models, whether a job
// follows) is the caller's `NewRecordValues`; the rest is the same for both:
// an eligible meeting title, no summary, local transcription after the
// recording, ready audio, no job yet, the file set's paths, no folder.
//
// Plain values.
#pragma once

#include <optional>
#include <string>

#include "core/date.h"
#include "core/uuid.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/record_audio_origin.h"

namespace korvello {

struct RecordFileSet;

struct NewRecordValues {
  Uuid id;
  std::string title;
  Date date;
  double duration = 0;
  RecordLanguage language;
  TranscriptFormat transcriptFormat;
  FullAudioTranscriptionEngineID engine;
  // Each is kept only when `engine` is its engine.
  std::optional<WhisperModel> whisperCppModel;
  std::optional<LomarindModel> lomarindModel;
  RecordAudioOrigin audioOrigin;
  std::optional<AudioRecordingEngineID> audioRecordingEngine;
  std::optional<std::string> cloudAPIBaseURL;
  PostRecordingStatus postRecordingStatus;
};

Record::InitialValues newRecordValues(const NewRecordValues& values, const RecordFileSet& files);

}  // namespace korvello
