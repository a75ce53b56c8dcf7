// The NeuTTS manager: its log line, loading on first use over the
// full-size stand-ins in a test home, a failed load that the next call
// retries, errors that pass through without a line, and the short form's
// defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/home_directory_override.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/neutts/neutts_manager.h"
#include "libs/sondrel/tts/neutts/neutts_prompt.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

TEST(NeuTtsSynthesisLogLineTest, SecondsCodesAndTimings) {
  const auto line = [](std::size_t samples, std::int64_t codes, double prefill, double decode, std::int64_t tokens,
                       double codec) {
    NeuTtsSynthesizer::Result result;
    result.samples.assign(samples, 0.0f);
    result.codeCount = codes;
    result.prefillSeconds = prefill;
    result.decodeSeconds = decode;
    result.generatedTokenCount = tokens;
    result.codecSeconds = codec;
    return neuTtsSynthesisLogLine(result);
  };
  EXPECT_EQ(line(36000, 75, 0.0129, 0.76, 76, 0.0051),
            "Synthesized 1.50s (75 codes): prefill 12ms, decode 10.0ms/token, codec 5ms");
  // Whole milliseconds are truncated, not rounded.
  EXPECT_EQ(line(0, 0, 0.0999, 0.0, 2, 0.9999), "Synthesized 0.00s (0 codes): prefill 99ms, decode 0.0ms/token, codec 999ms");
  // No token or one: the decode time is divided by 1.
  EXPECT_EQ(line(240, 1, 0.0, 0.0042, 0, 0.0), "Synthesized 0.01s (1 codes): prefill 0ms, decode 4.2ms/token, codec 0ms");
  EXPECT_EQ(line(240, 1, 0.0, 0.0042, 1, 0.0), "Synthesized 0.01s (1 codes): prefill 0ms, decode 4.2ms/token, codec 0ms");
  EXPECT_EQ(line(24000, 50, 0.0, 0.0042, 2, 0.0),
            "Synthesized 1.00s (50 codes): prefill 0ms, decode 2.1ms/token, codec 0ms");
}

class NeuTtsManagerTest : public ::testing::Test {
protected:
  NeuTtsManagerTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-neutts-manager")),
        home_(fs::path(scratch_.path()) / "home") {
    ModelHub::setOfflineMode(true);
  }
  ~NeuTtsManagerTest() override {
    NeuTtsSynthesizer::TEST_setLogitsScript(nullptr);
    ModelHub::setOfflineMode(false);
  }

  static void installModels() {
    const fs::path folder = ttsModelsDirectory() / "neutts-2e";
    fs::create_directories(folder);
    fs::copy(fs::path(KORVELLO_NEUTTS_MODELS) / "neutts-2e", folder, fs::copy_options::recursive);
  }
  static void initialize(NeuTtsManager& manager, ProgressHandler handler = nullptr) {
    korvello::testing::blockingWait(
        [&]() -> korvello::Task<void> { co_await manager.initialize(std::move(handler)); });
  }
  static NeuTtsManager::Audio synthesize(NeuTtsManager& manager, const std::string& speaker, std::uint64_t seed) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<NeuTtsManager::Audio> {
          co_return co_await manager.synthesize("hello world", speaker, "neutral", 1.0f, 50, seed);
        },
        std::chrono::minutes(4));
  }
  static std::vector<std::string> lines(const testing::LogCapture& log) { return log.lines("NeuTtsManager"); }

  korvello::PrivateScratchDirectory scratch_;
  testing::HomeDirectoryOverride home_;
};

// Runs the full-size stand-ins (a model test): the prefill's cache of 28
// layers goes to the decode state, whose logits end the run after 75 codes.
class NeuTtsManagerFullSizeModelsTest : public NeuTtsManagerTest {};

