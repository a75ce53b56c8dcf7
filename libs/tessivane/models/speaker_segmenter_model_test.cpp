// The segmenter over stand-in models whose "speaker_activity" echoes the
// first samples of each chunk, so every test sees which samples a chunk got.
#include "libs/tessivane/models/speaker_segmenter_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/scratch_files.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/testing/segmenter_stand_ins.h"

namespace tessivane {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;
using Outputs = std::vector<std::shared_ptr<SpeakerSegmenterOutput>>;

constexpr float kSegmenterFailureMarker = -7.0f;

// Changes just the two numbers that decide the overlap, K and W; the other settings keep their
// defaults.
testing::SegmenterStandIn standInWithWindows(std::int64_t windows, std::int64_t windowLength) {
  testing::SegmenterStandIn spec;
  spec.windows = windows;
  spec.windowLength = windowLength;
  return spec;
}

class SpeakerSegmenterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<korvello::PrivateScratchDirectory>(
        korvello::PrivateScratchDirectory::create("tessivane-segmenter-test"));
    testing::writeSegmenterStandIn(url("Segmenter"));
    // Hop (480,000 − 176,000) / 4 = 76,000, so the overlap is 176,000 − 76,000 = 100,000 samples.
    testing::writeSegmenterStandIn(url("Offset100k"), standInWithWindows(5, 176000));
    // One window has no hop to continue from, which is the first refused geometry.
    testing::writeSegmenterStandIn(url("OneWindow"), standInWithWindows(1, 160000));
    // Two windows as long as the chunk have a hop of 0 and so an overlap of 480,000, which is the
    // second refused geometry.
    testing::writeSegmenterStandIn(url("WholeChunkWindow"), standInWithWindows(2, 480000));
    testing::SegmenterStandIn flat;
    // With two dimensions "speaker_ids" fails the rank check, so the frame count reads 0.
    flat.twoDimensionalSpeakerIds = true;
    testing::writeSegmenterStandIn(url("FlatIds"), flat);
    testing::SegmenterStandIn failing;
    failing.failureMarker = kSegmenterFailureMarker;
    testing::writeSegmenterStandIn(url("Failing"), failing);
  }
  // The folder is held by a static, so it is let go here and not at program exit.
  static void TearDownTestSuite() { folder_.reset(); }

  static std::filesystem::path url(const std::string& name) {
    return std::filesystem::path(folder_->path()) / (name + ".mlmodelc");
  }

  // With `load` false the model slot stays empty, for tests that start from the unloaded state or
  // load in their own way.
  static std::shared_ptr<SpeakerSegmenterModel> segmenter(const std::string& name, std::int64_t workers = 2,
                                                          bool redundancy = true, bool load = true) {
    auto model = std::make_shared<SpeakerSegmenterModel>(url(name), korvello::MLComputeUnits::cpuOnly, workers, redundancy);
    if (load) blockingWait([model] { return model->loadModel(false); });
    return model;
  }

  // Runs `predict` and returns its outputs in chunk order.
  static Outputs segmented(const std::shared_ptr<SpeakerSegmenterModel>& model, const std::vector<float>& samples,
                           std::int64_t padding = 0) {
    // Capturing by reference is fine here, since `blockingWait` does not return before the
    // coroutine has its result.
    return blockingWait([&]() -> Task<Outputs> {
      auto [stream, continuation] = SegmenterOutputStream::makeStream();
      Task<void> predicting = model->predict(samples, continuation, padding);
      // The prediction runs to its end before the first output is read. This works because the
      // stream holds outputs until they are taken, and the loop below ends because `predict` has
      // closed it.
      co_await std::move(predicting);
      Outputs outputs;
      while (auto output = co_await stream.next()) outputs.push_back(*output);
      // Workers yield in completion order, which differs from run to run; sorting lets the tests
      // index outputs by chunk.
      std::sort(outputs.begin(), outputs.end(), [](const auto& a, const auto& b) { return a->chunkIndex < b->chunkIndex; });
      co_return outputs;
    });
  }

  // The echoed samples of a chunk.
  static std::vector<float> echo(const SpeakerSegmenterOutput& output) {
    const auto activity = output.featureValue("speaker_activity");
    // A placeholder has no such feature and gives an empty list.
    if (!activity) return {};
    std::vector<float> values;
    for (std::int64_t i = 0; i < activity->multiArrayValue()->count(); ++i) {
      values.push_back(activity->multiArrayValue()->floatValue(i));
    }
    return values;
  }

  // Each sample equals its position, so an echoed value tells where in the recording it came from.
  // A float holds whole numbers exactly up to 16,777,216, far above the lengths used here.
  static std::vector<float> countingSamples(std::size_t count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 0.0f);
    return samples;
  }

  // Expects `predict` to close the stream and fail with `code` and `message`.
  static void expectRefusal(const std::shared_ptr<SpeakerSegmenterModel>& model, std::int64_t padding,
                            TessivaneError::Code code, const std::string& message) {
    const std::vector<float> samples(1000, 0.5f);
    const bool closed = blockingWait([&]() -> Task<bool> {
      auto [stream, continuation] = SegmenterOutputStream::makeStream();
      // Without this flag a `predict` that wrongly succeeds would pass unnoticed, as the checks in
      // the handler would not run.
      bool refused = false;
      try {
        Task<void> predicting = model->predict(samples, continuation, padding);
        co_await std::move(predicting);
      } catch (const TessivaneError& error) {
        EXPECT_EQ(error.errorCode(), code);
        EXPECT_EQ(error.message(), message);
        refused = true;
      }
      EXPECT_TRUE(refused) << message;
      // On a closed, empty stream `next` gives nothing. If `predict` had left the stream open,
      // this would wait and not return.
      std::optional<std::shared_ptr<SpeakerSegmenterOutput>> after = co_await stream.next();
      co_return !after.has_value();
    });
    EXPECT_TRUE(closed) << message;
  }

  static inline std::unique_ptr<korvello::PrivateScratchDirectory> folder_;
};

