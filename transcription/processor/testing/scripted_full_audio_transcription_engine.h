// A recognition engine for the processor's tests: answers per fragment start
// frame from a script (blocks, a failure, or a hook run while recognizing),
// otherwise one block "f<ordinal>" per fragment; keeps a log of its calls.
//
// Actor. The script is set before the job starts; the log is guarded by
// `mutex_` and may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_url.h"
#include "core/concurrency/actor.h"
#include "transcription/core/full_audio_transcription_engine.h"

namespace korvello::testing {

class ScriptedFullAudioTranscriptionEngine final : public Actor, public FullAudioTranscriptionEngine {
public:
  struct Answer {
    std::optional<std::vector<FullAudioTranscriptBlock>> blocks;  // none: the default block
    std::exception_ptr error;
    std::function<void()> during;  // runs before answering, on the engine
  };

  explicit ScriptedFullAudioTranscriptionEngine(
      FullAudioTranscriptionEngineID engineID = FullAudioTranscriptionEngineID::whisperCppSondrel)
      : engineID_(engineID) {}

  // Each fragment start frame consumes its answers in order; the last one repeats.
  std::map<std::int64_t, std::vector<Answer>> script;
  FullAudioTranscriptionResult wholeFileResult;
  std::exception_ptr wholeFileError;
  std::vector<std::optional<double>> wholeFileProgress;
  std::exception_ptr restoreError;
  std::exception_ptr finishError;
  std::function<void()> duringFinish;
  // Runs on the engine while a whole file's speakers are told apart, after
  // its report of that stage.
  std::function<void()> duringDiarization;

  Task<FullAudioTranscriptionResult> transcribe(FileURL audioURL, RecordLanguage language,
                                                FullAudioRecognitionProgressCallback progress) override;
  Task<RecognitionFragmentResult> recognizeFragment(RecognitionAudioFragment fragment, RecordLanguage language) override;
  Task<void> restoreProgressiveRecognition(std::optional<std::string> legacyEngineState,
                                           std::vector<RecognitionFragmentResult> results,
                                           RecordLanguage language) override;
  Task<void> primeProgressiveContext(std::vector<float> precedingSamples, std::int64_t endFrame) override;
  Task<void> prepareProgressiveRecognition() override;
  // The blocks of the results last restored, attribution available.
  Task<FullAudioTranscriptionResult> finishProgressiveRecognition(FileURL audioURL) override;
  Task<void> cancelProgressiveRecognition() override;

  // "recognize <start>-<end>", "transcribe", "restore <n>", "prime <start> <count>",
  // "finish", "cancel".
  std::vector<std::string> calls() const;
  std::vector<std::int64_t> recognizedStartFrames() const;
  int count(const std::string& prefix) const;
  // Preparations, kept out of `calls()`: the job starts them beside its other calls.
  int prepareCount() const { return prepared_.load(); }

  // The default answer's block for a fragment.
  static FullAudioTranscriptBlock defaultBlock(const RecognitionAudioRange& range);

private:
  void log(std::string call);

  const FullAudioTranscriptionEngineID engineID_;
  std::vector<RecognitionFragmentResult> restored_;  // actor state
  std::atomic<int> prepared_{0};
  // Guarded by mutex_.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::int64_t> recognized_;
  std::map<std::int64_t, std::size_t> used_;
};

}  // namespace korvello::testing
