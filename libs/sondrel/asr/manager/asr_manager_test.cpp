// The recognition manager over the Parakeet stand-ins: availability, the
// shared cache's prewarm and clearing, the window inference per version and
// its failures, and the assembly of results from decoded tokens.
#include "libs/sondrel/asr/manager/asr_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/manager/asr_result_assembly.h"
#include "libs/sondrel/runtime/ml_array_cache.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/parakeet_coded_audio.h"
#include "libs/sondrel/testing/parakeet_stand_in_set.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLModel;
using korvello::MLMultiArrayDataType;
using korvello::Task;
using korvello::testing::blockingWait;

// Lets debug lines through while a test captures them.
class ManagerDebugLines {
public:
  // The old level is saved before the new one is set, since members are initialised before the
  // body runs.
  ManagerDebugLines() : previous_(korvello::minimumLogLevel()) { korvello::setMinimumLogLevel(korvello::LogLevel::debug); }
  ~ManagerDebugLines() { korvello::setMinimumLogLevel(previous_); }
  ManagerDebugLines(const ManagerDebugLines&) = delete;
  ManagerDebugLines& operator=(const ManagerDebugLines&) = delete;

private:
  korvello::LogLevel previous_;
};

// U+2581 marks the start of a word and comes out as a space, so {5, 6, 7} reads "hello world".
// Token 8 is nothing but spaces, for the case where tokens exist and the text still counts as
// empty. The map is built on first use, which lets printChildTimings use it even during static
// initialisation.
const TokenVocabulary& assemblyVocabulary() {
  static const TokenVocabulary vocabulary = {{5, "\u2581hel"}, {6, "lo"}, {7, "\u2581world"}, {8, "  "}};
  return vocabulary;
}

// Runs in a child process with its own environment. Token 5 at frame 10 shows the emission delay
// in its start time, and 17 significant digits let the parent read back the same double.
void printChildTimings() {
  for (std::int64_t frame : {std::int64_t{10}}) {
    auto timings = makeTokenTimings({5}, {frame}, {1.0f}, {}, assemblyVocabulary());
    std::printf("%.17g", timings.at(0).startTime);
  }
}

const bool kManagerChildScenarios = testing::serveChildScenarios({{"emission-delay", printChildTimings}});

AsrModels managerStandInSet(AsrModelVersion version) {
  return testing::loadParakeetStandInSet(KORVELLO_PARAKEET_MODELS, version);
}

// Variants are single models with changed inputs or outputs, used directly or put in place of one
// model of a set to reach the fallback and failure paths.
std::shared_ptr<MLModel> managerVariant(const std::string& name) {
  return MLModel::load(fs::path(KORVELLO_PARAKEET_MODELS) / "variants" / (name + ".mlmodelc"));
}

// Prewarming runs beside the test after make. Wait for it before reading cache counts, or they may
// still be growing.
void awaitConstruction(const std::shared_ptr<AsrManager>& manager) {
  for (auto handle : manager->TEST_constructionTasks()) {
    blockingWait([handle]() -> Task<void> { co_await handle.value(); });
  }
}

// Reads the one cache shared by the whole process, so the count includes what other managers
// prewarmed or returned.
std::size_t cachedArrays(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  return blockingWait([shape, type]() -> Task<std::size_t> {
    MLArrayCache::CacheKey key{shape, type};
    co_return co_await MLArrayCache::shared().cachedCount(std::move(key));
  });
}

testing::ParakeetFrameCode managerCode(std::int64_t token) {
  testing::ParakeetFrameCode code;
  code.token = token;
  code.durationIndex = 1;
  code.probability = 0.75f;
  code.once = true;
  return code;
}

// Tokens at frames 1 and 180, and one at 185, past the valid 183 frames.
std::vector<float> managerCodedWindow(std::int64_t first, std::int64_t second) {
  std::vector<float> samples;
  testing::writeParakeetFrameCode(samples, 1, managerCode(first));
  testing::writeParakeetFrameCode(samples, 180, managerCode(second));
  // Frame 185 starts at sample 236800, beyond 183 × 1280 = 234240, so this token must stay unheard
  // when the request names 183 valid frames.
  testing::writeParakeetFrameCode(samples, 185, managerCode(first));
  samples.resize(240000, 0.0f);
  return samples;
}

