/*
 * Loads the speech models on first need and turns text into audio with them. Both synthesize forms
 * meet in the long one, which initializes when there are no models, runs a synthesizer on its own
 * copy of the model set, logs one timing line and returns the samples. The loaded models are the
 * only state calls share, so the coroutines that use them hop to the actor's executor first and
 * again after each awaited task.
 */
#include "libs/sondrel/tts/neutts/neutts_manager.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace sondrel {

NeuTtsManager::Error::Error(std::string message)
    : korvello::Error("NeuTtsManager.Error", static_cast<int>(Case::modelsUnavailable), std::move(message)) {}

NeuTtsManager::Error NeuTtsManager::Error::modelsUnavailable() { return Error("models unavailable"); }

NeuTtsManager::NeuTtsManager() = default;

const AppLogger& NeuTtsManager::logger() {
  static const AppLogger shared("NeuTtsManager");
  return shared;
}

korvello::Task<void> NeuTtsManager::initialize(ProgressHandler progressHandler) {
  co_await korvello::hopTo(executor());
  if (models_) co_return;
  korvello::Task<NeuTtsModels> loading = NeuTtsModels::load(std::nullopt, std::move(progressHandler));
  NeuTtsModels loaded = co_await std::move(loading);
  co_await korvello::hopTo(executor());
  // A load that throws leaves at the await above, so the models are set only from a complete set.
  models_ = std::move(loaded);
  logger().info("NeuTTS-2E models ready");
}

korvello::Task<NeuTtsManager::Audio> NeuTtsManager::synthesize(std::string text, std::string speaker,
                                                               std::string emotion, float temperature, int topK,
                                                               std::uint64_t seed) {
  co_await korvello::hopTo(executor());
  if (!models_) {
    korvello::Task<void> initializing = initialize(nullptr);
    co_await std::move(initializing);
    co_await korvello::hopTo(executor());
  }
  if (!models_) throw Error::modelsUnavailable();
  // A copy: a later load may replace `models_` while this synthesis waits.
  const NeuTtsSynthesizer synthesizer{*models_};
  korvello::Task<NeuTtsSynthesizer::Result> running =
      synthesizer.synthesize(std::move(text), std::move(speaker), std::move(emotion), temperature, topK, seed);
  NeuTtsSynthesizer::Result result = co_await std::move(running);
  co_await korvello::hopTo(executor());
  logger().info(neuTtsSynthesisLogLine(result));
  // The samples are moved out last: the log line takes its seconds from their count and would read
  // 0.00s after the move.
  co_return Audio{std::move(result.samples), NeuTtsConstants::sampleRate};
}

korvello::Task<NeuTtsManager::Audio> NeuTtsManager::synthesize(std::string text, std::uint64_t seed) {
  korvello::Task<Audio> running =
      synthesize(std::move(text), std::string(NeuTtsConstants::defaultSpeaker),
                 std::string(NeuTtsConstants::defaultEmotion), NeuTtsConstants::temperature, NeuTtsConstants::topK,
                 seed);
  co_return co_await std::move(running);
}

std::string neuTtsSynthesisLogLine(const NeuTtsSynthesizer::Result& result) {
  const double seconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
  // The cast cuts the fraction off: 0.0129 s is 12.9 ms and prints as 12.
  const auto wholeMilliseconds = [](double s) { return static_cast<long long>(s * 1000.0); };
  // The lower bound of 1 avoids a division by zero when no token was generated. With 51 tokens in
  // 0.102 s the result is 2.0 ms.
  const double perToken =
      result.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(1, result.generatedTokenCount));
  return fmt::format("Synthesized {:.2f}s ({} codes): prefill {}ms, decode {:.1f}ms/token, codec {}ms", seconds,
                     result.codeCount, wholeMilliseconds(result.prefillSeconds), perToken,
                     wholeMilliseconds(result.codecSeconds));
}

}  // namespace sondrel
