#include "libs/sondrel/diarization/offline/offline_segmentation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::Task;
using korvello::testing::blockingWait;
using testing::SegmentationOutputForm;

// Windows of 70 samples (1 s at 70 Hz) hold 10 frames of 7 class values;
// the step is 14 samples, two frames.
constexpr std::int64_t kSegmentationFrames = 10;
constexpr std::int64_t kClasses = 7;
constexpr std::int64_t kWindow = kSegmentationFrames * kClasses;
constexpr std::int64_t kStep = 14;

OfflineDiarizerConfig smallConfig() {
  OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
  config.segmentation.windowDurationSeconds = 1.0;
  config.segmentation.sampleRate = kWindow;
  return config;
}

// The class written into audio frame g (7 samples): all seven in turn.
std::int64_t classOfFrame(std::int64_t g) { return (g * 3 + 1) % kClasses; }

// Frames of seven values, 2.0 at the frame's class and a small distinct
// value elsewhere, for `samples` samples (a trailing partial frame is cut).
std::vector<float> classAudio(std::int64_t samples) {
  std::vector<float> audio(static_cast<std::size_t>(samples));
  for (std::int64_t i = 0; i < samples; ++i) {
    const std::int64_t g = i / kClasses;
    const std::int64_t c = i % kClasses;
    audio[static_cast<std::size_t>(i)] = c == classOfFrame(g) ? 2.0f : 0.125f * static_cast<float>(c);
  }
  return audio;
}

std::vector<float> expectedWeights(std::int64_t cls) {
  static const std::vector<std::vector<float>> table = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                        {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  return table[static_cast<std::size_t>(std::min<std::int64_t>(cls, 7))];
}

class OfflineSegmentationTest : public ::testing::Test {
protected:
  OfflineSegmentationTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-segmentation-test")),
        previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    korvello::setMinimumLogLevel(LogLevel::debug);
  }
  ~OfflineSegmentationTest() override {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }

  std::shared_ptr<korvello::MLModel> model(const korvello::testing::OnnxModelSpec& spec) {
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++models_) + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return korvello::MLModel::load(folder);
  }
  std::shared_ptr<korvello::MLModel> model(SegmentationOutputForm form, std::int64_t fixedBatch = 0,
                                           std::vector<std::int64_t> batches = {}) {
    return model(testing::segmentationFollowingSamples(kSegmentationFrames, kClasses, form, fixedBatch, std::move(batches)));
  }

  SegmentationOutput run(OfflineSegmentationProcessor& processor, const AudioSampleSource& source,
                         const korvello::MLModel& model, OfflineSegmentationProcessor::ChunkHandler handler = {}) {
    return blockingWait([&]() -> Task<SegmentationOutput> {
      Task<SegmentationOutput> running = processor.process(source, model, smallConfig(), handler);
      co_return co_await std::move(running);
    });
  }
  SegmentationOutput run(const std::vector<float>& audio, const korvello::MLModel& model) {
    OfflineSegmentationProcessor processor;
    const ArrayAudioSampleSource source(audio);
    return run(processor, source, model);
  }

  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.category == "OfflineSegmentation" && line.level == level) out.push_back(line.message);
    }
    return out;
  }

  // Every chunk holds the classes of the audio frames its window covers,
  // class 0 (all zeros, a tie) past the end of the audio.
  static void expectDecodedWindows(const SegmentationOutput& output, std::int64_t samples) {
    const auto windows = (samples + kStep - 1) / kStep;
    ASSERT_EQ(output.numChunks, windows);
    ASSERT_EQ(output.logProbs.size(), static_cast<std::size_t>(windows));
    EXPECT_EQ(output.numFrames, kSegmentationFrames);
    EXPECT_EQ(output.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(output.frameDuration, 0.1);
    const auto audio = classAudio(samples);
    for (std::int64_t k = 0; k < windows; ++k) {
      EXPECT_DOUBLE_EQ(output.chunkOffsets[static_cast<std::size_t>(k)], static_cast<double>(k * kStep) / kWindow);
      for (std::int64_t f = 0; f < kSegmentationFrames; ++f) {
        const std::int64_t start = k * kStep + f * kClasses;
        if (start < samples && start + kClasses > samples) continue;  // a frame cut by the end
        const bool inside = start + kClasses <= samples;
        const std::int64_t cls = inside ? classOfFrame(start / kClasses) : 0;
        const auto weights = output.speakerWeights[static_cast<std::size_t>(k)].frame(f);
        ASSERT_EQ(weights, expectedWeights(cls)) << "chunk " << k << " frame " << f;
        if (!inside) continue;
        const auto& logProbs = output.logProbs[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)];
        std::vector<float> raw(audio.begin() + start, audio.begin() + start + kClasses);
        const float normaliser = logSumExp(raw);
        for (std::int64_t c = 0; c < kClasses; ++c) {
          EXPECT_FLOAT_EQ(logProbs[static_cast<std::size_t>(c)], raw[static_cast<std::size_t>(c)] - normaliser);
        }
      }
    }
  }

  korvello::PrivateScratchDirectory scratch_;
  LogLevel previous_;
  korvello::testing::CapturingLogSink log_;
  int models_ = 0;
};