// Checks the numbers read from the declared shapes, first on the model and then as they arrive in
// an output.
TEST_F(SpeakerSegmenterTest, WindowGeometryFromTheModelDescription) {
  const auto model = segmenter("Segmenter");
  EXPECT_EQ(model->secondsPerWindow(), 10.0f);
  EXPECT_EQ(SpeakerSegmenterModel::framesPerWindow(model->model().get()), 625.0f);
  // Hop (480,000 − 160,000) / 20 = 16,000, and 160,000 − 16,000 = 144,000.
  EXPECT_EQ(model->strideOffset(), 144000);
  EXPECT_EQ(model->modelState(), brintholm::ModelState::loaded);
  const Outputs outputs = segmented(model, std::vector<float>(1000, 0.5f));
  ASSERT_EQ(outputs.size(), 1u);
  // 625 frames over a window of 10 seconds.
  EXPECT_EQ(outputs[0]->modelSampleRate(), 62.5f);
  // This 21 is a time, (480,000 − 144,000) / 16,000 seconds; the 21 windows checked below are the
  // model's K, and the two agree by chance.
  EXPECT_EQ(outputs[0]->chunkStride(), 21);
  EXPECT_EQ(outputs[0]->audioSampleRate(), 16000.0f);
  EXPECT_EQ(outputs[0]->windowsCount(), 21);
  EXPECT_EQ(outputs[0]->secondsPerWindow(), 10.0f);
  EXPECT_EQ(outputs[0]->debugDescription(),
            "[SpeakerSegmenterOutput: chunkIndex=0, features=overlapped_speaker_activity: [21, 625], "
            "sliding_window_waveform: [21, 1, 160000], speaker_activity: [21, 3], speaker_ids: [21, 625, 3]]");

  const auto offset = segmenter("Offset100k");
  EXPECT_EQ(offset->strideOffset(), 100000);
  // 380,000 / 16,000 is 23.75, which is cut to whole seconds.
  EXPECT_EQ(segmented(offset, std::vector<float>(1000, 0.5f))[0]->chunkStride(), 23);

  // Without a model the getters read 0 and do not fail.
  const auto unloaded = segmenter("Segmenter", 1, true, false);
  EXPECT_EQ(unloaded->secondsPerWindow(), 0.0f);
  EXPECT_EQ(unloaded->strideOffset(), 0);
  EXPECT_EQ(unloaded->modelState(), brintholm::ModelState::unloaded);
  EXPECT_EQ(SpeakerSegmenterModel::framesPerWindow(nullptr), 0.0f);
}

