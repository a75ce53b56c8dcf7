#include "libs/sondrel/vad/vad_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/vad_test_models.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;
using testing::SileroStandIn;

// Chunk k of 4,096 samples holds k + j / 8192 at position j.
std::vector<float> rampChunks(std::size_t samples) {
  std::vector<float> audio(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    // The integer division picks the chunk and the remainder the position: sample 4,097 becomes 1
    // + 1/8192. The divisor is a power of two, so the values used here are exact in a float and
    // the tests can compare with EXPECT_EQ.
    audio[i] = static_cast<float>(i / 4096) + static_cast<float>(i % 4096) / 8192.0f;
  }
  return audio;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own scratch directory
// and with models_ at 0.
class VadManagerTest : public ::testing::Test {
protected:
  std::shared_ptr<const korvello::MLModel> sileroModel(const SileroStandIn& options = {}) {
    // The counter keeps the folders apart (silero-0.mlmodelc, silero-1.mlmodelc), so a test that
    // needs several differently configured models doesn't write one over another.
    const fs::path folder = fs::path(scratch_.path()) / ("silero-" + std::to_string(models_++) + ".mlmodelc");
    korvello::testing::writeCompiledModel(folder, testing::sileroStandIn(options));
    korvello::MLModelConfiguration configuration;
    configuration.threadCount = 1;
    return korvello::MLModel::load(folder, configuration);
  }
  std::shared_ptr<VadManager> manager(const SileroStandIn& options = {}) {
    return std::make_shared<VadManager>(VadConfig::defaultConfig(), sileroModel(options));
  }
  static std::vector<VadResult> scored(const std::shared_ptr<VadManager>& vad, std::vector<float> samples) {
    // The coroutine reads vad and samples through the lambda's reference captures. That holds
    // because blockingWait returns only when the task is done, and both the parameters and the
    // temporary lambda outlive that call.
    return blockingWait([&]() -> Task<std::vector<VadResult>> { co_return co_await vad->process(samples); });
  }
  // The description of the error scoring one chunk gives.
  static std::string scoringError(const std::shared_ptr<VadManager>& vad) {
    // Only VadError is turned into text; another exception type leaves the helper and fails the
    // test. Scoring that succeeds returns "no error", so a caller's comparison fails with a
    // readable difference.
    try {
      scored(vad, std::vector<float>(4096, 0.5f));
    } catch (const VadError& e) {
      EXPECT_EQ(e.errorCase(), VadError::Case::modelProcessingFailed);
      return e.what();
    }
    return "no error";
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("sondrel-vad-test");
  int models_ = 0;
};

TEST_F(VadManagerTest, CarriesStatesAndContextFromChunkToChunk) {
  const auto vad = manager();
  EXPECT_TRUE(vad->isAvailable());
  const std::vector<float> audio = rampChunks(3 * 4096);
  const std::vector<VadResult> results = scored(vad, audio);
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const VadResult& result = results[k];
    // The ramp's first sample in chunk k is k + 0/8192, so the probabilities are 0, 1 and 2. The
    // first is below the default threshold and the other two reach it, which gives the k >= 1 on
    // the next line.
    EXPECT_EQ(result.probability, static_cast<float>(k));
    EXPECT_EQ(result.isVoiceActive, k >= 1);
    EXPECT_GE(result.processingTime, 0.0);
    // The hidden state went through the model once per chunk.
    EXPECT_THAT(result.outputState.hiddenState, ::testing::Each(static_cast<float>(k + 1)));
    // The model saw the previous chunk's last 64 samples, then this chunk.
    std::vector<float> seen = k == 0 ? std::vector<float>(64, 0.0f)
                                     : std::vector<float>(audio.begin() + k * 4096 - 64, audio.begin() + k * 4096);
    // 64 context values and the chunk's first 64 make up the 128 the cell state holds. For k = 1
    // these are samples 4,032 to 4,095 followed by 4,096 to 4,159; chunk 0 has no predecessor, so
    // its context is zeros.
    seen.insert(seen.end(), audio.begin() + k * 4096, audio.begin() + k * 4096 + 64);
    EXPECT_EQ(result.outputState.cellState, seen);
    // The context handed on is the end of the current chunk: chunk 0 leaves samples 4,032 to
    // 4,095, the same values that chunk 1 is expected to have seen first.
    EXPECT_EQ(result.outputState.context,
              std::vector<float>(audio.begin() + (k + 1) * 4096 - 64, audio.begin() + (k + 1) * 4096));
  }

  // 4,097 samples: a second chunk of one real sample, repeated.
  const std::vector<VadResult> two = scored(vad, rampChunks(4097));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].probability, 1.0f);
  // The first 64 values are context from chunk 0 and are skipped. The rest must be 1.0, the value
  // of sample 4,096, because a short chunk is filled by repeating its last sample; filling with
  // zeros would show up here.
  EXPECT_THAT(std::vector<float>(two[1].outputState.cellState.begin() + 64, two[1].outputState.cellState.end()),
              ::testing::Each(1.0f));
  EXPECT_THAT(two[1].outputState.context, ::testing::Each(1.0f));

  // Files and buffers of any format are converted to 16 kHz mono first.
  const fs::path stereo = fs::path(scratch_.path()) / "stereo.wav";
  // The file is already at 16 kHz, so only the channels are mixed: 8,192 frames stay 8,192
  // samples, which is two chunks, and each sample becomes (0.5 + 0.25) / 2 = 0.375.
  testing::writePcm16Wav(stereo, 16000, 2, 8192, [](std::int64_t, int channel) { return channel == 0 ? 0.5f : 0.25f; });
  const auto fromFile =
      blockingWait([&]() -> Task<std::vector<VadResult>> { co_return co_await vad->process(stereo); });
  ASSERT_EQ(fromFile.size(), 2u);
  EXPECT_FLOAT_EQ(fromFile[1].probability, 0.375f);
  auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 2), 4096);
  ASSERT_TRUE(buffer);
  buffer->setFrameLength(4096);
  std::fill_n(buffer->floatChannelData()[0], 4096, 0.5f);
  std::fill_n(buffer->floatChannelData()[1], 4096, 0.25f);
  const auto fromBuffer =
      blockingWait([&]() -> Task<std::vector<VadResult>> { co_return co_await vad->process(*buffer); });
  ASSERT_EQ(fromBuffer.size(), 1u);
  EXPECT_FLOAT_EQ(fromBuffer[0].probability, 0.375f);

  // No samples means no chunks, so the result is an empty list and not an error, and segmentation
  // passes that on as no segments.
  EXPECT_TRUE(scored(vad, {}).empty());
  EXPECT_TRUE(blockingWait([&]() -> Task<std::vector<VadSegment>> {
                co_return co_await vad->segmentSpeech({}, VadSegmentationConfig{});
              }).empty());
}

