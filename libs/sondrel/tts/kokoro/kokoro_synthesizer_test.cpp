// The Kokoro model store and stage pipeline on the build's random-weight
// stand-in stages (durations (1 + id mod 5) / speed, 600 samples per frame),
// with single stages swapped for models written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_store.h"
#include "libs/sondrel/tts/kokoro/kokoro_synthesizer.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::OnnxType;

// The values climb in steps of 0.01 and start over after 17 elements: from 0.2, index 16 holds
// 0.36 and index 17 is 0.2 again. The caller picks the count, so a test can ask for a wrong
// length.
std::vector<float> kokoroTestStyle(std::size_t count, float start) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = start + 0.01F * static_cast<float>(i % 17);
  return values;
}

// A postAlbert that takes the stage's inputs and answers fixed durations (as
// float32, then cast to `type`), or no "duration" at all.
korvello::testing::OnnxModelSpec kokoroFixedPostAlbert(std::vector<float> durations, OnnxType type,
                                                       bool withDuration = true) {
  korvello::testing::OnnxModelSpec spec;
  // A symbolic dimension lets the inputs and the two reshaped outputs follow any token count. The
  // durations do not follow it, so a test has to pass as many ids as it lists durations.
  const std::string n = "N";
  spec.inputs = {{"bert_dur", OnnxType::float16, {int64_t{1}, n, int64_t{8}}},
                 {"input_ids", OnnxType::int32, {int64_t{1}, n}},
                 {"style_s", OnnxType::float16, {int64_t{1}, int64_t{128}}},
                 {"speed", OnnxType::float16, {int64_t{1}}},
                 {"attention_mask", OnnxType::int32, {int64_t{1}, n}}};
  // Read before the next statement moves durations away; taken afterwards, the size could come out
  // as 0.
  const auto count = static_cast<int64_t>(durations.size());
  spec.initializers = {{"fixed", OnnxType::float32, {1, count}, std::move(durations), {}},
                       {"t_shape", OnnxType::int64, {3}, {}, {1, 8, -1}}};
  // Joining the 8 features with themselves on axis 2 gives the 16 that "d" declares. The Reshape
  // turns [1, N, 8] into [1, 8, N] with -1 standing for N; it keeps the element order and does not
  // transpose, which is enough where only shapes and durations are checked.
  spec.nodes = {{"Concat", {"bert_dur", "bert_dur"}, {"d"}, {{"axis", 2}}},
                {"Reshape", {"bert_dur", "t_shape"}, {"t_en"}, {}}};
  spec.outputs = {{"d", OnnxType::float16, {int64_t{1}, n, int64_t{16}}},
                  {"t_en", OnnxType::float16, {int64_t{1}, int64_t{8}, n}}};
  if (withDuration) {
    // The Cast target and the declared output type both come from `type`, so the node and the
    // signature stay in agreement. Without this node and output, the model is still valid but has
    // no "duration" to read.
    spec.nodes.push_back({"Cast", {"fixed"}, {"duration"}, {{"to", static_cast<int64_t>(type)}}});
    spec.outputs.push_back({"duration", type, {int64_t{1}, count}});
  }
  return spec;
}

class KokoroPipeline : public ::testing::Test {
protected:
  // Each test gets its own copy of the stage bundles, so swapping, renaming or deleting one leaves
  // the build's models alone. folder() is built on scratch_, which is therefore initialized before
  // this body runs.
  KokoroPipeline() : scratch_(korvello::PrivateScratchDirectory::create("kokoro-pipeline")) {
    fs::create_directories(folder());
    for (KokoroAneStage stage : allKokoroAneStages()) {
      fs::copy(fs::path(KORVELLO_KOKORO_MODELS) / bundleName(stage), folder() / bundleName(stage),
               fs::copy_options::recursive);
    }
    // Three single-character entries; the store test expects this count in the log and again from
    // vocabulary().
    korvello::writeFileContents((folder() / "vocab.json").string(), R"({"a": 1, "b": 2, " ": 3})");
    writePack("af_heart.bin", 0.1F);
  }
  void SetUp() override {
    ModelHub::setNetwork(network_);
    // Counts download calls on the fake network, so a test can show that a load was served from
    // the folder alone.
    network_->onDownload = [this](const testing::FakeModelHubNetwork::DownloadCall&) { ++downloads_; };
  }
  void TearDown() override {
    // The network, offline mode and system version are set through static or free functions, not
    // held by the fixture, so a value left here would reach the next test.
    ModelHub::setNetwork(nullptr);
    ModelHub::setOfflineMode(false);
    setKokoroOperatingSystemVersionForTesting(std::nullopt);
  }