TEST_F(OfflineSegmentationTest, WindowsOffsetsPaddingAndThe8Plus1Batches) {
  const auto open = model(SegmentationOutputForm::batched);
  for (std::int64_t samples : {std::int64_t{5}, kStep * 3, kStep * 3 + 1}) {
    SCOPED_TRACE(samples);
    expectDecodedWindows(run(classAudio(samples), *open), samples);
  }
  // Only batches of 8 and 1 are accepted: 9 windows must run as exactly those.
  // Eight bounds the runtime's working memory for the published network to
  // about 140 MB, where 32 took over 500 MB, at much the same time per window.
  const auto strict = model(SegmentationOutputForm::batched, 0, {8, 1});
  const std::int64_t samples = kStep * 8 + 5;
  const auto audio = classAudio(samples);
  OfflineSegmentationProcessor processor;
  const ArrayAudioSampleSource source(audio);
  expectDecodedWindows(run(processor, source, *strict), samples);
  // The pooled tensors are kept per batch size and still hold what they were
  // given: windows 0 … 7 in the first, window 8 in the second.
  auto& pool = *processor.memoryOptimizer();
  const auto full = pool.getPooledBuffer("offline_segmentation_audio_8_70", {8, 1, kWindow},
                                         korvello::MLMultiArrayDataType::float32);
  const auto last = pool.getPooledBuffer("offline_segmentation_audio_1_70", {1, 1, kWindow},
                                         korvello::MLMultiArrayDataType::float32);
  EXPECT_EQ(full->floatValue(7 * kWindow + 5), audio[7 * kStep + 5]);
  EXPECT_EQ(last->floatValue(4), audio[8 * kStep + 4]);
  EXPECT_NE(audio[8 * kStep + 4], 0.0f);
  EXPECT_EQ(last->floatValue(5), 0.0f);  // past the end of the recording
  EXPECT_THAT(messages(LogLevel::debug),
              ::testing::Contains("Offline segmentation: chunkSize=70, stepSize=14, totalSamples=117"));
  EXPECT_FALSE(log_.contains("warmup skipped"));
}

