/*
 * Shares one loaded model set among window recognizers and keeps at most one recognizer and one
 * engine per audio source. A request first looks in the map of finished objects, then in the map
 * of creations in flight, and only then spawns a creation task, so overlapping requests for a
 * source end up with the same object. The maps, the model set and the in-flight handles are
 * touched after a hop to the session's executor; since a co_await lets other calls run there,
 * state is registered before suspending or checked again afterwards. Recognizers use the session's
 * model set, whereas engines load their own and need no earlier `loadModels`.
 */
#include "libs/sondrel/asr/streaming/sliding_window_asr_session.h"

#include <exception>
#include <string>
#include <utility>

#include "libs/sondrel/streaming/streaming_manager_factory.h"

namespace sondrel {

namespace {

std::string sessionSourceName(AudioSource source) { return std::string(caseName(source)); }

}  // namespace

// The session must be owned by a shared pointer: the spawned tasks reach it through
// `weak_from_this()`, which is empty for an object built any other way. The load would then return
// without loading and the creations would yield null.
std::shared_ptr<SlidingWindowAsrSession> SlidingWindowAsrSession::make(std::optional<std::filesystem::path> modelsFolder) {
  return std::make_shared<SlidingWindowAsrSession>(std::move(modelsFolder));
}

SlidingWindowAsrSession::SlidingWindowAsrSession(std::optional<std::filesystem::path> modelsFolder)
    : modelsFolder_(std::move(modelsFolder)) {
  logger_.info("Created new SlidingWindowAsrSession");
}

// Returns once a model set is loaded, or rethrows the load's error to the callers waiting on it. A
// failed load leaves nothing behind, so a later call starts afresh.
korvello::Task<void> SlidingWindowAsrSession::loadModels() {
  co_await korvello::hopTo(executor());
  if (loadedModels_) {
    logger_.info("Models already loaded, skipping initialization");
    co_return;
  }
  if (!modelLoad_) {
    std::weak_ptr<SlidingWindowAsrSession> weak = weak_from_this();
    modelLoad_ = korvello::spawn(korvello::TaskPriority::medium, executor(), [weak]() -> korvello::Task<void> {
      // The weak capture lets a queued task find the session gone; once locked, `self` keeps the
      // session alive until the load ends.
      std::shared_ptr<SlidingWindowAsrSession> self = weak.lock();
      if (!self) co_return;
      std::exception_ptr failure;
      try {
        korvello::Task<void> loading = self->performLoad();
        co_await std::move(loading);
      } catch (...) {
        failure = std::current_exception();
      }
      // Cleared on success and failure alike, before the rethrow; a failed handle left here would
      // hand its old error to later callers.
      self->modelLoad_.reset();
      if (failure) std::rethrow_exception(failure);
    });
  }
  // Concurrent callers share the load in flight.
  korvello::TaskHandle<void> load = *modelLoad_;
  // Waits on a copy of the handle, because the task resets `modelLoad_` before it completes.
  co_await load.value();
}

korvello::Task<void> SlidingWindowAsrSession::performLoad() {
  co_await korvello::hopTo(executor());
  logger_.info("Loading ASR models for session...");
  // Coroutine rule: named await.
  korvello::Task<std::filesystem::path> downloading =
      AsrModels::download(modelsFolder_, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  std::filesystem::path folder = co_await std::move(downloading);
  korvello::Task<AsrModels> loading =
      AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  AsrModels models = co_await std::move(loading);
  // Set only after download and load have both succeeded, so a value here means a complete set.
  loadedModels_ = std::move(models);
  logger_.info("ASR models loaded successfully");
}

// Gives the source's recognizer, already started. When one exists or is being made, `config` is
// ignored: two overlapping calls for the microphone with different configs both get the recognizer
// built with the first one's.
korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::createStream(
    AudioSource source, SlidingWindowAsrConfig config) {
  co_await korvello::hopTo(executor());
  const std::string warning =
      "Stream already exists for source: " + sessionSourceName(source) + ". Returning existing stream.";
  if (auto found = streams_.find(source); found != streams_.end()) {
    logger_.warning(warning);
    co_return found->second;
  }
  if (auto pending = streamCreations_.find(source); pending != streamCreations_.end()) {
    korvello::TaskHandle<std::shared_ptr<SlidingWindowAsrManager>> creation = pending->second;
    // Rethrows if the shared creation failed, so the warning below is logged only when a stream
    // really exists.
    std::shared_ptr<SlidingWindowAsrManager> made = co_await creation.value();
    logger_.warning(warning);
    co_return made;
  }
  std::weak_ptr<SlidingWindowAsrSession> weak = weak_from_this();
  auto creation = korvello::spawn(
      korvello::TaskPriority::medium, executor(),
      [weak, source, config]() -> korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> {
        std::shared_ptr<SlidingWindowAsrSession> self = weak.lock();
        if (!self) co_return nullptr;
        std::shared_ptr<SlidingWindowAsrManager> made;
        std::exception_ptr failure;
        try {
          korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> making = self->makeStream(source, config);
          made = co_await std::move(making);
        } catch (...) {
          failure = std::current_exception();
        }
        // Erased whatever the outcome, so that after a failure the next call for this source tries
        // again instead of joining a finished task.
        self->streamCreations_.erase(source);
        if (failure) std::rethrow_exception(failure);
        co_return made;
      });
  // No suspension may come between the spawn and this insert: the body erases the entry when it
  // finishes, and one inserted after that would stay for good.
  streamCreations_.insert_or_assign(source, creation);
  co_return co_await creation.value();
}

korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::makeStream(
    AudioSource source, SlidingWindowAsrConfig config) {
  co_await korvello::hopTo(executor());
  if (!loadedModels_) co_await loadModels();
  // Checked again after the wait, since a `cleanup()` that ran in between may have dropped the
  // set.
  if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
  logger_.info("Creating new stream for source: " + sessionSourceName(source));
  std::shared_ptr<SlidingWindowAsrManager> recognizer = SlidingWindowAsrManager::make(std::move(config));
  // Passes a copy, so the session keeps its set for the next source. Models must be in place
  // before `startStreaming`, which throws without them.
  korvello::Task<void> loading = recognizer->loadModels(*loadedModels_);
  co_await std::move(loading);
  co_await recognizer->startStreaming(source);
  // Registered last: if loading or starting throws, `streams_` has no entry for the source.
  streams_[source] = recognizer;
  co_return recognizer;
}

// Null when the source has no stream, and also while its creation is still in flight.
korvello::Task<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::getStream(AudioSource source) {
  co_await korvello::hopTo(executor());
  auto found = streams_.find(source);
  co_return found == streams_.end() ? nullptr : found->second;
}

// Only drops the session's reference; the recognizer is not cancelled, and callers that hold it
// can go on using it.
korvello::Task<void> SlidingWindowAsrSession::removeStream(AudioSource source) {
  co_await korvello::hopTo(executor());
  if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + sessionSourceName(source));
}

// Returns a copy of the map, so later additions and removals don't show in it, though the
// recognizers themselves are shared.
korvello::Task<SlidingWindowAsrSession::Streams> SlidingWindowAsrSession::activeStreams() {
  co_await korvello::hopTo(executor());
  co_return streams_;
}

// Follows the same steps as `createStream` with maps of its own, so a source may have a stream and
// an engine at once. An existing engine is returned even if it was made for another `variant`.
korvello::Task<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                                          AudioSource source) {
  co_await korvello::hopTo(executor());
  const std::string warning =
      "Engine already exists for source: " + sessionSourceName(source) + ". Returning existing engine.";
  if (auto found = engines_.find(source); found != engines_.end()) {
    logger_.warning(warning);
    co_return found->second;
  }
  if (auto pending = engineCreations_.find(source); pending != engineCreations_.end()) {
    korvello::TaskHandle<std::shared_ptr<StreamingAsrManager>> creation = pending->second;
    std::shared_ptr<StreamingAsrManager> made = co_await creation.value();
    logger_.warning(warning);
    co_return made;
  }
  std::weak_ptr<SlidingWindowAsrSession> weak = weak_from_this();
  auto creation = korvello::spawn(
      korvello::TaskPriority::medium, executor(),
      [weak, variant, source]() -> korvello::Task<std::shared_ptr<StreamingAsrManager>> {
        std::shared_ptr<SlidingWindowAsrSession> self = weak.lock();
        if (!self) co_return nullptr;
        std::shared_ptr<StreamingAsrManager> made;
        std::exception_ptr failure;
        try {
          korvello::Task<std::shared_ptr<StreamingAsrManager>> making = self->makeEngine(variant, source);
          made = co_await std::move(making);
        } catch (...) {
          failure = std::current_exception();
        }
        self->engineCreations_.erase(source);
        if (failure) std::rethrow_exception(failure);
        co_return made;
      });
  engineCreations_.insert_or_assign(source, creation);
  co_return co_await creation.value();
}