  fs::path models() const { return fs::path(scratch_.path()) / "Models"; }
  // The store is given models() as its directory, and the bundles, vocab.json and voice packs lie
  // in this subfolder of it, named after the English repo.
  fs::path folder() const { return models() / folderName(repo(KokoroAneVariant::english)); }
  void writePack(const std::string& name, float start) const {
    std::vector<float> values(KokoroAneConstants::voicePackElementCount);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = start + 0.001F * static_cast<float>(i % 97);
    // A pack file is the bare floats in the machine's byte order with no header, which is the form
    // KokoroAneVoicePack::load copies back. The element count has to be exact or the pack is
    // refused.
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    fs::create_directories(folder());
    korvello::writeFileContents((folder() / name).string(), bytes);
  }
  void swapStage(KokoroAneStage stage, const korvello::testing::OnnxModelSpec& spec) const {
    // Clearing the old bundle first keeps its files from mixing with the new ones. Call this
    // before loadedStore(), because a store that has loaded already holds its models.
    fs::remove_all(folder() / bundleName(stage));
    korvello::testing::writeCompiledModel(folder() / bundleName(stage), spec);
  }
  // The store comes back unloaded, which the tests of load failures and of missing models need;
  // loadedStore() adds the load.
  std::shared_ptr<KokoroAneModelStore> makeStore(KokoroAneComputeUnits units = KokoroAneComputeUnits::default_()) {
    return std::make_shared<KokoroAneModelStore>(models(), units, KokoroAneVariant::english);
  }
  std::shared_ptr<KokoroAneModelStore> loadedStore() {
    auto store = makeStore();
    korvello::testing::blockingWait([&] { return store->loadIfNeeded(); });
    return store;
  }
  // styleCount changes the first style vector alone; the timbre vector keeps 128 values, so a
  // failure on length can be traced to style_s.
  static KokoroAneSynthesisResult synthesize(std::shared_ptr<KokoroAneModelStore> store,
                                             std::vector<std::int32_t> ids, float speed = 1.0F,
                                             std::size_t styleCount = 128) {
    return korvello::testing::blockingWait([&] {
      return KokoroAneSynthesizer::synthesize(ids, kokoroTestStyle(styleCount, 0.2F), kokoroTestStyle(128, -0.1F),
                                              speed, store);
    });
  }
  // Turns the outcome into text, so one comparison catches both a wrong message and a missing
  // exception, which reads "no error". Exceptions not derived from std::exception pass through.
  template <class F>
  static std::string failureOf(F body) {
    try {
      body();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }

  korvello::PrivateScratchDirectory scratch_;
  std::shared_ptr<testing::FakeModelHubNetwork> network_ = std::make_shared<testing::FakeModelHubNetwork>();
  int downloads_ = 0;
};

// At speed 1 the ids give 1, 4, 3, 3, 2 and 1 frames, 14 in all and 8400 samples. At speed 2, id 0
// gives 0.5, rounded to 1, and id 7 gives 1.5, rounded to 2; the sum is 9 frames, 5400 samples.
TEST_F(KokoroPipeline, DurationsFollowTheSpeedAndTheTailGives600SamplesPerFrame) {
  auto store = loadedStore();
  const std::vector<std::int32_t> ids = {0, 3, 7, 12, 1, 0};
  for (float speed : {1.0F, 2.0F, 0.5F}) {
    SCOPED_TRACE(speed);
    const auto result = synthesize(store, ids, speed);
    std::vector<std::int32_t> expected;
    int frames = 0;
    for (std::int32_t id : ids) {
      // Half away from zero, at least one frame.
      expected.push_back(std::max(1, static_cast<int>(std::round((1.0 + id % 5) / speed))));
      frames += expected.back();
    }
    EXPECT_EQ(result.predictedDurations, expected);
    EXPECT_EQ(result.acousticFrames, frames);
    EXPECT_EQ(result.encoderTokens, 6);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.sampleRate, 24000);
    // An ASSERT, so that a wrong length ends the test before the loop below goes through the
    // samples.
    ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(600 * frames));
    for (float sample : result.samples) ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) < 1.0F);
    const auto& t = result.timings;
    for (double ms : {t.albert, t.postAlbert, t.alignment, t.prosody, t.noise, t.vocoder, t.tail}) EXPECT_GE(ms, 0.0);
    // The total has to be the sum of the seven stage times, so time spent between the stages is
    // not part of it.
    EXPECT_DOUBLE_EQ(t.totalMs(), t.albert + t.postAlbert + t.alignment + t.prosody + t.noise + t.vocoder + t.tail);
  }
}