// Runs one window and waits for it. Without a carried state it makes one with as many layers as
// the installed version needs, for instance one for tdtCtc110m; a carried state must outlive the
// call, since only its address is captured.
WindowInferenceResult runManagerWindow(const std::shared_ptr<AsrManager>& manager, std::vector<float> samples,
                                       WindowInferenceRequest request, TdtDecoderState* carried = nullptr) {
  return blockingWait([manager, samples, request, carried]() -> Task<WindowInferenceResult> {
    const std::int64_t layers = co_await manager->decoderLayerCount();
    TdtDecoderState fresh = TdtDecoderState::make(layers);
    TdtDecoderState& state = carried ? *carried : fresh;
    auto running = manager->runWindowInference(samples, state, request);
    co_return co_await std::move(running);
  });
}

bool managerAvailable(const std::shared_ptr<AsrManager>& manager) {
  return blockingWait([manager]() -> Task<bool> { co_return co_await manager->isAvailable(); });
}

std::int64_t managerLayers(const std::shared_ptr<AsrManager>& manager) {
  return blockingWait([manager]() -> Task<std::int64_t> { co_return co_await manager->decoderLayerCount(); });
}

TEST(AsrManager, AvailabilityLayersAndLifecycle) {
  korvello::testing::CapturingLogSink log;
  // Without a set the manager is unavailable but still answers the layer question with 2, so a
  // caller can build a state before loading.
  auto manager = AsrManager::make(ASRConfig::defaultConfig(), std::nullopt);
  EXPECT_FALSE(managerAvailable(manager));
  EXPECT_EQ(managerLayers(manager), 2);
  EXPECT_EQ(manager->logger().category(), "ASR");
  EXPECT_FALSE(manager->hasPredictionOptions());

  const AsrModels v3 = managerStandInSet(AsrModelVersion::v3);
  blockingWait([manager, v3]() -> Task<void> { co_await manager->loadModels(v3); });
  EXPECT_TRUE(managerAvailable(manager));
  EXPECT_EQ(manager->vocabulary().at(42), "\u2581w42");
  EXPECT_TRUE(log.contains("Loading AsrManager with provided models", korvello::LogLevel::info));
  EXPECT_TRUE(log.contains("AsrManager loaded successfully with provided models", korvello::LogLevel::info));

  // Two waits are needed: cleanup answers once the set is dropped, and its handle ends once the
  // cache is emptied.
  auto clearing = blockingWait([manager]() -> Task<korvello::TaskHandle<void>> { co_return co_await manager->cleanup(); });
  blockingWait([clearing]() -> Task<void> { co_await clearing.value(); });
  EXPECT_FALSE(managerAvailable(manager));
  EXPECT_TRUE(log.contains("AsrManager resources cleaned up", korvello::LogLevel::info));
  EXPECT_EQ(manager->vocabulary().at(42), "\u2581w42");  // the vocabulary stays
  blockingWait([manager, v3]() -> Task<void> { co_await manager->loadModels(v3); });
  EXPECT_TRUE(managerAvailable(manager));

  AsrModels fused = managerStandInSet(AsrModelVersion::tdtCtc110m);
  auto fusedManager = AsrManager::make(ASRConfig::defaultConfig(), fused);
  EXPECT_TRUE(managerAvailable(fusedManager));
  EXPECT_EQ(managerLayers(fusedManager), 1);
  AsrModels withoutEncoder = v3;
  withoutEncoder.encoder = nullptr;
  EXPECT_FALSE(managerAvailable(AsrManager::make(ASRConfig::defaultConfig(), withoutEncoder)));
  AsrModels withoutJoint = v3;
  withoutJoint.joint = nullptr;
  EXPECT_FALSE(managerAvailable(AsrManager::make(ASRConfig::defaultConfig(), withoutJoint)));
  EXPECT_EQ(managerLayers(AsrManager::make(ASRConfig::defaultConfig(), managerStandInSet(AsrModelVersion::tdtJa))), 2);
}

