// The validated audio source of a record: its origin and, for captured audio,
// its recording engine. A snapshot exists only in a valid combination.
// Plain values, shareable across actors.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "records/record_audio_origin.h"
#include "records/record_transcription_mode.h"

namespace korvello {

class RecordAudioSourceSnapshotError : public Error {
public:
  enum class Case {
    invalidOrigin = 0,                           // carries the stored origin text
    invalidAudioRecordingEngine = 1,             // carries the stored engine text
    invalidRecordLanguage = 2,                   // carries the stored text, or nothing when absent
    invalidRecordTranscriptionMode = 3,          // carries the text, or nothing; never raised by the snapshot
    missingAudioRecordingEngine = 4,             // captured audio without an engine
    inapplicableAudioRecordingEngine = 5,        // an imported file with an engine
    importedFileRequiresPostRecordingLocal = 6,  // an imported file not transcribed after the recording
  };

  static RecordAudioSourceSnapshotError invalidOrigin(std::string text) { return {Case::invalidOrigin, std::move(text)}; }
  static RecordAudioSourceSnapshotError invalidAudioRecordingEngine(std::string text) {
    return {Case::invalidAudioRecordingEngine, std::move(text)};
  }
  static RecordAudioSourceSnapshotError invalidRecordLanguage(std::optional<std::string> text) {
    return {Case::invalidRecordLanguage, std::move(text)};
  }
  static RecordAudioSourceSnapshotError invalidRecordTranscriptionMode(std::optional<std::string> text) {
    return {Case::invalidRecordTranscriptionMode, std::move(text)};
  }
  static RecordAudioSourceSnapshotError missingAudioRecordingEngine() { return {Case::missingAudioRecordingEngine, {}}; }
  static RecordAudioSourceSnapshotError inapplicableAudioRecordingEngine() {
    return {Case::inapplicableAudioRecordingEngine, {}};
  }
  static RecordAudioSourceSnapshotError importedFileRequiresPostRecordingLocal() {
    return {Case::importedFileRequiresPostRecordingLocal, {}};
  }

  Case errorCase() const { return case_; }
  const std::optional<std::string>& text() const { return text_; }

  friend bool operator==(const RecordAudioSourceSnapshotError& a, const RecordAudioSourceSnapshotError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_;
  }

private:
  RecordAudioSourceSnapshotError(Case errorCase, std::optional<std::string> text);
  Case case_;
  std::optional<std::string> text_;
};

class RecordAudioSourceSnapshot {
public:
  // Combines the values or throws `RecordAudioSourceSnapshotError`: an
  // imported file with an engine, then an imported file not transcribed after
  // the recording, then captured audio without an engine (whatever the mode).
  RecordAudioSourceSnapshot(RecordAudioOrigin origin, std::optional<AudioRecordingEngineID> engine,
                            RecordTranscriptionMode mode);

  RecordAudioOrigin origin() const { return origin_; }
  std::optional<AudioRecordingEngineID> audioRecordingEngineID() const { return engine_; }

  friend bool operator==(const RecordAudioSourceSnapshot&, const RecordAudioSourceSnapshot&) = default;

private:
  RecordAudioOrigin origin_;
  std::optional<AudioRecordingEngineID> engine_;
};

}  // namespace korvello
