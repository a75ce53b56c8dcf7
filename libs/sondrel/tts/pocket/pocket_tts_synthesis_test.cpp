// Streaming, sessions, batch synthesis and the manager over stand-in packs
// in a private test home, with the hub offline: frames, ends of speech,
// chunk joins, the noise reference, cancellation, set-up orders, the
// pipelines' agreement, cloned voices, de-essing, and the manager's file
// road, voices, loads and cloning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <cmath>
#include <iostream>
#include <regex>

#include "core/concurrency/actor.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/pocket/pocket_tts_manager.h"
#include "libs/sondrel/tts/pocket/pocket_tts_resource_layout.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesis.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_prediction_observer.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_stand_in_models.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_test_pack.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using PocketTtsSynthesizer::AudioFrame;
using PocketTtsSynthesizer::FrameStream;
using SynthStore = std::shared_ptr<PocketTtsModelStore>;

struct DrainedFrames {
  std::vector<AudioFrame> frames;
  std::string error = "none";
};

Task<DrainedFrames> synthDrain(FrameStream stream) {
  DrainedFrames drained;
  try {
    while (auto frame = co_await stream.next()) drained.frames.push_back(std::move(*frame));
  } catch (const std::exception& error) {
    drained.error = error.what();
  }
  co_return drained;
}

template <class F>
auto synthRun(F body) {
  return korvello::testing::blockingWait(std::move(body), std::chrono::seconds(120));
}

template <class F>
auto synthBound(const SynthStore& store, F body) {
  return synthRun([&]() { return PocketTtsSynthesizer::modelStoreContext.withValue(store, body); });
}

// A binding of `store` that tells when the last task holding it let go: a
// run inherits its caller's binding and releases it only when it has ended.
struct SynthWatchedStore {
  SynthStore store;
  std::future<void> released;
};

SynthWatchedStore synthWatched(const SynthStore& store) {
  auto released = std::make_shared<std::promise<void>>();
  SynthWatchedStore watched{SynthStore(store.get(), [store, released](PocketTtsModelStore*) { released->set_value(); }),
                            released->get_future()};
  return watched;
}

std::string synthFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

std::vector<float> synthLatentOf(const AudioFrame& frame) {
  return {frame.samples.begin(), frame.samples.begin() + 32};
}

// The stand-ins' frames by hand: latent = previous (bos at a chunk's start) + 1 + noise.
std::vector<std::vector<float>> synthReference(const std::vector<std::int64_t>& chunkFrames, std::uint64_t seed,
                                               float temperature) {
  SeededRNG rng(seed);
  std::vector<std::vector<float>> latents;
  for (const std::int64_t count : chunkFrames) {
    std::vector<float> previous(32);
    for (int i = 0; i < 32; ++i) previous[i] = static_cast<float>(i);
    for (std::int64_t s = 0; s < count; ++s) {
      const auto noise = flowNoise(rng, temperature);
      for (int i = 0; i < 32; ++i) previous[i] = (previous[i] + 1.0f) + noise[i];
      latents.push_back(previous);
    }
  }
  return latents;
}

// Records the role of every model call and holds the second flow-LM step
// until `release()`; `reached` yields once the step is held.
class PocketHeldFlowStep {
public:
  PocketHeldFlowStep()
      : observer_([this](const PocketTtsPredictionCall& call) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
          bool hold = false;
          {
            std::lock_guard lock(mutex_);
            roles_.emplace_back(call.role);
            hold = call.role == "flowlm_step" && ++flowSteps_ == 2;
          }
          if (hold) {
            reached_->continuation.yield(1);
            co_await held_->stream.next();
          }
          co_return nullptr;
        }) {}

  Task<void> reached() {
    co_await reached_->stream.next();
  }
  void release() { held_->continuation.yield(1); }
  std::vector<std::string> roles() {
    std::lock_guard lock(mutex_);
    return roles_;
  }
  int flowSteps() {
    std::lock_guard lock(mutex_);
    return flowSteps_;
  }

private:
  using Made = korvello::AsyncStream<int>::MadeStream;
  std::mutex mutex_;
  std::vector<std::string> roles_;
  int flowSteps_ = 0;
  std::shared_ptr<Made> held_ = std::make_shared<Made>(korvello::AsyncStream<int>::makeStream());
  std::shared_ptr<Made> reached_ = std::make_shared<Made>(korvello::AsyncStream<int>::makeStream());
  testing::ScopedPocketTtsPredictionObserver observer_;
};

class PocketTtsSynthesisTest : public ::testing::Test {
protected:
  PocketTtsSynthesisTest()
      : scratch_(korvello::PrivateScratchDirectory::create("pocket-synthesis")),
        home_(fs::path(scratch_.path()) / "home") {
    ModelHub::setOfflineMode(true);
  }
  ~PocketTtsSynthesisTest() override { ModelHub::setOfflineMode(false); }

  fs::path root(const std::string& name = "cache") const { return fs::path(scratch_.path()) / name; }

  static testing::PocketTestPack packFor(PocketTtsModelPlacement placement,
                                         PocketTtsPrecision precision = PocketTtsPrecision::fp16) {
    testing::PocketTestPack pack;
    pack.placement = placement;
    pack.precision = precision;
    pack.voices = {{"alba", 2, 2}, {"late", 2, 162}, {"later", 2, 166}};
    return pack;
  }

  SynthStore store(PocketTtsModelPlacement placement, PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                   bool keepPrefill = true) {
    const auto pack = packFor(placement, precision);
    const fs::path folder = root(std::string(rawValue(placement)) + std::string(caseName(precision)));
    testing::writePocketTestPack(pocketTtsLanguageFolder(folder, pack.language), pack);
    auto made = std::make_shared<PocketTtsModelStore>(pack.language, folder, precision, placement);
    synthRun([&]() -> Task<void> {
      co_await made->loadIfNeeded();
      co_await testing::usePocketStandIns(made, keepPrefill);
    });
    return made;
  }