TEST_F(VadManagerTest, SegmentsSpeechFromTheScoredAudio) {
  const auto vad = manager();
  // Chunk 1 starts with 0.9 (speech); every other chunk with 0.
  std::vector<float> audio(6 * 4096, 0.0f);
  std::fill(audio.begin() + 4096, audio.begin() + 8192, 0.9f);
  const auto segments = blockingWait([&]() -> Task<std::vector<VadSegment>> {
    co_return co_await vad->segmentSpeech(audio, VadSegmentationConfig{});
  });
  // The loud chunk covers samples 4,096 to 8,192. Padding of 1,600 samples on each side gives
  // 4,096 − 1,600 = 2,496 and 8,192 + 1,600 = 9,792, divided by 16,000 for seconds.
  EXPECT_EQ(segments, (std::vector<VadSegment>{{2496 / 16000.0, 9792 / 16000.0}}));
  const auto pieces = blockingWait([&]() -> Task<std::vector<std::vector<float>>> {
    co_return co_await vad->segmentSpeechAudio(audio, VadSegmentationConfig{});
  });
  ASSERT_EQ(pieces.size(), 1u);
  // The audio is cut at the padded bounds, so the piece has 9,792 − 2,496 = 7,296 samples, quiet
  // at both ends.
  EXPECT_EQ(pieces[0], std::vector<float>(audio.begin() + 2496, audio.begin() + 9792));
  // Three arguments select the synchronous overload that takes finished results. With no results
  // it gives no segments, even though the total of 4,096 samples isn't zero.
  EXPECT_TRUE(vad->segmentSpeech({}, 4096, VadSegmentationConfig{}).empty());
}

TEST_F(VadManagerTest, FindsOutputsByExactNameThenBySubstring) {
  // The exact names win over decoys that contain them.
  SileroStandIn decoyed;
  decoyed.decoys = {"a_vad_output", "new_hidden_state_copy", "old_new_cell_state"};
  std::vector<float> audio(4096, 0.75f);
  // Only the first sample differs from the rest, so a probability of 0.25 can't have come from any
  // other position in the chunk.
  audio[0] = 0.25f;
  const std::vector<VadResult> exact = scored(manager(decoyed), audio);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].probability, 0.25f);
  EXPECT_THAT(exact[0].outputState.hiddenState, ::testing::SizeIs(128));

  // Without exact names, any letter case inside a longer name.
  SileroStandIn renamed;
  renamed.probabilityName = "Model/VAD_Output:0";
  renamed.hiddenName = "NEW_HIDDEN_STATE";
  renamed.cellName = "out_New_Cell_State_1";
  const std::vector<VadResult> found = scored(manager(renamed), audio);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].probability, 0.25f);
  EXPECT_THAT(found[0].outputState.hiddenState, ::testing::Each(1.0f));
}

