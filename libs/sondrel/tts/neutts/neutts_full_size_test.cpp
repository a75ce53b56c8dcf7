// The NeuTTS synthesizer over the full-size stand-ins in a test home: the
// prefill's gigabyte of cache handed to the 56 decode states, 75 codes
// that arrive on time only through that hand-off, determinism, the eager
// decode, and a state of the wrong size refused before any write.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/neutts/neutts_constants.h"
#include "libs/sondrel/tts/neutts/neutts_synthesizer.h"
#include "platform/accelerate/half.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// The home override is declared after the scratch directory because its path lies inside it;
// members are built in this order and destroyed in reverse. The constructor body copies the models
// only once the override stands, so they land in the test home.
class NeuTtsFullSizeModelsTest : public ::testing::Test {
protected:
  NeuTtsFullSizeModelsTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-neutts-full")),
        home_(fs::path(scratch_.path()) / "home") {
    // Offline mode makes the copied files the only source. It is global, so the destructor turns
    // it off again for later tests.
    ModelHub::setOfflineMode(true);
    const fs::path models = ttsModelsDirectory() / "neutts-2e";
    fs::create_directories(models);
    fs::copy(fs::path(KORVELLO_NEUTTS_MODELS) / "neutts-2e", models, fs::copy_options::recursive);
  }
  ~NeuTtsFullSizeModelsTest() override {
    // The observer is static and holds references to a test's locals, so it must be cleared even
    // when an assertion ends the test early.
    NeuTtsSynthesizer::TEST_setHandOffObserver(nullptr);
    ModelHub::setOfflineMode(false);
  }

  // Text, voice, emotion and seed are fixed, so two runs differ only through the models passed in.
  // The synthesizer lives in the coroutine's frame until its task is done, and the wait gives up
  // after four minutes.
  static NeuTtsSynthesizer::Result synthesize(const NeuTtsModels& models) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<NeuTtsSynthesizer::Result> {
          const NeuTtsSynthesizer synthesizer{models};
          korvello::Task<NeuTtsSynthesizer::Result> running =
              synthesizer.synthesize("hello world", "emily", "happy", 1.0f, 50, 42);
          co_return co_await std::move(running);
        },
        std::chrono::minutes(4));
  }
  static std::shared_ptr<korvello::MLModel> variant(const std::string& name) {
    return korvello::MLModel::load(fs::path(KORVELLO_NEUTTS_MODELS) / "decode-variants" / name /
                                   std::string(ModelNames::NeuTts::decodeFile));
  }

  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
};

TEST_F(NeuTtsFullSizeModelsTest, TheHandOffCarriesThePrefillCacheIntoTheDecode) {
  int progressCalls = 0;
  const NeuTtsModels models = korvello::testing::blockingWait([&]() -> korvello::Task<NeuTtsModels> {
    korvello::Task<NeuTtsModels> loading =
        NeuTtsModels::load(std::nullopt, [&](const DownloadProgress&) { ++progressCalls; });
    co_return co_await std::move(loading);
  });
  // The files are already in place, so nothing is downloaded and no progress is reported.
  EXPECT_EQ(progressCalls, 0);

  int handOffs = 0;
  NeuTtsSynthesizer::TEST_setHandOffObserver(
      [&](const korvello::MLFeatureProvider& prefill, korvello::MLState& state) {
        ++handOffs;
        // One layer holds heads times positions times head size: 4 * 2048 * 128 = 1,048,576
        // values. The prefill keeps all 28 layers in one array for keys and one for values, while
        // the state has a buffer per layer, kv_k_0 to kv_v_27.
        constexpr std::int64_t layerValues = 4 * 2048 * 128;
        for (const char* kind : {"kv_k", "kv_v"}) {
          const auto cache = prefill.featureValue(kind)->multiArrayValue();
          const auto* values = static_cast<const float*>(cache->dataPointer());
          for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
            const std::string name = std::string(kind) + "_" + std::to_string(layer);
            const auto buffer = state.multiArray(name);
            const auto* halves = static_cast<const std::uint16_t*>(buffer->dataPointer());
            std::int64_t mismatches = 0;
            for (std::int64_t i = 0; i < layerValues; ++i) {
              // The prefill's values are 32-bit floats and the state's are 16-bit halves, so each
              // is converted and compared bit for bit. Layer 5, for example, starts at 5,242,880.
              // Mismatches are counted so that a bad copy gives one failure per buffer, not a
              // million.
              mismatches += halves[i] != korvello::accelerate::floatToHalf(values[layer * layerValues + i]);
            }
            EXPECT_EQ(mismatches, 0) << name;
          }
        }
        // The stand-in's layers and positions differ, so a shifted copy shows.
        const auto keys = prefill.featureValue("kv_k")->multiArrayValue();
        EXPECT_NE(keys->floatValue(layerValues), keys->floatValue(0));
        EXPECT_NE(keys->floatValue(128), keys->floatValue(1));
      });
  const NeuTtsSynthesizer::Result result = synthesize(models);
  EXPECT_EQ(handOffs, 1);
  EXPECT_EQ(result.codeCount, 75);
  // The generated tokens are the 75 codes and the end token. Each code becomes 480 samples, so 75
  // * 480 = 36000.
  EXPECT_EQ(result.generatedTokenCount, 76);
  ASSERT_EQ(result.samples.size(), 36000u);
  for (const float sample : result.samples) ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) < 0.5f);
  EXPECT_GT(result.prefillSeconds, 0);
  EXPECT_GT(result.decodeSeconds, 0);
  EXPECT_GT(result.codecSeconds, 0);
  NeuTtsSynthesizer::TEST_setHandOffObserver(nullptr);

  const NeuTtsSynthesizer::Result again = synthesize(models);
  // Exact equality of the floats: the same seed must give the same audio, and the first run must
  // leave nothing behind in the models.
  EXPECT_EQ(again.samples, result.samples);
  EXPECT_EQ(again.generatedTokenCount, 76);

  NeuTtsModels eager = models;
  eager.decode = variant("eager");
  const NeuTtsSynthesizer::Result early = synthesize(eager);
  // The eager decode stops at the minimum of 50 codes: 50 and the end token make 51, and 50 * 480
  // = 24000 samples.
  EXPECT_EQ(early.generatedTokenCount, 51);
  EXPECT_EQ(early.samples.size(), 24000u);

  NeuTtsModels shortState = models;
  // Only the decode model is replaced, in a copy, so the prefill still delivers caches of full
  // size.
  shortState.decode = variant("short-state");
  handOffs = 0;
  NeuTtsSynthesizer::TEST_setHandOffObserver([&](const korvello::MLFeatureProvider&, korvello::MLState&) { ++handOffs; });
  try {
    synthesize(shortState);
    ADD_FAILURE() << "synthesized";
  } catch (const NeuTtsSynthesizer::SynthesisError& error) {
    EXPECT_EQ(error.errorCase(), NeuTtsSynthesizer::SynthesisError::Case::missingOutput);
    // The error names the first buffer that doesn't fit, the values of the sixth layer.
    EXPECT_EQ(error.text(), "kv_v_5");
  }
  // The observer was never called, so the refusal came before the hand-off was complete.
  EXPECT_EQ(handOffs, 0);
}

}  // namespace
}  // namespace sondrel