  static PocketTtsVoiceData voiceOf(const SynthStore& store, const std::string& name) {
    return synthRun([&]() { return store->voiceData(name); });
  }

  static DrainedFrames stream(const SynthStore& store, const std::string& text, const std::string& voice,
                              std::optional<std::uint64_t> seed = 42, std::int64_t maxTokens = 50,
                              float temperature = 1.0f) {
    return synthBound(store, [&]() -> Task<DrainedFrames> {
      auto frames = co_await PocketTtsSynthesizer::synthesizeStreaming(text, voice, temperature, seed, maxTokens,
                                                                       PocketTtsLanguage::english);
      co_return co_await synthDrain(std::move(frames));
    });
  }

  // A session fed `texts` and finished at once.
  static DrainedFrames session(const SynthStore& store, const PocketTtsVoiceData& voice,
                               const std::vector<std::string>& texts, std::optional<std::uint64_t> seed = 42,
                               float temperature = 1.0f) {
    return synthBound(store, [&]() -> Task<DrainedFrames> {
      FrameStream frames = co_await [&]() -> Task<FrameStream> {
        auto made = co_await PocketTtsSynthesizer::makeSession(voice, temperature, seed, PocketTtsLanguage::english);
        for (const auto& text : texts) made->enqueue(text);
        made->finish();
        co_return made->frames();  // the session itself is released here
      }();
      co_return co_await synthDrain(std::move(frames));
    });
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
};

TEST_F(PocketTtsSynthesisTest, StreamingFramesAndEndsOfSpeech) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  const auto one = stream(gpu, "Hello world.", "alba");
  ASSERT_EQ(one.error, "none");
  ASSERT_EQ(one.frames.size(), 50u);  // two words, never detected
  for (std::size_t i = 0; i < one.frames.size(); ++i) {
    EXPECT_EQ(one.frames[i].frameIndex, static_cast<std::int64_t>(i));
    EXPECT_EQ(one.frames[i].chunkIndex, 0);
    EXPECT_EQ(one.frames[i].chunkCount, 1);
    EXPECT_FALSE(one.frames[i].utteranceIndex.has_value());
    EXPECT_EQ(one.frames[i].samples.size(), 1920u);
  }
  struct EndRow {
    const char* text;
    const char* voice;
    std::size_t frames;
  };
  // E = 197 − offset − tokens; E − 1 sees exactly −4.0, which is not an end.
  for (const EndRow& row : {EndRow{"one two three four five", "late", 13}, EndRow{"Hello world.", "later", 15}}) {
    SCOPED_TRACE(row.text);
    testing::LogCapture log;
    const auto ended = stream(gpu, row.text, row.voice);
    EXPECT_EQ(ended.frames.size(), row.frames);
    EXPECT_THAT(log.lines("PocketTtsSynthesizer"), ::testing::Contains("INFO Stream chunk 1 EOS at step 10"));
  }
}

TEST_F(PocketTtsSynthesisTest, ChunksJoinAndFramesEqualTheNoiseReference) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  const auto two = stream(gpu, "Alpha beta gamma. Delta epsilon zeta.", "alba", 42, 20);
  ASSERT_EQ(two.error, "none");
  std::vector<std::int64_t> perChunk(2, 0);
  for (const auto& frame : two.frames) ++perChunk.at(static_cast<std::size_t>(frame.chunkIndex));
  ASSERT_EQ(perChunk, (std::vector<std::int64_t>{62, 62}));
  EXPECT_EQ(two.frames[62].frameIndex, 0);
  EXPECT_EQ(two.frames[62].chunkCount, 2);
  for (std::size_t i = 0; i < two.frames.size(); ++i) {
    ASSERT_EQ(two.frames[i].samples[32], 100.0f + static_cast<float>(i));  // the Mimi counter runs on
  }
  const std::vector<float> lastOfFirst = synthLatentOf(two.frames[61]);
  EXPECT_EQ(std::vector<float>(two.frames[62].samples.begin() + 33, two.frames[62].samples.begin() + 65), lastOfFirst);
  const auto reference = synthReference(perChunk, 42, 1.0f);
  for (std::size_t i = 0; i < two.frames.size(); ++i) {
    ASSERT_EQ(synthLatentOf(two.frames[i]), reference[i]) << "frame " << i;
  }
  const auto a = stream(gpu, "Hello world.", "alba", std::nullopt);
  const auto b = stream(gpu, "Hello world.", "alba", std::nullopt);
  EXPECT_NE(synthLatentOf(a.frames[0]), synthLatentOf(b.frames[0]));
}

// The stream is asked for on an actor that is gone before its generation
// ends (a manager's call, a session): the generation never goes back to it.
TEST_F(PocketTtsSynthesisTest, AStreamOutlivesTheActorThatAskedForIt) {
  struct Asker : korvello::Actor {};
  auto gpu = store(PocketTtsModelPlacement::gpu);
  for (int round = 0; round < 3; ++round) {
    auto asker = std::make_shared<Asker>();
    FrameStream frames = synthBound(gpu, [&]() -> Task<FrameStream> {
      co_await korvello::hopTo(asker->executor());
      co_return co_await PocketTtsSynthesizer::synthesizeStreaming("Hello world.", std::string("alba"), 1.0f, 42, 50,
                                                                   PocketTtsLanguage::english);
    });
    asker.reset();
    const auto drained = synthRun([&] { return synthDrain(std::move(frames)); });
    EXPECT_EQ(drained.error, "none");
    EXPECT_EQ(drained.frames.size(), 50u);
  }
}