TEST_F(KokoroPipeline, DurationsOfASwappedPostAlbertAreRoundedCappedAndChecked) {
  struct KokoroDurationCase {
    std::vector<float> durations;
    OnnxType type;
    std::string error;  // empty: accepted
    std::vector<std::int32_t> predicted;
  };
  // In the first case 0.4, 1.5 and 2.5 become 1, 2 and 3, and 3000 is cut to 2000 before the sum,
  // hence 2006 and not 3006. The second adds up to exactly 2000, which is still accepted. The last
  // shows 2.5 going to 3, not to the even 2, and a duration of 0 raised to one frame.
  const std::vector<KokoroDurationCase> cases = {
      {{0.4F, 1.5F, 2.5F, 3000.0F}, OnnxType::float32,
       "KokoroAne PostAlbert produced T_a=2006 frames > MAX_FRAMES=2000. Chunk the input.", {}},
      {{500.0F, 500.0F, 499.5F, 500.4F}, OnnxType::float32, "", {500, 500, 500, 500}},
      {{1.0F, NAN, 2.0F, 3.0F}, OnnxType::float32,
       KokoroAneError::nonFiniteModelOutput("postAlbert", "duration").what(), {}},
      {{1.0F, 2.0F, 3.0F, 4.0F}, OnnxType::int32, "", {1, 2, 3, 4}},
      {{1.5F, 2.5F, 0.0F, 7.0F}, OnnxType::float16, "", {2, 3, 1, 7}},
  };
  for (const auto& c : cases) {
    // The sum serves as a label that differs for each case: 0.4, 504, 1, 5 and 5.5.
    SCOPED_TRACE(c.predicted.size() + c.durations[0]);
    // Swap first, then load: each case needs a new store, since an earlier one would go on using
    // the previous postAlbert.
    swapStage(KokoroAneStage::postAlbert, kokoroFixedPostAlbert(c.durations, c.type));
    auto store = loadedStore();
    if (c.error.empty()) {
      const auto result = synthesize(store, {0, 1, 2, 0});
      EXPECT_EQ(result.predictedDurations, c.predicted);
      int frames = 0;
      for (int value : c.predicted) frames += value;
      EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * frames));
    } else {
      EXPECT_EQ(failureOf([&] { synthesize(store, {0, 1, 2, 0}); }), c.error);
    }
  }
}

TEST_F(KokoroPipeline, MissingOutputsAndBadStylesFail) {
  // The model loads and runs normally but lacks the output, so the failure comes from reading the
  // result, not from loading or predicting.
  swapStage(KokoroAneStage::postAlbert, kokoroFixedPostAlbert({1, 1}, OnnxType::float32, false));
  auto store = loadedStore();
  EXPECT_EQ(failureOf([&] { synthesize(store, {0, 0}); }),
            "KokoroAne stage 'postAlbert' returned unexpected shape (expected MLMultiArray for 'duration', got nil).");
  int lookups = 0;
  // Set after the load and the first failing run, so it counts just the lookups of the call with
  // the short style.
  store->TEST_setModelLookupObserver([&](KokoroAneStage) { ++lookups; });
  // Written out instead of using failureOf, because the error case is checked as well as the
  // message.
  try {
    synthesize(store, {0, 0}, 1.0F, 127);
    ADD_FAILURE() << "a 127-value style was accepted";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::invalidVoicePack);
    EXPECT_STREQ(error.what(), KokoroAneError::invalidVoicePack("style_s must be length 128, got 127").what());
  }
  // The style length is checked ahead of the first model fetch, so bad input costs no prediction.
  EXPECT_EQ(lookups, 0);
  // An unloaded store names the first bundle.
  EXPECT_EQ(failureOf([&] { synthesize(makeStore(), {0, 0}); }),
            KokoroAneError::modelNotLoaded("KokoroAlbert.mlmodelc").what());
}

