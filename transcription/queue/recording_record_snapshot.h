// `RecordingRecordSnapshot`: the checked copy of a record's settings that the
// recording session takes when a recording starts and hands to the job queue
// with the recording's progressive feed, so that the queue never parses the
// persistent record again. Plain value; the session builds it.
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
#include "records/record_audio_origin.h"
#include "records/record_transcription_mode.h"

namespace korvello {

struct RecordingRecordSnapshot {
  Uuid id;
  std::string title;
  Date date;
  double duration = 0;
  bool hasSummary = false;
  RecordLanguage recordLanguage = RecordLanguage::autoLanguage();
  TranscriptFormat transcriptFormat = TranscriptFormat::plain;
  RecordTranscriptionMode recordTranscriptionMode = RecordTranscriptionMode::realtimeLocal;
  FullAudioTranscriptionEngineID fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  std::optional<WhisperModel> fullAudioWhisperCppModel;
  std::optional<LomarindModel> fullAudioLomarindModel;
  RecordAudioOrigin audioOrigin = RecordAudioOrigin::captured;
  AudioRecordingEngineID audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;
  std::string cloudAPIBaseURL;
  std::optional<std::string> notesFilePath;
  std::optional<std::string> transcriptFilePath;
  std::optional<std::string> summaryFilePath;
  std::optional<std::string> recordFilePath;
  std::optional<std::string> audioFilePath;

  friend bool operator==(const RecordingRecordSnapshot&, const RecordingRecordSnapshot&) = default;
};

}  // namespace korvello