// `numberOfChunks` calculates while `predict` really cuts, so both are held against the same
// expected count around the chunk border.
TEST_F(SpeakerSegmenterTest, ChunkCountsAgreeWithWhatPredictCuts) {
  lomarind::testing::SharedCapturedLog log;
  struct CountCase {
    std::size_t samples;
    bool redundancy;
    std::int64_t chunks;
    float lastWaveformLength;  // seconds of real audio in the last chunk
  };
  // One sample past a chunk shows the difference best: with overlap the second chunk starts at
  // 336,000 and holds 144,001 samples, without it the chunk starts at 480,000 and holds one.
  const CountCase cases[] = {
      {480000, true, 1, 30.0f},          {480000, false, 1, 30.0f},
      {480001, true, 2, 144001 / 16000.0f}, {480001, false, 2, 1 / 16000.0f},
      {500000, true, 2, 164000 / 16000.0f}, {500000, false, 2, 20000 / 16000.0f},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.samples << (c.redundancy ? " with" : " without") << " redundancy");
    const auto model = segmenter("Segmenter", 2, c.redundancy);
    EXPECT_EQ(model->numberOfChunks(static_cast<std::int64_t>(c.samples)), c.chunks);
    const std::vector<float> samples = countingSamples(c.samples);
    const Outputs outputs = segmented(model, samples);
    ASSERT_EQ(static_cast<std::int64_t>(outputs.size()), c.chunks);
    EXPECT_FLOAT_EQ(outputs.back()->waveformLength(), c.lastWaveformLength);
    // Here the last chunk is a single sample, so nearly all the model sees is padding.
    if (c.samples == 480001 && !c.redundancy) {
      // One real sample, then the zero padding.
      const std::vector<float> head = echo(*outputs.back());
      EXPECT_EQ(head[0], 480000.0f);
      EXPECT_TRUE(std::all_of(head.begin() + 1, head.end(), [](float v) { return v == 0; }));
    }
  }
  // An empty recording: no chunk, no output, a closed stream and a split line.
  const auto model = segmenter("Segmenter");
  EXPECT_TRUE(segmented(model, {}).empty());
  // With redundancy the count is 1 plus the further steps, so an empty recording counts 1 although
  // no chunk is cut; without it, ceil(0) gives 0.
  EXPECT_EQ(model->numberOfChunks(0), 1);
  EXPECT_EQ(segmenter("Segmenter", 1, false, false)->numberOfChunks(0), 0);
  // 100 samples less 100 of padding leave nothing that may start a chunk.
  EXPECT_TRUE(segmented(model, std::vector<float>(100, 0.5f), 100).empty());  // all of it padding
  // Matches the empty run alone: the run above logs a split of 100.
  EXPECT_EQ(log.count("[SpeakerSegmenter] split 0 into 0 chunks with stride offset 144000"), 1u);
}

// The starts are 480,000 − 144,000 = 336,000 samples apart, and the echoed counting samples show
// each start directly.
TEST_F(SpeakerSegmenterTest, OverlappingChunksStartEvery336000SamplesAndArePadded) {
  const std::vector<float> samples = countingSamples(1100000);
  const Outputs outputs = segmented(segmenter("Segmenter", 3), samples);
  ASSERT_EQ(outputs.size(), 3u);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    EXPECT_EQ(outputs[k]->chunkIndex, static_cast<std::int64_t>(k));
    const std::vector<float> head = echo(*outputs[k]);
    // "speaker_activity" is [21, 3], so a chunk echoes its first 63 samples.
    ASSERT_EQ(head.size(), 63u);
    EXPECT_EQ(head[0], static_cast<float>(336000 * k)) << k;
    EXPECT_EQ(head[62], static_cast<float>(336000 * k + 62)) << k;
  }
  // The last chunk holds 1,100,000 − 672,000 samples, then zeros.
  const auto& chunk = outputs[2]->audioChunk();
  ASSERT_EQ(chunk->count(), 480000);
  // The last chunk starts at 672,000, so position 427,999 holds sample 1,099,999, the final one;
  // padding begins right after it.
  EXPECT_EQ(chunk->floatValue(427999), 1099999.0f);
  EXPECT_EQ(chunk->floatValue(428000), 0.0f);
  EXPECT_EQ(chunk->floatValue(479999), 0.0f);
}