TEST_F(OfflineSegmentationTest, PowersetTableTiesAndExtraClasses) {
  // Nine classes: rows 7 and 8 fall onto the last powerset entry.
  const auto nine = model(testing::segmentationFollowingSamples(2, 9, SegmentationOutputForm::batched));
  OfflineDiarizerConfig config = smallConfig();
  config.segmentation.sampleRate = 18;
  std::vector<float> audio(18, 0.0f);
  audio[7] = 1.0f;                      // frame 0: class 7
  audio[9 + 3] = audio[9 + 5] = 4.0f;  // frame 1: a tie of 3 and 5
  OfflineSegmentationProcessor processor;
  const ArrayAudioSampleSource source(audio);
  const auto output = blockingWait([&]() -> Task<SegmentationOutput> {
    Task<SegmentationOutput> running = processor.process(source, *nine, config);
    co_return co_await std::move(running);
  });
  ASSERT_GE(output.numChunks, 1);
  EXPECT_EQ(output.speakerWeights[0].frame(0), expectedWeights(7));
  EXPECT_EQ(output.speakerWeights[0].frame(1), expectedWeights(3));
  EXPECT_THAT(messages(LogLevel::error),
              ::testing::Contains("Segmentation model returned 9 classes but only 8 powerset entries available"));

  // Seven classes: every row of the table, and a frame of NaN counts as class 0.
  const auto seven = model(SegmentationOutputForm::batched);
  std::vector<float> all(kWindow, 0.0f);
  for (std::int64_t f = 0; f < kClasses; ++f) all[static_cast<std::size_t>(f * kClasses + f)] = 1.0f;
  for (std::int64_t c = 0; c < kClasses; ++c) {
    all[static_cast<std::size_t>(7 * kClasses + c)] = std::numeric_limits<float>::quiet_NaN();
  }
  const auto decoded = run(all, *seven);
  for (std::int64_t f = 0; f < kClasses; ++f) {
    EXPECT_EQ(decoded.speakerWeights[0].frame(f), expectedWeights(f)) << "class " << f;
  }
  EXPECT_EQ(decoded.speakerWeights[0].frame(7), expectedWeights(0));
  EXPECT_THAT(messages(LogLevel::debug), ::testing::Contains("Chunk 0 speaker frame counts: [3, 3, 3]"));
}

TEST_F(OfflineSegmentationTest, HandlerStopAndAFailingWarmUp) {
  // The input takes batches of exactly two: the warm-up's batch of one fails.
  const auto pairs = model(SegmentationOutputForm::batched, 2);
  const auto audio = classAudio(kStep * 2);
  OfflineSegmentationProcessor processor;
  const ArrayAudioSampleSource source(audio);
  std::vector<SegmentationChunk> delivered;
  ::testing::internal::CaptureStderr();
  const auto output = run(processor, source, *pairs, [&](const SegmentationChunk& chunk) {
    delivered.push_back(chunk);
    return true;
  });
  const std::string standardError = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(standardError.starts_with("[Profiling] Segmentation timings: windows=2 prepareTotal=")) << standardError;
  EXPECT_EQ(std::count(standardError.begin(), standardError.end(), '\n'), 1);
  ASSERT_EQ(output.numChunks, 2);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].chunkIndex, 0);
  EXPECT_EQ(delivered[0].speakerWeights, output.speakerWeights[0]);
  EXPECT_EQ(delivered[0].logProbs, output.logProbs[0]);
  EXPECT_DOUBLE_EQ(delivered[0].frameDuration, 0.1);
  expectDecodedWindows(output, kStep * 2);
  const auto debug = messages(LogLevel::debug);
  EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                          [](const std::string& m) { return m.starts_with("Segmentation warmup skipped due to error: "); }),
            1);
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& m) {
    return m.starts_with("Segmentation timings: windows=2 prepareTotal=");
  }));

  // An empty recording fails before the warm-up.
  log_.clear();
  const ArrayAudioSampleSource empty(std::vector<float>{});
  try {
    run(processor, empty, *pairs);
    FAIL() << "no error";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
    EXPECT_STREQ(e.what(), "No speech detected in audio");
  }
  EXPECT_FALSE(log_.contains("warmup"));
}