TEST_F(PocketTtsSynthesisTest, DroppingTheStreamStopsTheRunAfterTheHeldStep) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  auto bound = synthWatched(gpu);
  PocketHeldFlowStep step;
  std::vector<std::string> rolesAtHold;
  synthBound(bound.store, [&]() -> Task<void> {
    auto frames = co_await PocketTtsSynthesizer::synthesizeStreaming("Hello world.", std::string("alba"), 1.0f, 42,
                                                                     50, PocketTtsLanguage::english);
    auto first = co_await frames.next();
    EXPECT_TRUE(first.has_value());
    co_await step.reached();
    // Taken while the step is held: dropping the stream cancels the wait
    // that holds it, so its other calls may run before the drop returns.
    rolesAtHold = step.roles();
    { auto dropped = std::move(frames); }  // the consumer stops
    step.release();
  });
  bound.store.reset();
  ASSERT_EQ(bound.released.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the run never ended";
  // The held step ends with its frame's two other calls, and the run with it.
  ASSERT_FALSE(rolesAtHold.empty());
  EXPECT_EQ(rolesAtHold.back(), "flowlm_step");
  std::vector<std::string> expected = rolesAtHold;
  expected.insert(expected.end(), {"flow_decoder", "mimi_decoder"});
  EXPECT_EQ(step.roles(), expected);
  EXPECT_EQ(step.flowSteps(), 2);
}

TEST_F(PocketTtsSynthesisTest, ObserverFailureEndsTheStreamAfterTheEarlierFrames) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  int flowSteps = 0;
  testing::ScopedPocketTtsPredictionObserver observer(
      [&](const PocketTtsPredictionCall& call) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
        if (call.role == "flowlm_step" && ++flowSteps == 62 + 4) throw PocketTTSError::processingFailed("stand-in down");
        co_return nullptr;
      });
  const auto broken = stream(gpu, "Alpha beta gamma. Delta epsilon zeta.", "alba", 42, 20);
  EXPECT_EQ(broken.error, "Processing failed: stand-in down");
  EXPECT_EQ(broken.frames.size(), 62u + 3u);
}