TEST_F(SpeakerSegmenterTest, EveryWorkerFinishesOnceAndFailuresBecomePlaceholders) {
  lomarind::testing::SharedCapturedLog log;
  // 480,001 samples without overlap make two chunks, so at least two of the four workers find
  // nothing to do and must still finish properly.
  segmented(segmenter("Segmenter", 4, false), countingSamples(480001));
  for (int worker = 0; worker < 4; ++worker) {
    EXPECT_EQ(log.count("[SpeakerSegmenter][" + std::to_string(worker) + "] all chunks finished."), 1u) << worker;
  }

  // The second chunk starts with the marker sample, which the model refuses.
  std::vector<float> samples(960000, 0.5f);
  // Without overlap the second chunk starts exactly at this sample.
  samples[480000] = kSegmenterFailureMarker;
  const Outputs outputs = segmented(segmenter("Failing", 2, false), samples);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_FALSE(outputs[0]->featureNames().empty());
  EXPECT_EQ(outputs[1]->chunkIndex, 1);
  EXPECT_TRUE(outputs[1]->featureNames().empty());
  // The placeholder carries an empty array and not the padded audio, though its stride, frame rate
  // and length below are the real ones.
  EXPECT_EQ(outputs[1]->audioChunk()->count(), 0);
  // Chunks without overlap start 480,000 / 16,000 = 30 seconds apart.
  EXPECT_EQ(outputs[1]->chunkStride(), 30);
  EXPECT_EQ(outputs[1]->modelSampleRate(), 62.5f);
  EXPECT_FLOAT_EQ(outputs[1]->waveformLength(), 30.0f);
  EXPECT_EQ(outputs[1]->windowsCount(), 0);
  // Either worker may have taken the chunk, so the two counts are added; together they must show
  // one failure.
  EXPECT_EQ(log.count("[SpeakerSegmenter][0] inference for chunk 1 encountered an error: ") +
                log.count("[SpeakerSegmenter][1] inference for chunk 1 encountered an error: "),
            1u);

  // Without a readable frame count the rate is 0, and segmentation goes on.
  const Outputs flat = segmented(segmenter("FlatIds"), std::vector<float>(1000, 0.5f));
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0]->modelSampleRate(), 0.0f);
  EXPECT_FALSE(flat[0]->featureNames().empty());
}

// Walks through prewarming, a failed load and an unload, and checks after each what state is left.
TEST_F(SpeakerSegmenterTest, LoadingStatesAndRefusals) {
  const auto model = segmenter("Segmenter", 1, true, false);
  // Prewarming loads the model but does not keep it, so `predict` has to refuse just as if nothing
  // had been loaded.
  blockingWait([model] { return model->loadModel(true); });
  EXPECT_EQ(model->modelState(), brintholm::ModelState::prewarmed);
  EXPECT_EQ(model->model(), nullptr);
  expectRefusal(model, 0, TessivaneError::Code::modelUnavailable, "Speaker segmenter model is unavailable");

  const auto missing = std::make_shared<SpeakerSegmenterModel>(url("Absent"), korvello::MLComputeUnits::cpuOnly, 1, true);
  EXPECT_THROW(blockingWait([missing] { return missing->loadModel(false); }), korvello::MLModelError);
  EXPECT_EQ(missing->modelState(), brintholm::ModelState::unloaded);

  const auto loaded = segmenter("Segmenter");
  loaded->unloadModel();
  EXPECT_EQ(loaded->modelState(), brintholm::ModelState::unloaded);
  expectRefusal(loaded, 0, TessivaneError::Code::modelUnavailable, "Speaker segmenter model is unavailable");
  // Needs a loaded model, because `predict` looks at the model before the padding and would
  // otherwise report the model as unavailable.
  expectRefusal(segmenter("Segmenter"), -1, TessivaneError::Code::invalidConfiguration,
                "Segmenter window padding must not be negative");
}

