// `SileroBatchSpeechDetector`: finds the stretches of speech in a recording
// file, or in one buffer, with the Silero voice-activity model that
// whisper.cpp runs. Only the stretches it returns are ever recognized.
//
// Actor: the progressive context is touched only on its executor; the buffer
// detection touches no actor state and runs on the caller's thread with the
// context it is given. Ownership rule: a `VADContext` frees its library
// context exactly once, when the last holder lets go; the detector shares the
// reader and the checker, which must outlive its calls.
#pragma once

#include <memory>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/out_of_memory.h"
#include "core/file_url.h"
#include "transcription/whisper/batch_speech_detecting.h"
#include "transcription/whisper/silero_vad_configuration.h"
#include "transcription/whisper/speech_interval.h"

struct whisper_vad_context;

namespace korvello {

class ModelResourceChecking;
class MonoAudioReading;
struct WhisperLibrary;

class SileroBatchSpeechDetectorError : public Error, public OutOfMemoryCause {
public:
  enum class Case { modelInitializationFailed = 0, inferenceFailed = 1 };

  // `outOfMemory`: the model was not loaded for want of memory and may be sound.
  static SileroBatchSpeechDetectorError modelInitializationFailed(FileURL url, bool outOfMemory = false) {
    SileroBatchSpeechDetectorError error(Case::modelInitializationFailed, std::move(url));
    error.outOfMemory_ = outOfMemory;
    return error;
  }
  static SileroBatchSpeechDetectorError inferenceFailed() {
    return SileroBatchSpeechDetectorError(Case::inferenceFailed, {});
  }
  Case errorCase() const { return case_; }
  const FileURL& url() const { return url_; }
  bool isOutOfMemory() const noexcept override { return outOfMemory_; }
  friend bool operator==(const SileroBatchSpeechDetectorError& a, const SileroBatchSpeechDetectorError& b) {
    return a.case_ == b.case_ && a.url_ == b.url_ && a.outOfMemory_ == b.outOfMemory_;
  }

private:
  SileroBatchSpeechDetectorError(Case c, FileURL url);
  Case case_;
  FileURL url_;
  bool outOfMemory_ = false;
};

// The model resource of the Silero model; its root is the model file.
inline constexpr const char* sileroModelResourceID = "silero-vad-6.2.0";

// A loaded Silero context; frees it exactly once, on destruction.
class SileroVADContext {
public:
  SileroVADContext(const WhisperLibrary& library, whisper_vad_context* pointer) : library_(library), pointer_(pointer) {}
  ~SileroVADContext();
  SileroVADContext(const SileroVADContext&) = delete;
  SileroVADContext& operator=(const SileroVADContext&) = delete;
  whisper_vad_context* pointer() const { return pointer_; }

private:
  const WhisperLibrary& library_;
  whisper_vad_context* pointer_;
};


class SileroBatchSpeechDetector : public Actor, public BatchSpeechDetecting {
public:
  using VADContext = SileroVADContext;

  // `library` must outlive the detector (tests pass a table of fakes).
  SileroBatchSpeechDetector(std::shared_ptr<MonoAudioReading> audioReader,
                            std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                            SileroVADConfiguration configuration);
  SileroBatchSpeechDetector(std::shared_ptr<MonoAudioReading> audioReader,
                            std::shared_ptr<ModelResourceChecking> modelResourceChecker,
                            SileroVADConfiguration configuration, const WhisperLibrary& library);
  ~SileroBatchSpeechDetector() override;

  const SileroVADConfiguration& configuration() const { return configuration_; }

  // The normalized speech of a whole file, scanned in overlapping windows
  // with a context of its own. Throws the Silero resource's problem, reader
  // errors, `SileroBatchSpeechDetectorError` or `CancellationError`.
  Task<std::vector<SpeechInterval>> detectSpeech(FileURL audioURL) override;
  // The context kept for a recording's fragments, loaded on first use.
  Task<std::shared_ptr<VADContext>> progressiveDetectionContext() override;
  // One run of the model over a buffer: intervals shifted by `startTime` and
  // kept within `duration`, unsorted. No intervals for an empty buffer (no
  // library call) or an unusable start or duration. Throws `inferenceFailed`.
  std::vector<SpeechInterval> detectSpeech(const std::vector<float>& samples, const VADContext& context,
                                           const SileroVADConfiguration& configuration, double startTime,
                                           double duration) const override;
  Task<void> releaseProgressiveContext() override;
  // A new context for a Silero model file; a cancelled caller leaves at once
  // and a late context is freed.
  Task<std::shared_ptr<VADContext>> loadContext(FileURL modelURL);

private:
  Task<std::shared_ptr<VADContext>> loadReadyContext();

  // Constant after construction.
  std::shared_ptr<MonoAudioReading> audioReader_;
  std::shared_ptr<ModelResourceChecking> modelResourceChecker_;
  SileroVADConfiguration configuration_;
  const WhisperLibrary& library_;
  // Actor: touched only on executor().
  std::shared_ptr<VADContext> progressiveContext_;
};

}  // namespace korvello
