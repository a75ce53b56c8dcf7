// `SlidingWindowAsrSession`: live recognition on several audio sources at
// once over one Parakeet model set, loaded once. It keeps at most one
// sliding-window recognizer and one streaming engine per source, creates
// them on demand, hands out the existing one when asked again and shuts
// all of them down together.
//
//   auto session = SlidingWindowAsrSession::make();
//   auto microphone = co_await session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
//   auto system = co_await session->createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
//   co_await session->cleanup();
//
// Thread rule: actor. Creation is serialized per source: a concurrent call
// for a source whose recognizer or engine is being made awaits that
// creation and gets its result or its error; concurrent loads share one.
// Ownership rule: made only as a shared pointer.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "libs/sondrel/asr/models/asr_models.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_config.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_manager.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/streaming/streaming_asr_manager.h"
#include "libs/sondrel/streaming/streaming_model_variant.h"

namespace sondrel {

class SlidingWindowAsrSession : public korvello::Actor, public std::enable_shared_from_this<SlidingWindowAsrSession> {
public:
  using Streams = std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>;
  using Engines = std::map<AudioSource, std::shared_ptr<StreamingAsrManager>>;

  // `modelsFolder` is where the model set is downloaded to; absent, the
  // default place.
  static std::shared_ptr<SlidingWindowAsrSession> make(std::optional<std::filesystem::path> modelsFolder = std::nullopt);

  // Downloads and loads the v3 set once; errors propagate and leave none.
  korvello::Task<void> loadModels();
  // The source's recognizer, made, loaded and started when there is none;
  // throws the load's, the recognizer's or SlidingWindowAsrError
  // modelsNotLoaded.
  korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> createStream(AudioSource source,
                                                                        SlidingWindowAsrConfig config);
  korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> getStream(AudioSource source);
  korvello::Task<void> removeStream(AudioSource source);
  korvello::Task<Streams> activeStreams();
  // The source's engine, made for the variant and loaded when there is none.
  korvello::Task<std::shared_ptr<StreamingAsrManager>> createEngine(StreamingModelVariant variant, AudioSource source);
  korvello::Task<std::shared_ptr<StreamingAsrManager>> getEngine(AudioSource source);
  korvello::Task<void> removeEngine(AudioSource source);
  // Cancels every recognizer, resets every engine (ignoring its errors),
  // forgets them and the models. Never throws.
  korvello::Task<void> cleanup();

  const AppLogger& logger() const { return logger_; }
  korvello::Task<bool> TEST_hasModels();
  korvello::Task<Engines> TEST_engines();

  explicit SlidingWindowAsrSession(std::optional<std::filesystem::path> modelsFolder);

private:
  korvello::Task<void> performLoad();
  korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> makeStream(AudioSource source, SlidingWindowAsrConfig config);
  korvello::Task<std::shared_ptr<StreamingAsrManager>> makeEngine(StreamingModelVariant variant, AudioSource source);

  AppLogger logger_{"SlidingWindowSession"};
  const std::optional<std::filesystem::path> modelsFolder_;
  // Actor state.
  std::optional<AsrModels> loadedModels_;
  Streams streams_;
  Engines engines_;
  std::optional<korvello::TaskHandle<void>> modelLoad_;
  std::map<AudioSource, korvello::TaskHandle<std::shared_ptr<SlidingWindowAsrManager>>> streamCreations_;
  std::map<AudioSource, korvello::TaskHandle<std::shared_ptr<StreamingAsrManager>>> engineCreations_;
};

}  // namespace sondrel