TEST_F(PocketTtsSynthesisTest, UnboundAndSetUpOrders) {
  testing::LogCapture log;
  const std::string expected = "Processing failed: PocketTtsSynthesizer requires a model store context.";
  EXPECT_EQ(synthFailure([] {
              synthRun([]() -> Task<void> {
                co_await PocketTtsSynthesizer::synthesizeStreaming("Hi.", std::string("alba"), 0.7f, 1, 50,
                                                                   PocketTtsLanguage::english);
              });
            }),
            expected);
  EXPECT_EQ(synthFailure([] {
              synthRun([]() -> Task<void> {
                co_await PocketTtsSynthesizer::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 1, 50,
                                                                   PocketTtsLanguage::english);
              });
            }),
            expected);
  EXPECT_TRUE(log.lines("PocketTtsSynthesizer").empty());

  auto gpu = store(PocketTtsModelPlacement::gpu);
  const auto full = synthRun([&] { return gpu->loadedParts(); });
  using Parts = PocketTtsModelStore::LoadedParts;
  struct OrderRow {
    std::function<void(Parts&)> clear;
    const char* message;
  };
  const std::vector<OrderRow> rows = {
      {[](Parts& p) { p.constants = nullptr; }, "PocketTTS constants not loaded"},
      {[](Parts& p) { p.condStepModel = nullptr; p.flowlmStepModel = nullptr; }, "PocketTTS cond_step model not loaded"},
      {[](Parts& p) { p.flowlmStepModel = nullptr; p.flowDecoderModel = nullptr; }, "PocketTTS flowlm_step model not loaded"},
      {[](Parts& p) { p.flowDecoderModel = nullptr; p.mimiDecoderModel = nullptr; }, "PocketTTS flow_decoder model not loaded"},
      {[](Parts& p) { p.mimiDecoderModel = nullptr; p.condLayerKeys = nullptr; }, "PocketTTS mimi_decoder model not loaded"},
      {[](Parts& p) { p.condLayerKeys = nullptr; p.flowlmLayerKeys = nullptr; }, "PocketTTS cond_step layer keys not discovered"},
      {[](Parts& p) { p.flowlmLayerKeys = nullptr; p.mimiDecoderKeys = nullptr; }, "PocketTTS flowlm_step layer keys not discovered"},
      {[](Parts& p) { p.mimiDecoderKeys = nullptr; p.languageRootDirectory.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
      {[](Parts& p) { p.languageRootDirectory.reset(); }, "PocketTTS repository not loaded"},
  };
  const auto voice = voiceOf(gpu, "alba");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    Parts parts = full;
    row.clear(parts);
    synthRun([&] { return gpu->TEST_setLoadedParts(parts); });
    const std::string wanted = std::string("Model ") + row.message + " not found";
    EXPECT_EQ(synthFailure([&] { stream(gpu, "Hi.", "alba"); }), wanted);
    EXPECT_EQ(synthFailure([&] { session(gpu, voice, {}); }), wanted);
  }
  // A gpu store has no state models.
  synthRun([&] { return gpu->TEST_setLoadedParts(full); });
  EXPECT_EQ(synthFailure([&] {
              synthBound(gpu, [&]() -> Task<void> {
                co_await PocketTtsSynthesizer::makeStateSession(voice, 0.7f, 1, PocketTtsLanguage::english, 50);
              });
            }),
            "Model PocketTTS state models not loaded not found");
  // The state factory's own order, each row clearing the next part too.
  auto state = store(PocketTtsModelPlacement::aneState);
  const auto stateFull = synthRun([&] { return state->loadedParts(); });
  const std::vector<OrderRow> stateRows = {
      {[](Parts& p) { p.constants = nullptr; p.stateModels.reset(); }, "PocketTTS constants not loaded"},
      {[](Parts& p) { p.stateModels.reset(); p.mimiDecoderModel = nullptr; }, "PocketTTS state models not loaded"},
      {[](Parts& p) { p.mimiDecoderModel = nullptr; p.mimiDecoderKeys = nullptr; }, "PocketTTS mimi_decoder model not loaded"},
      {[](Parts& p) { p.mimiDecoderKeys = nullptr; p.languageRootDirectory.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
      {[](Parts& p) { p.languageRootDirectory.reset(); }, "PocketTTS repository not loaded"},
  };
  for (const auto& row : stateRows) {
    SCOPED_TRACE(row.message);
    Parts parts = stateFull;
    row.clear(parts);
    synthRun([&] { return state->TEST_setLoadedParts(parts); });
    EXPECT_EQ(synthFailure([&] { session(state, voice, {}); }), std::string("Model ") + row.message + " not found");
  }
  // A bad temperature starts nothing and resolves no voice, not even an unknown one.
  const std::string badTemperature = "Processing failed: temperature -1 must be finite and not negative";
  testing::LogCapture quiet;
  EXPECT_EQ(synthFailure([&] { stream(gpu, "Hi.", "nobody", 1, 50, -1.0f); }), badTemperature);
  EXPECT_EQ(synthFailure([&] {
              synthBound(gpu, [&]() -> Task<void> {
                co_await PocketTtsSynthesizer::makeSession(voice, -1.0f, 1, PocketTtsLanguage::english);
              });
            }),
            badTemperature);
  EXPECT_TRUE(quiet.lines("PocketTtsSynthesizer").empty());
  EXPECT_TRUE(quiet.lines("PocketTtsResourceDownloader").empty());
}

TEST_F(PocketTtsSynthesisTest, PipelinesGiveIdenticalFrames) {
  auto fp16 = store(PocketTtsModelPlacement::gpu);
  auto int8 = store(PocketTtsModelPlacement::gpu, PocketTtsPrecision::int8);
  auto ane = store(PocketTtsModelPlacement::ane, PocketTtsPrecision::int8);
  auto state = store(PocketTtsModelPlacement::aneState);
  // Two chunks that end by their budgets (50 frames each).
  const std::string text = "Extraordinarily incomprehensibilities. Uncharacteristically counterrevolutionaries.";
  const PocketTtsVoiceData cloned{std::vector<float>(3 * 1024, 0.25f), 3, std::nullopt};
  for (const std::uint64_t seed : {1ull, 77ull, 123456789ull}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::cout << "Pipelines compared with seed " << seed << "\n";
    const auto reference = stream(fp16, text, "alba", seed);
    ASSERT_EQ(reference.error, "none");
    ASSERT_GT(reference.frames.back().chunkIndex, 0);
    auto latents = [](const DrainedFrames& drained) {
      std::vector<std::vector<float>> all;
      for (const auto& frame : drained.frames) all.push_back(frame.samples);
      return all;
    };
    ASSERT_EQ(reference.frames.size(), 100u);
    for (const SynthStore& other : {fp16, int8, ane}) {
      EXPECT_EQ(latents(stream(other, text, "alba", seed)), latents(reference));
      EXPECT_EQ(latents(session(other, voiceOf(other, "alba"), {text}, seed)), latents(reference));
    }
    const auto clonedReference = synthBound(fp16, [&]() -> Task<DrainedFrames> {
      co_return co_await synthDrain(co_await PocketTtsSynthesizer::synthesizeStreaming(
          text, cloned, 1.0f, seed, 50, PocketTtsLanguage::english));
    });
    EXPECT_EQ(latents(clonedReference), latents(reference));  // the stand-ins ignore the cache rows
    EXPECT_EQ(latents(session(fp16, cloned, {text}, seed)), latents(reference));
    EXPECT_EQ(latents(stream(state, text, "alba", seed)), latents(reference));
    EXPECT_EQ(latents(session(state, cloned, {text}, seed)), latents(reference));
  }
}

TEST_F(PocketTtsSynthesisTest, SessionsSpeakTextsInOrder) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  const auto voice = voiceOf(gpu, "alba");
  {
    testing::LogCapture log;
    const auto blank = session(gpu, voice, {" \n \t "});
    EXPECT_TRUE(blank.frames.empty());
    EXPECT_EQ(blank.error, "none");
    EXPECT_THAT(log.lines("PocketTtsSession"), ::testing::IsEmpty());
  }
  EXPECT_TRUE(session(gpu, voice, {}).frames.empty());
  const auto two = session(gpu, voice, {"  ", "Hello world.", "Good day."});
  ASSERT_EQ(two.frames.size(), 100u);
  EXPECT_EQ(two.frames[0].utteranceIndex, 0);
  EXPECT_EQ(two.frames[50].utteranceIndex, 1);
  EXPECT_EQ(two.frames[50].chunkIndex, 0);
  EXPECT_EQ(two.frames[50].frameIndex, 0);
  EXPECT_EQ(two.frames[99].samples[32], 199.0f);
  EXPECT_EQ(session(gpu, voice, {"Hello world."}, 9).frames, session(gpu, voice, {"Hello world."}, 9).frames);

  // The session released at once still speaks; dropping frames frees it.
  auto state = store(PocketTtsModelPlacement::aneState);
  EXPECT_EQ(session(state, voiceOf(state, "alba"), {"Hello world."}).frames.size(), 50u);
  std::weak_ptr<PocketTtsSession> weak;
  synthBound(gpu, [&]() -> Task<void> {
    auto made = co_await PocketTtsSynthesizer::makeSession(voice, 1.0f, 1, PocketTtsLanguage::english);
    weak = made;
    auto frames = made->frames();
    made->enqueue("Hello world.");
    co_await frames.next();
    made.reset();
  });
  // The session ends on a pool thread once its generation loop sees the
  // dropped stream; nothing signals that, so the test yields until it has.
  const auto expiryDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!weak.expired() && std::chrono::steady_clock::now() < expiryDeadline) std::this_thread::yield();
  EXPECT_TRUE(weak.expired());
}

