/*
 * Runs the streaming and the offline unified manager from loading to final text on small test
 * models and tone-coded audio, where each frame's tone stands for a known token. The loading tests
 * cover compute units, failed loads and the downloads asked from a fake network. The stream tests
 * append samples, process them, finish and then compare text, partial results and timings with the
 * words that were encoded. The boosting tests add a recording rescorer, whose log shows the order
 * of rescorings and callbacks. Every manager call is a task, so the helpers wait for each one
 * before the test goes on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/streaming/streaming_manager_factory.h"
#include "libs/sondrel/streaming/streaming_unified_asr_manager.h"
#include "libs/sondrel/streaming/unified_asr_manager.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "libs/sondrel/testing/coded_audio.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLComputeUnits;
using korvello::testing::blockingWait;

fs::path unifiedModelSet(std::string_view set = "parakeet-unified") { return fs::path(KORVELLO_UNIFIED_MODELS) / set; }

// Runs the call and returns the exception's text, or "no error" when it returns normally, so one
// comparison checks both that it failed and why.
template <class F>
std::string unifiedFailure(F&& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// A template, because it serves both manager classes with their folder overload of loadModels. The
// task reads the manager and the folder by reference, which holds because the helper waits for it
// to end.
template <class Manager>
void loadUnifiedFolder(Manager& manager, const fs::path& folder) {
  blockingWait([&]() -> korvello::Task<void> { co_await manager.loadModels(folder); });
}

// Without a configuration the manager uses its own fallback, which the loading tests check
// separately.
std::shared_ptr<StreamingUnifiedAsrManager> streamingUnified(
    std::int64_t chunk = 13, std::int64_t right = 13, UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
    std::optional<korvello::MLModelConfiguration> configuration = std::nullopt) {
  return std::make_shared<StreamingUnifiedAsrManager>(configuration, UnifiedConfig::standard(chunk, right), precision);
}

std::shared_ptr<UnifiedAsrManager> offlineUnified(
    UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
    std::optional<korvello::MLModelConfiguration> configuration = std::nullopt) {
  return std::make_shared<UnifiedAsrManager>(configuration, UnifiedConfig::standard(13, 13), precision);
}

korvello::MLModelConfiguration unifiedAllUnitsConfiguration() {
  korvello::MLModelConfiguration all;
  all.computeUnits = MLComputeUnits::all;
  return all;
}

// Gives each test a private directory, so that a test can delete or swap model files in a copy
// without harming the shared set.
class UnifiedLoadingTest : public ::testing::Test {
protected:
  UnifiedLoadingTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-unified")) {}
  fs::path copyOf(std::string_view set) {
    const fs::path target = fs::path(scratch_.path()) / set;
    fs::copy(unifiedModelSet(set), target, fs::copy_options::recursive);
    return target;
  }
  korvello::PrivateScratchDirectory scratch_;
};

TEST_F(UnifiedLoadingTest, EncodersKeepTheirUnitsExceptInt8OnAllAndTheRestRunOnTheCpu) {
  struct UnitsRow {
    UnifiedEncoderPrecision precision;
    std::optional<korvello::MLModelConfiguration> configuration;
    MLComputeUnits encoder;
  };
  // Int8 is moved off the full set of units even when the caller asks for it, while fp16 keeps the
  // caller's choice. The last row gives no configuration and so tests the fallback.
  const std::vector<UnitsRow> rows = {
      {UnifiedEncoderPrecision::int8, unifiedAllUnitsConfiguration(), MLComputeUnits::cpuAndNeuralAccelerator},
      {UnifiedEncoderPrecision::fp16, unifiedAllUnitsConfiguration(), MLComputeUnits::all},
      {UnifiedEncoderPrecision::int8, std::nullopt, MLComputeUnits::cpuAndNeuralAccelerator},
  };
  // The expected units of the decoder and the joint, which follow the encoder in the returned list
  // whatever the encoder was given.
  const std::vector<MLComputeUnits> cpu = {MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly};
  for (const UnitsRow& row : rows) {
    auto streaming = streamingUnified(7, 1, row.precision, row.configuration);
    loadUnifiedFolder(*streaming, unifiedModelSet());
    auto units = blockingWait([&]() -> korvello::Task<std::vector<MLComputeUnits>> {
      co_return co_await streaming->TEST_loadedComputeUnits();
    });
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], row.encoder);
    EXPECT_EQ(std::vector<MLComputeUnits>(units.begin() + 1, units.end()), cpu);

    auto offline = offlineUnified(row.precision, row.configuration);
    loadUnifiedFolder(*offline, unifiedModelSet());
    units = blockingWait([&]() -> korvello::Task<std::vector<MLComputeUnits>> {
      co_return co_await offline->TEST_loadedComputeUnits();
    });
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], row.encoder);
  }
  // The managers' own fallback: CPU and Neural Engine with low-precision accumulation.
  const auto fallback = blockingWait([&]() -> korvello::Task<korvello::MLModelConfiguration> {
    co_return co_await streamingUnified()->mlConfiguration();
  });
  EXPECT_EQ(fallback.computeUnits, MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_TRUE(fallback.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(UnifiedLoadingTest, FailedLoadsExplainInt8AndKeepWhatLoaded) {
  testing::LogCapture log;
  const auto streaming = streamingUnified();
  EXPECT_ANY_THROW(loadUnifiedFolder(*streaming, unifiedModelSet("parakeet-unified-broken")));
  const auto offline = offlineUnified();
  EXPECT_ANY_THROW(loadUnifiedFolder(*offline, unifiedModelSet("parakeet-unified-broken")));
  for (const auto* category : {"UnifiedStreaming", "UnifiedOffline"}) {
    const auto lines = log.lines(category);
    // The first line is logged by every failing load here; the second is the int8 explanation. The
    // fp16 failure below leaves only the first, hence its count of one.
    ASSERT_EQ(lines.size(), 2u) << category;
    EXPECT_TRUE(lines[1].starts_with("ERROR int8 unified encoder failed to load. It cannot build an execution plan on "
                                     "any compute unit even from an intact download \u2014 retry with "
                                     "encoderPrecision: .fp16. Underlying error: "))
        << lines[1];
  }
  // At fp16 a failure is passed on without the explanation.
  const fs::path folder = copyOf("parakeet-unified");
  // Only the fp16 encoder is removed. The int8 one must stay in the copy, because the last part of
  // the test loads it before failing at the vocabulary.
  fs::remove_all(folder / "parakeet_unified_encoder_streaming_70_13_13.mlmodelc");
  log.clear();
  EXPECT_ANY_THROW(loadUnifiedFolder(*streamingUnified(13, 13, UnifiedEncoderPrecision::fp16), folder));
  EXPECT_EQ(log.lines("UnifiedStreaming").size(), 1u);

  // Without "vocab.json" the models are stored before the failure.
  fs::remove(folder / "vocab.json");
  const auto partly = streamingUnified();
  EXPECT_ANY_THROW(loadUnifiedFolder(*partly, folder));
  const auto snapshot = blockingWait([&]() -> korvello::Task<StreamingUnifiedAsrManager::StartingSnapshot> {
    co_return co_await partly->TEST_startingSnapshot();
  });
  // The three models are kept although the load threw. What is built after the vocabulary, such as
  // the RNNT decoder and the mel extractor, is still absent, so a failed load leaves a partly
  // filled manager.
  EXPECT_TRUE(snapshot.encoder && snapshot.decoder && snapshot.jointDecision);
  EXPECT_FALSE(snapshot.tokenizer || snapshot.rnntDecoder || snapshot.melExtractor);
}

TEST_F(UnifiedLoadingTest, AnEncoderWithoutItsLengthFailsTheWindow) {
  const fs::path folder = copyOf("parakeet-unified");
  const fs::path encoder = folder / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
  // The old model has to go first: a recursive copy without an overwrite option fails on files
  // that already exist.
  fs::remove_all(encoder);
  fs::copy(unifiedModelSet("variants") / "EncoderNoLength.mlmodelc", encoder, fs::copy_options::recursive);
  const auto manager = streamingUnified();
  // The load succeeds, as the missing output is noticed only when a window is encoded.
  loadUnifiedFolder(*manager, folder);
  blockingWait([&]() -> korvello::Task<void> {
    auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1), 33280);
    // 33280 samples are 26 frames, just enough for the first window of 13 chunk and 13 right
    // frames.
    buffer->setFrameLength(33280);
    co_await manager->appendAudio(std::move(*buffer));
  });
  EXPECT_EQ(unifiedFailure([&] {
              blockingWait([&]() -> korvello::Task<void> { co_await manager->processBufferedAudio(); });
            }),
            "ASR processing failed: Unified encoder failed to produce output");
}

// The hub's network seam fills the cache with the stand-in set.
class UnifiedHubTest : public UnifiedLoadingTest {
protected:
  UnifiedHubTest() : network_(std::make_shared<testing::FakeModelHubNetwork>()) {
    // Acts as the download by copying the whole set into the folder under the requested directory.
    // Files already there are skipped, so a repeated download into a filled cache does not throw.
    network_->onDownload = [](const testing::FakeModelHubNetwork::DownloadCall& call) {
      const fs::path target = call.directory / "parakeet-unified-en-0.6b";
      fs::create_directories(target);
      fs::copy(unifiedModelSet(), target, fs::copy_options::recursive | fs::copy_options::skip_existing);
    };
    ModelHub::setNetwork(network_);
    ModelHub::setOfflineMode(false);
  }
  // The network and the offline mode are static settings of ModelHub, so the tests that follow
  // would inherit them if they were not put back.
  ~UnifiedHubTest() override {
    ModelHub::setNetwork(nullptr);
    ModelHub::setOfflineMode(false);
  }
  fs::path root() const { return fs::path(scratch_.path()) / "Models"; }
  template <class Manager>
  void load(Manager& manager) {
    blockingWait([&]() -> korvello::Task<void> {
      co_await manager.loadModels(root(), std::nullopt, ProgressHandler{});
    });
  }
  std::shared_ptr<testing::FakeModelHubNetwork> network_;
};

TEST_F(UnifiedHubTest, EachPrecisionAndEngineAsksForItsVariantAndFiles) {
  struct HubRow {
    bool offline;
    UnifiedEncoderPrecision precision;
    std::optional<std::string> variant;
    std::set<std::string> additional;
  };
  const std::vector<HubRow> rows = {
      {false, UnifiedEncoderPrecision::int8, std::nullopt,
       {"parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"}},
      {false, UnifiedEncoderPrecision::fp16, "fp16", {"parakeet_unified_encoder_streaming_70_13_13.mlmodelc"}},
      {true, UnifiedEncoderPrecision::int8, "offline", {}},
      {true, UnifiedEncoderPrecision::fp16, "offline-fp16", {}},
  };
  for (const HubRow& row : rows) {
    // The cache is emptied for every row. With the files of the row before still present, no
    // download would be needed and nothing recorded.
    fs::remove_all(root());
    const int before = network_->downloadCount();
    if (row.offline) {
      auto manager = offlineUnified(row.precision);
      load(*manager);
    } else {
      auto manager = streamingUnified(13, 13, row.precision);
      load(*manager);
    }
    // This must hold before back() is read, since the last call would otherwise belong to an
    // earlier row or not exist.
    ASSERT_EQ(network_->downloadCount(), before + 1);
    const auto call = network_->downloadCalls().back();
    EXPECT_EQ(call.repo, Repo::parakeetUnified);
    EXPECT_EQ(call.directory, root());
    EXPECT_EQ(call.variant, row.variant);
    EXPECT_EQ(call.additionalModelNames, row.additional);
  }
  // Offline with a complete folder: loaded from the cache, nothing asked.
  ModelHub::setOfflineMode(true);
  // The last row left its files under root, so the offline load finds a complete folder and the
  // count must stay as it is.
  const int before = network_->downloadCount();
  auto manager = offlineUnified(UnifiedEncoderPrecision::fp16);
  load(*manager);
  EXPECT_EQ(network_->downloadCount(), before);
}

TEST(UnifiedFactoryTest, TheUnifiedKindsMakeTheirManagersWithInt8AndTheGivenConfiguration) {
  const auto streaming = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(
      createManager(StreamingModelVariant::parakeetUnified640ms, std::nullopt));
  ASSERT_NE(streaming, nullptr);
  // 7 chunk and 1 right frames are 8 × 80 ms = 640 ms, the latency in the variant's name and in
  // the display name.
  EXPECT_EQ(streaming->config(), UnifiedConfig::standard(7, 1));
  EXPECT_EQ(streaming->encoderPrecision(), UnifiedEncoderPrecision::int8);
  const auto configuration = blockingWait([&]() -> korvello::Task<korvello::MLModelConfiguration> {
    co_return co_await streaming->mlConfiguration();
  });
  // The factory's default, never the manager's own fallback.
  EXPECT_EQ(configuration.computeUnits, MLComputeUnits::all);
  EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::string> { co_return co_await streaming->displayName(); }),
            "Parakeet Unified 0.6B (640ms)");

  // CPU only differs from both the factory's default and the manager's fallback, so finding it
  // again proves that the given configuration was passed on.
  korvello::MLModelConfiguration given;
  given.computeUnits = MLComputeUnits::cpuOnly;
  const auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(
      createManager(StreamingModelVariant::parakeetUnifiedOffline15s, given));
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->config(), UnifiedConfig::standard(13, 13));
  EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<korvello::MLModelConfiguration> {
              co_return co_await offline->mlConfiguration();
            }).computeUnits,
            MLComputeUnits::cpuOnly);
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::string> { co_return co_await offline->displayName(); }),
            "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST(UnifiedStreamingManagerTest, NeedsItsModelsAndFinishesAnEmptyStreamWithoutTheEncoder) {
  const auto manager = streamingUnified();
  // Both ways of asking for recognition must refuse with notInitialized. The same manager is
  // loaded afterwards, so the refused calls must not leave it unusable.
  for (const bool finishing : {false, true}) {
    try {
      blockingWait([&]() -> korvello::Task<void> {
        if (finishing) {
          co_await manager->finish();
        } else {
          co_await manager->processBufferedAudio();
        }
      });
      ADD_FAILURE() << "no models, yet no error";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
  }
  loadUnifiedFolder(*manager, unifiedModelSet());
  // The count belongs to the model class and not to one manager, so it also shows a prediction
  // made by any of the three models.
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::string> { co_return co_await manager->finish(); }), "");
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions);
}

// Tone-coded words on the 80 ms grid: code k in frame f is the token 1 + k.
struct UnifiedWords {
  std::vector<int> frames;  // a code per frame, kCodedSilence for none
  std::vector<float> audio;

  static UnifiedWords make(std::vector<int> frames) {
    static const testing::ToneTable table = testing::loadToneTable(fs::path(KORVELLO_UNIFIED_MODELS));
    UnifiedWords words{std::move(frames), {}};
    // The frames were moved into words above, so the audio has to be rendered from the member; the
    // parameter is no longer usable.
    words.audio = testing::codedFrames(table, words.frames, 1280);
    return words;
  }
  // One-frame words at the given frames, codes cycling so neighbours differ.
  static UnifiedWords at(const std::vector<int>& wordFrames, int totalFrames, int firstCode = 0) {
    // Every entry of wordFrames must be below totalFrames, as the write below is not checked.
    // Codes run from firstCode up to 15 and then start again at 0; two equal neighbours would lose
    // the second word, because a repeated token reads as blank.
    std::vector<int> frames(static_cast<std::size_t>(totalFrames), testing::kCodedSilence);
    int code = firstCode;
    for (const int frame : wordFrames) {
      frames[static_cast<std::size_t>(frame)] = code;
      code = (code + 1) % 16;
    }
    return make(std::move(frames));
  }
  // The expected text goes through the same tokenizer and vocabulary file as the manager's, so
  // spaces are joined alike. Negative codes are no words and are left out.
  std::string text() const {
    static const Tokenizer tokenizer(unifiedModelSet() / "vocab.json");
    std::vector<std::int64_t> ids;
    for (const int code : frames) {
      if (code >= 0) ids.push_back(1 + code);
    }
    return tokenizer.decode(ids);
  }
  std::vector<double> starts() const {
    std::vector<double> times;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      // One frame is 1280 samples at 16 kHz, 0.08 s, so a word in frame 10 starts at 0.80 s.
      if (frames[f] >= 0) times.push_back(static_cast<double>(f) * 0.08);
    }
    return times;
  }
};

// Copies count samples, beginning at from, into a mono 16 kHz buffer. The range must lie inside
// samples, since nothing here checks it.
korvello::AudioPCMBuffer unifiedBuffer(const std::vector<float>& samples, std::size_t from, std::size_t count) {
  auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1),
                                                 static_cast<std::uint32_t>(count));
  buffer->setFrameLength(static_cast<std::uint32_t>(count));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(from + count), buffer->floatChannelData()[0]);
  return std::move(*buffer);
}

void appendUnified(StreamingAsrManager& manager, const std::vector<float>& samples, std::size_t from,
                   std::size_t count) {
  blockingWait([&]() -> korvello::Task<void> { co_await manager.appendAudio(unifiedBuffer(samples, from, count)); });
}

void processUnified(StreamingAsrManager& manager) {
  blockingWait([&]() -> korvello::Task<void> { co_await manager.processBufferedAudio(); });
}

std::string finishUnified(StreamingAsrManager& manager) {
  return blockingWait([&]() -> korvello::Task<std::string> { co_return co_await manager.finish(); });
}

std::string partialUnified(StreamingAsrManager& manager) {
  return blockingWait([&]() -> korvello::Task<std::string> { co_return co_await manager.getPartialTranscript(); });
}

// Takes the timings out of the manager, so a test must keep the result: a second call gives only
// what was decoded in between.
std::vector<TokenTiming> consumeUnifiedTimings(StreamingUnifiedAsrManager& manager) {
  return blockingWait([&]() -> korvello::Task<std::vector<TokenTiming>> {
    co_return co_await manager.consumeTokenTimings();
  });
}

StreamingUnifiedAsrManager::StartingSnapshot unifiedSnapshot(StreamingUnifiedAsrManager& manager) {
  return blockingWait([&]() -> korvello::Task<StreamingUnifiedAsrManager::StartingSnapshot> {
    co_return co_await manager.TEST_startingSnapshot();
  });
}

TEST(UnifiedStreamingManagerTest, RandomAppendsOfWordsGiveTheWordsOnTheirFramesInEveryGeometry) {
  const unsigned seed = std::random_device{}();
  std::printf("unified streaming seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  for (const auto& [chunk, right] : {std::pair{13, 13}, {7, 7}, {7, 1}, {2, 2}}) {
    SCOPED_TRACE(::testing::Message() << chunk << "_" << right);
    std::vector<int> frames(60, testing::kCodedSilence);
    // The joint answers blank for the decoder's own token: consecutive words differ.
    int previous = testing::kCodedSilence;
    for (std::size_t f = 0; f + 3 < frames.size(); ++f) {
      if (random() % 3 == 0) {
        int code = static_cast<int>(random() % 16);
        // previous is not reset by silence, because the decoder keeps its last token through
        // blanks: the same code after a pause would also be lost.
        if (code == previous) code = (code + 1) % 16;
        frames[f] = previous = code;
      }
    }
    const UnifiedWords words = UnifiedWords::make(frames);
    const auto manager = streamingUnified(chunk, right);
    loadUnifiedFolder(*manager, unifiedModelSet());
    const std::int64_t window = manager->config().windowSamples();
    std::size_t sent = 0;
    while (sent < words.audio.size()) {
      const std::size_t count =
          std::min<std::size_t>(words.audio.size() - sent, 1 + random() % 12000);
      appendUnified(*manager, words.audio, sent, count);
      sent += count;
      processUnified(*manager);
      const auto snapshot = unifiedSnapshot(*manager);
      const auto received = snapshot.samplesGlobalStart + static_cast<std::int64_t>(snapshot.samples);
      // Bounds the memory of a long stream: at most one window of context is kept besides the
      // samples not consumed yet. The received total is rebuilt from the global start of the kept
      // samples and their number.
      ASSERT_LE(static_cast<std::int64_t>(snapshot.samples), window + received - snapshot.consumedSamples);
    }
    EXPECT_EQ(finishUnified(*manager), words.text());
    std::vector<double> starts;
    for (const TokenTiming& timing : consumeUnifiedTimings(*manager)) starts.push_back(timing.startTime);
    // The sizes must match before the loop, which would otherwise read past the shorter list.
    ASSERT_EQ(starts.size(), words.starts().size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], words.starts()[i], 1e-9) << i;
  }
}

TEST(UnifiedStreamingManagerTest, TheFirstWindowWaitsForItsLastSampleAndFinishDecodesTheLookAhead) {
  // 26 frames are exactly 33280 samples. Frame 5 lies in the 13 chunk frames, and frame 20 in the
  // look-ahead.
  const UnifiedWords words = UnifiedWords::at({5, 20}, 26);
  const auto manager = streamingUnified();
  loadUnifiedFolder(*manager, unifiedModelSet());
  std::vector<std::string> partials;
  blockingWait([&]() -> korvello::Task<void> {
    co_await manager->setPartialTranscriptCallback([&partials](const std::string& text) { partials.push_back(text); });
  });
  // One sample short of the first window; no chunk may be processed yet.
  appendUnified(*manager, words.audio, 0, 33279);
  processUnified(*manager);
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::int64_t> { co_return co_await manager->TEST_processedChunks(); }),
            0);
  appendUnified(*manager, words.audio, 33279, 1);
  processUnified(*manager);
  // Frames 0-12 decoded: the word at frame 20 waits in the look-ahead.
  EXPECT_EQ(blockingWait([&]() -> korvello::Task<std::int64_t> { co_return co_await manager->TEST_processedChunks(); }),
            1);
  EXPECT_EQ(partials, (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(partialUnified(*manager), "alpha");
  // The finish plans a window without right context, so frames 13 to 25 are decoded and the second
  // word appears, with one more callback carrying the whole text.
  EXPECT_EQ(finishUnified(*manager), "alpha bravo");
  EXPECT_EQ(partials, (std::vector<std::string>{"alpha", "alpha bravo"}));
  // Timings are handed out once, whichever way.
  EXPECT_EQ(consumeUnifiedTimings(*manager).size(), 2u);
  EXPECT_TRUE(blockingWait([&]() -> korvello::Task<std::vector<WordTiming>> {
                co_return co_await manager->consumeWordTimings();
              }).empty());

  // A window of silence calls nobody back.
  const auto silent = streamingUnified();
  loadUnifiedFolder(*silent, unifiedModelSet());
  int calls = 0;
  blockingWait([&]() -> korvello::Task<void> {
    co_await silent->setPartialTranscriptCallback([&calls](const std::string&) { ++calls; });
  });
  // The window is complete and gets processed, but it yields no token, so the text does not
  // change.
  appendUnified(*silent, std::vector<float>(33280, 0.0F), 0, 33280);
  processUnified(*silent);
  EXPECT_EQ(calls, 0);
}

TEST(UnifiedStreamingManagerTest, TimingsSitOnTheirFramesAndShareAFrameWithoutOverlap) {
  const UnifiedWords words = UnifiedWords::at({10, 11}, 30);
  const auto manager = streamingUnified();
  loadUnifiedFolder(*manager, unifiedModelSet());
  // Nothing is processed in between, so the finish alone has to decode all 30 frames.
  appendUnified(*manager, words.audio, 0, words.audio.size());
  EXPECT_EQ(finishUnified(*manager), "alpha bravo");
  const auto timings = consumeUnifiedTimings(*manager);
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_NEAR(timings[0].startTime, 0.80, 1e-9);
  // The next word starts one frame later, so the first keeps its full 0.08 s and the two touch
  // without overlapping.
  EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
  EXPECT_NEAR(timings[1].startTime, 0.88, 1e-9);
  EXPECT_NEAR(timings[1].endTime, 0.96, 1e-9);
  EXPECT_EQ(timings[0].token, " alpha");
  EXPECT_EQ(timings[0].tokenId, 1);
  EXPECT_FLOAT_EQ(timings[1].confidence, 0.5F);

  // Ten emissions on one frame: each earlier one ends where the next starts.
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-unified-never-blank");
  const fs::path folder = fs::path(scratch.path()) / "set";
  fs::copy(unifiedModelSet(), folder, fs::copy_options::recursive);
  fs::remove_all(folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
  fs::copy(unifiedModelSet("variants") / "JointNeverBlank.mlmodelc",
           folder / "parakeet_unified_joint_decision_single_step.mlmodelc", fs::copy_options::recursive);
  const auto neverBlank = streamingUnified();
  loadUnifiedFolder(*neverBlank, folder);
  // One window decodes 13 frames, and a joint that never answers blank stops at ten symbols per
  // frame, which makes 130 timings.
  appendUnified(*neverBlank, words.audio, 0, 33280);
  processUnified(*neverBlank);
  const auto crowded = consumeUnifiedTimings(*neverBlank);
  ASSERT_EQ(crowded.size(), 130u);
  for (std::size_t i = 0; i + 1 < crowded.size(); ++i) {
    EXPECT_NEAR(crowded[i].startTime, static_cast<double>(i / 10) * 0.08, 1e-9) << i;
    // Timings 0 to 8 of a frame have no length, because the next one starts at the same time. The
    // tenth ends with the frame: i = 9 runs from 0 to 0.08 and i = 10 starts there.
    EXPECT_NEAR(crowded[i].endTime, i % 10 == 9 ? crowded[i].startTime + 0.08 : crowded[i].startTime, 1e-9) << i;
  }
}

TEST(UnifiedStreamingManagerTest, FailedWindowsAreDecodedFromTheNextContextUntilTheirFramesAreSkipped) {
  std::vector<int> frames(130, testing::kCodedSilence);
  frames[2] = 0;
  frames[4] = 1;
  // The marker makes the decode of frame 8 fail. Windows hold 84 frames here, so it stays in reach
  // until a window starts behind it.
  frames[8] = testing::kCodedMarker;
  frames[20] = 2;
  frames[40] = 3;
  frames[100] = 4;
  const UnifiedWords words = UnifiedWords::make(frames);
  const auto manager = streamingUnified(7, 7);
  loadUnifiedFolder(*manager, unifiedModelSet());
  testing::LogCapture log;
  int failures = 0;
  // 8960 samples are 7 frames, one chunk, so each append after the first can complete a new
  // window.
  for (std::size_t sent = 0; sent < words.audio.size(); sent += 8960) {
    appendUnified(*manager, words.audio, sent, std::min<std::size_t>(8960, words.audio.size() - sent));
    try {
      // A failed window throws but must not end the stream: the loop goes on appending, and later
      // windows try the undecoded frames again.
      processUnified(*manager);
    } catch (const std::exception&) {
      ++failures;
    }
  }
  EXPECT_GE(failures, 9);  // every window holding the marker among its frames to decode
  // The words at frames 20 and 40 arrived while windows were failing. They are decoded later from
  // the context that still holds them, so only the frames that left the window are lost, and those
  // held no word.
  EXPECT_EQ(finishUnified(*manager), "alpha bravo charlie delta echo");
  std::vector<std::string> skips;
  for (const std::string& line : log.lines("UnifiedStreaming")) {
    if (line.starts_with("WARN Skipped ")) skips.push_back(line);
  }
  // The loss is logged once and not for every window that failed before it.
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_TRUE(skips[0].ends_with(" encoder frames after failed windows")) << skips[0];
  std::vector<double> starts;
  for (const TokenTiming& timing : consumeUnifiedTimings(*manager)) starts.push_back(timing.startTime);
  EXPECT_EQ(starts.size(), 5u);
  if (starts.size() == 5) {
    // Frame 100 is still at 8.0 s: skipped frames keep their place in time and do not move later
    // words forward.
    EXPECT_NEAR(starts[4], 8.0, 1e-9);
  }
}

// Records each rescoring with the manager's state around it and answers
// from a script: unchanged (none), the same text, or a replacement.
class RecordingUnifiedRescorer final : public SlidingWindowRescorer {
public:
  struct Call {
    std::string text;
    std::vector<TokenTiming> timings;
    std::size_t audioSamples;
  };
  // Tests replace this before they feed audio. It runs while the mutex is held, so it must not
  // call back into this object, which would lock the same mutex again.
  std::function<std::optional<std::string>(const std::string&)> answer = [](const std::string&) {
    return std::optional<std::string>();
  };

  korvello::Task<std::optional<SlidingWindowRescoring>> rescore(std::string text, std::vector<TokenTiming> tokenTimings,
                                                                std::vector<float> audioSamples) override {
    std::optional<std::string> answered;
    {
      // The lock covers the call record, the event and the answer together, so a reader never sees
      // one without the other. The inner scope releases it before the coroutine returns.
      std::lock_guard lock(mutex_);
      calls_.push_back({text, tokenTimings, audioSamples.size()});
      events_.push_back("rescore");
      answered = answer(text);
    }
    if (!answered) co_return std::nullopt;
    co_return SlidingWindowRescoring{*answered, {}};
  }
  std::vector<Call> calls() const {
    // Returns a copy made under the lock, so the caller can examine it while the manager goes on
    // rescoring.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void event(std::string name) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(name));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  // Holds "process", "rescore" and "callback <text>" in the order they happened, which lets a test
  // tell what followed a rescoring.
  std::vector<std::string> events_;
};

// Loads a streaming manager whose partial callback writes into the rescorer's event log. Boosting
// is off until boost is called, because some tests need text decoded before it or start it twice.
class UnifiedBoostingTest : public ::testing::Test {
protected:
  UnifiedBoostingTest() : manager_(streamingUnified()), rescorer_(std::make_shared<RecordingUnifiedRescorer>()) {
    loadUnifiedFolder(*manager_, unifiedModelSet());
    blockingWait([&]() -> korvello::Task<void> {
      co_await manager_->setPartialTranscriptCallback(
          [this](const std::string& text) { rescorer_->event("callback " + text); });
    });
  }
  void boost() {
    blockingWait([&]() -> korvello::Task<void> { co_await manager_->TEST_setVocabularyRescorer(rescorer_); });
  }
  // Feeds the audio a second at a time, processing after each.
  void feed(const std::vector<float>& audio, std::size_t from = 0, std::size_t step = 16000) {
    for (std::size_t sent = from; sent < audio.size(); sent += step) {
      appendUnified(*manager_, audio, sent, std::min(step, audio.size() - sent));
      rescorer_->event("process");
      processUnified(*manager_);
      // The peak is taken after each step, since the kept audio shrinks when a segment is
      // committed and the final size alone would hide it.
      maxVocabAudio_ = std::max(maxVocabAudio_, vocabAudio());
    }
  }
  std::int64_t vocabAudio() {
    return blockingWait([&]() -> korvello::Task<std::int64_t> { co_return co_await manager_->TEST_vocabAudioCount(); });
  }
  std::int64_t vocabAudioStart() {
    return blockingWait([&]() -> korvello::Task<std::int64_t> {
      co_return co_await manager_->TEST_vocabAudioGlobalStart();
    });
  }
  std::shared_ptr<StreamingUnifiedAsrManager> manager_;
  std::shared_ptr<RecordingUnifiedRescorer> rescorer_;
  std::int64_t maxVocabAudio_ = 0;
};

// A word every 13 frames (1.04 s), from frame 3 up to `wordFrames`, within `totalFrames`.
UnifiedWords unifiedEveryThirteenFrames(int wordFrames, int totalFrames, int firstCode = 0) {
  std::vector<int> at;
  // 250 word frames give 19 words, at frames 3, 16 and so on up to 237.
  for (int f = 3; f < wordFrames; f += 13) at.push_back(f);
  return UnifiedWords::at(at, totalFrames, firstCode);
}

std::string trimUnifiedForTest(const std::string& text) {
  // Only spaces are stripped; a text of nothing but spaces becomes empty.
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string unifiedJoined(const std::vector<TokenTiming>& timings) {
  std::string text;
  for (const TokenTiming& timing : timings) text += timing.token;
  return text;
}

TEST_F(UnifiedBoostingTest, SegmentsOfFifteenSecondsAreRescoredUpToTheLastWordAndTheRestAtFinish) {
  boost();
  // 262 frames are 335360 samples, about 21 s: enough for one segment of 15 s, with the rest left
  // for the finish.
  const UnifiedWords words = unifiedEveryThirteenFrames(250, 262);
  feed(words.audio);
  auto calls = rescorer_->calls();
  ASSERT_EQ(calls.size(), 1u);
  // 15 s are 240000 samples. The audio arrives 16000 at a time, so the segment is rescored in the
  // step that reaches the limit, with less than one step to spare.
  EXPECT_GE(calls[0].audioSamples, 240000u);
  EXPECT_LT(calls[0].audioSamples, 256000u);
  // Every word but the last one decoded so far, on the kept audio's clock.
  const std::size_t committed = calls[0].timings.size();
  ASSERT_GE(committed, 10u);
  // The rescorer gets text and timings of the same tokens, including the leading space of the
  // first word.
  EXPECT_EQ(calls[0].text, unifiedJoined(calls[0].timings));
  for (std::size_t k = 0; k < committed; ++k) {
    EXPECT_NEAR(calls[0].timings[k].startTime, (3 + 13.0 * static_cast<double>(k)) * 0.08, 1e-9) << k;
  }
  // The kept audio starts 1 s before the first pending token.
  const double firstPending = (3 + 13.0 * static_cast<double>(committed)) * 0.08;
  EXPECT_NEAR(static_cast<double>(vocabAudioStart()), (firstPending - 1.0) * 16000, 1.0);

  EXPECT_EQ(finishUnified(*manager_), words.text());
  calls = rescorer_->calls();
  ASSERT_EQ(calls.size(), 2u);
  // Joined, the two texts hold every word once: nothing is lost or sent twice at the segment
  // border.
  EXPECT_EQ(trimUnifiedForTest(calls[0].text + calls[1].text), words.text());
  // The second segment's clock starts with the kept audio, one second before its first token.
  EXPECT_NEAR(calls[1].timings.front().startTime, 1.0, 1e-3);
  EXPECT_EQ(vocabAudio(), 0);
  // Unchanged commits call nobody back.
  const auto events = rescorer_->events();
  for (std::size_t e = 0; e + 1 < events.size(); ++e) {
    if (events[e] == "rescore") {
      EXPECT_FALSE(events[e + 1].starts_with("callback")) << e;
    }
  }
}

TEST_F(UnifiedBoostingTest, TextBeforeBoostingStaysCommittedAndRescoredSegmentsKeepOneLeadingSpace) {
  // Five words, a pause in which they are all decoded, boosting, more words.
  std::vector<int> at = {3, 16, 29, 42, 55};
  for (int f = 103; f < 350; f += 13) at.push_back(f);
  const UnifiedWords words = UnifiedWords::at(at, 362);
  // 128000 samples are 100 frames or 8 s. The fifth word at frame 55 is far enough back to be
  // decoded by then, and the next word comes only at frame 103.
  feed(std::vector<float>(words.audio.begin(), words.audio.begin() + 128000));
  const std::string before = partialUnified(*manager_);
  EXPECT_EQ(before, "alpha bravo charlie delta echo");
  boost();
  // Audio is kept for the rescorer only from the moment boosting starts, so its global start is
  // the number of samples received so far.
  EXPECT_EQ(vocabAudioStart(), 128000);
  // Two leading spaces, to show that the join with the committed text leaves one.
  rescorer_->answer = [](const std::string&) { return std::optional<std::string>("  REPLACED"); };
  feed(words.audio, 128000);
  const auto calls = rescorer_->calls();
  ASSERT_EQ(calls.size(), 1u);
  // Later text only, on the clock of the audio kept since boosting began.
  EXPECT_TRUE(calls[0].text.starts_with(" foxtrot")) << calls[0].text;
  // Frame 103 is at 8.24 s in the stream, so it lies at 0.24 s on the kept audio's clock.
  EXPECT_NEAR(calls[0].timings.front().startTime, 103 * 0.08 - 8.0, 1e-9);
  const std::string partial = partialUnified(*manager_);
  EXPECT_TRUE(partial.starts_with(before + " REPLACED ")) << partial;
  const auto events = rescorer_->events();
  const auto rescored = std::find(events.begin(), events.end(), "rescore");
  ASSERT_NE(rescored + 1, events.end());
  // The callback right after the rescoring already has the new text, followed by the word that is
  // still pending.
  EXPECT_TRUE((rescored + 1)->starts_with("callback " + before + " REPLACED ")) << *(rescored + 1);

  // A reset keeps the session: the next stream is rescored too.
  blockingWait([&]() -> korvello::Task<void> { co_await manager_->reset(); });
  const UnifiedWords next = UnifiedWords::at({3, 16}, 30);
  appendUnified(*manager_, next.audio, 0, next.audio.size());
  // After the reset the old text is gone, and the replacement at the very start has no leading
  // space left.
  EXPECT_EQ(finishUnified(*manager_), "REPLACED");
  ASSERT_EQ(rescorer_->calls().size(), 2u);
  EXPECT_EQ(rescorer_->calls()[1].text, " alpha bravo");
}

TEST_F(UnifiedBoostingTest, TokensBeforeTheKeptAudioAreCommittedUnrescored) {
  boost();
  // Three words at frames 3, 16 and 29 in 4.8 s of audio: all are decoded by the windows, but no
  // segment of 15 s is complete.
  const UnifiedWords words = unifiedEveryThirteenFrames(40, 60);
  feed(words.audio);
  // A second configuration restarts the kept audio after those tokens.
  boost();
  // The kept audio now begins behind all three words, so there is nothing to rescore them against.
  // They must still appear in the final text, unchanged.
  EXPECT_EQ(finishUnified(*manager_), words.text());
  EXPECT_TRUE(rescorer_->calls().empty());
}

TEST_F(UnifiedBoostingTest, OneWordThenSilenceIsCommittedAtThirtySecondsOfKeptAudio) {
  boost();
  // 500 frames are 40 s. The only word is also the last one, which a 15 s segment holds back, so
  // the commit waits for the limit of 30 s or 480000 samples.
  const UnifiedWords words = UnifiedWords::at({3}, 500);
  feed(words.audio);
  const auto calls = rescorer_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, " alpha");
  EXPECT_GE(calls[0].audioSamples, 480000u);
  EXPECT_LT(calls[0].audioSamples, 496000u);
  EXPECT_LT(maxVocabAudio_, 496000);
  // More than 15000 samples beyond one window arrive after the commit, yet with no token pending
  // the kept audio stays within the window's length.
  EXPECT_LE(vocabAudio(), manager_->config().windowSamples());
  EXPECT_EQ(finishUnified(*manager_), "alpha");
  // Nothing is pending at the finish, so the rescorer is not asked again.
  EXPECT_EQ(rescorer_->calls().size(), 1u);
}

class UnifiedOfflineTest : public ::testing::Test {
protected:
  UnifiedOfflineTest() : manager_(offlineUnified()) { loadUnifiedFolder(*manager_, unifiedModelSet()); }
  // Words every 11 frames from frame 5: frames 170 (13.6 s) and 181 lie in the first overlap.
  static UnifiedWords wordsOf(std::size_t samples) {
    // Rounds up, so a partial last frame is rendered too; the resize below then cuts the audio to
    // the exact sample count.
    const int frames = static_cast<int>((samples + 1279) / 1280);
    std::vector<int> at;
    // A word needs a whole frame that is not the last whole one: 30000 samples hold 23, so the
    // words sit at frames 5 and 16.
    for (int f = 5; f + 1 < static_cast<int>(samples / 1280); f += 11) at.push_back(f);
    UnifiedWords words = UnifiedWords::at(at, frames);
    words.audio.resize(samples, 0.0F);
    return words;
  }
  UnifiedAsrManager::TranscriptionWithTimings withTimings(const std::vector<float>& audio) {
    return blockingWait([&]() -> korvello::Task<UnifiedAsrManager::TranscriptionWithTimings> {
      co_return co_await manager_->transcribeWithTimings(audio);
    });
  }
  std::string transcribe(const std::vector<float>& audio) {
    return blockingWait([&]() -> korvello::Task<std::string> { co_return co_await manager_->transcribe(audio); });
  }
  std::shared_ptr<UnifiedAsrManager> manager_;
};

TEST_F(UnifiedOfflineTest, WindowsGiveEachWordOnceAtItsFrame) {
  // 239360 samples fill one window exactly, and one more sample starts a second at 207360. 960000
  // samples need five windows, so words in four overlaps are decoded twice and must be merged.
  for (const std::size_t samples : {160000u, 239360u, 239361u, 960000u}) {
    SCOPED_TRACE(samples);
    const UnifiedWords words = wordsOf(samples);
    const auto result = withTimings(words.audio);
    EXPECT_EQ(result.text, words.text());
    std::vector<double> starts;
    for (const TokenTiming& timing : result.tokenTimings) starts.push_back(timing.startTime);
    ASSERT_EQ(starts.size(), words.starts().size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], words.starts()[i], 1e-9) << i;
  }
}

TEST_F(UnifiedOfflineTest, TimingsAreClippedAtTheNextStartAndTheDuration) {
  const TokenVocabulary vocabulary = {{1, "\u2581alpha"}, {2, "s"}, {3, "\u2581bravo"}};
  // Token 7 has no vocabulary entry and disappears. The first token ends at 0.0, where the second
  // starts; the second keeps its 0.08 s. The last would end at 0.48 but stops at the duration,
  // 0.45.
  const auto timings =
      UnifiedAsrManager::buildTokenTimings({{1, 0, 0.5F, 0}, {2, 0, 0.25F, 0}, {7, 2, 1.0F, 0}, {3, 5, 1.0F, 0}},
                                           vocabulary, 0.45, 0.08);
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_EQ(timings[0], (TokenTiming{" alpha", 1, 0.0, 0.0, 0.5F}));
  EXPECT_EQ(timings[1], (TokenTiming{"s", 2, 0.0, 0.08, 0.25F}));
  EXPECT_NEAR(timings[2].startTime, 0.40, 1e-12);
  EXPECT_NEAR(timings[2].endTime, 0.45, 1e-12);
}

TEST_F(UnifiedOfflineTest, BufferedUseRecognisesOnlyAtFinish) {
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  EXPECT_EQ(transcribe({}), "");
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions);

  std::vector<std::string> partials;
  blockingWait([&]() -> korvello::Task<void> {
    co_await manager_->setPartialTranscriptCallback([&partials](const std::string& text) { partials.push_back(text); });
  });
  EXPECT_EQ(finishUnified(*manager_), "");
  // The offline finish reports its text even when it is empty, unlike the silent window of the
  // streaming manager.
  EXPECT_EQ(partials, (std::vector<std::string>{""}));

  const UnifiedWords words = wordsOf(30000);
  appendUnified(*manager_, words.audio, 0, words.audio.size());
  processUnified(*manager_);
  // Processing only leaves the samples in the buffer, so the partial text stays empty until the
  // finish.
  EXPECT_EQ(partialUnified(*manager_), "");
  EXPECT_EQ(finishUnified(*manager_), "alpha bravo");
  EXPECT_EQ(partialUnified(*manager_), "alpha bravo");
  EXPECT_EQ(partials.back(), "alpha bravo");
  // The buffer went with the finish.
  EXPECT_EQ(finishUnified(*manager_), "");
}

TEST_F(UnifiedOfflineTest, BoostingRescoresTheTextAndKeepsTheDecodedTimings) {
  auto rescorer = std::make_shared<RecordingUnifiedRescorer>();
  rescorer->answer = [](const std::string&) { return std::optional<std::string>("rescored text"); };
  const auto unloaded = offlineUnified();
  blockingWait([&]() -> korvello::Task<void> { co_await unloaded->TEST_setVocabularyRescorer(rescorer); });
  try {
    // One sample is enough to get past the empty input, which gives an empty text without any
    // model call.
    const std::vector<float> sample(1, 0.0F);
    blockingWait([&]() -> korvello::Task<std::string> { co_return co_await unloaded->transcribe(sample); });
    ADD_FAILURE() << "no tokenizer, yet a transcript";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
  }
  // The missing tokenizer must be noticed before the rescorer is asked.
  EXPECT_TRUE(rescorer->calls().empty());

  blockingWait([&]() -> korvello::Task<void> { co_await manager_->TEST_setVocabularyRescorer(rescorer); });
  const UnifiedWords words = wordsOf(30000);
  const auto result = withTimings(words.audio);
  EXPECT_EQ(result.text, "rescored text");
  ASSERT_EQ(result.tokenTimings.size(), 2u);
  // The timings still name the decoded words, so text and timings may differ once a rescoring has
  // replaced the text.
  EXPECT_EQ(result.tokenTimings[1].token, " bravo");
  EXPECT_EQ(transcribe(words.audio), "rescored text");
  const auto calls = rescorer->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The text arrives without a leading space here, while the streaming segments keep theirs.
  EXPECT_EQ(calls[0].text, "alpha bravo");
  EXPECT_EQ(calls[0].timings, result.tokenTimings);
  // The rescorer gets the recording at its own length and not padded to a window.
  EXPECT_EQ(calls[0].audioSamples, 30000u);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "StreamingUnifiedAsrManager", answers) {
  using korvello::testing::absence;
  using korvello::testing::emptiness;
  using korvello::testing::zeroness;
  // The manager is never loaded, so the snapshot shows its state straight after construction.
  const auto manager = streamingUnified();
  const auto snapshot = unifiedSnapshot(*manager);
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  answers.value("vocabPreRollSeconds", StreamingUnifiedAsrManager::vocabPreRollSeconds);
  answers.value("vocabSegmentSeconds", StreamingUnifiedAsrManager::vocabSegmentSeconds);
  answers.state("decoder", absence(snapshot.decoder));
  answers.state("encoder", absence(snapshot.encoder));
  answers.state("jointDecision", absence(snapshot.jointDecision));
  answers.state("partialCallback", absence(snapshot.partialCallback));
  answers.state("rnntDecoder", absence(snapshot.rnntDecoder));
  answers.state("tokenizer", absence(snapshot.tokenizer));
  answers.state("processedChunks", zeroness(snapshot.processedChunks));
  answers.state("samplesGlobalStart", zeroness(snapshot.samplesGlobalStart));
  answers.state("vocabAudioGlobalStart", zeroness(snapshot.vocabAudioGlobalStart));
  // The snapshot holds only the number of elements, so a vector of that length is built for the
  // emptiness check: a count of 0 gives an empty one.
  answers.state("accumulatedTokenIds", emptiness(std::vector<int>(snapshot.accumulatedTokenIds)));
  answers.state("pendingTokenTimings", emptiness(std::vector<int>(snapshot.pendingTokenTimings)));
  answers.state("samples", emptiness(std::vector<int>(snapshot.samples)));
  answers.state("vocabAudio", emptiness(std::vector<int>(snapshot.vocabAudio)));
  answers.state("vocabTimings", emptiness(std::vector<int>(snapshot.vocabTimings)));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "UnifiedAsrManager", answers) {
  using korvello::testing::absence;
  const auto manager = offlineUnified();
  const auto snapshot = blockingWait([&]() -> korvello::Task<UnifiedAsrManager::StartingSnapshot> {
    co_return co_await manager->TEST_startingSnapshot();
  });
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  answers.state("decoder", absence(snapshot.decoder));
  answers.state("encoder", absence(snapshot.encoder));
  answers.state("jointDecision", absence(snapshot.jointDecision));
  answers.state("partialCallback", absence(snapshot.partialCallback));
  answers.state("rnntDecoder", absence(snapshot.rnntDecoder));
  // The answer's key differs from the snapshot's field name; it is the mel extractor that is
  // checked.
  answers.state("nativeMel", absence(snapshot.melExtractor));
  answers.state("tokenizer", absence(snapshot.tokenizer));
  answers.state("vocabularyBoosting", absence(snapshot.vocabularyBoosting));
  answers.state("bufferedSamples", korvello::testing::emptiness(std::vector<int>(snapshot.bufferedSamples)));
}

}  // namespace
}  // namespace sondrel