korvello::Task<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::makeEngine(StreamingModelVariant variant,
                                                                                        AudioSource source) {
  co_await korvello::hopTo(executor());
  logger_.info("Creating " + std::string(displayName(variant)) + " engine for source: " + sessionSourceName(source));
  std::shared_ptr<StreamingAsrManager> engine = createManager(variant, std::nullopt);
  co_await engine->loadModels();
  // Reached only when the engine's models have loaded, so `getEngine` never hands out an engine
  // whose load failed.
  engines_[source] = engine;
  co_return engine;
}

korvello::Task<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::getEngine(AudioSource source) {
  co_await korvello::hopTo(executor());
  auto found = engines_.find(source);
  co_return found == engines_.end() ? nullptr : found->second;
}

// Forgets the engine without resetting it, unlike `cleanup()`.
korvello::Task<void> SlidingWindowAsrSession::removeEngine(AudioSource source) {
  co_await korvello::hopTo(executor());
  if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + sessionSourceName(source));
}

korvello::Task<void> SlidingWindowAsrSession::cleanup() {
  co_await korvello::hopTo(executor());
  logger_.info("Cleaning up SlidingWindowAsrSession...");
  // Iterates over a copy, because other calls may change `streams_` during the awaits and
  // invalidate the loop's iterators.
  const Streams streams = streams_;
  // Coroutine rule: no bindings.
  for (const auto& entry : streams) {
    co_await entry.second->cancel();
    logger_.info("Cancelled stream for source: " + sessionSourceName(entry.first));
  }
  // Copied only now, so engines registered while the streams were being cancelled are reset too.
  const Engines engines = engines_;
  for (const auto& entry : engines) {
    try {
      co_await entry.second->reset();
    } catch (...) {
      // A failing reset does not stop the shutdown.
    }
    logger_.info("Reset engine for source: " + sessionSourceName(entry.first));
  }
  streams_.clear();
  engines_.clear();
  // With the set gone, the next `createStream` for a new source goes through `loadModels` again.
  loadedModels_.reset();
  logger_.info("SlidingWindowAsrSession cleanup complete");
}

korvello::Task<bool> SlidingWindowAsrSession::TEST_hasModels() {
  co_await korvello::hopTo(executor());
  co_return loadedModels_.has_value();
}

korvello::Task<SlidingWindowAsrSession::Engines> SlidingWindowAsrSession::TEST_engines() {
  co_await korvello::hopTo(executor());
  co_return engines_;
}

}  // namespace sondrel