TEST_F(PocketTtsSynthesisTest, SessionErrorsAndCancel) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  const auto voice = voiceOf(gpu, "alba");
  std::atomic<int> calls = 0;
  testing::ScopedPocketTtsPredictionObserver observer(
      [&](const PocketTtsPredictionCall& call) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
        if (call.role == "flowlm_step" && ++calls == 3) throw PocketTTSError::processingFailed("first text broke");
        co_return nullptr;
      });
  const auto broken = session(gpu, voice, {"Hello world.", "Second text."});
  EXPECT_EQ(broken.error, "Processing failed: first text broke");
  EXPECT_EQ(broken.frames.size(), 2u);
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(PocketTtsSynthesisTest, CancelWaitsForTheHeldStep) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  const auto voice = voiceOf(gpu, "alba");
  // Held until the generation is cancelled, which ends the wait.
  PocketHeldFlowStep step;
  std::vector<std::string> rolesAtHold;
  std::vector<std::string> rolesAtCancel;
  const auto drained = synthBound(gpu, [&]() -> Task<DrainedFrames> {
    auto session = co_await PocketTtsSynthesizer::makeSession(voice, 1.0f, 1, PocketTtsLanguage::english);
    auto frames = session->frames();
    session->enqueue("Hello world.");
    DrainedFrames seen;
    seen.frames.push_back(*co_await frames.next());
    co_await step.reached();
    rolesAtHold = step.roles();
    co_await session->cancel();
    rolesAtCancel = step.roles();
    session->enqueue("Later text.");
    session->finish();
    auto rest = co_await synthDrain(std::move(frames));
    seen.error = rest.error;
    for (auto& frame : rest.frames) seen.frames.push_back(std::move(frame));
    co_return seen;
  });
  // The held step completed before cancel() returned, and nothing followed.
  ASSERT_EQ(rolesAtHold.back(), "flowlm_step");
  std::vector<std::string> expected = rolesAtHold;
  expected.insert(expected.end(), {"flow_decoder", "mimi_decoder"});
  EXPECT_EQ(rolesAtCancel, expected);
  EXPECT_EQ(step.roles(), expected);
  EXPECT_EQ(drained.error, "none");
  ASSERT_EQ(drained.frames.size(), 2u);
  EXPECT_EQ(drained.frames[1].frameIndex, 1);
}

TEST_F(PocketTtsSynthesisTest, StateSessionsPrefillClonedVoices) {
  auto state = store(PocketTtsModelPlacement::aneState);
  auto snapshotOf = [&](const PocketTtsVoiceData& voice) {
    return synthBound(state, [&]() -> Task<std::optional<PocketTtsStateEngine::Fp16Snapshot>> {
      auto made = co_await PocketTtsSynthesizer::makeSession(voice, 1.0f, 1, PocketTtsLanguage::english);
      auto frames = made->frames();
      made->enqueue("Hi.");
      made->finish();
      const auto drained = co_await synthDrain(std::move(frames));
      EXPECT_EQ(drained.error, "none");
      co_return co_await made->TEST_stateVoiceSnapshot();
    });
  };
  {
    testing::LogCapture log;
    EXPECT_TRUE(snapshotOf(PocketTtsVoiceData{{}, 0, std::nullopt}));
    EXPECT_THAT(log.lines("PocketTtsSession"),
                ::testing::Contains("INFO Session state voice snapshot ready at position 0"));
  }
  const auto snapshot = snapshotOf(PocketTtsVoiceData{std::vector<float>(3 * 1024, 0.25f), 3, std::nullopt});
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->position, 4.0f);
  for (const auto& keys : snapshot->kBuffers) {
    ASSERT_EQ(keys.size(), 524288u);
    EXPECT_EQ(std::vector<std::uint16_t>(keys.begin(), keys.begin() + 1024), std::vector<std::uint16_t>(1024, 0xBC00));
    EXPECT_EQ(std::vector<std::uint16_t>(keys.begin() + 1024, keys.begin() + 4096),
              std::vector<std::uint16_t>(3072, 0x3400));  // 0.25
    EXPECT_EQ(keys[4096], 0u);
  }

  // Without bos_before_voice each pipeline refuses the cloned voice before
  // any model call.
  const PocketTtsVoiceData cloned{std::vector<float>(3 * 1024, 0.25f), 3, std::nullopt};
  struct NoBosRow {
    PocketTtsModelPlacement placement;
    std::string failure;
  };
  const std::vector<NoBosRow> rows = {
      {PocketTtsModelPlacement::gpu,
       "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the "
       "language pack to get constants_bin/bos_before_voice.bin (added in the Sondrel #592 fix)."},
      {PocketTtsModelPlacement::aneState,
       "Processing failed: PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the "
       "language pack (Sondrel #592 fix)."},
  };
  for (const NoBosRow& row : rows) {
    SCOPED_TRACE(rawValue(row.placement));
    auto pack = packFor(row.placement);
    pack.bosBeforeVoice = false;
    const fs::path folder = root(std::string("nobos") + std::string(rawValue(row.placement)));
    testing::writePocketTestPack(pocketTtsLanguageFolder(folder, pack.language), pack);
    auto bare = std::make_shared<PocketTtsModelStore>(pack.language, folder, pack.precision, row.placement);
    synthRun([&]() -> Task<void> {
      co_await bare->loadIfNeeded();
      co_await testing::usePocketStandIns(bare);
    });
    int calls = 0;
    testing::ScopedPocketTtsPredictionObserver observer(
        [&](const PocketTtsPredictionCall&) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
          ++calls;
          co_return nullptr;
        });
    std::string failure = synthFailure([&] {
      const auto drained = session(bare, cloned, {"Hi."});
      if (drained.error != "none") throw std::runtime_error(drained.error);
    });
    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(PocketTtsSynthesisTest, StepVoicePrefill) {
  const std::vector<float> prompt(125 * 1024, 0.5f);
  const PocketTtsVoiceData cloned{prompt, 125, std::nullopt};
  for (const bool keepPrefill : {true, false}) {
    SCOPED_TRACE(keepPrefill);
    auto gpu = store(PocketTtsModelPlacement::gpu, PocketTtsPrecision::fp16, keepPrefill);
    std::vector<std::string> roles;
    std::vector<float> validLengths;
    testing::LogCapture log;
    {
      testing::ScopedPocketTtsPredictionObserver observer(
          [&](const PocketTtsPredictionCall& call) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
            roles.emplace_back(call.role);
            if (call.inputs.dictionary().contains("valid_len")) {
              validLengths.push_back(call.inputs.dictionary().at("valid_len").multiArrayValue()->floatValue(0));
            }
            co_return nullptr;
          });
      synthBound(gpu, [&]() -> Task<void> {
        auto made = co_await PocketTtsSynthesizer::makeSession(cloned, 1.0f, 1, PocketTtsLanguage::english);
        co_await made->cancel();
      });
    }
    if (keepPrefill) {
      EXPECT_EQ(roles, std::vector<std::string>{"cond_prefill"});
      EXPECT_EQ(validLengths, std::vector<float>{126.0f});
    } else {
      EXPECT_EQ(roles, std::vector<std::string>(126, "cond_step"));
    }
    EXPECT_THAT(log.lines("PocketTtsSynthesizer"), ::testing::Contains("INFO Session voice prefill at position 126"));
  }
  auto gpu = store(PocketTtsModelPlacement::gpu);
  testing::LogCapture log;
  int calls = 0;
  testing::ScopedPocketTtsPredictionObserver observer(
      [&](const PocketTtsPredictionCall&) -> Task<std::unique_ptr<korvello::MLFeatureProvider>> {
        ++calls;
        co_return nullptr;
      });
  const auto late = voiceOf(gpu, "late");
  synthBound(gpu, [&]() -> Task<void> {
    auto made = co_await PocketTtsSynthesizer::makeSession(late, 1.0f, 1, PocketTtsLanguage::english);
    co_await made->cancel();
  });
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(log.lines("PocketTtsSynthesizer"), ::testing::Contains("INFO Session voice prefill at position 162"));
}