TEST(AsrManager, PrewarmedCacheIsEmptiedByResetAndCleanupAndProgressStartsAtZero) {
  const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> prewarmed = {
      {{1, 240000}, MLMultiArrayDataType::float32}, {{1}, MLMultiArrayDataType::int32},
      {{2, 1, 640}, MLMultiArrayDataType::float32}};
  auto manager = AsrManager::make(ASRConfig::defaultConfig(), managerStandInSet(AsrModelVersion::v2));
  awaitConstruction(manager);
  for (const auto& [shape, type] : prewarmed) EXPECT_EQ(cachedArrays(shape, type), 5u);
  auto resetting = manager->reset();
  blockingWait([resetting]() -> Task<void> { co_await resetting.value(); });
  for (const auto& [shape, type] : prewarmed) EXPECT_EQ(cachedArrays(shape, type), 0u);

  // Prewarming does not depend on a model set, so a manager without one fills the cache again.
  auto second = AsrManager::make(ASRConfig::defaultConfig(), std::nullopt);
  awaitConstruction(second);
  EXPECT_EQ(cachedArrays({1, 240000}, MLMultiArrayDataType::float32), 5u);
  auto clearing = blockingWait([second]() -> Task<korvello::TaskHandle<void>> { co_return co_await second->cleanup(); });
  blockingWait([clearing]() -> Task<void> { co_await clearing.value(); });
  for (const auto& [shape, type] : prewarmed) EXPECT_EQ(cachedArrays(shape, type), 0u);

  auto first = blockingWait([second]() -> Task<std::optional<double>> {
    auto stream = co_await second->transcriptionProgressStream();
    co_return co_await stream->next();
  });
  EXPECT_EQ(first, 0.0);
}

// The clearing task must not come back to its manager's executor: a caller
// may drop the manager (and so that executor) as soon as cleanup returns.
// The cache is held until the manager's executor is busy, so a task that
// returned there would stay stuck.
TEST(AsrManager, CleanupsClearingTaskNeedsNothingOfItsManager) {
  auto manager = AsrManager::make(ASRConfig::defaultConfig(), managerStandInSet(AsrModelVersion::v2));
  awaitConstruction(manager);
  // The events are shared with the blocking tasks: a task woken by the last
  // set may still be leaving its wait when the test ends.
  auto cacheHeld = std::make_shared<korvello::testing::Event>();
  auto cacheFreed = std::make_shared<korvello::testing::Event>();
  // Occupies the cache's executor until cacheFreed is set, so the clearing task started by cleanup
  // cannot get past the cache.
  MLArrayCache::shared().executor().enqueue(
      [cacheHeld, cacheFreed] {
        cacheHeld->set();
        cacheFreed->wait();
      },
      korvello::TaskPriority::medium);
  ASSERT_TRUE(cacheHeld->wait());
  // That this returns while the cache is held shows that cleanup itself does not wait for the
  // emptying.
  auto clearing = blockingWait([manager]() -> Task<korvello::TaskHandle<void>> { co_return co_await manager->cleanup(); });
  auto managerHeld = std::make_shared<korvello::testing::Event>();
  auto managerFreed = std::make_shared<korvello::testing::Event>();
  // Now the manager's executor is occupied too. Only after managerHeld is seen does the cache go
  // free, so the clearing task resumes at a moment when its manager cannot run anything.
  manager->executor().enqueue(
      [managerHeld, managerFreed] {
        managerHeld->set();
        managerFreed->wait();
      },
      korvello::TaskPriority::medium);
  ASSERT_TRUE(managerHeld->wait());
  cacheFreed->set();
  bool cleared = false;
  try {
    // A clearing task that needs the manager would hang, so the wait has a limit of five seconds;
    // running out of time arrives as a runtime_error and leaves cleared false.
    blockingWait([clearing]() -> Task<void> { co_await clearing.value(); }, std::chrono::seconds(5));
    cleared = true;
  } catch (const std::runtime_error&) {
  }
  // Freed whatever the outcome, so that a stuck clearing task can still end and the next wait
  // finishes.
  managerFreed->set();
  EXPECT_TRUE(cleared) << "the clearing task waited for its manager's executor";
  blockingWait([clearing]() -> Task<void> { co_await clearing.value(); });
  EXPECT_EQ(cachedArrays({1, 240000}, MLMultiArrayDataType::float32), 0u);
}

