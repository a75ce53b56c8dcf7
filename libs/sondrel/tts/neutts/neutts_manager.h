// `NeuTtsManager`: the public entry point of the NeuTTS engine. It loads the
// model set once (on the first `initialize` or `synthesize`) and speaks a
// text in one of the four reference voices with one of seven emotions, at
// 24 kHz mono.
//
//   NeuTtsManager manager;
//   co_await manager.initialize(onProgress);
//   NeuTtsManager::Audio audio = co_await manager.synthesize("Hello.", "paul", "happy", 1.0f, 50, 7);
//
// Every argument of the full `synthesize` is passed on as given; the limits
// are the synthesizer's. The short form takes the default voice, emotion,
// temperature and topK; a seed is always the caller's.
//
// Thread rule: actor; members run on its executor and are reentrant at
// their awaits. Loading is not deduplicated: two calls that both find no
// models both load, and the later result stays. A synthesis runs on this
// executor between its model calls, with its own decode state, so
// interleaved syntheses share only the loaded models. The manager must
// outlive the tasks that run its members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/neutts/neutts_constants.h"
#include "libs/sondrel/tts/neutts/neutts_models.h"
#include "libs/sondrel/tts/neutts/neutts_synthesizer.h"

namespace sondrel {

class NeuTtsManager : public korvello::Actor {
public:
  struct Audio {
    std::vector<float> samples;
    int sampleRate = NeuTtsConstants::sampleRate;
  };

  class Error : public korvello::Error {
  public:
    enum class Case : int { modelsUnavailable = 0 };
    // "models unavailable": initialization returned without models, which
    // a load that succeeds never does.
    static Error modelsUnavailable();
    Case errorCase() const { return Case::modelsUnavailable; }

  private:
    explicit Error(std::string message);
  };

  NeuTtsManager();

  // Loads the models unless they are loaded; load errors pass through and
  // leave the manager without models, so the next call tries again.
  korvello::Task<void> initialize(ProgressHandler progressHandler = nullptr);
  // Loads the models first when needed (with no progress), then synthesizes
  // and logs the timing line. Prompt, synthesis and model errors pass
  // through unchanged, with no line.
  korvello::Task<Audio> synthesize(std::string text, std::string speaker, std::string emotion, float temperature,
                                   int topK, std::uint64_t seed);
  // `defaultSpeaker`, `defaultEmotion`, temperature 1.0 and topK 50.
  korvello::Task<Audio> synthesize(std::string text, std::uint64_t seed);

  // Actor state, for tests and the starting-values probe on an idle manager.
  bool hasModels() const { return models_.has_value(); }
  // Category "NeuTtsManager", the default subsystem.
  static const AppLogger& logger();

private:
  // Actor state.
  std::optional<NeuTtsModels> models_;
};

// One synthesis's log line: "Synthesized <s>s (<codes> codes): prefill
// <ms>ms, decode <ms/token>ms/token, codec <ms>ms", the seconds of audio at
// 24 kHz with two decimals, whole milliseconds truncated, and the decode time
// per generated token (divided by 1 when fewer than two) with one decimal.
std::string neuTtsSynthesisLogLine(const NeuTtsSynthesizer::Result& result);

}  // namespace sondrel