TEST(KokoroCompactCopyTest, StridedViewsAndOddSizeOneStridesCopyElementByElement) {
  // A [2, 1, 3] view over a 2 × 2 × 5 block: rows 10 apart, the size-1
  // dimension's stride odd, columns 2 apart.
  std::vector<float> block(20);
  // Multiples of 0.5 up to 9.5 are exact in float16 too, so the comparisons below can ask for
  // equality even after a conversion to half and back.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i) * 0.5F;
  std::vector<std::uint16_t> halfBlock(20);
  korvello::accelerate::convertFloatToHalf(block.data(), halfBlock.data(), block.size());
  // Strides 10 and 2 pick block elements 0, 2, 4, 10, 12 and 14, whose values are half their
  // index.
  const std::vector<float> expected = {0.0F, 1.0F, 2.0F, 5.0F, 6.0F, 7.0F};
  for (auto sourceType : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
    void* data = sourceType == MLMultiArrayDataType::float32 ? static_cast<void*>(block.data()) : halfBlock.data();
    // The second set is row-major for a [2, 1, 3] shape apart from the odd 7, so it counts as
    // dense and reads the first six block elements in order.
    for (const std::vector<int64_t>& strides : {std::vector<int64_t>{10, 7, 2}, std::vector<int64_t>{3, 7, 1}}) {
      auto view = MLMultiArray::wrap(data, {2, 1, 3}, sourceType, strides);
      // Stride 7 on the size-1 dimension is never checked.
      EXPECT_EQ(KokoroAneSynthesizer::isDenselyPacked(*view), strides[2] == 1);
      for (auto target : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        auto copy = KokoroAneSynthesizer::compactCopy(*view, target);
        ASSERT_EQ(copy->shape(), (std::vector<int64_t>{2, 1, 3}));
        EXPECT_TRUE(copy->isContiguous());
        for (int64_t i = 0; i < 6; ++i) {
          // For the dense strides the index works out to i itself: i = 4 gives 3 + 1, so the value
          // is 2.0.
          const float want = strides[0] == 10 ? expected[static_cast<std::size_t>(i)]
                                              : block[static_cast<std::size_t>((i / 3) * 3 + i % 3)];
          EXPECT_EQ(copy->floatValue(i), want) << i;
        }
      }
    }
  }
}

TEST_F(KokoroPipeline, CancellationAtAFetchStopsBeforeTheNextStage) {
  auto store = loadedStore();
  std::promise<korvello::TaskHandle<KokoroAneSynthesisResult>> handlePromise;
  // The observer needs the task's handle, which exists only once spawnDetached has returned, and
  // the task may reach the alignment fetch before that. Waiting on this future holds the fetch
  // until the handle is set.
  auto handleFuture = handlePromise.get_future().share();
  std::vector<KokoroAneStage> fetched;
  store->TEST_setModelLookupObserver([&](KokoroAneStage stage) {
    fetched.push_back(stage);
    // Cancelling from inside the fetch fixes the moment: albert and postAlbert have run, and the
    // list checked at the end must stop at alignment, with no prosody fetch after it.
    if (stage == KokoroAneStage::alignment) handleFuture.get().cancel();
  });
  auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [store]() {
    return KokoroAneSynthesizer::synthesize({0, 1, 2, 0}, kokoroTestStyle(128, 0.2F), kokoroTestStyle(128, 0.1F), 1.0F,
                                            store);
  });
  handlePromise.set_value(handle);
  EXPECT_THROW(korvello::testing::blockingWait([&] { return handle.value(); }), korvello::CancellationError);
  EXPECT_EQ(fetched, (std::vector<KokoroAneStage>{KokoroAneStage::albert, KokoroAneStage::postAlbert,
                                                  KokoroAneStage::alignment}));
}