TEST(PocketTtsDeEssTest, StagesByLength) {
  std::vector<float> one{0.5f};
  PocketTtsSynthesizer::applyDeEss(one);
  EXPECT_EQ(one, std::vector<float>{0.5f});
  std::vector<float> two{0.5f, 0.25f};
  PocketTtsSynthesizer::applyDeEss(two);
  EXPECT_EQ(two, (std::vector<float>{0.5f, 0.97948569f * (0.25f - 0.5f)}));
  std::vector<float> three{1.0f, 0.0f, -1.0f};
  PocketTtsSynthesizer::applyDeEss(three);
  const float a = 0.97948569f;
  const float h1 = (0.0f + 0.0f - 1.0f) * a;
  const float h2 = ((h1 + -1.0f) - 0.0f) * a;
  const float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f, a1 = -0.10106043f, a2 = 0.17330593f;
  float z1 = 0.0f, z2 = 0.0f;
  std::vector<float> expected;
  for (float x : {1.0f, h1, h2}) {
    const float y = z1 + x * b0;
    z1 = z2 + (x * b1 + y * (-a1));
    z2 = x * b2 + y * (-a2);
    expected.push_back(y);
  }
  EXPECT_EQ(three, expected);
  EXPECT_EQ(three[0], b0);
}

TEST(PocketTtsBatchTest, HandMadeStreams) {
  testing::LogCapture log;
  auto none = FrameStream::makeStream();
  none.continuation.finish();
  const auto empty = synthRun([&] {
    return PocketTtsSynthesizer::collectSynthesis(std::move(none.stream), true, std::chrono::steady_clock::now());
  });
  EXPECT_TRUE(empty.samples.empty());
  EXPECT_EQ(empty.audio.size(), 44u);
  EXPECT_EQ(empty.frameCount, 0);
  EXPECT_THAT(log.lines("PocketTtsSynthesizer"), ::testing::Contains("INFO Audio duration: 0.00s"));
  auto uneven = FrameStream::makeStream();
  for (std::size_t size : {1920u, 7u, 0u}) uneven.continuation.yield({std::vector<float>(size, 0.1f), 0, 0, 1, {}});
  uneven.continuation.finish();
  const auto three = synthRun([&] {
    return PocketTtsSynthesizer::collectSynthesis(std::move(uneven.stream), false, std::chrono::steady_clock::now());
  });
  EXPECT_EQ(three.frameCount, 3);
  EXPECT_EQ(three.samples.size(), 1927u);
  EXPECT_FALSE(three.eosStep.has_value());
}

