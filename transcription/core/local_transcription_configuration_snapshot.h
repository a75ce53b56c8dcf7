// `LocalTranscriptionConfigurationSnapshot`: a record's checked full-audio
// engine, exactly the model of that engine, and transcript format. The
// builders read stored texts by exact, case-sensitive match and throw the
// first failing check. Immutable value, shareable across actors.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/transcript_format.h"
#include "records/record_transcription_mode.h"

namespace korvello {

class Record;

class LocalTranscriptionConfigurationSnapshotError : public Error {
public:
  enum class Case {
    invalidFullAudioTranscriptionEngine = 0,  // carries the stored text
    invalidFullAudioWhisperCppModel = 1,      // carries the stored text
    invalidFullAudioLomarindModel = 2,        // carries the stored text
    invalidTranscriptFormat = 3,              // carries the stored text
    unsupportedMode = 4,
    missingFullAudioTranscriptionEngine = 5,
    missingFullAudioWhisperCppModel = 6,
    inapplicableFullAudioWhisperCppModel = 7,
    inapplicableFullAudioLomarindModel = 8,
  };

  LocalTranscriptionConfigurationSnapshotError(Case errorCase, std::optional<std::string> text = std::nullopt);

  Case errorCase() const { return case_; }
  const std::optional<std::string>& text() const { return text_; }

  friend bool operator==(const LocalTranscriptionConfigurationSnapshotError& a,
                         const LocalTranscriptionConfigurationSnapshotError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_;
  }

private:
  Case case_;
  std::optional<std::string> text_;
};

std::string_view caseName(LocalTranscriptionConfigurationSnapshotError::Case c);

struct LocalTranscriptionConfigurationSnapshot {
  FullAudioTranscriptionEngineID fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  std::optional<WhisperModel> fullAudioWhisperCppModel;
  std::optional<LomarindModel> fullAudioLomarindModel;
  TranscriptFormat transcriptFormat = TranscriptFormat::plain;

  friend bool operator==(const LocalTranscriptionConfigurationSnapshot&,
                         const LocalTranscriptionConfigurationSnapshot&) = default;

  // Main actor: reads the record's stored texts.
  static LocalTranscriptionConfigurationSnapshot fromRecord(const Record& record);
  static LocalTranscriptionConfigurationSnapshot fromValues(RecordTranscriptionMode mode,
                                                            FullAudioTranscriptionEngineID engine,
                                                            std::optional<WhisperModel> whisperCppModel,
                                                            std::optional<LomarindModel> lomarindModel,
                                                            TranscriptFormat transcriptFormat);

  // The stored texts as a record holds them; both builders end here.
  struct StoredTexts {
    RecordTranscriptionMode mode = RecordTranscriptionMode::realtimeLocal;
    std::optional<std::string> transcriptFormat;
    std::optional<std::string> engine;
    std::optional<std::string> whisperCppModel;
    std::optional<std::string> lomarindModel;
  };
  static LocalTranscriptionConfigurationSnapshot fromStoredTexts(const StoredTexts& texts);
};

}  // namespace korvello