TEST_F(KokoroPipeline, CancellationEndsARunningSlowTail) {
  fs::remove_all(folder() / "KokoroTail.mlmodelc");
  fs::copy(fs::path(KORVELLO_KOKORO_MODELS) / "variants" / "KokoroTail.mlmodelc", folder() / "KokoroTail.mlmodelc",
           fs::copy_options::recursive);
  auto store = loadedStore();
  // Carries the prediction count as it stood when the tail was fetched, after the earlier stages
  // ran and before the tail's own run. A promise takes one value, so the tail may be fetched just
  // once here.
  std::promise<std::int64_t> tailFetched;
  store->TEST_setModelLookupObserver([&](KokoroAneStage stage) {
    if (stage == KokoroAneStage::tail) tailFetched.set_value(korvello::MLModel::TEST_predictionCount());
  });
  auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [store]() {
    return KokoroAneSynthesizer::synthesize({0, 1, 2, 0}, kokoroTestStyle(128, 0.2F), kokoroTestStyle(128, 0.1F), 1.0F,
                                            store);
  });
  // Blocks until the tail fetch; a count different from this baseline then means that the tail's
  // prediction has been counted.
  const std::int64_t runsBeforeTail = tailFetched.get_future().get();
  // The tail's run counts itself just before the runtime starts it.
  while (korvello::MLModel::TEST_predictionCount() == runsBeforeTail) std::this_thread::yield();
  // The clock starts right before the cancel, so the one-second limit covers the time the running
  // prediction takes to stop, not the stages before it.
  const auto cancelled = std::chrono::steady_clock::now();
  handle.cancel();
  EXPECT_THROW(korvello::testing::blockingWait([&] { return handle.value(); }), korvello::CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
}

TEST_F(KokoroPipeline, StoreLoadsOnceAndReadsBackEachPresetsUnits) {
  // Opened before the store loads, so that the lines of the load are captured.
  testing::LogCapture log;
  auto store = loadedStore();
  const auto lines = log.lines("KokoroAneModelStore");
  // One opening line, seven for the stages, one total, one for the vocabulary and one for the
  // default voice make 11. The indexes below fix that order too.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "INFO Loading 7 KokoroAne models from " + folder().string() + "...");
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_TRUE(lines[i + 1].starts_with("INFO   loaded " + std::string(bundleName(allKokoroAneStages()[i])) + " in "))
        << lines[i + 1];
  }
  EXPECT_TRUE(lines[8].starts_with("INFO All 7 KokoroAne models loaded in ")) << lines[8];
  EXPECT_EQ(lines[9], "INFO Loaded vocab (3 entries)");
  EXPECT_EQ(lines[10], "INFO Loaded voice pack 'af_heart'");
  log.clear();
  // A second load has to return without a log line, which shows that nothing was read again.
  korvello::testing::blockingWait([&] { return store->loadIfNeeded(); });
  EXPECT_TRUE(log.lines("KokoroAneModelStore").empty());
  EXPECT_EQ(downloads_, 0);

  using Preset = TtsComputeUnitPreset;
  using Units = KokoroAneComputeUnits;
  // The default preset depends on the system version: at 26 the tail goes to the GPU, at 27 to the
  // CPU. The override stays at 27 for the preset loop below and is lifted in TearDown.
  setKokoroOperatingSystemVersionForTesting(KokoroOperatingSystemVersion{26, 0});
  EXPECT_EQ(Units::fromPreset(Preset::default_), Units::aneTailGpu());
  setKokoroOperatingSystemVersionForTesting(KokoroOperatingSystemVersion{27, 0});
  EXPECT_EQ(Units::fromPreset(Preset::default_), Units::aneTailCpu());
  EXPECT_EQ(Units::aneTailCpu().tail, korvello::MLComputeUnits::cpuOnly);
  for (Preset preset : allTtsComputeUnitPresets()) {
    SCOPED_TRACE(std::string(rawValue(preset)));
    const Units units = Units::fromPreset(preset);
    auto presetStore = makeStore(units);
    korvello::testing::blockingWait([&] { return presetStore->loadIfNeeded(); });
    for (KokoroAneStage stage : allKokoroAneStages()) {
      auto model = korvello::testing::blockingWait([&] { return presetStore->model(stage); });
      // Reads the units back from the loaded model, so a preset that is resolved properly but not
      // passed on to the load would fail here.
      EXPECT_EQ(model->configuration().computeUnits, units.forStage(stage));
      EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);
    }
  }
  EXPECT_EQ(Units::fromPreset(Preset::allAne).noise, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_EQ(Units::fromPreset(Preset::cpuAndGpu).albert, korvello::MLComputeUnits::cpuAndGPU);
}

