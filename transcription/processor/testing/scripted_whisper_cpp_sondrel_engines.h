// Makes a scripted engine per job, all with the same whole-file transcript,
// and keeps every engine it made.
//
//   auto engines = std::make_shared<testing::ScriptedWhisperCppSondrelEngines>("Hello.", 1.0);
//   ... engines->made.front()->count("transcribe") ...
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transcription/core/whisper_cpp_sondrel_engine_factory.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"

namespace korvello::testing {

class ScriptedWhisperCppSondrelEngines final : public WhisperCppSondrelEngineFactory {
public:
  // The engines answer their default result.
  ScriptedWhisperCppSondrelEngines() = default;
  // The engines answer `transcript` as one block from 0 to `endSeconds`.
  ScriptedWhisperCppSondrelEngines(std::string transcript, double endSeconds)
      : transcript_(std::make_optional(std::make_pair(std::move(transcript), endSeconds))) {}

  std::shared_ptr<FullAudioTranscriptionEngine> makeEngine(WhisperModel) override {
    auto engine = std::make_shared<ScriptedFullAudioTranscriptionEngine>();
    if (transcript_) {
      engine->wholeFileResult.plainText = transcript_->first;
      engine->wholeFileResult.blocks = {{transcript_->first, 0.0, transcript_->second, std::nullopt}};
    }
    if (duringFirstFragment) engine->script[0] = {{std::nullopt, nullptr, duringFirstFragment}};
    engine->duringDiarization = duringDiarization;
    std::lock_guard lock(mutex_);
    made.push_back(engine);
    ++madeCount;
    return engine;
  }

  // Set before the first engine is made: runs on the engine each time it
  // recognizes the fragment at the start of a recording, before answering.
  std::function<void()> duringFirstFragment;
  // Set before the first engine is made: runs on the engine while a whole
  // file's speakers are told apart.
  std::function<void()> duringDiarization;

  // Read once the jobs that make them have run.
  std::vector<std::shared_ptr<ScriptedFullAudioTranscriptionEngine>> made;
  // May be read while jobs run.
  std::atomic<int> madeCount{0};

private:
  const std::optional<std::pair<std::string, double>> transcript_;
  std::mutex mutex_;
};

}  // namespace korvello::testing
