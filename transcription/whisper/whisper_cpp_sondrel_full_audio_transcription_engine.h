// `WhisperCppSondrelFullAudioTranscriptionEngine`: the full-audio engine
// "whisperCppSondrel". It finds speech with the Silero detector, recognizes
// it with whisper.cpp, diarizes the recording and attributes speakers, for a
// whole file or for a progressive session fed fragment by fragment.
//
// Actor: members run on its executor; while a stage runs on a component the
// engine is suspended and another member may run (so a cancel reaches a
// running recognition through the transcriber's token). Ownership rule: the
// engine shares its components; a progress handler is called from a relay
// task outside the engine, in order, and every report is delivered before
// diarization starts.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/file_url.h"
#include "domain/languages/recognition_models.h"
#include "transcription/core/batch_transcript_segment.h"
#include "transcription/core/full_audio_transcription_engine.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "transcription/whisper/speaker_attributor.h"

namespace korvello {

class BatchSpeechDetecting;
class BatchTranscribing;
class ModelResourceProblem;
class SpeakerDiarizing;

class WhisperCppSondrelFullAudioTranscriptionEngine final : public Actor, public FullAudioTranscriptionEngine {
public:
  static constexpr const char* engineName = "whisper.cpp + Silero + Sondrel";
  static constexpr std::size_t maximumFragmentSamples = 480000;

  // `applicationSupportDirectory`: the data root, whose "models" directory is
  // named for a missing resource whose problem carries no path.
  WhisperCppSondrelFullAudioTranscriptionEngine(WhisperModel model, std::shared_ptr<BatchSpeechDetecting> speechDetector,
                                                std::shared_ptr<SpeakerDiarizing> diarizer,
                                                std::shared_ptr<BatchTranscribing> transcriber,
                                                FileURL applicationSupportDirectory);
  ~WhisperCppSondrelFullAudioTranscriptionEngine() override;

  Task<FullAudioTranscriptionResult> transcribe(FileURL audioURL, RecordLanguage language,
                                                FullAudioRecognitionProgressCallback progress) override;
  Task<RecognitionFragmentResult> recognizeFragment(RecognitionAudioFragment fragment,
                                                    RecordLanguage language) override;
  Task<void> restoreProgressiveRecognition(std::optional<std::string> legacyEngineState,
                                           std::vector<RecognitionFragmentResult> results,
                                           RecordLanguage language) override;
  // Loads the recognizer's model.
  Task<void> prepareProgressiveRecognition() override;
  Task<FullAudioTranscriptionResult> finishProgressiveRecognition(FileURL audioURL) override;
  Task<void> cancelProgressiveRecognition() override;

  // The payload check: a JSON array of segments inside the range.
  static void validateNativePayload(std::string_view payload, std::int64_t startFrame, std::int64_t endFrame);

  // Stage errors mapped to the engine's error.
  FullAudioTranscriptionEngineError voiceActivityDetectionError(const std::exception_ptr& error) const;
  FullAudioTranscriptionEngineError speechRecognitionError(const std::exception_ptr& error) const;
  // None when the failure is not one a user can act on.
  std::optional<FullAudioTranscriptionEngineError> speakerDiarizationError(const std::exception_ptr& error) const;
  FullAudioTranscriptionEngineError resourceUnavailableError(FullAudioTranscriptionEngineError::Component component,
                                                             const ModelResourceProblem& problem,
                                                             const std::string& fallbackName) const;
  // What a stage's failure is to the engine: its own error, a missing
  // resource (`unloadedModel`: the model the stage could not load), or a
  // processing failure.
  FullAudioTranscriptionEngineError stageError(const std::exception_ptr& error,
                                               FullAudioTranscriptionEngineError::Component component,
                                               const std::string& fallbackName,
                                               const std::optional<FileURL>& unloadedModel) const;

  // Throws `TranscriptionOutOfMemoryError` naming the model when a stage
  // failed for want of memory: before `stageError`, which would take a model
  // that could not be mapped for a damaged one.
  void throwIfOutOfMemory(const std::exception_ptr& error, FullAudioTranscriptionEngineError::Component component) const;

  // Test access to the restored state.
  std::size_t progressiveSegmentCountForTesting() const { return progressiveSegments_.size(); }
  std::optional<RecordLanguage> progressiveLanguageForTesting() const { return progressiveLanguage_; }

private:
  Task<FullAudioTranscriptionResult> diarizeAndAttribute(FileURL audioURL,
                                                         std::vector<BatchTranscriptSegment> segments);

  // Constant after construction.
  const WhisperModel model_;
  std::shared_ptr<BatchSpeechDetecting> speechDetector_;
  std::shared_ptr<SpeakerDiarizing> diarizer_;
  std::shared_ptr<BatchTranscribing> transcriber_;
  const SpeakerAttributor speakerAttributor_{};
  const FileURL applicationSupportDirectory_;
  // Actor: touched only on executor().
  std::vector<BatchTranscriptSegment> progressiveSegments_;
  std::optional<RecordLanguage> progressiveLanguage_;
};

}  // namespace korvello