TEST_F(KokoroPipeline, StoreFailuresAndVoicePackCache) {
  // Without the tail: six models load, then the missing bundle is named.
  fs::rename(folder() / "KokoroTail.mlmodelc", fs::path(scratch_.path()) / "KokoroTail.mlmodelc");
  {
    testing::LogCapture log;
    auto store = makeStore();
    EXPECT_EQ(failureOf([&] { korvello::testing::blockingWait([&] { return store->loadIfNeeded(); }); }),
              KokoroAneError::modelNotLoaded("KokoroTail.mlmodelc").what());
    int loadedLines = 0;
    for (const auto& line : log.lines("KokoroAneModelStore")) loadedLines += line.starts_with("INFO   loaded ") ? 1 : 0;
    // The tail is last in allKokoroAneStages(), so the other six have loaded by the time its
    // absence is found. The store must still report itself as not loaded.
    EXPECT_EQ(loadedLines, 6);
    EXPECT_FALSE(korvello::testing::blockingWait([&] { return store->isLoaded(); }));
  }
  fs::rename(fs::path(scratch_.path()) / "KokoroTail.mlmodelc", folder() / "KokoroTail.mlmodelc");

  // A pack is read once: the second ask finds it with its file gone.
  auto store = loadedStore();
  EXPECT_TRUE(korvello::testing::blockingWait([&] { return store->isLoaded(); }));
  // Written after the load, so the pack can only be read when it is asked for.
  writePack("af_bella.bin", 0.3F);
  const auto first = korvello::testing::blockingWait([&] { return store->voicePack("af_bella"); });
  fs::remove(folder() / "af_bella.bin");
  const auto second = korvello::testing::blockingWait([&] { return store->voicePack("af_bella"); });
  EXPECT_EQ(first.storage(), second.storage());
  EXPECT_FLOAT_EQ(second.storage()[0], 0.3F);

  // Cleanup drops the vocabulary and the repo location as well as the models, so both later
  // requests fail until the store is loaded again.
  korvello::testing::blockingWait([&] { return store->cleanup(); });
  EXPECT_FALSE(korvello::testing::blockingWait([&] { return store->isLoaded(); }));
  EXPECT_EQ(failureOf([&] { korvello::testing::blockingWait([&] { return store->voicePack("af_heart"); }); }),
            KokoroAneError::modelNotLoaded("voice pack (repo not initialized)").what());
  EXPECT_EQ(failureOf([&] { korvello::testing::blockingWait([&] { return store->vocabulary(); }); }),
            KokoroAneError::modelNotLoaded("vocab.json").what());

  // A missing default voice fails the load but keeps the models.
  fs::remove(folder() / "af_heart.bin");
  // Offline mode makes the missing pack fail with a fixed message instead of asking the fake
  // network for it.
  ModelHub::setOfflineMode(true);
  auto fresh = makeStore();
  EXPECT_EQ(failureOf([&] { korvello::testing::blockingWait([&] { return fresh->loadIfNeeded(); }); }),
            "Sondrel offline mode: ensureVoicePack(af_heart.bin) blocked");
  EXPECT_TRUE(korvello::testing::blockingWait([&] { return fresh->isLoaded(); }));
  // The vocabulary is there although the load threw, because it is read after the models and
  // before the voice pack.
  EXPECT_EQ(korvello::testing::blockingWait([&] { return fresh->vocabulary(); }).map().size(), 3u);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "KokoroAneModelStore", answers) {
  // Built without a directory and not loaded, so the vocabulary, models and voice packs reported
  // are those a new store starts with.
  const KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::default_(), KokoroAneVariant::english);
  answers.text("logger.subsystem", store.logger().subsystem());
  answers.text("logger.category", store.logger().category());
  answers.state("vocab", korvello::testing::absence(store.vocab()));
  answers.state("models", korvello::testing::emptiness(store.models()));
  answers.state("voicePacks", korvello::testing::emptiness(store.voicePacks()));
}

}  // namespace
}  // namespace sondrel
