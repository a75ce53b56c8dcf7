// `RecordingImportSettings`: the settings an import writes into its new
// record, and `RecordingImportSettingsSource`, where the controller reads
// them at each import (`AppSettingsImportSource` in the application).
//
// Main actor only. Ownership rule: the controller shares its source.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/transcript_format.h"

namespace korvello {

class AppSettings;

struct RecordingImportSettings {
  FullAudioTranscriptionEngineID fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  std::optional<WhisperModel> fullAudioWhisperCppModel;
  LomarindModel fullAudioLomarindModel = LomarindModel::largeV3TurboF16;
  TranscriptFormat transcriptFormat = TranscriptFormat::plain;
  std::string cloudAPIBaseURL;

  // The values new imports take from the settings now.
  static RecordingImportSettings from(const AppSettings& settings);
  friend bool operator==(const RecordingImportSettings&, const RecordingImportSettings&) = default;
};

class RecordingImportSettingsSource {
public:
  virtual ~RecordingImportSettingsSource() = default;

  virtual RecordingImportSettings current() const = 0;

protected:
  RecordingImportSettingsSource() = default;
  RecordingImportSettingsSource(const RecordingImportSettingsSource&) = default;
  RecordingImportSettingsSource& operator=(const RecordingImportSettingsSource&) = default;
};

// The application's settings as they are at each call; they outlive the source.
class AppSettingsImportSource final : public RecordingImportSettingsSource {
public:
  explicit AppSettingsImportSource(std::shared_ptr<const AppSettings> settings) : settings_(std::move(settings)) {}
  RecordingImportSettings current() const override { return RecordingImportSettings::from(*settings_); }

private:
  std::shared_ptr<const AppSettings> settings_;
};

}  // namespace korvello