TEST_F(PocketTtsSynthesisTest, BatchSynthesis) {
  auto gpu = store(PocketTtsModelPlacement::gpu);
  testing::LogCapture log;
  const auto result = synthBound(gpu, [&]() -> Task<PocketTtsSynthesizer::SynthesisResult> {
    co_return co_await PocketTtsSynthesizer::synthesize("Hello world.", std::string("alba"), 1.0f, 42, false, 50,
                                                        PocketTtsLanguage::english);
  });
  EXPECT_EQ(result.frameCount, 50);
  EXPECT_EQ(result.samples.size(), 96000u);
  EXPECT_EQ(result.audio.size(), 192044u);
  EXPECT_EQ(result.audio, AudioWAV::data(result.samples, 24000, true));
  const auto lines = log.lines("PocketTtsSynthesizer");
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("INFO Generated 50 frames in ")));
  EXPECT_THAT(lines, ::testing::Contains("INFO Audio duration: 4.00s"));
  // The aneState road: its session released at once gives the whole WAV.
  auto state = store(PocketTtsModelPlacement::aneState);
  const auto stateResult = synthBound(state, [&]() -> Task<PocketTtsSynthesizer::SynthesisResult> {
    co_return co_await PocketTtsSynthesizer::synthesize("Hello world.", std::string("alba"), 1.0f, 42, false, 50,
                                                        PocketTtsLanguage::english);
  });
  EXPECT_EQ(stateResult.samples, result.samples);
  // A cancelled caller gets no part of the audio. Its run goes on until it
  // sees the cancellation, and must end within the test: left running, it
  // reached the next test, or read the statics that the exit destroyed.
  auto bound = synthWatched(gpu);
  EXPECT_EQ(synthFailure([&] {
              synthBound(bound.store, [&]() -> Task<void> {
                auto frames = co_await PocketTtsSynthesizer::synthesizeStreaming(
                    "Hello world.", std::string("alba"), 1.0f, 42, 50, PocketTtsLanguage::english);
                auto inner = korvello::spawn([&]() -> Task<void> {
                  co_await PocketTtsSynthesizer::collectSynthesis(std::move(frames), false,
                                                                  std::chrono::steady_clock::now());
                });
                inner.cancel();
                co_await inner.value();
              });
            }),
            "The operation was cancelled.");
  bound.store.reset();
  EXPECT_EQ(bound.released.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the cancelled run never ended";
}

class PocketTtsManagerTest : public PocketTtsSynthesisTest {
protected:
  std::shared_ptr<PocketTtsManager> manager(PocketTtsModelPlacement placement, const std::string& folder = "managed") {
    const auto pack = packFor(placement);
    testing::writePocketTestPack(pocketTtsLanguageFolder(root(folder), pack.language), pack);
    return std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::english, root(folder),
                                              PocketTtsPrecision::fp16, placement);
  }
};

TEST_F(PocketTtsManagerTest, NeedsInitializationAndKeepsFiles) {
  auto made = manager(PocketTtsModelPlacement::gpu);
  const std::string notInitialized = "Model PocketTTS model not initialized not found";
  const fs::path file = root() / "out.wav";
  fs::create_directories(root());
  korvello::writeFileContents(file.string(), "old bytes");
  const std::vector<std::function<Task<void>()>> gated = {
      [&]() -> Task<void> { co_await made->synthesize("Hi.", std::nullopt, 0.7f, true, 50); },
      [&]() -> Task<void> { co_await made->synthesize("Hi.", PocketTtsVoiceData{}, 0.7f, true, 50); },
      [&]() -> Task<void> { co_await made->synthesizeDetailed("Hi.", std::nullopt, 0.7f, true, 50); },
      [&]() -> Task<void> { co_await made->synthesizeStreaming("Hi.", std::nullopt, 0.7f, 50); },
      [&]() -> Task<void> { co_await made->synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 50); },
      [&]() -> Task<void> { co_await made->makeSession(std::nullopt, 0.7f, 1); },
      [&]() -> Task<void> { co_await made->makeSession(PocketTtsVoiceData{}, 0.7f, 1); },
      [&]() -> Task<void> { co_await made->synthesizeToFile("Hi.", file, std::nullopt, 0.7f, true, 50); },
  };
  for (const auto& call : gated) EXPECT_EQ(synthFailure([&] { synthRun(call); }), notInitialized);
  EXPECT_EQ(korvello::readFileContents(file.string()), "old bytes");
  EXPECT_FALSE(synthRun([&] { return made->isVoiceCloningAvailable(); }));
  fs::create_directories(pocketTtsRepositoryFolder(root("managed")) / "mimi_encoderv2.mlmodelc");

  synthRun([&]() -> Task<void> {
    co_await made->initialize();
    co_await made->initialize();
  });
  EXPECT_TRUE(synthRun([&] { return made->isAvailable(); }));
  EXPECT_TRUE(synthRun([&] { return made->isVoiceCloningAvailable(); }));
  EXPECT_THAT(synthFailure([&] {
                synthRun([&]() -> Task<void> {
                  co_await made->synthesizeToFile("Hi.", file, std::string("nobody"), 0.7f, true, 50);
                });
              }),
              ::testing::Not("no error"));
  EXPECT_EQ(korvello::readFileContents(file.string()), "old bytes");
  EXPECT_EQ(synthFailure([&] { synthRun([&]() -> Task<void> { co_await made->synthesize("Hi.", std::string(""), 0.7f, true, 50); }); }),
            "Processing failed: Invalid voice name: ");
  synthRun([&]() -> Task<void> { co_await made->synthesizeToFile("Hi.", file, std::nullopt, 0.7f, true, 50); });
  EXPECT_NE(korvello::readFileContents(file.string()), "old bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);  // no sibling left
  const fs::path folder = root() / "a-folder.wav";
  fs::create_directories(folder);
  EXPECT_NE(synthFailure([&] {
              synthRun([&]() -> Task<void> {
                co_await made->synthesizeToFile("Hi.", folder, std::nullopt, 0.7f, true, 50);
              });
            }),
            "no error");
  EXPECT_TRUE(fs::is_directory(folder));
  synthRun([&]() -> Task<void> { co_await made->cleanup(); });
  EXPECT_EQ(synthFailure([&] { synthRun([&]() -> Task<void> { co_await made->synthesize("Hi.", std::nullopt, 0.7f, true, 50); }); }),
            notInitialized);
}