TEST_F(VadManagerTest, MissingShortAndHalfPrecisionOutputs) {
  struct MissingSileroOutput {
    SileroStandIn options;
    const char* logLine;
    const char* message;
  };
  SileroStandIn noProbability, noHidden, noCell;
  // Each case clears one output name and keeps the other two, so the lookup of just that output
  // fails and the message shows which one was missed.
  noProbability.probabilityName.clear();
  noHidden.hiddenName.clear();
  noCell.cellName.clear();
  const MissingSileroOutput cases[] = {
      {noProbability, "No vad output found", "No VAD output"},
      {noHidden, "No new hidden state output found", "No new hidden state output"},
      {noCell, "No new cell state output found", "No new cell state output"},
  };
  for (const MissingSileroOutput& c : cases) {
    SCOPED_TRACE(c.message);
    // A new sink for each case keeps a line logged by an earlier case from satisfying the checks
    // below. It has to exist before scoring starts.
    korvello::testing::CapturingLogSink log;
    // The prefix is expected twice, in the thrown text and in the log, so a change to how
    // prediction errors are wrapped shows up here.
    EXPECT_EQ(scoringError(manager(c.options)),
              std::string("Model processing failed: Model processing failed: ") + c.message);
    EXPECT_TRUE(log.contains(c.logLine, korvello::LogLevel::error));
    EXPECT_TRUE(log.contains(std::string("Model processing failed: Model processing failed: ") + c.message,
                             korvello::LogLevel::error));
  }

  SileroStandIn shortHidden;
  // Half of the 128 values a state must have. The length is checked when the output is read, so a
  // short state is reported by name and count instead of being carried into the next chunk.
  shortHidden.hiddenValues = 64;
  EXPECT_EQ(scoringError(manager(shortHidden)),
            "Model processing failed: Model processing failed: Model output new_hidden_state holds 64 values, "
            "expected 128");

  // Half-precision outputs are converted: 0.5 and the states are exact in float16.
  SileroStandIn half;
  half.float16 = true;
  std::vector<float> audio(4096, 0.5f);
  const std::vector<VadResult> results = scored(manager(half), audio);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].probability, 0.5f);
  EXPECT_THAT(results[0].outputState.hiddenState, ::testing::Each(1.0f));

  // A manager can be built without a model; the error comes only when something is scored.
  // ADD_FAILURE covers the case where nothing is thrown, which the catch block alone would let
  // pass.
  const auto empty = std::make_shared<VadManager>(VadConfig::defaultConfig(), nullptr);
  EXPECT_FALSE(empty->isAvailable());
  try {
    scored(empty, audio);
    ADD_FAILURE() << "scored without a model";
  } catch (const VadError& e) {
    EXPECT_EQ(e.errorCase(), VadError::Case::notInitialized);
    EXPECT_STREQ(e.what(), "VAD system not initialized");
  }
  EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
}

TEST_F(VadManagerTest, LoadsATestMadeModelFolderOffline) {
  const bool wasOffline = ModelHub::offlineMode();
  ModelHub::setOfflineMode(true);
  const fs::path base = fs::path(scratch_.path()) / "Sondrel";
  // The manager adds "Models" to the directory it is given, so the model goes below base /
  // "Models" while make receives base itself.
  korvello::testing::writeCompiledModel(base / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc",
                                        testing::sileroStandIn());
  korvello::testing::CapturingLogSink log;
  const auto vad = blockingWait([&]() -> Task<std::shared_ptr<VadManager>> {
    co_return co_await VadManager::make(VadConfig::defaultConfig(), base);
  });
  EXPECT_TRUE(vad->isAvailable());
  EXPECT_EQ(vad->currentConfig(), VadConfig::defaultConfig());
  EXPECT_TRUE(log.contains("VAD model loaded successfully", korvello::LogLevel::info));
  EXPECT_TRUE(log.contains("VAD system initialized in ", korvello::LogLevel::info));
  EXPECT_EQ(scored(vad, std::vector<float>(4096, 0.9f)).at(0).probability, 0.9f);

  // Offline, a missing model is the model hub's error, as it is.
  EXPECT_THROW(blockingWait([&]() -> Task<std::shared_ptr<VadManager>> {
                 co_return co_await VadManager::make(VadConfig::defaultConfig(), fs::path(scratch_.path()) / "none");
               }),
               DownloadError);
  ModelHub::setOfflineMode(wasOffline);
  // Only the last path component is compared, because the data directory above it depends on the
  // machine and user.
  EXPECT_EQ(VadManager::defaultModelsBaseDirectory().filename(), "Sondrel");
}

