// `SenseVoiceManager`: transcribes one whole utterance at a time with the
// SenseVoice models: samples to feature frames (preprocessor), the frames
// zero-padded to a bucket with the language and text-normalisation ids
// (encoder), the CTC logits decoded greedily, the model's special tags
// removed. Plain text, no timings.
//
//   auto manager = co_await SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8);
//   std::string text = co_await manager->transcribe(samples);
//
// Thread rule: actor; a transcription never suspends inside, so a second
// caller waits for the first. The three steps use only fixed fields and
// may run on any thread. Logs under "SenseVoiceManager".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/streaming/sense_voice_models.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

class SenseVoiceManager : public korvello::Actor {
public:
  SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);

  // The models as `SenseVoiceModels::downloadAndLoad` gets them, with the
  // default language (0) and text normalisation (15).
  static korvello::Task<std::shared_ptr<SenseVoiceManager>> load(SenseVoiceEncoderPrecision precision,
                                                                 ProgressHandler progressHandler = {});

  // Reads and converts the file to 16 kHz mono; its errors pass unchanged.
  korvello::Task<std::string> transcribe(std::filesystem::path audioURL);
  // 16 kHz mono samples in -1...1; none give "" without a model call.
  korvello::Task<std::string> transcribe(std::vector<float> audio);

  // "features" of the scaled samples; ASRError processingFailed "SenseVoice
  // preprocessor produced no `features`" when it is absent or of rank < 2.
  std::shared_ptr<korvello::MLMultiArray> runPreprocessor(const std::vector<float>& audio) const;
  // "ctc_logits" and the valid frames (T + 4, T at most 1800); ASRError
  // processingFailed "SenseVoice encoder produced no `ctc_logits`" when it
  // is absent, not float32 or float16, or not of rank 3.
  std::pair<std::shared_ptr<korvello::MLMultiArray>, std::int64_t> runEncoder(
      const korvello::MLMultiArray& features) const;
  std::string decodeCtc(const korvello::MLMultiArray& logits, std::int64_t validFrames) const;

  const SenseVoiceModels& models() const { return models_; }
  std::int32_t language() const { return language_; }
  std::int32_t textNorm() const { return textNorm_; }

private:
  std::string transcribeNow(const std::vector<float>& audio) const;

  const AppLogger logger_{"SenseVoiceManager"};
  const SenseVoiceModels models_;
  const std::int32_t language_;
  const std::int32_t textNorm_;
};

}  // namespace sondrel
