/*
 * Runs the streaming diarizer on synthetic tones through a small test model that raises one of
 * four slots for each tone and whose embeddings are mel means, so results can be worked out by
 * hand or from the feature loader. Most tests take a ready diarizer, feed it samples and compare
 * frame counts, segments, model memory or log lines; the failure tests write their own models to a
 * scratch folder. The numbers rest on one output frame being 8 mel frames or 1280 samples, with a
 * chunk core of 6 frames and a right context of 7. A shared contract suite and a probe of the
 * starting values close the file.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/detail/task_state.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/posix_file.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/sortformer/sortformer_error.h"
#include "libs/sondrel/diarization/sortformer/sortformer_feature_loader.h"
#include "libs/sondrel/testing/diarizer_contract.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/sortformer_test_models.h"

namespace sondrel {

// Reads the pipeline's private buffers for the starting-value probe.
struct SortformerDiarizerInspector {
  static std::int64_t audioBufferSize(const SortformerDiarizer& d) { return static_cast<std::int64_t>(d.audioBuffer_.size()); }
  static const std::vector<float>& featureBuffer(const SortformerDiarizer& d) { return d.featureBuffer_; }
  static float lastAudioSample(const SortformerDiarizer& d) { return d.lastAudioSample_; }
  static std::int64_t melFramesEmitted(const SortformerDiarizer& d) { return d.melFramesEmitted_; }
  static std::int64_t startFeat(const SortformerDiarizer& d) { return d.startFeat_; }
  static std::int64_t chunkIndex(const SortformerDiarizer& d) { return d.diarizerChunkIndex_; }
  static std::int64_t realSamples(const SortformerDiarizer& d) { return d.realSamplesReceived_; }
  static bool hasModels(const SortformerDiarizer& d) { return d.models_.has_value(); }
};

namespace {

namespace fs = std::filesystem;
using PipelineLines = std::vector<std::string>;
using testing::sortformerToneAudio;

fs::path sortformerStandInPath() {
  return fs::path(KORVELLO_SORTFORMER_MODELS) / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc";
}

// The config is a parameter so that a test can pair the model with settings it was not built for,
// as the mismatch test does.
SortformerModels sortformerStandIn(const SortformerConfig& config = SortformerConfig::defaultPreset()) {
  korvello::MLModelConfiguration single;
  single.threadCount = 1;  // tiny graphs: more threads only cost
  return SortformerModels(config, korvello::MLModel::load(sortformerStandInPath(), single), 0.0);
}

// The diarizer and its models get the same config, so an option such as debugMode reaches both.
std::unique_ptr<SortformerDiarizer> readySortformer(SortformerConfig config = SortformerConfig::defaultPreset()) {
  auto diarizer = std::make_unique<SortformerDiarizer>(config);
  diarizer->initialize(sortformerStandIn(config));
  return diarizer;
}

// Output frame f's slot with probability above one half, or -1.
std::int64_t sortformerActiveSlot(const std::vector<float>& rows, std::int64_t frame) {
  for (std::int64_t s = 0; s < 4; ++s) {
    // Rows are flat with four values per frame: frame 2, slot 1 is index 9. If two slots are
    // active the lower one is returned and hides the other.
    if (rows[static_cast<std::size_t>(frame * 4 + s)] > 0.5f) return s;
  }
  return -1;
}

// Flattens the finalized segments to (slot, start, end) so that two timelines can be compared with
// one equality check. Tentative segments are left out.
std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> sortformerSegmentsOf(const DiarizerTimeline& timeline) {
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
  for (const auto& [slot, speaker] : timeline.speakers()) {
    for (const DiarizerSegment& s : speaker->finalizedSegments()) out.emplace_back(slot, s.startFrame, s.endFrame);
  }
  return out;
}

TEST(SortformerDiarizer, StreamsChunkByChunk) {
  SortformerDiarizer fresh;
  EXPECT_FALSE(fresh.isAvailable());
  // Processing needs models and throws without them, whereas adding audio does not.
  EXPECT_THROW((void)fresh.process(), SortformerError);
  fresh.addAudio(std::vector<float>(100, 0.1f));  // accepted before initialization
  // Not exactly 12.5, because the frame duration is a float: 0.08 is stored slightly too small,
  // and its reciprocal taken in double comes out slightly too large.
  EXPECT_EQ(fresh.modelFrameHz(), 12.50000027939678);
  EXPECT_EQ(fresh.targetSampleRate(), 16000);

  auto diarizer = readySortformer();
  // 0.48 s is 7680 samples or 6 output frames, so the silence fills exactly the first core and the
  // tone starts with frame 6.
  const std::vector<float> audio = sortformerToneAudio({{std::nullopt, 0.48}, {1, 3.0}});
  // One sample short of the first chunk. That chunk needs 13 output frames, or 104 mel frames; the
  // last one sits at 103 × 160 = 16480 and needs 200 samples more, which makes 16680.
  diarizer->addAudio(std::span<const float>(audio).first(16679));
  EXPECT_FALSE(diarizer->process());
  diarizer->addAudio(std::span<const float>(audio).subspan(16679, 1));
  const auto first = diarizer->process();
  ASSERT_TRUE(first);
  // The 13 frames of the first chunk split into a core of 6, final at once, and 7 frames of right
  // context that stay tentative.
  EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
  EXPECT_EQ(first->chunkResult.startFrame, 0);
  // Each later chunk needs 7680 more samples.
  diarizer->addAudio(std::span<const float>(audio).subspan(16680, 7679));
  EXPECT_FALSE(diarizer->process());
  const auto second = diarizer->process(std::span<const float>(audio).subspan(16680 + 7679, 1), std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->chunkResult.startFrame, 6);
  // While streaming, only final frames count: two cores of 6. The tentative ones are not included.
  EXPECT_EQ(diarizer->numFramesProcessed(), 12);
  // Frames 6-11 are the tone (0.48 s on), frames 0-5 silence.
  EXPECT_EQ(sortformerActiveSlot(second->chunkResult.finalizedPredictions, 0), 1);
  EXPECT_EQ(sortformerActiveSlot(first->chunkResult.finalizedPredictions, 5), -1);
}

TEST(SortformerDiarizer, FinalizingRunsThePaddedTail) {
  auto diarizer = readySortformer();
  diarizer->addAudio(std::vector<float>(16680, 0.0f));
  ASSERT_TRUE(diarizer->process());
  const auto update = diarizer->finalizeSession();
  ASSERT_TRUE(update);
  // 16680 samples reach into a 14th frame (13 × 1280 = 16640), one more than the 13 the first
  // chunk predicted, so the padded tail has to run.
  EXPECT_EQ(diarizer->numFramesProcessed(), 14);
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 14);
  // The session is already closed, so a second call has nothing left to deliver.
  EXPECT_FALSE(diarizer->finalizeSession());

  // Half a second, too short for one chunk, still gets its 7 frames.
  auto shortOne = readySortformer();
  shortOne->addAudio(std::vector<float>(8000, 0.0f));
  EXPECT_FALSE(shortOne->process());
  (void)shortOne->finalizeSession();
  // 8000 / 1280 is 6.25, and the started frame counts as a whole one.
  EXPECT_EQ(shortOne->numFramesProcessed(), 7);

  // A tone in the last 0.4 s becomes a segment.
  auto tail = readySortformer();
  tail->addAudio(sortformerToneAudio({{std::nullopt, 1.6}, {3, 0.4}}));
  (void)tail->process();
  (void)tail->finalizeSession();
  const auto speakers = tail->timeline()->speakers();
  ASSERT_TRUE(speakers.contains(3));
  const auto segments = speakers.at(3)->finalizedSegments();
  ASSERT_EQ(segments.size(), 1u);
  // 1.6 s is 25600 samples, so the tone begins at frame 20. Its 0.4 s last 5 frames, which gives
  // the exclusive end 25.
  EXPECT_EQ(segments[0].startFrame, 20);
  EXPECT_EQ(segments[0].endFrame, 25);
}

TEST(SortformerDiarizer, SessionEdges) {
  testing::LogCapture log;
  auto diarizer = readySortformer();
  // Finalizing a session that received nothing returns no update, yet it still closes the session,
  // which the ignored audio below depends on.
  EXPECT_FALSE(diarizer->finalizeSession());
  EXPECT_FALSE(diarizer->finalizeSession());
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  diarizer->addAudio(std::vector<float>(100, 0.1f));
  diarizer->addAudio(std::vector<float>(100, 0.1f), 48000.0);
  EXPECT_FALSE(diarizer->process(std::vector<float>(100, 0.1f), std::nullopt));
  PipelineLines warnings;
  for (const std::string& line : log.lines("SortformerDiarizerPipeline")) {
    if (line.rfind("WARN", 0) == 0) warnings.push_back(line);
  }
  // Three calls offered audio after the end, one of them at 48 kHz, but the warning appears once
  // per session.
  EXPECT_EQ(warnings, PipelineLines{"WARN Audio added after finalizeSession is ignored; call reset() to start a new "
                                    "session"});
  diarizer->reset();
  // The reset opens a new session: exactly one chunk's worth of audio is accepted and processed
  // again.
  diarizer->addAudio(std::vector<float>(16680, 0.0f));
  EXPECT_TRUE(diarizer->process());
}

TEST(SortformerDiarizer, LogsAConfigurationMismatchAndGoesOn) {
  testing::LogCapture log;
  SortformerConfig other = SortformerConfig::defaultPreset();
  // 5 + 8 equals 6 + 7, so the chunk is as long as the model's own and only the split between core
  // and right context differs.
  other.chunkLen = 5;
  other.chunkRightContext = 8;
  SortformerDiarizer diarizer(other);
  diarizer.initialize(sortformerStandIn(other));
  // A mismatch is reported as an error in the log but does not stop initialization.
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_EQ(log.lines("SortformerDiarizerPipeline"),
            (PipelineLines{
                "ERROR Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This "
                "produces incorrect and much slower diarization. diarizer(chunkLen=5, leftCtx=1, rightCtx=8, "
                "fifoLen=40, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, "
                "spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig matching the model "
                "variant.",
                "INFO Sortformer initialized with pre-loaded models"}));
}

TEST(SortformerDiarizer, TheStateFillsTheFifoAndCache) {
  auto diarizer = readySortformer();
  // Seven chunks: 16680 + 6 × 7680 samples; the first 0.48 s silent.
  const std::vector<float> audio =
      sortformerToneAudio({{std::nullopt, 0.48}, {0, 0.8}, {1, 0.8}, {2, 0.8}, {3, 1.0}});
  diarizer->addAudio(std::span<const float>(audio).first(16680 + 6 * 7680));
  (void)diarizer->process();
  const SortformerStreamingState state = diarizer->state();
  // Seven cores make 42 confirmed frames. The seventh would bring the FIFO to 42, above its 40, so
  // the oldest 31 move to the cache and 11 remain.
  EXPECT_EQ(state.spkcacheLength, 31);
  EXPECT_EQ(state.fifoLength, 11);
  EXPECT_EQ(state.silenceFrameCount, 6);
  // The cache rows are the embeddings of frames 0-30: their mel means.
  SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), audio);
  for (std::int64_t frame = 0; frame < 31; ++frame) {
    for (std::int64_t band : {0, 12, 42, 127}) {
      float mean = 0;
      // Each output frame covers 8 mel frames of 128 bands, so its mean is taken over mel frames
      // frame × 8 to frame × 8 + 7.
      for (std::int64_t m = 0; m < 8; ++m) mean += loader.featSeq[static_cast<std::size_t>((frame * 8 + m) * 128 + band)];
      // Cache rows are 512 wide and their first 128 columns hold the band means, hence the
      // different strides of the two buffers. Four bands are sampled across the range.
      ASSERT_NEAR(state.spkcache[static_cast<std::size_t>(frame * 512 + band)], mean / 8, 1e-3) << frame;
    }
  }
  // The silence profile is the mean of frames 0-5: digital silence, but for
  // the tone's onset that the last of them hears.
  for (std::int64_t band = 0; band < 128; ++band) {
    float mean = 0;
    // 48 mel frames are the 6 output frames counted as silence above.
    for (std::int64_t m = 0; m < 48; ++m) mean += loader.featSeq[static_cast<std::size_t>(m * 128 + band)];
    ASSERT_NEAR(state.meanSilenceEmbedding[static_cast<std::size_t>(band)], mean / 48, 1e-3) << band;
  }
  // Digital silence is ln(2^-24), about -16.6355. The wider tolerance leaves room for the tone's
  // onset in the last of the six frames.
  EXPECT_NEAR(state.meanSilenceEmbedding[100], -16.6355f, 0.05);
  // The model fills only the first 128 of the 512 columns, so the first and last unused ones stay
  // zero.
  EXPECT_EQ(state.meanSilenceEmbedding[128], 0.0f);
  EXPECT_EQ(state.meanSilenceEmbedding[511], 0.0f);
}

TEST(SortformerDiarizer, ACompressedCacheGroupsItsFramesBySpeaker) {
  auto diarizer = readySortformer();
  std::vector<std::pair<std::optional<int>, double>> pieces;
  // Slots take turns every 2 s and come back later, so rows kept in order of time would not be
  // grouped by slot. The 20 s give 240 confirmed frames, more than the 188 cache rows and 40 FIFO
  // rows together, which forces a compression.
  for (int i = 0; i < 10; ++i) pieces.push_back({i % 4, 2.0});
  (void)diarizer->process(sortformerToneAudio(pieces), std::nullopt);
  const SortformerStreamingState state = diarizer->state();
  ASSERT_EQ(state.spkcacheLength, 188);
  ASSERT_TRUE(state.spkcachePreds);
  std::int64_t previous = 0;
  for (std::int64_t row = 0; row < 188; ++row) {
    const std::int64_t slot = sortformerActiveSlot(*state.spkcachePreds, row);
    if (slot < 0) continue;  // a silence row
    // Slots may not decrease from row to row, which is what grouped by speaker means here; a
    // single row out of place fails.
    EXPECT_GE(slot, previous) << row;
    previous = slot;
  }
  // Slot 3 was reached, so the loop did not pass merely because few slots had rows.
  EXPECT_EQ(previous, 3);
}

TEST(SortformerDiarizer, AFailedChunkAdvancesTheStateButNotTheTimeline) {
  testing::LogCapture log;
  korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sondrel-sortformer-fails");
  const fs::path folder = fs::path(scratch.path()) / "rows.mlmodelc";
  testing::writeTestModel(folder, testing::sortformerChunkRowsOnlyModel());
  SortformerDiarizer diarizer;
  diarizer.initialize(SortformerModels(SortformerConfig::defaultPreset(), korvello::MLModel::load(folder), 0));
  // Enough audio for exactly two chunks.
  diarizer.addAudio(std::vector<float>(16680 + 7680, 0.1f));
  EXPECT_THROW((void)diarizer.process(), SortformerError);
  // One core of 6 frames has entered the FIFO although the call threw and delivered no update. The
  // timeline and the frame count below show nothing of it.
  EXPECT_EQ(diarizer.state().fifoLength, 6);
  EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);

  // Enrolment with it resets the pipeline and keeps no prediction of the failed call.
  EXPECT_THROW((void)diarizer.enrollSpeaker(std::vector<float>(40000, 0.1f), std::nullopt, "Ada", false),
               SortformerError);
  // Zero because enrollSpeaker() clears the audio pipeline before it passes the error on.
  EXPECT_EQ(SortformerDiarizerInspector::melFramesEmitted(diarizer), 0);
  EXPECT_EQ(SortformerDiarizerInspector::chunkIndex(diarizer), 0);
  EXPECT_EQ(diarizer.timeline()->numFrames(), 0);

  // A length the embeddings cannot hold is refused before the state update.
  const fs::path negative = fs::path(scratch.path()) / "negative.mlmodelc";
  testing::writeTestModel(negative,
                          testing::sortformerOutputVariantModel(testing::SortformerOutputVariant::negativeLength));
  SortformerDiarizer refusing;
  refusing.initialize(SortformerModels(SortformerConfig::defaultPreset(), korvello::MLModel::load(negative), 0));
  refusing.addAudio(std::vector<float>(16680, 0.1f));
  try {
    (void)refusing.process();
    ADD_FAILURE() << "accepted";
  } catch (const SortformerError& error) {
    // The whole text is compared, so it must go on naming both the refused length and the number
    // of rows available.
    EXPECT_EQ(error.errorDescription(), "Inference failed: Invalid chunk_pre_encoder_lengths: -3 for 188 embedding rows");
  }
  EXPECT_EQ(refusing.state().fifoLength, 0);
}

TEST(SortformerDiarizer, StreamingInRandomPiecesEqualsTheWholeRecording) {
  const std::vector<float> audio =
      sortformerToneAudio({{0, 2.0}, {std::nullopt, 1.0}, {1, 3.0}, {2, 2.0}, {std::nullopt, 0.5}, {3, 3.5}});
  auto whole = readySortformer();
  // Finalized on completion, so that the tail's tentative rows are final too and can be compared
  // with a stream that ended in finalizeSession().
  const auto complete = whole->processComplete(audio, std::nullopt, std::nullopt, true, {});
  const std::vector<float> expected = complete->finalizedPredictions();
  const SortformerStreamingState expectedState = whole->state();
  auto streamed = readySortformer();
  for (int run = 0; run < 20; ++run) {
    // A new seed for each run, printed and added to the failure trace so that a failing split can
    // be repeated.
    const unsigned seed = std::random_device{}();
    std::printf("streaming property seed %u\n", seed);
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Pieces run from a single sample to more than the 7680 that one further chunk needs, so a
    // call may complete no chunk, one or more.
    std::uniform_int_distribution<std::size_t> piece(1, 12000);
    // One diarizer serves the 20 runs, so the test also fails if reset() leaves anything of the
    // previous stream behind.
    streamed->reset();
    for (std::size_t at = 0; at < audio.size();) {
      const std::size_t n = std::min(piece(random), audio.size() - at);
      (void)streamed->process(std::span<const float>(audio).subspan(at, n), std::nullopt);
      at += n;
    }
    (void)streamed->finalizeSession();
    const std::vector<float> rows = streamed->timeline()->finalizedPredictions();
    ASSERT_EQ(rows.size(), expected.size());
    // Compared with a tolerance: the features are computed piece by piece in one case and at once
    // in the other, and float rounding may differ.
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_NEAR(rows[i], expected[i], 1e-4) << i;
    EXPECT_EQ(sortformerSegmentsOf(*streamed->timeline()), sortformerSegmentsOf(*complete));
    // The cache and FIFO hold the frames' mel means: the incremental front end matches the whole one.
    const SortformerStreamingState state = streamed->state();
    ASSERT_EQ(state.fifo.size(), expectedState.fifo.size());
    for (std::size_t i = 0; i < state.fifo.size(); ++i) ASSERT_NEAR(state.fifo[i], expectedState.fifo[i], 1e-4) << i;
  }
}

TEST(SortformerDiarizer, WholeRecordings) {
  auto diarizer = readySortformer();
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> progress;
  const auto before = korvello::MLModel::TEST_predictionCount();
  (void)diarizer->processComplete(std::vector<float>{}, std::nullopt, std::nullopt, false, {});
  // An empty recording must not reach the model; the counter is compared with its earlier value
  // because other tests share it.
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), before);
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);

  (void)diarizer->processComplete(std::vector<float>(32000, 0.0f), std::nullopt, std::nullopt, false,
                                  [&](std::int64_t a, std::int64_t b, std::int64_t c) { progress.emplace_back(a, b, c); });
  // Three chunks fit whole and the fourth is the padded tail. Each core advances the position by
  // 7680 samples, so the last report is 30720 and stays below the total.
  EXPECT_EQ(progress, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
                          {7680, 32000, 1}, {15360, 32000, 2}, {23040, 32000, 3}, {30720, 32000, 4}}));
  // 32000 samples give 201 mel frames, which round up to 26 output frames. Four cores supply 24,
  // and the padded chunk keeps 2 of its tentative frames.
  EXPECT_EQ(diarizer->numFramesProcessed(), 26);
  EXPECT_EQ(diarizer->timeline()->numFrames(), 26);

  // Resampled input: 1 s at 48 kHz is 1 s at 16 kHz.
  (void)diarizer->processComplete(std::vector<float>(48000, 0.0f), 48000.0, std::nullopt, true, {});
  // 16000 samples are 12.5 frames, rounded up to 13. They fill no chunk, so the padded one
  // supplies them: 6 from its core and 7 from its right context.
  EXPECT_EQ(diarizer->numFramesProcessed(), 13);
  EXPECT_THROW((void)SortformerDiarizer().processComplete(std::vector<float>(10), std::nullopt, std::nullopt, true, {}),
               SortformerError);
}

TEST(SortformerDiarizer, ACallbackCancellingItsTaskStopsTheRecording) {
  auto diarizer = readySortformer();
  // Streaming first makes processComplete() drop old speakers by default, which the last check
  // relies on.
  diarizer->addAudio(std::vector<float>(20000, 0.0f));  // something streamed before
  (void)diarizer->process();
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<void> {
                 (void)diarizer->processComplete(std::vector<float>(80000, 0.0f), std::nullopt, std::nullopt, true,
                                                 [](std::int64_t, std::int64_t, std::int64_t chunks) {
                                                   // The callback runs inside processComplete() on the
                                                   // same task, so it can cancel its own caller. The
                                                   // recording is long enough to have chunks left after
                                                   // the second.
                                                   if (chunks == 2) korvello::detail::currentTask()->cancel();
                                                 });
                 co_return;
               }),
               korvello::CancellationError);
  // The timeline was emptied when the recording began and is rebuilt only after the last chunk, so
  // the two chunks that ran leave no trace.
  EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
  EXPECT_TRUE(diarizer->timeline()->speakers().empty());
}

TEST(SortformerDiarizer, EnrolmentNamesTheSlotTheModelHears) {
  testing::LogCapture log;
  auto diarizer = readySortformer();
  // Three ways to get no speaker: no samples, too few for one chunk, and enough samples but only
  // silence.
  EXPECT_EQ(diarizer->enrollSpeaker(std::vector<float>{}, std::nullopt, "Ada", false), nullptr);
  EXPECT_EQ(diarizer->enrollSpeaker(std::vector<float>(8000, 0.0f), std::nullopt, "Ada", false), nullptr);
  EXPECT_EQ(diarizer->enrollSpeaker(std::vector<float>(32000, 0.0f), std::nullopt, std::nullopt, false), nullptr);
  // 1.04 s is 13 frames of 0.08 s, a core plus its right context. fifo=18 stands for the three
  // whole chunks in 32000 samples; enrolment runs no padded tail.
  EXPECT_EQ(log.lines("SortformerDiarizerPipeline"),
            (PipelineLines{"INFO Sortformer initialized with pre-loaded models",
                           "WARN Failed to enroll speaker named 'Ada' because no speech detected",
                           "WARN Failed to enroll speaker named 'Ada': not enough audio was provided. Please provide "
                           "at least 1.04 seconds of speech.",
                           "WARN Failed to enroll speaker (no name) because no speech detected",
                           "INFO Enrolled speaker (no name) with 32000 samples (2.0s), spkcache=0, fifo=18"}));

  const auto ada = diarizer->enrollSpeaker(sortformerToneAudio({{2, 2.0}}), std::nullopt, "Ada", false);
  ASSERT_NE(ada, nullptr);
  EXPECT_EQ(ada->index(), 2);
  EXPECT_EQ(ada->name(), "Ada");
  EXPECT_GT(diarizer->state().fifoLength, 0);
  // Nothing streamed since: the enrolled speaker and the cache stay.
  const auto timeline =
      diarizer->processComplete(sortformerToneAudio({{std::nullopt, 1.0}, {2, 2.0}}), std::nullopt, std::nullopt, true, {});
  ASSERT_TRUE(timeline->speakers().contains(2));
  EXPECT_EQ(timeline->speakers().at(2)->name(), "Ada");
  // The tone in the recording lands in the slot Ada was enrolled in, so the name and the new
  // segments belong to the same speaker.
  EXPECT_FALSE(timeline->speakers().at(2)->finalizedSegments().empty());

  // A named slot is kept unless overwriting is asked for.
  log.clear();
  // The recording left segments in the timeline, so this call also logs the reset warning. The
  // next enrolment does not, since a refused one clears them.
  EXPECT_EQ(diarizer->enrollSpeaker(sortformerToneAudio({{2, 2.0}}), std::nullopt, "Bob", false), nullptr);
  EXPECT_EQ(diarizer->timeline()->speakers().at(2)->name(), "Ada");
  const auto bob = diarizer->enrollSpeaker(sortformerToneAudio({{2, 2.0}}), std::nullopt, "Bob", true);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(diarizer->timeline()->speakers().at(2)->name(), "Bob");
  const PipelineLines lines = log.lines("SortformerDiarizerPipeline");
  // Asserted, not expected, because the lines below index into the vector.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARN Trying to enroll a speaker while timeline has segments; timeline will be reset");
  EXPECT_EQ(lines[1], "WARN Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Ada' at index 2 "
                      "and overwritingAssignedSpeakerName=false");
  EXPECT_EQ(lines[2], "WARN Newly-enrolled speaker named 'Bob' will overwrite the old one named Ada at index 2");

  // After streaming, a whole recording starts afresh.
  diarizer->addAudio(std::vector<float>(20000, 0.0f));
  (void)diarizer->process();
  const auto afresh = diarizer->processComplete(std::vector<float>(16000, 0.0f), std::nullopt, std::nullopt, true, {});
  EXPECT_TRUE(afresh->speakers().empty());
  // The recording started with fresh model memory, and its single padded chunk is far too short to
  // push frames out of the FIFO into the cache.
  EXPECT_EQ(diarizer->state().spkcacheLength, 0);
}

TEST(SortformerDiarizer, DebugLineAfterAWholeRecording) {
  SortformerConfig config = SortformerConfig::defaultPreset();
  config.debugMode = true;
  auto diarizer = readySortformer(config);
  ::testing::internal::CaptureStdout();
  (void)diarizer->processComplete(std::vector<float>(32000, 0.0f), std::nullopt, std::nullopt, true, {});
  // 104 values are 26 frames of 4 slots, and the 4 chunks include the padded tail.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[DEBUG] Phase 2 complete: diarizerChunks=4, totalProbs=104, totalFrames=26\n");
}

// Creation and initialization are separate steps because the shared suite sees only the Diarizer
// interface, which has no initialize(). The cast holds since the first function makes nothing but
// a SortformerDiarizer.
testing::DiarizerContract sortformerContract() {
  return {"Sortformer", [] { return std::make_unique<SortformerDiarizer>(); },
          [](Diarizer& diarizer) { static_cast<SortformerDiarizer&>(diarizer).initialize(sortformerStandIn()); },
          [] { return sortformerToneAudio({{1, 2.0}}); }, "SortformerError", 7};
}

using testing::DiarizerContractTest;
INSTANTIATE_TEST_SUITE_P(Sortformer, DiarizerContractTest, ::testing::Values(sortformerContract()),
                         [](const auto& info) { return info.param.name; });

// Reports what a diarizer holds straight after construction, before models or audio. The private
// members are read through the inspector, which the class names as a friend.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "SortformerDiarizer", answers) {
  const SortformerDiarizer first;
  const SortformerDiarizer second;
  answers.text("logger.subsystem", first.logger().subsystem());
  answers.text("logger.category", first.logger().category());
  answers.value("lastAudioSample", SortformerDiarizerInspector::lastAudioSample(first));
  answers.object("melSpectrogram", &first != &second,
                 "each diarizer builds its own front end with the fixed settings of every Sortformer path");
  answers.state("_models", SortformerDiarizerInspector::hasModels(first) ? korvello::testing::StartingState::present
                                                                         : korvello::testing::StartingState::absent);
  answers.state("_numFramesProcessed", korvello::testing::zeroness(first.numFramesProcessed()));
  answers.state("_realSamplesReceived", korvello::testing::zeroness(SortformerDiarizerInspector::realSamples(first)));
  answers.state("diarizerChunkIndex", korvello::testing::zeroness(SortformerDiarizerInspector::chunkIndex(first)));
  answers.state("melFramesEmitted", korvello::testing::zeroness(SortformerDiarizerInspector::melFramesEmitted(first)));
  answers.state("startFeat", korvello::testing::zeroness(SortformerDiarizerInspector::startFeat(first)));
  answers.unobservable("audioBuffer", "the constructor's reset of the audio pipeline fills it with 256 zeros, the "
                                      "left padding of the first mel frame");
  answers.state("featureBuffer", korvello::testing::emptiness(SortformerDiarizerInspector::featureBuffer(first)));
}

}  // namespace
}  // namespace sondrel