TEST_F(VadManagerTest, StreamsChunkByChunk) {
  const auto vad = manager();
  const VadSegmentationConfig config{};
  const auto step = [&](std::vector<float> chunk, const VadStreamState& state) {
    // The caller's state goes in as an argument and the advanced one comes back in the result, so
    // the same state can be stepped from more than once, as the failure check below does. The last
    // two arguments ask for event times in seconds, rounded to one decimal.
    return blockingWait([&]() -> Task<VadStreamResult> {
      co_return co_await vad->processStreamingChunk(chunk, state, config, true, 1);
    });
  };
  // After 16,000 quiet samples, speech starts 1,600 samples of padding
  // before the chunk: at sample 14,400, 0.9 s.
  VadStreamState state = VadManager::makeStreamState();
  for (int i = 0; i < 4; ++i) state = step(std::vector<float>(4000, 0.0f), state).state;
  EXPECT_EQ(state.processedSamples, 16000);
  const VadStreamResult start = step(std::vector<float>(4000, 0.9f), state);
  ASSERT_TRUE(start.event);
  EXPECT_EQ(*start.event, (VadStreamEvent{VadStreamEvent::Kind::speechStart, 14400, 0.9}));
  EXPECT_TRUE(start.state.triggered);

  // A chunk of 5,000 is scored on its first 4,096 samples but counts whole.
  std::vector<float> longChunk(5000, 0.25f);
  for (std::size_t i = 4096; i < longChunk.size(); ++i) longChunk[i] = 0.5f;
  const VadStreamResult scoredLong = step(longChunk, VadManager::makeStreamState());
  EXPECT_EQ(scoredLong.state.processedSamples, 5000);
  EXPECT_EQ(scoredLong.probability, 0.25f);
  // The context comes from the end of the 4,096 scored samples. Had it been taken from the end of
  // the whole chunk, it would hold 0.5.
  EXPECT_THAT(scoredLong.state.modelState.context, ::testing::Each(0.25f));

  // A failed chunk throws, and the caller's state carries on as before.
  SileroStandIn broken;
  broken.cellName.clear();
  const auto failing = manager(broken);
  EXPECT_THROW(blockingWait([&]() -> Task<VadStreamResult> {
                 co_return co_await failing->processStreamingChunk(std::vector<float>(4000, 0.0f), start.state, config,
                                                                   true, 1);
               }),
               VadError);
  // start.state stands at 16,000 + 4,000 = 20,000 samples. Another 4,000 give 24,000, so the
  // failed call in between counted nothing.
  EXPECT_EQ(step(std::vector<float>(4000, 0.9f), start.state).state.processedSamples, 24000);

  // Never two starts without an end between them, whatever the chunks.
  const std::uint32_t seed = std::random_device{}();
  // The seed changes with each run, so it is printed to let a failing sequence be repeated.
  std::cout << "VadManager streaming seed: " << seed << "\n";
  std::mt19937 random(seed);
  const float levels[] = {0.0f, 0.5f, 0.75f, 0.9f};
  VadStreamState streaming = VadManager::makeStreamState();
  std::optional<VadStreamEvent::Kind> last;
  for (int i = 0; i < 80; ++i) {
    const VadStreamResult result = step(std::vector<float>(2048, levels[random() % 4]), streaming);
    streaming = result.state;
    // Most of the checks hang on events, and a chunk without one leaves last untouched, so the
    // comparison is between neighbouring events however many chunks lie between them.
    if (!result.event) continue;
    if (last) {
      EXPECT_NE(result.event->kind, *last) << "seed " << seed << ", chunk " << i;
    } else {
      // A new stream starts outside speech, so its first event can only be a start.
      EXPECT_TRUE(result.event->isStart()) << "seed " << seed;
    }
    last = result.event->kind;
  }
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "VadManager", answers) {
  // Made without a model, so that the model stays as it starts.
  const VadManager first(VadConfig::defaultConfig(), nullptr);
  // Neither manager runs a task, so they can live on the stack here instead of in a shared_ptr.
  // Two are needed to show that the optimizer belongs to each manager and isn't shared.
  const VadManager second(VadConfig::defaultConfig(), nullptr);
  answers.text("logger.subsystem", first.logger().subsystem());
  answers.text("logger.category", first.logger().category());
  answers.value("sampleRate", VadManager::sampleRate);
  answers.state("vadModel", korvello::testing::absence(first.isAvailable()));
  answers.object("memoryOptimizer",
                 &first.memoryOptimizer() != &second.memoryOptimizer() &&
                     first.memoryOptimizer().pooledBufferCount() == 0 &&
                     second.memoryOptimizer().pooledBufferCount() == 0,
                 "two managers, two optimizers with empty pools");
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "VadSegmentationConfig", answers) {
  answers.state("negativeThreshold", korvello::testing::absence(VadSegmentationConfig{}.negativeThreshold));
}

}  // namespace
}  // namespace sondrel