TEST(AsrManager, WindowInferencePerVersion) {
  struct WindowRow {
    AsrModelVersion version;
    std::int64_t first;
    std::int64_t second;
  };
  const WindowRow rows[] = {{AsrModelVersion::v2, 40, 42},
                            {AsrModelVersion::v3, 40, 42},
                            {AsrModelVersion::tdtCtc110m, 44, 46},
                            {AsrModelVersion::tdtJa, 2048, 2050}};
  for (const auto& row : rows) {
    SCOPED_TRACE(folderName(repo(row.version)));
    // The default configuration has blank 8192 and width 1024; v2 and
    // tdtCtc110m only decode right with their own.
    auto manager = AsrManager::make(ASRConfig::defaultConfig(), managerStandInSet(row.version));
    WindowInferenceRequest request;
    // 234240 of the 240000 samples are valid, so the token coded at frame 185 must not appear and
    // the encoder reports 183 frames.
    request.validLength = 183 * 1280;
    request.isLastChunk = true;
    const auto result = runManagerWindow(manager, managerCodedWindow(row.first, row.second), request);
    EXPECT_EQ(result.encoderSequenceLength, 183);
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<std::int64_t>{row.first, row.second}));
    EXPECT_EQ(result.hypothesis.timestamps, (std::vector<std::int64_t>{1, 180}));
    EXPECT_TRUE(manager->hasPredictionOptions());
  }
}

TEST(AsrManager, LanguageHintsAreLoggedOrApplied) {
  struct HintRow {
    AsrModelVersion version;
    std::string line;
  };
  // v2 and tdtCtc110m share one wording and tdtJa has its own, since the reason differs: the
  // filter needs the v3 joint in the first case and knows only Latin and Cyrillic in the second.
  const HintRow rows[] = {
      {AsrModelVersion::v2,
       "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."},
      {AsrModelVersion::tdtCtc110m,
       "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is tdtCtc110m."},
      {AsrModelVersion::tdtJa,
       "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese "
       "output is always kept."},
  };
  // The expected lines are at debug level and the usual minimum could hold them back; the guard
  // lasts for the whole test.
  const ManagerDebugLines debugLines;
  for (const auto& row : rows) {
    // A new sink for each version keeps a line logged by an earlier row from satisfying a later
    // one.
    korvello::testing::CapturingLogSink log;
    auto manager = AsrManager::make(ASRConfig::defaultConfig(), managerStandInSet(row.version));
    WindowInferenceRequest request;
    request.language = Language::russian;
    request.isLastChunk = true;
    runManagerWindow(manager, managerCodedWindow(40, 42), request);
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
      return line.category == "ASR" && line.level == korvello::LogLevel::debug && line.message == row.line;
    })) << row.line;
  }
  // v3 hands the hint and its vocabulary to the decoder: the Latin token
  // gives way to its Cyrillic alternative.
  auto manager = AsrManager::make(ASRConfig::defaultConfig(), managerStandInSet(AsrModelVersion::v3));
  std::vector<float> samples;
  testing::ParakeetFrameCode code = managerCode(42);
  code.topKIds = {42, 100, 44, 46};
  // Token 42 leads with 4.5 and would win without a hint. With Russian it is ruled out by script,
  // and 100 follows with 3, ahead of 46 with 0.25 and 44 with -1.
  code.topKLogits = {4.5f, 3, -1, 0.25f};
  testing::writeParakeetFrameCode(samples, 3, code);
  samples.resize(240000, 0.0f);
  WindowInferenceRequest request;
  request.language = Language::russian;
  request.isLastChunk = true;
  EXPECT_EQ(runManagerWindow(manager, samples, request).hypothesis.ySequence, (std::vector<std::int64_t>{100}));
}