TEST_F(OfflineSegmentationTest, OutputsOfOtherFormsAreConvertedRerunOrRefused) {
  const std::int64_t samples = kStep * 4 + 3;  // five windows
  // Float16 holds these values exactly: the same decoding.
  expectDecodedWindows(run(classAudio(samples), *model(SegmentationOutputForm::float16)), samples);
  // Two-dimensional output: every window is decoded, not only the first of its batch.
  expectDecodedWindows(run(classAudio(samples), *model(SegmentationOutputForm::twoDimensional)), samples);

  const auto failure = [&](SegmentationOutputForm form) -> std::string {
    try {
      run(classAudio(samples), *model(form));
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::processingFailed);
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(failure(SegmentationOutputForm::int32),
            "Processing failed: Model output segments has element type Int32, expected Float32 or Float16");
  EXPECT_EQ(failure(SegmentationOutputForm::firstWindowOnly),
            "Processing failed: Segmentation output segments holds 1 windows for 5 inputs");
}

// A run for the diarizer keeps per window only its speaker weights, in one
// block: an hour is about a million frames, and the log-probabilities and a
// vector per frame held five to ten times as much as the weights themselves.
TEST_F(OfflineSegmentationTest, SpeakerWeightsRetentionHoldsTheWeightsAlone) {
  constexpr std::int64_t frames = 589;
  OfflineDiarizerConfig config = smallConfig();
  config.segmentation.sampleRate = frames * kClasses;
  const auto published = model(testing::segmentationFollowingSamples(frames, kClasses, SegmentationOutputForm::batched));
  const std::int64_t step = config.samplesPerStep();
  const std::int64_t windows = 400;
  std::vector<float> audio(static_cast<std::size_t>(windows * step));
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = std::sin(0.37f * static_cast<float>(i));
  const ArrayAudioSampleSource source(audio);
  const auto segment = [&](const AudioSampleSource& from, SegmentationRetention retention) {
    OfflineSegmentationProcessor processor;
    return blockingWait([&]() -> Task<SegmentationOutput> {
      Task<SegmentationOutput> running = processor.process(from, *published, config, {}, retention);
      co_return co_await std::move(running);
    });
  };
  // A short run first: the runtime's and the pools' buffers exist before the measure.
  const ArrayAudioSampleSource opening(std::vector<float>(audio.begin(), audio.begin() + 20 * step));
  const SegmentationOutput everything = segment(opening, SegmentationRetention::everything);
  ASSERT_EQ(everything.logProbs.size(), 20u);

  const auto heapInUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
  };
  const double before = heapInUse();
  const SegmentationOutput kept = segment(source, SegmentationRetention::speakerWeights);
  const double held = heapInUse() - before;
  ASSERT_EQ(kept.numChunks, windows);
  EXPECT_TRUE(kept.logProbs.empty());
  ASSERT_EQ(kept.speakerWeights.size(), static_cast<std::size_t>(windows));
  // The windows wholly inside the opening decode alike in both runs.
  for (std::size_t k = 0; k + 5 < everything.speakerWeights.size(); ++k) {
    EXPECT_EQ(kept.speakerWeights[k], everything.speakerWeights[k]) << "window " << k;
  }
  // Three floats a frame, and a little per window; the lower bound shows that
  // the heap's figures count what the run keeps.
  const double perFrame = held / static_cast<double>(windows * frames);
  EXPECT_LT(perFrame, 16.0) << held << " bytes held";
  EXPECT_GT(perFrame, 11.0) << held << " bytes held";
}

TEST(FrameResamplingPlan, InterpolatesBetweenFrameCounts) {
  const FrameResamplingPlan same(4, 4);
  EXPECT_THAT(same.lowerIndices, ::testing::ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(same.upperIndices, ::testing::ElementsAre(1, 2, 3, 3));
  EXPECT_THAT(same.lowerWeights, ::testing::Each(1.0f));
  EXPECT_THAT(same.upperWeights, ::testing::Each(0.0f));
  EXPECT_EQ(same.maxSourceIndex, 3);

  const FrameResamplingPlan up(2, 4);
  EXPECT_THAT(up.apply({0.0f, 4.0f}), ::testing::ElementsAre(0.0f, 1.0f, 3.0f, 4.0f));
  EXPECT_TRUE(up.apply({}).empty());
  EXPECT_EQ(up.targetCount, 4);

  const FrameResamplingPlan down(589, 100);
  std::vector<float> ones(589, 1.0f);
  EXPECT_THAT(down.apply(ones), ::testing::Each(::testing::FloatNear(1.0f, 1e-6f)));
  EXPECT_EQ(down.maxSourceIndex, 586);

  EXPECT_EQ(logSumExp({}), -std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(logSumExp({std::log(1.0f), std::log(3.0f)}), std::log(4.0f));
}

}  // namespace
}  // namespace sondrel