TEST_F(SpeakerSegmenterTest, GeometriesWhoseChunksWouldNotAdvanceAreRefused) {
  for (const char* name : {"OneWindow", "WholeChunkWindow"}) {
    SCOPED_TRACE(name);
    const auto model = segmenter(name);
    EXPECT_EQ(model->strideOffset(), 0);
    // With an offset of 0 the count is ceil(520,000 / 480,000) + 1 = 3.
    EXPECT_EQ(model->numberOfChunks(1000000), 3);  // a finite count, never a division by 0
    expectRefusal(model, 0, TessivaneError::Code::invalidModelOutput, "Unsupported segmenter window geometry");
    // Without overlap the geometry plays no part.
    EXPECT_EQ(segmented(segmenter(name, 1, false), std::vector<float>(1000, 0.5f)).size(), 1u);
  }
}

// Three chunks are there to be taken, so the missing outputs come from the cancellation and not
// from an empty recording.
TEST_F(SpeakerSegmenterTest, ACancelledCallerEndsNormallyWithoutOutputs) {
  lomarind::testing::SharedCapturedLog log;
  const auto model = segmenter("Segmenter", 2, false);
  const std::vector<float> samples = countingSamples(3 * 480000);
  auto [stream, continuation] = SegmenterOutputStream::makeStream();
  korvello::testing::Event cancelled;
  auto caller = korvello::spawn(korvello::TaskPriority::medium, korvello::globalExecutor(), [&]() -> Task<void> {
    // Holds the task back until it has been cancelled, so `predict` is sure to start in a
    // cancelled task, whatever the timing.
    co_await korvello::runBlocking([&] { cancelled.wait(); });
    Task<void> predicting = model->predict(samples, continuation, 0);
    co_await std::move(predicting);
  });
  // The order matters: setting the event first could let `predict` run chunks before the
  // cancellation arrives.
  caller.cancel();
  cancelled.set();
  EXPECT_NO_THROW(blockingWait([caller] { return caller.value(); }));
  const bool closedWithoutOutputs = blockingWait([s = stream]() -> Task<bool> {
    // `predict` still closes the stream when it is cancelled, so this read ends with nothing.
    std::optional<std::shared_ptr<SpeakerSegmenterOutput>> first = co_await s.next();
    co_return !first.has_value();
  });
  EXPECT_TRUE(closedWithoutOutputs);
  EXPECT_EQ(log.count("[SpeakerSegmenter][0] all chunks finished."), 1u);
  // A worker checks for cancellation before it logs the chunk, so the one it took leaves no line.
  EXPECT_EQ(log.count("[SpeakerSegmenter][0] inferring"), 0u);
}

// Calls `cutChunks` directly, without a model, to check who owns the samples and where padding
// stops the cutting.
TEST(SegmenterChunksTest, ASingleChunkSharesTheCallersBuffer) {
  const std::vector<float> short10(10, 1.0f);
  const std::vector<SegmenterChunk> one = SpeakerSegmenterModel::cutChunks(short10, 0, 144000);
  ASSERT_EQ(one.size(), 1u);
  // The same address means that no copy was made, so the caller's buffer has to outlive the chunk.
  EXPECT_EQ(one[0].samples.data(), short10.data());
  EXPECT_EQ(one[0].storage, nullptr);

  const std::vector<float> longer(700000, 1.0f);
  const std::vector<SegmenterChunk> two = SpeakerSegmenterModel::cutChunks(longer, 0, 144000);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[1].storage, nullptr);
  // The view must point into the chunk's own copy and no longer into `longer`.
  EXPECT_EQ(two[1].samples.data(), two[1].storage->data());
  EXPECT_EQ(two[1].samples.size(), 700000u - 336000u);
  // Trailing padding may not start a chunk.
  EXPECT_EQ(SpeakerSegmenterModel::cutChunks(longer, 220000, 0).size(), 1u);
  // One sample less of padding moves the limit to 480,001, just past the end of the first chunk,
  // so a second one is needed.
  EXPECT_EQ(SpeakerSegmenterModel::cutChunks(longer, 219999, 0).size(), 2u);
  EXPECT_TRUE(SpeakerSegmenterModel::cutChunks(short10, 10, 0).empty());
}

}  // namespace
}  // namespace tessivane