TEST(AsrManager, EncoderInputsComeFromThePreprocessorOutputThenItsInput) {
  const AsrModels v3 = managerStandInSet(AsrModelVersion::v3);
  auto input = blockingWait([]() -> Task<std::shared_ptr<korvello::MLDictionaryFeatureProvider>> {
    auto making = AsrManager::makePreprocessorInput(std::vector<float>(240000, 0.0f), std::nullopt);
    co_return co_await std::move(making);
  });
  std::shared_ptr<const korvello::MLFeatureProvider> output = v3.preprocessor->prediction(*input);
  // Identity, not equality: when the output holds what the encoder asks for, the same provider is
  // passed on without building another.
  EXPECT_EQ(AsrManager::makeEncoderInput(*v3.encoder, output, *input), output);
  // This encoder asks for audio_length, which the preprocessor output lacks, so a new provider is
  // built that takes it from the preprocessor input. The pointer comparison below shows that the
  // array is shared, not copied.
  auto fallback = AsrManager::makeEncoderInput(*managerVariant("EncoderAudioLength"), output, *input);
  EXPECT_NE(fallback, output);
  EXPECT_EQ(fallback->featureValue("audio_length")->multiArrayValue(),
            input->featureValue("audio_length")->multiArrayValue());
  try {
    // The input speaker is in neither provider. The message lists the names of both, so the
    // expected text also pins their alphabetical order.
    AsrManager::makeEncoderInput(*managerVariant("EncoderSpeaker"), output, *input);
    ADD_FAILURE() << "accepted";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(),
                 "ASR processing failed: Missing required encoder input: speaker. Available inputs: mel, mel_length, "
                 "fallback inputs: audio_length, audio_signal");
  }
  auto duplicate = AsrManager::makeFeatureProvider(
      {{"a", korvello::MLMultiArray::make({1}, MLMultiArrayDataType::int32)},
       {"a", korvello::MLMultiArray::make({2}, MLMultiArrayDataType::int32)}});
  EXPECT_EQ(duplicate->featureValue("a")->multiArrayValue()->count(), 2);
}

TEST(AsrManager, WindowInferenceFailures) {
  // No encoder length: the lent audio array is back in the cache.
  AsrModels broken = managerStandInSet(AsrModelVersion::tdtCtc110m);
  // This preprocessor gives no usable length, so the run fails after the audio array was lent, and
  // the failure path has to give it back.
  broken.preprocessor = managerVariant("FusedNoLength");
  auto manager = AsrManager::make(ASRConfig::defaultConfig(), broken);
  // Without this wait the prewarm could add arrays between the two counts and spoil the
  // comparison.
  awaitConstruction(manager);
  const std::size_t before = cachedArrays({1, 240000}, MLMultiArrayDataType::float32);
  try {
    runManagerWindow(manager, std::vector<float>(240000, 0.0f), {});
    ADD_FAILURE() << "accepted";
  } catch (const ASRError& e) {
    EXPECT_STREQ(e.what(), "ASR processing failed: Invalid encoder output length");
  }
  EXPECT_EQ(cachedArrays({1, 240000}, MLMultiArrayDataType::float32), before);

  auto empty = AsrManager::make(ASRConfig::defaultConfig(), std::nullopt);
  try {
    runManagerWindow(empty, std::vector<float>(240000, 0.0f), {});
    ADD_FAILURE() << "accepted";
  } catch (const ASRError& e) {
    EXPECT_EQ(e.errorCase(), ASRError::Case::notInitialized);
  }

  auto ready = AsrManager::make(ASRConfig::defaultConfig(), managerStandInSet(AsrModelVersion::v3));
  // The gate keeps the task from starting its inference until cancel has been called, so the
  // cancellation is always in place first.
  auto gate = std::make_shared<korvello::testing::Event>();
  // Shared with the detached task, because the state has to outlive the awaited inference whatever
  // the test's own scope does.
  auto state = std::make_shared<TdtDecoderState>(TdtDecoderState::make(2));
  const std::int64_t predictions = MLModel::TEST_predictionCount();
  auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [ready, gate, state]() -> Task<void> {
    gate->wait();
    auto running = ready->runWindowInference(std::vector<float>(240000, 0.0f), *state, {});
    co_await std::move(running);
  });
  handle.cancel();
  gate->set();
  EXPECT_THROW(blockingWait([handle]() -> Task<void> { co_await handle.value(); }), korvello::CancellationError);
  // An unchanged process-wide count shows that the cancellation was noticed before any model ran.
  EXPECT_EQ(MLModel::TEST_predictionCount(), predictions);
}

