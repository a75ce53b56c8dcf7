/*
 * Runs the offline embedding extractor against tiny generated ONNX models whose outputs can be
 * worked out by hand, so each test can tell from an embedding which mask and which audio window
 * produced it. Chunks built from hand-made speaker masks go into a stream, the extractor consumes
 * it together with constant-valued audio, and the resulting embeddings, log messages and captured
 * stderr are compared with expected values. The fixture owns the models and the log settings, and
 * a wrapper around the embedding model lets later tests delay, fail or count predictions. Those
 * tests cover result order under concurrency, which error wins, and that no prediction is still
 * running once the stage has ended.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::LogLevel;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

constexpr std::int64_t kFrames = 589;
constexpr std::int64_t kEmbeddingRate = 16000;

// Embedding (window sum, mask sum) repeated to 256 values.
OnnxModelSpec wideEmbedding() {
  OnnxModelSpec spec = testing::summingEmbedding(kFrames);
  spec.outputs = {{"embedding", OnnxType::float32, {std::int64_t{1}, std::int64_t{256}}}};
  // The last node must be renamed before Tile is appended, because back() would otherwise be Tile
  // itself. Tile then reads "pair" and takes over the output name "embedding".
  spec.nodes.back().outputs = {"pair"};
  // Repeats of 1 and 128 turn the 1×2 pair into 1×256, so even positions hold the window sum and
  // odd positions the mask sum. The tests read embedding256[1] as the mask sum for this reason.
  spec.initializers.push_back({"repeats", OnnxType::int64, {2}, {}, {1, 128}});
  spec.nodes.push_back({"Tile", {"pair", "repeats"}, {"embedding"}, {}});
  return spec;
}

// rho = the first 128 embedding values.
OnnxModelSpec slicingPlda() {
  OnnxModelSpec spec;
  // The batch dimension is symbolic because the tests send batches of different sizes through this
  // model, for example 32, 32 and 1 for 65 masks.
  spec.inputs = {{"embeddings", OnnxType::float32, {std::string("b"), std::int64_t{256}}}};
  spec.outputs = {{"rho", OnnxType::float32, {std::string("b"), std::int64_t{128}}}};
  // Slicing axis 1 from 0 up to but excluding 128 copies values unchanged, so a test can compare
  // rho128 directly with the front half of embedding256.
  spec.initializers = {{"starts", OnnxType::int64, {1}, {}, {0}},
                       {"ends", OnnxType::int64, {1}, {}, {128}},
                       {"axes", OnnxType::int64, {1}, {}, {1}}};
  spec.nodes = {{"Slice", {"embeddings", "starts", "ends", "axes"}, {"rho"}, {}}};
  return spec;
}

// The range is half-open: activity(200, 318) sets frames 200 to 317, which is 118 frames, and
// activity(0, 0) gives a silent speaker. The end must not exceed kFrames, since the loop writes
// without a bounds check.
std::vector<float> activity(std::int64_t from, std::int64_t to) {
  std::vector<float> mask(kFrames, 0.0f);
  for (std::int64_t f = from; f < to; ++f) mask[static_cast<std::size_t>(f)] = 1.0f;
  return mask;
}

// A chunk from per-speaker masks (frames × speakers).
SegmentationChunk chunk(std::int64_t index, double offset, const std::vector<std::vector<float>>& masks) {
  SegmentationChunk c;
  c.chunkIndex = index;
  c.chunkOffsetSeconds = offset;
  c.frameDuration = 10.0 / kFrames;
  // An empty mask list gives 589 frames with zero speakers, which is a different case from weights
  // that were cleared and have no frames.
  c.speakerWeights = SpeakerFrameWeights(kFrames, static_cast<std::int64_t>(masks.size()));
  for (std::size_t s = 0; s < masks.size(); ++s)
    for (std::int64_t f = 0; f < kFrames; ++f) c.speakerWeights.row(f)[s] = masks[s][static_cast<std::size_t>(f)];
  return c;
}

// The embedding model behind a hook that sees each prediction's mask sum
// (and may wait or throw), counting the predictions running at once.
class WatchedEmbedding final : public korvello::MLModelComputation {
public:
  // The hook is called from whichever threads run predictions, possibly several at once, so a hook
  // that touches shared state has to synchronise it itself, as the atomic release flag in the
  // cancellation test does.
  WatchedEmbedding(std::shared_ptr<const korvello::MLModel> inner, std::function<void(float)> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<korvello::MLMultiArray>, std::less<>>& inputs) const override {
    const int now = ++inFlight;
    // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop ends
    // either when this value is stored or when another thread has already stored one at least as
    // high. With now = 3 and seen = 2 it tries to store 3, and gives up if it then finds 4.
    for (int seen = mostInFlight.load(); now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
    }
    ++calls;
    // The decrement sits in a destructor so that it also happens when the hook or the inner model
    // throws. Without it the checks that inFlight is back to 0 after a failure could not hold.
    struct Leaving {
      std::atomic<int>& count;
      ~Leaving() { --count; }
    } leaving{inFlight};
    const auto& weights = *inputs.at("weights");
    // Masks hold zeros and ones, so the sum is a whole number far below the limit of exact float
    // integers. Hooks can therefore compare it with ==, for example 201.0f for a mask of 201
    // frames.
    float mass = 0;
    for (std::int64_t i = 0; i < weights.count(); ++i) mass += static_cast<const float*>(weights.dataPointer())[i];
    hook_(mass);
    const ZeroCopyDiarizerFeatureProvider provider(
        {{"fbank_features", korvello::MLFeatureValue::multiArray(inputs.at("fbank_features"))},
         {"weights", korvello::MLFeatureValue::multiArray(inputs.at("weights"))}});
    return {{"embedding", inner_->prediction(provider)->featureValue("embedding")->multiArrayValue()}};
  }

  // Mutable because predict is const, and atomic because predictions overlap. The call count is
  // raised before the hook runs, so a prediction that throws is counted too.
  mutable std::atomic<int> inFlight{0}, mostInFlight{0}, calls{0};

private:
  std::shared_ptr<const korvello::MLModel> inner_;
  std::function<void(float)> hook_;
};

// Fixture that loads the three models once per test and drives the extractor through run(), which
// leaves the captured stderr in stderr_ for profilingLines(). Log messages gather in log_ across
// runs, whereas stderr_ is replaced by each run, so a test that runs twice calls log_.clear() in
// between before checking messages again. The log level and stderr logging are process-wide
// settings, which is why the destructor sets them again for the tests that follow.
class OfflineEmbeddingStage : public ::testing::Test {
protected:
  OfflineEmbeddingStage()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-embedding-stage-test")),
        previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    korvello::setMinimumLogLevel(LogLevel::debug);
    // 160000 samples at 16000 per second make a window of 10 seconds, matching the 10.0 / kFrames
    // frame duration that chunk() sets.
    fbank_ = model(testing::summingFbank({std::int64_t{1}, std::int64_t{1}, std::int64_t{160000}}));
    embedding_ = model(wideEmbedding());
    plda_ = model(slicingPlda());
  }
  ~OfflineEmbeddingStage() override {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }

  std::shared_ptr<const korvello::MLModel> model(const OnnxModelSpec& spec) {
    // The counter gives each model its own folder, m1.mlmodelc, m2.mlmodelc and so on, so that a
    // later model does not overwrite an earlier one.
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++models_) + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return korvello::MLModel::load(folder);
  }

  OfflineEmbeddingExtractor extractor(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
    return OfflineEmbeddingExtractor(fbank_, embedding_, PLDATransform(plda_, {}), config);
  }

  // An extractor whose embedding predictions go through `watched`, `concurrent` at once.
  OfflineEmbeddingExtractor watchedExtractor(const std::shared_ptr<WatchedEmbedding>& watched, std::int64_t concurrent,
                                             OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
    // The wrapper takes over the real model's description, so the extractor sees the same inputs
    // and outputs as with embedding_ itself. The caller keeps its own shared pointer to read the
    // counters after the run.
    auto model = korvello::MLModel::computed(embedding_->modelDescription(), watched);
    OfflineEmbeddingExtractor made(fbank_, model, PLDATransform(plda_, {}), config);
    made.concurrentEmbeddings = concurrent;
    return made;
  }

  // Queues every chunk and finishes the stream before extraction starts, so the outcome does not
  // depend on the timing of a producer. The default 20 seconds give 320000 samples of 0.001; a
  // non-zero level makes window sums depend on how many samples a window covers.
  std::vector<TimedEmbedding> run(const OfflineEmbeddingExtractor& extractor, std::vector<SegmentationChunk> chunks,
                                  double seconds = 20) {
    const ArrayAudioSampleSource source(std::vector<float>(static_cast<std::size_t>(seconds * kEmbeddingRate), 0.001f));
    auto [stream, continuation] = SegmentationChunkStream::makeStream();
    for (auto& c : chunks) continuation.yield(std::move(c));
    continuation.finish();
    ::testing::internal::CaptureStderr();
    std::vector<TimedEmbedding> out;
    try {
      // The source is captured by reference, which works because blockingWait does not return
      // until the extraction has ended. The stream is moved in and then on into the call, hence
      // the mutable lambda.
      out = korvello::testing::blockingWait(
          [&, stream = std::move(stream)]() mutable { return extractor.extractEmbeddings(source, std::move(stream)); });
    } catch (...) {
      // GoogleTest allows one stderr capture at a time, so the capture has to be closed on the
      // throwing path as well; otherwise the next run's CaptureStderr would abort the test
      // program.
      stderr_ = ::testing::internal::GetCapturedStderr();
      throw;
    }
    stderr_ = ::testing::internal::GetCapturedStderr();
    return out;
  }

  // Counts occurrences of the tag in the last run's stderr, so two tags on one line would count as
  // two.
  std::size_t profilingLines() const {
    std::size_t count = 0;
    for (std::size_t at = stderr_.find("[Profiling] "); at != std::string::npos; at = stderr_.find("[Profiling] ", at + 1))
      ++count;
    return count;
  }
  // Returns the first timing message since the log was last cleared, or an empty string if there
  // is none. Searching backwards from position 0 makes rfind a plain prefix test.
  std::string timingLine() const {
    for (const auto& line : log_.lines())
      if (line.message.rfind("Embedding timings: ", 0) == 0) return line.message;
    return {};
  }

  // Members are destroyed in reverse order, so the scratch directory outlives the models that were
  // loaded from folders inside it.
  korvello::PrivateScratchDirectory scratch_;
  LogLevel previous_;
  korvello::testing::CapturingLogSink log_;
  int models_ = 0;
  std::shared_ptr<const korvello::MLModel> fbank_, embedding_, plda_;
  std::string stderr_;
};

TEST_F(OfflineEmbeddingStage, MaskRules) {
  // 117 of 589 frames is below a fifth (117.8): rejected; 118 passes.
  const auto out = run(extractor(), {chunk(0, 0.0, {activity(0, 117), activity(200, 318), activity(0, 0)})});
  ASSERT_EQ(out.size(), 1u);
  const auto& e = out[0];
  EXPECT_EQ(e.speakerIndex, 1);
  EXPECT_EQ(e.startFrame, 200);
  // endFrame is the last active frame, while endTime is the end of that frame. Frames 200 to 317
  // therefore end at 318 × 10 / 589, about 5.40 seconds.
  EXPECT_EQ(e.endFrame, 317);
  EXPECT_DOUBLE_EQ(e.startTime, 200 * 10.0 / kFrames);
  EXPECT_DOUBLE_EQ(e.endTime, 318 * 10.0 / kFrames);
  ASSERT_EQ(e.embedding256.size(), 256u);
  EXPECT_NEAR(e.embedding256[1], 118.0f, 1e-3);  // the mask sum: 589 frames need no resampling
  EXPECT_EQ(e.rho128, std::vector<double>(e.embedding256.begin(), e.embedding256.begin() + 128));
  EXPECT_TRUE(log_.contains("Embedding masks generated: 1 (meanActiveFrames=118.00, fallbackMasks=0, emptyMasks=2)"));
  EXPECT_EQ(profilingLines(), 1u);
  EXPECT_NE(stderr_.find("[Profiling] Embedding timings: fbankTotal="), std::string::npos);

  // All frames overlapped: empty, not a fallback.
  log_.clear();
  EXPECT_TRUE(run(extractor(), {chunk(0, 0.0, {activity(0, 300), activity(0, 300)})}).empty());
  EXPECT_TRUE(log_.contains("Embedding extractor produced no valid speaker masks"));

  // A fifth ≤ clean frames < minActiveFrames: the full mask is used.
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.embedding.minSegmentDurationSeconds = 5.0;  // 295 frames
  log_.clear();
  // Speaker 0 has 250 clean frames once the overlap from 250 to 300 is removed: above 117.8 but
  // below 295, so all 300 frames are used. Speaker 1 keeps just frames 300 to 399, and 100 is
  // below a fifth, so its mask counts as empty.
  const auto fallback = run(extractor(config), {chunk(0, 0.0, {activity(0, 300), activity(250, 400)})});
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].speakerIndex, 0);
  EXPECT_EQ(fallback[0].endFrame, 299);
  EXPECT_TRUE(log_.contains("(meanActiveFrames=300.00, fallbackMasks=1, emptyMasks=1)"));
}

TEST_F(OfflineEmbeddingStage, WindowsWithoutSpeakersOrFramesAndEmptyStreams) {
  SegmentationChunk noSpeakers = chunk(0, 0.0, {});
  SegmentationChunk noFrames = chunk(1, 1.0, {});
  noFrames.speakerWeights.clear();
  // The audio lasts 20 seconds, so a window starting at 30 has no samples behind it and yields no
  // embedding, although its 300 active frames would pass the mask rule.
  SegmentationChunk pastTheEnd = chunk(2, 30.0, {activity(0, 300)});
  EXPECT_TRUE(run(extractor(), {noSpeakers, noFrames, pastTheEnd}).empty());
  EXPECT_NE(timingLine().find("batches(fbank=1, plda=0)"), std::string::npos) << timingLine();
  EXPECT_EQ(profilingLines(), 1u);

  log_.clear();
  EXPECT_TRUE(run(extractor(), {noFrames}).empty());
  EXPECT_TRUE(log_.contains("Embedding extractor produced no valid speaker masks"));
  // With no frames at all the run ends before any timing is reported, unlike the run above, which
  // still logs one FBANK batch and one profiling line.
  EXPECT_EQ(timingLine(), "");
  EXPECT_EQ(profilingLines(), 0u);
}

TEST_F(OfflineEmbeddingStage, PldaBatchesOfThirtyTwo) {
  // 64 masks fill two batches of 32 exactly and must not cause an empty third one; the 65th mask
  // needs a third batch of its own. Each chunk carries two masks that do not overlap, and an odd
  // total adds one chunk with a single mask.
  for (const std::size_t masks : {64u, 65u}) {
    std::vector<SegmentationChunk> chunks;
    for (std::size_t i = 0; i < masks / 2; ++i)
      chunks.push_back(chunk(static_cast<std::int64_t>(i), 0.5 * i, {activity(0, 200), activity(300, 500)}));
    if (masks % 2 == 1) chunks.push_back(chunk(static_cast<std::int64_t>(masks / 2), 1.0, {activity(0, 200)}));
    log_.clear();
    const auto out = run(extractor(), chunks);
    ASSERT_EQ(out.size(), masks);
    EXPECT_NE(timingLine().find(masks == 64 ? ", plda=2)" : ", plda=3)"), std::string::npos) << timingLine();
    EXPECT_EQ(out.back().rho128.size(), 128u);
    // Records must stay in chunk order across batch boundaries. Equal indices are allowed because
    // two speakers share a chunk.
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].chunkIndex, out[i].chunkIndex);
  }
}

TEST_F(OfflineEmbeddingStage, SimilaritySkipAndBatchSizeOne) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
  // The masks are identical, but the second window starts at 12 of 20 seconds and so has 8 seconds
  // of audio instead of 10. That makes a reused embedding distinguishable from a computed one.
  const std::vector<SegmentationChunk> chunks{chunk(0, 0.0, {activity(0, 200)}), chunk(1, 12.0, {activity(0, 200)})};
  const auto skipped = run(extractor(config), chunks);
  ASSERT_EQ(skipped.size(), 2u);
  // The window sums differ (the second covers fewer samples), yet the cached embedding is reused.
  EXPECT_EQ(skipped[1].embedding256, skipped[0].embedding256);
  EXPECT_EQ(skipped[1].rho128.size(), 128u);
  EXPECT_NE(timingLine().find(", skipped=1/2"), std::string::npos) << timingLine();

  // With a batch size of one the similarity skip does not take effect even though the strategy is
  // still set: both embeddings are computed, they differ, and the timing line has no skipped
  // entry.
  config.embedding.batchSize = 1;
  log_.clear();
  const auto single = run(extractor(config), chunks);
  ASSERT_EQ(single.size(), 2u);
  EXPECT_NE(single[1].embedding256, single[0].embedding256);
  EXPECT_NE(timingLine().find("batches(fbank=2, plda=2)"), std::string::npos) << timingLine();
  EXPECT_EQ(timingLine().find("skipped"), std::string::npos);
}

TEST_F(OfflineEmbeddingStage, NonFiniteOffsetAndFrameDurationAreReplaced) {
  SegmentationChunk c = chunk(1, std::nan(""), {activity(10, 300)});
  c.frameDuration = 0;
  const auto out = run(extractor(), {c});
  ASSERT_EQ(out.size(), 1u);
  // For chunk index 1 the NaN offset becomes 10.0 seconds and the zero frame duration becomes 10 /
  // 589. The mask starts at frame 10, so the expected start is about 10.17 seconds.
  EXPECT_DOUBLE_EQ(out[0].startTime, 10.0 + 10 * (10.0 / kFrames));
}

TEST_F(OfflineEmbeddingStage, StreamErrorsAndCancellationEndTheRun) {
  const auto ex = extractor();
  const ArrayAudioSampleSource source(std::vector<float>(20 * kEmbeddingRate, 0.0f));
  {
    auto [stream, continuation] = SegmentationChunkStream::makeStream();
    continuation.yield(chunk(0, 0.0, {activity(0, 300)}));
    // The error is queued behind a valid chunk, so the run has already accepted work when it
    // arrives, and the error must still reach the caller with its text intact.
    continuation.yield(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    continuation.finish();
    try {
      korvello::testing::blockingWait(
          [&, stream = std::move(stream)]() mutable { return ex.extractEmbeddings(source, std::move(stream)); });
      FAIL();
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.text(), "segmentation broke");
    }
  }
  {
    // Nothing is ever yielded: only cancellation ends the wait.
    auto [stream, continuation] = SegmentationChunkStream::makeStream();
    // The task refers to ex and source by reference. Waiting for its result below keeps both alive
    // until it has ended.
    auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [&, stream = std::move(stream)]() mutable {
      return ex.extractEmbeddings(source, std::move(stream));
    });
    handle.cancel();
    EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<TimedEmbedding>> {
                   auto task = handle.value();
                   co_return co_await std::move(task);
                 }),
                 korvello::CancellationError);
  }
}

TEST_F(OfflineEmbeddingStage, ConcurrentPredictionsGiveTheResultOfARunInOrder) {
  // Masks of distinct sums in two FBANK batches (32 windows each), some
  // repeated so that the similarity skip reuses an earlier prediction.
  std::vector<SegmentationChunk> chunks;
  for (std::int64_t i = 0; i < 40; ++i) {
    // Every fifth chunk repeats the first mask of the chunk before it: i = 3 and i = 4 both get
    // 159 frames. First masks reach at most frame 264 and second masks start at 300, so there is
    // no overlap and each mask keeps its full length. The shortest has 120 frames, just above the
    // 117.8 limit.
    const std::int64_t length = i % 5 == 4 ? 150 + 3 * (i - 1) : 150 + 3 * i;
    chunks.push_back(chunk(i, 0.25 * static_cast<double>(i), {activity(0, length), activity(300, 420 + i)}));
  }
  for (const bool skipping : {false, true}) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    if (skipping) config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.999f);
    // The short sleep keeps each prediction running long enough for others to start beside it,
    // which the check for at least two in flight relies on.
    const auto slow = [](float) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    auto inOrder = std::make_shared<WatchedEmbedding>(embedding_, slow);
    auto together = std::make_shared<WatchedEmbedding>(embedding_, slow);
    const auto expected = run(watchedExtractor(inOrder, 1, config), chunks);
    const auto overlapped = run(watchedExtractor(together, 6, config), chunks);
    ASSERT_EQ(expected.size(), 80u) << skipping;
    EXPECT_EQ(overlapped, expected) << skipping;
    EXPECT_EQ(inOrder->mostInFlight.load(), 1);
    EXPECT_GE(together->mostInFlight.load(), 2);
    EXPECT_EQ(together->calls.load(), inOrder->calls.load());
    // The 40 chunks give 80 masks, and 8 of them are exact repeats, which leaves 72 predictions
    // with skipping. The threshold of 0.999 has to tell apart second masks that differ by a single
    // frame, such as 158 and 159 frames.
    EXPECT_EQ(inOrder->calls.load(), 1 + (skipping ? 72 : 80)) << skipping;  // the warm-up too
    // Every record carries its own mask's prediction (mass = mask sum).
    for (const auto& e : overlapped) {
      float mass = 0;
      for (float w : e.frameWeights) mass += w;
      EXPECT_NEAR(e.embedding256[1], mass, 1e-3) << e.chunkIndex << "/" << e.speakerIndex;
    }
  }
}

TEST_F(OfflineEmbeddingStage, AFailedOrCancelledPredictionEndsTheStageWithNothingRunning) {
  std::vector<SegmentationChunk> chunks;
  // Mask lengths run from 200 to 207, so the mask sum identifies the chunk: 201 is chunk 1 and 203
  // is chunk 3.
  for (std::int64_t i = 0; i < 8; ++i) chunks.push_back(chunk(i, 0.5 * static_cast<double>(i), {activity(0, 200 + i)}));
  {
    // The earlier failure wins, though the later one ends first.
    auto watched = std::make_shared<WatchedEmbedding>(embedding_, [](float mass) {
      if (mass == 201.0f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        throw std::runtime_error("earlier");
      }
      if (mass == 203.0f) throw std::runtime_error("later");
    });
    // Four at once lets chunks 0 to 3 overlap, so chunk 3 can fail while chunk 1 is still
    // sleeping.
    const auto ex = watchedExtractor(watched, 4);
    try {
      (void)run(ex, chunks);
      FAIL();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "earlier");
    }
    EXPECT_EQ(watched->inFlight.load(), 0);
  }
  for (const bool predictionFails : {true, false}) {
    // A stream error while the first batch's predictions still run: they
    // end first, and a failure among them came first.
    auto watched = std::make_shared<WatchedEmbedding>(embedding_, [&](float mass) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (predictionFails && mass == 210.0f) throw std::runtime_error("prediction");
    });
    const auto ex = watchedExtractor(watched, 3);
    const ArrayAudioSampleSource source(std::vector<float>(20 * kEmbeddingRate, 0.001f));
    auto [stream, continuation] = SegmentationChunkStream::makeStream();
    // The first 32 windows fill one batch and two more are left over when the stream error
    // arrives. The mask sum 210 belongs to chunk 10, so the failing prediction lies in that first
    // batch.
    for (std::int64_t i = 0; i < 34; ++i) continuation.yield(chunk(i, 0.25 * static_cast<double>(i), {activity(0, 200 + i)}));
    continuation.yield(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    continuation.finish();
    try {
      korvello::testing::blockingWait(
          [&, stream = std::move(stream)]() mutable { return ex.extractEmbeddings(source, std::move(stream)); });
      FAIL();
    } catch (const std::runtime_error& error) {
      // Each handler checks the loop value, so receiving the wrong one of the two errors fails the
      // test rather than passing unnoticed.
      EXPECT_TRUE(predictionFails);
      EXPECT_STREQ(error.what(), "prediction");
    } catch (const OfflineDiarizationError& error) {
      EXPECT_FALSE(predictionFails);
      EXPECT_EQ(error.text(), "segmentation broke");
    }
    EXPECT_EQ(watched->inFlight.load(), 0) << predictionFails;
  }
  {
    std::atomic<bool> release{false};
    // The warm-up (an empty mask) passes; every window's prediction waits.
    auto watched = std::make_shared<WatchedEmbedding>(embedding_, [&](float mass) {
      while (mass > 0 && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto ex = watchedExtractor(watched, 2);
    const ArrayAudioSampleSource source(std::vector<float>(20 * kEmbeddingRate, 0.001f));
    auto [stream, continuation] = SegmentationChunkStream::makeStream();
    for (auto c : chunks) continuation.yield(std::move(c));
    continuation.finish();
    auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [&, stream = std::move(stream)]() mutable {
      return ex.extractEmbeddings(source, std::move(stream));
    });
    while (watched->inFlight.load() < 2) std::this_thread::yield();
    // Cancelling has to come before the release. In the other order the remaining predictions
    // could finish first and the run might end normally.
    handle.cancel();
    release = true;
    EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<std::vector<TimedEmbedding>> {
                   auto task = handle.value();
                   co_return co_await std::move(task);
                 }),
                 korvello::CancellationError);
    EXPECT_EQ(watched->inFlight.load(), 0);
    // The warm-up and all eight windows would make 9 calls. Fewer than that shows that
    // cancellation kept some waiting windows from being predicted.
    EXPECT_LT(watched->calls.load(), 1 + 8);
  }
}

}  // namespace
}  // namespace sondrel