TEST_F(PocketTtsManagerTest, ClonesBeforeInitializationAndKeepsClonedVoices) {
  // The spanish 24-layer pack holds both projection files, but before
  // `initialize()` the store knows no language folder: the prompt stays raw.
  const fs::path folder = root("spanish");
  const fs::path language = pocketTtsLanguageFolder(folder, PocketTtsLanguage::spanish24L);
  testing::writePocketTestPack(language, {.language = PocketTtsLanguage::spanish24L});
  korvello::writeFileContents((pocketTtsRepositoryFolder(folder) / "encoder_recover_pinv.bin").string(),
                              testing::pocketFloatBytes(std::vector<float>(32768, 1.0f / 1024.0f)));
  korvello::writeFileContents((language / "constants_bin" / "speaker_proj_weight.bin").string(),
                              testing::pocketFloatBytes(std::vector<float>(32768, 2.0f)));
  testing::writePocketOnesEncoder(pocketTtsRepositoryFolder(folder) / "mimi_encoderv2.mlmodelc");
  auto made = std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::spanish24L, folder,
                                                 PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  EXPECT_FALSE(synthRun([&] { return made->isVoiceCloningAvailable(); }));
  const auto cloned = synthRun([&] { return made->cloneVoice(std::vector<float>(24000, 0.1f)); });
  EXPECT_EQ(cloned.promptLength, 13);
  EXPECT_EQ(cloned.audioPrompt, std::vector<float>(13 * 1024, 1.0f));  // projected rows would hold 64

  const fs::path audio = root() / "me.wav";
  fs::create_directories(root());
  const auto wav = AudioWAV::data(std::vector<float>(36000, 0.1f), 24000, true);
  korvello::writeFileContents(audio.string(), std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
  // Below a regular file the voice is cloned, then its file cannot be made.
  const fs::path plain = root() / "plain";
  korvello::writeFileContents(plain.string(), "not a folder");
  testing::LogCapture log;
  EXPECT_THAT(synthFailure([&] { synthRun([&] { return made->cloneVoiceToFile(audio, plain / "me.voice"); }); }),
              ::testing::HasSubstr("Not a directory"));
  EXPECT_THAT(log.lines("PocketTtsVoiceCloner"), ::testing::Contains("INFO Encoded to 125 frames, using 19"));
  EXPECT_EQ(korvello::readFileContents(plain.string()), "not a folder");

  const fs::path saved = root() / "me.voice";
  const auto fromFile = synthRun([&] { return made->cloneVoiceToFile(audio, saved); });
  EXPECT_EQ(fromFile.promptLength, 19);
  EXPECT_EQ(made->loadClonedVoice(saved), fromFile);
  const fs::path copy = root() / "copy.voice";
  made->saveClonedVoice(cloned, copy);
  EXPECT_EQ(made->loadClonedVoice(copy), cloned);
  EXPECT_EQ(fs::file_size(copy), 13u * 4096u);
}

TEST_F(PocketTtsManagerTest, RepairedLoadsVoicesAndDetails) {
  auto made = manager(PocketTtsModelPlacement::gpu);
  const fs::path mimi = pocketTtsLanguageFolder(root("managed"), PocketTtsLanguage::english) / "mimi_decoder.mlmodelc";
  testing::writePocketMimiDecoder(mimi, false);
  const std::string broken = "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output";
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(synthFailure([&] { synthRun([&] { return made->initialize(); }); }), broken);
    EXPECT_FALSE(synthRun([&] { return made->isAvailable(); }));
  }
  testing::writePocketMimiDecoder(mimi, true);
  synthRun([&] { return made->initialize(); });
  EXPECT_TRUE(synthRun([&] { return made->isAvailable(); }));
  {
    testing::LogCapture log;
    synthRun([&] { return made->initialize(); });
    EXPECT_THAT(log.lines("PocketTtsModelStore"), ::testing::IsEmpty());  // no second load
  }
  synthRun([&] { return testing::usePocketStandIns(made->TEST_modelStore()); });

  // T = 25: "alba" (offset 2) runs the whole budget of 87 frames, "late"
  // (offset 162) ends at step 10 and gives 13.
  const std::string text = "one two three four five";
  auto detailed = [&](std::optional<std::string> voice) {
    return synthRun([&] { return made->synthesizeDetailed(text, voice, 1.0f, false, 50); });
  };
  auto streamed = [&](std::optional<std::string> voice) {
    return synthRun([&]() -> Task<DrainedFrames> {
      co_return co_await synthDrain(co_await made->synthesizeStreaming(text, voice, 1.0f, 50));
    });
  };
  const auto byDefault = detailed(std::nullopt);
  EXPECT_EQ(byDefault.frameCount, 87);
  EXPECT_EQ(byDefault.frameCount, static_cast<std::int64_t>(streamed(std::nullopt).frames.size()));
  EXPECT_EQ(byDefault.samples.size(), 87u * 1920u);
  EXPECT_FALSE(byDefault.eosStep.has_value());
  synthRun([&] { return made->setDefaultVoice("late"); });
  EXPECT_EQ(detailed(std::nullopt).frameCount, 13);
  EXPECT_EQ(streamed(std::nullopt).frames.size(), 13u);
  EXPECT_EQ(detailed(std::string("alba")).frameCount, 87);
  EXPECT_EQ(synthRun([&] { return made->synthesize(text, std::nullopt, 1.0f, false, 50); }).size(),
            13u * 1920u * 2u + 44u);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "PocketTtsSession", answers) {
  using korvello::testing::StartingState;
  auto presence = [](bool present) { return present ? StartingState::present : StartingState::absent; };
  const auto unstarted = PocketTtsSession::TEST_unstarted();
  answers.state("generationTask", presence(unstarted->TEST_hasGenerationTask()));
  answers.state("stateEngineRef", presence(unstarted->TEST_hasStateEngine()));
  answers.state("stateVoiceSnapshotRef", presence(unstarted->TEST_hasStateVoiceSnapshot()));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "PocketTtsManager", answers) {
  const auto manager = std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::english, std::nullopt,
                                                          PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
}

}  // namespace
}  // namespace sondrel