TEST(AsrManager, PadToEncoderFrameMultiple) {
  struct PadRow {
    std::size_t count;
    bool enabled;
    std::size_t padded;
  };
  // 16000 samples round up to 13 frames, 16640 samples. 1280 and 239360 (187 × 1280) are whole
  // already. 239500 would need 188 frames, 240640 samples, more than a window holds, so it comes
  // back as it was with its own length.
  const PadRow rows[] = {{16000, true, 16640}, {1280, true, 1280},      {239360, true, 239360},
                         {239500, true, 239500}, {16000, false, 16000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    auto [samples, length] = AsrManager::padToEncoderFrameMultiple(std::vector<float>(row.count, 0.5f), row.enabled);
    EXPECT_EQ(samples.size(), row.padded);
    EXPECT_EQ(length, static_cast<std::int64_t>(row.padded));
    EXPECT_EQ(samples.back(), row.padded == row.count ? 0.5f : 0.0f);
  }
}

TEST(AsrResultAssembly, TextAndTimings) {
  // The times below rest on the default delay of one frame, so a value inherited from the
  // environment must go before timings are made.
  unsetenv("TDT_EMISSION_DELAY_FRAMES");
  const auto& vocabulary = assemblyVocabulary();
  // Id 99 is not in the vocabulary and is left out of the text, and the leading word mark leaves
  // no space at the front.
  EXPECT_EQ(decodeTokenText({5, 6, 99, 7}, vocabulary), "hello world");
  EXPECT_EQ(decodeTokenText({}, vocabulary), "");

  struct TimingRow {
    const char* name;
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> frames;
    std::vector<std::int64_t> durations;
    std::vector<std::pair<double, double>> times;
    std::vector<std::string> texts;
  };
  // A frame lasts 0.08 s and the delay takes one off: frame 10 starts at 9 × 0.08 = 0.72. A
  // duration of 2 ends it at 0.88; a duration of 0 still gives one frame, 0.88 to 0.96. Without
  // durations a token ends where the next starts, and the last one, or one sharing its frame with
  // the next, lasts one frame. Frame 0 stays at 0 instead of going negative. An unknown id gets a
  // text made from its number, and lists of different lengths give no timings at all.
  const TimingRow rows[] = {
      {"durations given", {5, 6}, {10, 12}, {2, 0}, {{0.72, 0.88}, {0.88, 0.96}}, {" hel", "lo"}},
      {"no durations", {5, 6}, {10, 12}, {}, {{0.72, 0.88}, {0.88, 0.96}}, {" hel", "lo"}},
      {"sorted by frame", {5, 6}, {12, 10}, {}, {{0.72, 0.88}, {0.88, 0.96}}, {"lo", " hel"}},
      {"equal frames", {5, 6}, {10, 10}, {}, {{0.72, 0.80}, {0.72, 0.80}}, {" hel", "lo"}},
      {"frame 0 and an unknown id", {99}, {0}, {}, {{0.0, 0.08}}, {"token_99"}},
      {"frames of another length", {5, 6}, {10}, {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto timings =
        makeTokenTimings(row.ids, row.frames, std::vector<float>(row.ids.size(), 0.5f), row.durations, vocabulary);
    ASSERT_EQ(timings.size(), row.times.size());
    for (std::size_t i = 0; i < timings.size(); ++i) {
      EXPECT_NEAR(timings[i].startTime, row.times[i].first, 1e-9);
      EXPECT_NEAR(timings[i].endTime, row.times[i].second, 1e-9);
      EXPECT_EQ(timings[i].token, row.texts[i]);
    }
  }
}

TEST(AsrResultAssembly, EmissionDelay) {
  struct DelayRow {
    const char* text;
    std::int64_t delay;
  };
  // The whole text has to be a 64-bit integer, with a sign allowed. Other text, a fraction, an
  // empty string and 2^63, one past the largest value, fall back to 1.
  const DelayRow rows[] = {{"3", 3},   {"+3", 3},  {"-2", -2}, {"0", 0},
                           {"abc", 1}, {"3.5", 1}, {"", 1},    {"9223372036854775808", 1}};
  for (const auto& row : rows) EXPECT_EQ(parseEmissionDelay(row.text), row.delay) << row.text;
  EXPECT_EQ(parseEmissionDelay(nullptr), 1);

  // The variable is set only for the child, so timings made in this process keep the default
  // delay.
  const auto moved = testing::runChildScenario("emission-delay", {{{"TDT_EMISSION_DELAY_FRAMES", "3"}}, {}, false});
  EXPECT_EQ(moved.exitStatus, 0);
  EXPECT_NEAR(std::stod(moved.standardOutput), 0.56, 1e-9);  // (10 − 3) · 0.08, two frames before the default
  // Subtracting the smallest 64-bit value from 10 does not fit, so the frame must stop at the
  // largest value instead of wrapping to a negative one.
  const auto saturated = testing::runChildScenario(
      "emission-delay", {{{"TDT_EMISSION_DELAY_FRAMES", "-9223372036854775808"}}, {}, false});
  EXPECT_EQ(saturated.exitStatus, 0);
  EXPECT_DOUBLE_EQ(std::stod(saturated.standardOutput),
                   static_cast<double>(std::numeric_limits<std::int64_t>::max()) * 0.08);
}

TEST(AsrResultAssembly, ConfidenceAndResult) {
  korvello::testing::CapturingLogSink log;
  const AppLogger logger("ASR");
  struct ConfidenceRow {
    std::int64_t tokens;
    bool empty;
    std::vector<float> confidences;
    float expected;
  };
  // With tokens but no confidences the answer is 0.5; empty text gives 0.1 whatever the
  // confidences. Otherwise the mean counts but does not fall below 0.1, so 0.05 is raised, and a
  // NaN mean comes out as 1. The last row divides by the number of confidences, not tokens: 0.5,
  // not 0.25.
  const ConfidenceRow rows[] = {{3, false, {}, 0.5f},         {2, true, {0.9f, 0.9f}, 0.1f},
                                {2, false, {0.05f, 0.05f}, 0.1f}, {2, false, {1.0f, 1.0f}, 1.0f},
                                {2, false, {0.4f, 0.6f}, 0.5f},   {1, false, {std::nanf("")}, 1.0f},
                                {2, false, {0.5f}, 0.5f}};
  for (const auto& row : rows) EXPECT_FLOAT_EQ(averageConfidence(row.tokens, row.empty, row.confidences, logger), row.expected);
  EXPECT_TRUE(log.contains("Expected token confidences but got none - this should not happen",
                           korvello::LogLevel::error));

  const ASRConfig& config = ASRConfig::defaultConfig();
  // Silence is a valid result: 24000 samples last 1.5 s, the timings are present but empty, and
  // the confidence is the floor of 0.1.
  const ASRResult empty = makeRecognitionResult({}, {}, {}, {}, 24000, 0.25, assemblyVocabulary(), config, logger);
  EXPECT_EQ(empty.text, "");
  EXPECT_FLOAT_EQ(empty.confidence, 0.1f);
  ASSERT_TRUE(empty.tokenTimings.has_value());
  EXPECT_TRUE(empty.tokenTimings->empty());
  EXPECT_DOUBLE_EQ(empty.duration, 1.5);
  EXPECT_DOUBLE_EQ(empty.processingTime, 0.25);
  // Two spaces count as empty text, so the token's 0.9 is replaced by 0.1.
  const ASRResult spaces = makeRecognitionResult({8}, {3}, {0.9f}, {1}, 16000, 0, assemblyVocabulary(), config, logger);
  EXPECT_FLOAT_EQ(spaces.confidence, 0.1f);
  const ASRResult words =
      makeRecognitionResult({5, 6, 7}, {1, 2, 4}, {0.6f, 0.8f, 1.0f}, {}, 16000, 0, assemblyVocabulary(), config, logger);
  EXPECT_EQ(words.text, "hello world");
  EXPECT_FLOAT_EQ(words.confidence, 0.8f);
  EXPECT_EQ(words.tokenTimings->size(), 3u);
}

TEST(AsrResultAssembly, TrimRepeatedPrefix) {
  using Frames = std::optional<std::vector<std::int64_t>>;
  struct TrimRow {
    const char* name;
    std::vector<std::int64_t> previous;
    std::vector<std::int64_t> current;
    Frames previousFrames;
    Frames currentFrames;
    std::vector<std::int64_t> remaining;
    std::int64_t removed;
    std::string line;
  };
  // A lone repeated token goes only in the first row, where it is punctuation. The second drops
  // {2, 3} because ids and frames 11 and 12 agree; the third keeps it because 31 is 20 frames from
  // 11, past the tolerance of 2. The fifth finds {3, 4} at index 1 and removes everything up to
  // its end, 1 + 2 = 3 tokens. In the last row stamps on one side only are ignored and the ids
  // alone decide.
  const TrimRow rows[] = {
      {"repeated punctuation", {1, 2, 7883}, {7883, 3, 4}, std::nullopt, std::nullopt, {3, 4}, 1, ""},
      {"suffix-prefix overlap", {1, 2, 3}, {2, 3, 4}, Frames{{10, 11, 12}}, Frames{{11, 12, 13}}, {4}, 2,
       "Found exact suffix-prefix overlap of length 2"},
      {"frames too far apart", {1, 2, 3}, {2, 3, 4}, Frames{{10, 11, 12}}, Frames{{31, 32, 33}}, {2, 3, 4}, 0, ""},
      {"a single repeated token stays", {1, 2, 3}, {3, 9}, std::nullopt, std::nullopt, {3, 9}, 0, ""},
      {"contiguous duplicate", {1, 2, 3, 4}, {9, 3, 4, 5}, std::nullopt, std::nullopt, {5}, 3,
       "Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)"},
      {"unknown stamps on one side", {1, 2}, {1, 2, 3}, Frames{{0, 900}}, std::nullopt, {3}, 2,
       "Found exact suffix-prefix overlap of length 2"},
  };
  const AppLogger logger("ASR");
  const ManagerDebugLines debugLines;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    korvello::testing::CapturingLogSink log;
    const auto [remaining, removed] = trimRepeatedPrefix(row.previous, row.current, 10, row.previousFrames,
                                                         row.currentFrames, 2, ASRConfig::defaultConfig(), logger);
    EXPECT_EQ(remaining, row.remaining);
    EXPECT_EQ(removed, row.removed);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.message == row.line; }),
              row.line.empty() ? 0 : 1);
  }
}