TEST_F(NeuTtsManagerFullSizeModelsTest, FirstSynthesisLoadsTheModelsAndLogsItsTiming) {
  installModels();
  NeuTtsManager manager;
  const testing::LogCapture log;
  const NeuTtsManager::Audio audio = synthesize(manager, "emily", 42);
  EXPECT_TRUE(manager.hasModels());
  EXPECT_EQ(audio.sampleRate, 24000);
  ASSERT_EQ(audio.samples.size(), 36000u);
  EXPECT_TRUE(std::all_of(audio.samples.begin(), audio.samples.end(), [](float s) { return std::isfinite(s); }));
  const std::vector<std::string> logged = lines(log);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "INFO NeuTTS-2E models ready");
  EXPECT_EQ(logged[1].rfind("INFO Synthesized 1.50s (75 codes): prefill ", 0), 0u) << logged[1];

  // Loaded: a later initialization returns at once, reporting nothing.
  int progressCalls = 0;
  initialize(manager, [&](const DownloadProgress&) { ++progressCalls; });
  EXPECT_EQ(progressCalls, 0);
  EXPECT_EQ(lines(log).size(), 2u);
}

TEST_F(NeuTtsManagerTest, AFailedLoadKeepsNothingAndTheNextCallLoads) {
  NeuTtsManager manager;
  const testing::LogCapture log;
  // Offline with nothing in the cache: the hub refuses the download.
  EXPECT_THROW(synthesize(manager, "emily", 1), korvello::Error);
  EXPECT_FALSE(manager.hasModels());
  EXPECT_TRUE(lines(log).empty());

  installModels();
  initialize(manager);
  EXPECT_TRUE(manager.hasModels());
  EXPECT_EQ(lines(log), std::vector<std::string>{"INFO NeuTTS-2E models ready"});

  // A prompt error passes through unchanged and logs no line.
  try {
    synthesize(manager, "Emily", 1);
    ADD_FAILURE() << "synthesized";
  } catch (const NeuTtsPrompt::PromptError& error) {
    EXPECT_EQ(error.errorCase(), NeuTtsPrompt::PromptError::Case::unknownSpeaker);
  }
  EXPECT_EQ(lines(log).size(), 1u);

  // The short form speaks as emily, neutral, temperature 1 and topK 50.
  NeuTtsSynthesizer::TEST_setLogitsScript([](std::optional<std::int32_t>, std::int32_t position) {
    auto logits = korvello::MLMultiArray::make({1, 1224}, korvello::MLMultiArrayDataType::float32);
    logits->setFloatValue(303, 60.0f);  // the end token, once allowed
    for (int code = 0; code < 200; ++code) {
      logits->setFloatValue(1024 + code, static_cast<float>((code * 7 + position) % 13) * 0.25f);
    }
    return logits;
  });
  const NeuTtsManager::Audio shortForm = korvello::testing::blockingWait(
      [&]() -> korvello::Task<NeuTtsManager::Audio> { co_return co_await manager.synthesize("hello world", 9); });
  EXPECT_EQ(shortForm.samples.size(), 50u * NeuTtsConstants::hopLength);
  EXPECT_EQ(shortForm.samples, synthesize(manager, "emily", 9).samples);
  EXPECT_NE(shortForm.samples, synthesize(manager, "emily", 10).samples);
  EXPECT_NE(shortForm.samples, synthesize(manager, "paul", 9).samples);
}

TEST(NeuTtsManagerErrorTest, TheGuardCaseReadsModelsUnavailable) {
  const NeuTtsManager::Error error = NeuTtsManager::Error::modelsUnavailable();
  EXPECT_EQ(error.errorCase(), NeuTtsManager::Error::Case::modelsUnavailable);
  EXPECT_STREQ(error.what(), "models unavailable");
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "NeuTtsManager", answers) {
  const NeuTtsManager manager;
  answers.state("models", manager.hasModels() ? korvello::testing::StartingState::present
                                              : korvello::testing::StartingState::absent);
}

}  // namespace
}  // namespace sondrel
