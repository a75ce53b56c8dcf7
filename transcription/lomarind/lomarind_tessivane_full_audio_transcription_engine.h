// `LomarindTessivaneFullAudioTranscriptionEngine`: the full-audio engine
// "lomarindTessivane" ("Lomarind + Tessivane"). It checks the installed model
// folders, hands configurations to its runtime (made on first need and kept),
// validates what comes back, stores each fragment's `RecognitionState` JSON
// payload and accumulates the progressive session restored from them.
//
//   auto engine = std::make_shared<LomarindTessivaneFullAudioTranscriptionEngine>(
//       model, installer, LomarindTessivaneResourceValidator(), runtimeFactory, mapper, dataRoot);
//   auto result = co_await engine->transcribe(path, language, nullptr);
//
// The engine loads no model itself. Speaker attribution never fails a run:
// a missing speaker model set or a failed diarization gives an unattributed
// result. Every cancellation reaches the caller as one fresh
// `CancellationError`.
//
// Thread rule: an actor; members interleave only at their awaits. Ownership
// rule: shares its runtime and the resource checker.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/concurrency/actor.h"
#include "domain/languages/recognition_models.h"
#include "model_resources/model_resource_checking.h"
#include "platform/soundclassifier/sound_classifier.h"
#include "transcription/core/full_audio_transcription_engine.h"
#include "transcription/lomarind/lomarind_tessivane_resource_validator.h"
#include "transcription/lomarind/lomarind_tessivane_result_mapper.h"
#include "transcription/lomarind/lomarind_tessivane_running.h"

namespace korvello {

class ModelResourceProblem;

class LomarindTessivaneFullAudioTranscriptionEngine final : public Actor, public FullAudioTranscriptionEngine {
public:
  using RuntimeFactory = std::function<Task<std::shared_ptr<LomarindTessivaneRunning>>()>;
  using Component = FullAudioTranscriptionEngineError::Component;

  static constexpr const char* engineName = "Lomarind + Tessivane";
  static constexpr const char* speakerResourceID = "tessivane-kestrane-v3-v4";

  // `applicationSupportDirectory`: the data root, whose "models" folder names
  // a resource whose problem carries no path.
  LomarindTessivaneFullAudioTranscriptionEngine(LomarindModel model,
                                                std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                                                LomarindTessivaneResourceValidator resourceValidator,
                                                RuntimeFactory runtimeFactory, LomarindTessivaneResultMapper resultMapper,
                                                FileURL applicationSupportDirectory);

  // A runtime factory making a fresh adapter and runtime per call over the
  // given classifier, with its scratch under `temporaryBase` in `fileSystem`.
  static RuntimeFactory defaultRuntimeFactory(
      std::shared_ptr<SoundAnalyzerFactory> classifier, std::string temporaryBase,
      std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  // The catalog resource of a model, and its Whisper folder below the resource.
  static std::string_view modelResourceID(LomarindModel model);
  static std::string_view whisperModelFolderName(LomarindModel model);

  // The progress callback is never called.
  Task<FullAudioTranscriptionResult> transcribe(FileURL audioURL, RecordLanguage language,
                                                FullAudioRecognitionProgressCallback progress) override;
  Task<RecognitionFragmentResult> recognizeFragment(RecognitionAudioFragment fragment,
                                                    RecordLanguage language) override;
  Task<void> restoreProgressiveRecognition(std::optional<std::string> legacyEngineState,
                                           std::vector<RecognitionFragmentResult> results,
                                           RecordLanguage language) override;
  Task<void> primeProgressiveContext(std::vector<float> precedingSamples, std::int64_t endFrame) override;
  Task<FullAudioTranscriptionResult> finishProgressiveRecognition(FileURL audioURL) override;
  Task<void> cancelProgressiveRecognition() override;

  // The fragment payload check: a `RecognitionState` whose blocks fit the
  // range and whose native results the rebaser accepts (blocks without
  // native results are invalid). Throws JsonError (Base64 included) or
  // FullAudioProgressiveRecognitionError::invalidState.
  static void validateNativePayload(std::string_view payload, std::int64_t startFrame, std::int64_t endFrame);

  // Test access to the progressive state.
  Task<std::vector<std::string>> progressivePlainTextsForTesting();
  Task<std::optional<RecordLanguage>> progressiveLanguageForTesting();

private:
  using Paths = LomarindTessivaneModelPaths;

  Task<Paths> progressiveModelPaths();
  Task<std::shared_ptr<LomarindTessivaneRunning>> currentRuntime();
  Task<ModelResourceLocation> locate(std::string resourceID);
  // Paths of a ready Whisper resource, or `resourceUnavailable` of what is missing.
  Paths verifiedPaths(const ModelResourceLocation& location) const;
  LomarindTessivaneRunning::SpeechRecognition speechConfiguration(const Paths& paths, RecordLanguage language) const;
  Task<FullAudioTranscriptionResult> attributeSpeakers(std::shared_ptr<LomarindTessivaneRunning> runtime,
                                                       FileURL audioURL, LomarindTessivaneTranscription transcription,
                                                       Paths paths, bool unloadsOnEarlyExit);

  FullAudioTranscriptionEngineError resourceProblemError(Component component, const ModelResourceProblem& problem,
                                                         const std::string& fallbackName) const;
  FullAudioTranscriptionEngineError recognitionError(const std::exception_ptr& error, const Paths& paths) const;
  FullAudioAttributionUnavailableReason diarizationReason(const std::exception_ptr& error, const Paths& paths) const;

  const LomarindModel model_;
  const std::shared_ptr<ModelResourceChecking> modelResourceChecker_;
  const LomarindTessivaneResourceValidator resourceValidator_;
  const RuntimeFactory runtimeFactory_;
  const LomarindTessivaneResultMapper resultMapper_;
  const FileURL applicationSupportDirectory_;
  // Actor state, touched only on executor():
  std::shared_ptr<LomarindTessivaneRunning> runtime_;
  std::optional<RecordLanguage> progressiveLanguage_;
  std::optional<Paths> progressivePaths_;
  std::vector<std::string> progressivePlainTexts_;
  std::vector<FullAudioTranscriptBlock> progressiveBlocks_;
};

}  // namespace korvello