// Built without `make`, so that no construction task opens a session.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "AsrManager", answers) {
  // Two managers, so that a converter or emitter shared between them would show up as equal
  // addresses.
  const AsrManager first(ASRConfig::defaultConfig());
  const AsrManager second(ASRConfig::defaultConfig());
  answers.text("logger.subsystem", first.logger().subsystem());
  answers.text("logger.category", first.logger().category());
  answers.object("audioConverter",
                 &first.audioConverter() != &second.audioConverter() &&
                     first.audioConverter().logger().category() == "AudioConverter" &&
                     first.audioConverter().targetFormat() == AudioConverter::defaultTargetFormat(),
                 "two managers, two converters of category AudioConverter with the default target format");
  answers.object("progressEmitter",
                 first.progressEmitter() && second.progressEmitter() &&
                     first.progressEmitter() != second.progressEmitter(),
                 "two managers, two new emitters");
  answers.state("predictionOptions", first.hasPredictionOptions() ? korvello::testing::StartingState::present
                                                                  : korvello::testing::StartingState::absent);
  answers.state("asrModels", korvello::testing::absence(first.asrModels()));
  answers.state("decoderModel", korvello::testing::absence(first.decoderModel()));
  answers.state("encoderModel", korvello::testing::absence(first.encoderModel()));
  answers.state("jointModel", korvello::testing::absence(first.jointModel()));
  answers.state("preprocessorModel", korvello::testing::absence(first.preprocessorModel()));
  // The vocabulary starts as an empty map behind a valid pointer, so vocabulary() can be read
  // before a set is installed.
  answers.state("vocabulary", korvello::testing::emptiness(first.vocabulary()));
}

}  // namespace
}  // namespace sondrel
