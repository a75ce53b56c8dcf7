/*
 * Exercises the diarizer at three levels. The functions in diarizer_chunk run on hand-made frame
 * tables, without any model. DiarizerManagerTest runs whole calls on small scripted models written
 * at run time, where single audio samples decide who talks and which way an embedding points.
 * DiarizerStandInTest does the same with prebuilt models, fed with tones or synthesized speech.
 * The manager cases lean on state that outlives a call: the speaker table carries numbers from
 * chunk to chunk and from run to run, so the order of runs on one instance matters.
 */
#include "libs/sondrel/diarization/online/diarizer_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/posix_file.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/diarization/online/diarizer_chunk_steps.h"
#include "libs/sondrel/diarization/online/speaker_utilities.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "libs/sondrel/testing/online_diarizer_test_models.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::OnnxType;

// Frames per chunk in the scripted segmentation. At the 0.016875 s per frame behind the expected
// times below, 589 frames reach 9.939 s, so a run that lasts to the final frame ends slightly
// before the chunk's 10 s.
constexpr std::size_t kManagerFrames = 589;

// Frames [from, to) of the local speakers given, others silent.
diarizer_chunk::FrameActivity managerActivity(std::size_t frames,
                                     std::initializer_list<std::tuple<std::size_t, std::size_t, std::size_t>> runs,
                                     float level = 1.0f) {
  diarizer_chunk::FrameActivity activity(frames, std::vector<float>(3, 0.0f));
  for (const auto& [speaker, from, to] : runs) {
    for (std::size_t f = from; f < to; ++f) activity[f][speaker] = level;
  }
  return activity;
}

// Speaker 0 holds frames 0 to 3 and speaker 1 frames 2 to 5. Both masks clear the shared frames 2
// and 3 and keep two frames each, so a mixture of voices stays out of them. The activity sums
// still count the shared frames, which gives 4 and 4.
TEST(DiarizerChunkSteps, MasksSkipOverlappedFramesButActivitiesCountThem) {
  const auto activity = managerActivity(6, {{0, 0, 4}, {1, 2, 6}});
  const auto masks = diarizer_chunk::soloMasks(activity);
  EXPECT_EQ(masks[0], (std::vector<float>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(masks[1], (std::vector<float>{0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(masks[2], (std::vector<float>(6, 0.0f)));
  EXPECT_EQ(diarizer_chunk::speakerActivities(activity), (std::array<float, 3>{4, 4, 0}));
}

// Each row passes frame activity, identifiers and activity sums separately, so a sum need not
// agree with its frames: one row gives 9.5 for a run of 100 frames to land just below the floor of
// 10. A local speaker yields a segment when its identifier is not empty, its sum reaches the floor
// and its run is long enough.
TEST(DiarizerChunkSteps, SegmentBuilder) {
  DiarizerConfig config;
  const std::vector<std::vector<float>> embeddings(3, std::vector<float>(256, 1.0f));  // norm 16
  const std::vector<std::string> ids = {"1", "2", "3"};
  struct BuilderRow {
    const char* name;
    diarizer_chunk::FrameActivity activity;
    std::vector<std::string> identifiers;
    std::array<float, 3> activities;
    std::vector<std::tuple<std::string, float, float>> expected;
  };
  diarizer_chunk::FrameActivity soft(kManagerFrames, std::vector<float>(3, 0.0f));
  for (std::size_t f = 0; f < 100; ++f) soft[f] = {0.2f, 0.31f, 0};  // 0.2 counts beside a speaker above 0.3
  for (std::size_t f = 100; f < 200; ++f) soft[f] = {0.2f, 0, 0};     // alone it needs more than 0.3
  // Expected times are the frame index times 0.016875, multiplied as double and then narrowed to
  // float, because the comparison below is exact. In the first row 59 frames last 0.9956 s and are
  // dropped, while 60 last 1.0125 s and give a segment from 1.6875 s to 2.7 s. In the threshold
  // row speaker 0's run stops at frame 100, where speaker 1 falls silent, so both segments end at
  // 1.6875 s.
  const BuilderRow rows[] = {
      {"59 frames are too short, 60 are enough",
       managerActivity(kManagerFrames, {{0, 0, 59}, {1, 100, 160}}), ids, {59, 60, 0},
       {{"2", static_cast<float>(100 * 0.016875), static_cast<float>(160 * 0.016875)}}},
      {"a run ending at the chunk's end", managerActivity(kManagerFrames, {{2, 500, 589}}), ids, {0, 0, 89},
       {{"3", static_cast<float>(500 * 0.016875), static_cast<float>(589 * 0.016875)}}},
      {"below the activity floor or without identifier",
       managerActivity(kManagerFrames, {{0, 0, 100}, {1, 200, 300}}), {"1", "", ""}, {9.5f, 100, 0}, {}},
      {"thresholds beside another speaker", soft, ids, {100, 100, 0},
       {{"1", 0.0f, static_cast<float>(100 * 0.016875)}, {"2", 0.0f, static_cast<float>(100 * 0.016875)}}},
      {"sorted by start, speaker order kept on ties",
       managerActivity(kManagerFrames, {{0, 300, 400}, {1, 0, 100}, {2, 0, 100}}), ids, {100, 100, 100},
       {{"2", 0.0f, static_cast<float>(100 * 0.016875)},
        {"3", 0.0f, static_cast<float>(100 * 0.016875)},
        {"1", static_cast<float>(300 * 0.016875), static_cast<float>(400 * 0.016875)}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // With a chunk offset of 0 the times count from the chunk's start. The check after this loop
    // passes 2.5 and finds it added to a run that begins at frame 0.
    const auto segments = diarizer_chunk::buildChunkSegments(row.activity, embeddings, row.identifiers, row.activities, 0, config);
    std::vector<std::tuple<std::string, float, float>> got;
    for (const auto& segment : segments) got.emplace_back(segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds);
    EXPECT_EQ(got, row.expected);
  }
  // Exactly the floor still builds segments (only assignment is strict).
  EXPECT_EQ(diarizer_chunk::buildChunkSegments(managerActivity(kManagerFrames, {{0, 0, 100}}), embeddings, ids, {10, 0, 0}, 2.5,
                                      config)
                .at(0)
                .startTimeSeconds,
            2.5f);
}

// The score is the activity divided by the length of the frame range, times a tenth of the
// embedding's norm capped at 1. The first case is 50 / 100 × 1. In the second, 100 / 50 shows that
// the ratio itself is not capped, and a norm of 5 gives 0.5. A zero embedding scores 0 even with a
// full ratio.
TEST(DiarizerChunkSteps, QualityScore) {
  EXPECT_FLOAT_EQ(diarizer_chunk::qualityScore(50, 0, 100, std::vector<float>(256, 1.0f)), 0.5f);  // norm 16 caps at 1
  EXPECT_FLOAT_EQ(diarizer_chunk::qualityScore(100, 0, 50, {3, 4}), 1.0f);                         // 2 × 0.5
  EXPECT_FLOAT_EQ(diarizer_chunk::qualityScore(10, 10, 20, {0, 0}), 0.0f);
}

// The duration is rounded to whole seconds before it becomes samples: 9.5 s turns into 160000, but
// 9.4 s into 144000. Chunks start one length minus the overlap apart, so 10 s with 2 s of overlap
// steps by 128000. A remainder gets its own chunk however short it is, as the single sample left
// over in the second row shows, and empty audio has no chunks.
TEST(DiarizerChunkSteps, ChunkPlan) {
  struct PlanRow {
    float duration, overlap;
    std::int64_t samples;
    std::vector<std::int64_t> starts;
  };
  const PlanRow rows[] = {
      {10, 0, 400000, {0, 160000, 320000}},
      {9.5f, 0, 160001, {0, 160000}},
      {9.4f, 0, 160000, {0, 144000}},
      {10, 2, 300000, {0, 128000, 256000}},
      {10, 0, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.duration);
    DiarizerConfig config;
    config.chunkDuration = row.duration;
    config.chunkOverlap = row.overlap;
    EXPECT_EQ(diarizer_chunk::chunkStarts(diarizer_chunk::planChunks(config, 16000), row.samples), row.starts);
  }
}

class DiarizerManagerTest : public ::testing::Test {
protected:
  DiarizerManagerTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-diarizer-manager")) {}

  // The counter gives each model its own folder, so writing a later model does not overwrite the
  // files that an earlier one was loaded from.
  std::shared_ptr<korvello::MLModel> model(const korvello::testing::OnnxModelSpec& spec) {
    const fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(++count_) + ".mlmodelc");
    testing::writeTestModel(folder, spec);
    return korvello::MLModel::load(folder);
  }
  // Every call writes and loads a new pair. The fixed 0.25 takes the place of a measured load
  // time, so the timing check can compare it exactly.
  DiarizerModels scriptedModels() {
    return {model(testing::segmentationFromLeadingSamples(kManagerFrames, 7)),
            model(testing::summingWespeaker(kManagerFrames, OnnxType::float32, 256)), 0.25};
  }

  korvello::PrivateScratchDirectory scratch_;
  int count_ = 0;
};

// Chunk audio whose first 100 frames make local speaker 0 talk; `pull`
// beyond the segmentation's reach turns the embedding's direction.
void addManagerSpeaker(std::vector<float>& audio, std::size_t chunkStart, float pull) {
  // The scripted segmentation reads seven samples per frame, and the one at offset 1 makes local
  // speaker 0 talk. For 100 frames the writes end at sample 99 × 7 + 1 = 694. All 589 frames
  // together reach only to sample 4122, so the value at 5000 changes what the embedding model sums
  // without changing who talks.
  for (std::size_t f = 0; f < 100; ++f) audio[chunkStart + f * 7 + 1] = 1.0f;
  audio[chunkStart + 5000] = pull;
}

// The first and third chunks carry the same audio. The second has a pull of -1000, which takes its
// sample sum from 100 to -900 and turns its embedding far enough to open a second speaker.
TEST_F(DiarizerManagerTest, NumbersSpeakersAcrossChunksAndCalls) {
  DiarizerConfig config;
  config.debugMode = true;
  DiarizerManager diarizer(config);
  // Even empty audio is refused here: a missing model is noticed before the shortcut for having
  // nothing to do.
  EXPECT_THROW((void)diarizer.performCompleteDiarization({}, 16000), DiarizerError);
  diarizer.initialize(scriptedModels());
  std::vector<float> audio(480000, 0.0f);
  addManagerSpeaker(audio, 0, 0);
  addManagerSpeaker(audio, 160000, -1000);
  addManagerSpeaker(audio, 320000, 0);
  // The start time of 100 s is added to the segment times, so chunk i begins at 100 + 10 × i. Each
  // run covers 100 frames, which is 1.6875 s.
  const DiarizationResult result = diarizer.performCompleteDiarization(audio, 16000, 100);
  ASSERT_EQ(result.segments.size(), 3u);
  const char* expectedIds[] = {"1", "2", "1"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result.segments[i].speakerId, expectedIds[i]);
    EXPECT_NEAR(result.segments[i].startTimeSeconds, 100 + 10.0 * static_cast<double>(i), 1e-4);
    EXPECT_NEAR(result.segments[i].endTimeSeconds, 100 + 10.0 * static_cast<double>(i) + 1.6875, 1e-4);
    // The first value of the summing model is the sum of the mask, and 100 frames belong to the
    // talker. It arrives as 100 because segment embeddings keep their raw length.
    EXPECT_FLOAT_EQ(result.segments[i].embedding[0], 100.0f);
  }
  ASSERT_TRUE(result.speakerDatabase && result.timings);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  const PipelineTimings& timings = *result.timings;
  EXPECT_EQ(timings.audioLoadingSeconds, 0);
  EXPECT_EQ(timings.modelCompilationSeconds, 0.25);
  EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds,
                   timings.segmentationSeconds + timings.embeddingExtractionSeconds + timings.speakerClusteringSeconds);
  EXPECT_GT(timings.segmentationSeconds, 0);

  // This run finds both speakers already in the table, so the second chunk is number 2 again and
  // the count stays at 2 instead of growing.
  const DiarizationResult again = diarizer.performCompleteDiarization(audio, 16000);
  ASSERT_EQ(again.segments.size(), 3u);
  EXPECT_EQ(again.segments[1].speakerId, "2");
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 2);

  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  try {
    (void)diarizer.performCompleteDiarization(audio, 16000);
    // Reached only if the call returns. EXPECT_THROW could check the exception's type but not its
    // error case.
    ADD_FAILURE() << "ran";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.errorCase(), DiarizerError::Case::notInitialized);
  }
  diarizer.initialize(scriptedModels());
  EXPECT_EQ(diarizer.performCompleteDiarization(audio, 16000).segments.at(2).speakerId, "1");
}

TEST_F(DiarizerManagerTest, ProgressAndDebugOff) {
  DiarizerManager diarizer;
  diarizer.initialize(scriptedModels());
  std::vector<double> progress;
  const auto record = [&](double fraction) { progress.push_back(fraction); };
  const DiarizationResult result = diarizer.performCompleteDiarization(std::vector<float>(400000, 0.0f), 16000, 0, record);
  // One report per chunk gives the fraction of samples covered: 160000 / 400000 = 0.4, then 0.8,
  // then 1.0 because the last chunk is cut at the audio's end. A closing 1.0 follows, and it is
  // the only report that empty audio gets.
  EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
  EXPECT_TRUE(result.segments.empty());
  // The speaker table and the timings are attached only in debug mode, which is off in the default
  // configuration.
  EXPECT_FALSE(result.speakerDatabase || result.timings);
  progress.clear();
  (void)diarizer.performCompleteDiarization({}, 16000, 0, record);
  EXPECT_EQ(progress, (std::vector<double>{1.0}));
}

// The messages state lengths in samples: 20 s become 320000, above the cap of 160000, and 0.4 s
// round to 0. An overlap as long as the chunk is refused because the next chunk would start where
// the last one did. Values that are not finite get their own message, since C++ defines no result
// for converting them to an integer.
TEST_F(DiarizerManagerTest, RefusesChunkPlansThatCannotWorkBeforeAnyPrediction) {
  const float nan = std::nanf("");
  struct RefusalRow {
    std::int64_t rate;
    float duration, overlap;
    const char* text;
  };
  const RefusalRow rows[] = {
      {44100, 10, 0, "Sample rate 44100 is not 16000"},
      {16000, nan, 0, "Chunk duration or overlap is not finite"},
      {16000, 10, std::numeric_limits<float>::infinity(), "Chunk duration or overlap is not finite"},
      {16000, 20, 0, "Chunk length of 320000 samples must lie in 1...160000"},
      {16000, 0.4f, 0, "Chunk length of 0 samples must lie in 1...160000"},
      {16000, 10, 10, "Chunk overlap of 160000 samples must be at least 0 and below 160000"},
      {16000, 10, -1, "Chunk overlap of -16000 samples must be at least 0 and below 160000"},
  };
  // Models that fail every prediction: reaching them would throw their error instead.
  DiarizerModels failing{model(testing::segmentationFromLeadingSamples(2, 7)), model(testing::failingWespeaker()), 0};
  // Now both models fail, so whichever is asked to predict first throws.
  failing.segmentationModel = model(testing::failingWespeaker());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    DiarizerConfig config;
    config.chunkDuration = row.duration;
    config.chunkOverlap = row.overlap;
    DiarizerManager diarizer(config);
    diarizer.initialize(failing);
    try {
      (void)diarizer.performCompleteDiarization(std::vector<float>(16000, 0.5f), row.rate);
      ADD_FAILURE() << "ran";
    } catch (const DiarizerError& error) {
      EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
      EXPECT_EQ(std::string(error.what()), std::string("Processing failed: ") + row.text);
    }
  }
  // The same models under a default configuration pass the plan checks, and the prediction itself
  // throws MLModelError. This shows that the refusals above came before any model ran.
  DiarizerManager diarizer;
  diarizer.initialize(failing);
  EXPECT_THROW((void)diarizer.performCompleteDiarization(std::vector<float>(16000, 0.5f), 16000),
               korvello::MLModelError);
}

TEST_F(DiarizerManagerTest, WholeSampleEmbedding) {
  DiarizerManager diarizer;
  EXPECT_THROW((void)diarizer.extractSpeakerEmbedding(std::vector<float>(100, 1.0f)), DiarizerError);
  diarizer.initialize(scriptedModels());
  // The mask holds 589 ones and the audio 160000 samples of 0.5, so the first two values are the
  // raw sums 589 and 80000, not scaled to unit length.
  const std::vector<float> embedding = diarizer.extractSpeakerEmbedding(std::vector<float>(160000, 0.5f));
  ASSERT_EQ(embedding.size(), 256u);
  EXPECT_EQ(embedding[0], 589.0f);  // the all-ones mask
  EXPECT_EQ(embedding[1], 80000.0f);

  // The last argument yields a segmentation model whose output shape states no frame count.
  // Without that count the length of the all-ones mask is unknown, and the call throws instead of
  // assuming one.
  diarizer.initialize({model(testing::segmentationFromLeadingSamples(kManagerFrames, 7, true)),
                       model(testing::summingWespeaker(kManagerFrames, OnnxType::float32, 256)), 0});
  try {
    (void)diarizer.extractSpeakerEmbedding(std::vector<float>(160000, 0.5f));
    ADD_FAILURE() << "extracted";
  } catch (const DiarizerError& error) {
    EXPECT_STREQ(error.what(), "Processing failed: Cannot determine segmentation frame count from model output shape");
  }
}

// The stand-in sets made at build time: "tones" hears 300, 1000 and 3000 Hz
// as local speakers 0–2, "voices" loud frames as local speaker 0.
class DiarizerStandInTest : public ::testing::Test {
protected:
  static fs::path standIn(const char* set, const char* model) {
    return fs::path(KORVELLO_ONLINE_DIARIZER_MODELS) / set / (std::string(model) + ".mlmodelc");
  }
  // Segmentation and embedding may come from different sets, so a test decides separately how
  // local speakers are found within a chunk and how voices are compared between chunks.
  static DiarizerModels standIns(const char* segmentationSet, const char* embeddingSet) {
    return DiarizerModels::load(standIn(segmentationSet, "kestrane_segmentation"),
                                standIn(embeddingSet, "wespeaker_v2"));
  }
  // A tone of half amplitude over [from, to) seconds, added to what sounds there.
  static void addStandInTone(std::vector<float>& audio, double frequency, double from, double to) {
    // The phase follows the absolute sample index, not the start of the stretch, so a whole-hertz
    // tone has the same waveform at second 1 as at second 21.
    for (auto i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000); ++i) {
      audio[i] += 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / 16000));
    }
  }
};

using StandInSpan = std::tuple<std::string, double, double>;

// Compares order, speakers and times. The collected text lists all segments found, so a failure
// shows the whole result. The sizes are asserted before the loop because a shorter result would be
// indexed past its end. Times may be off by 0.1 s, about six frames.
void expectStandInSpans(const DiarizationResult& result, const std::vector<StandInSpan>& expected) {
  std::string got;
  for (const auto& s : result.segments) {
    got += fmt::format("{} [{:.3f}, {:.3f}] ", s.speakerId, s.startTimeSeconds, s.endTimeSeconds);
  }
  ASSERT_EQ(result.segments.size(), expected.size()) << got;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.segments[i].speakerId, std::get<0>(expected[i])) << i << ": " << got;
    EXPECT_NEAR(result.segments[i].startTimeSeconds, std::get<1>(expected[i]), 0.1) << i << ": " << got;
    EXPECT_NEAR(result.segments[i].endTimeSeconds, std::get<2>(expected[i]), 0.1) << i << ": " << got;
  }
}

// The "voices" segmentation reports each loud frame as local speaker 0, so telling 1000 Hz from
// 300 Hz is left to the "tones" embedding and the speaker table. Each tone sits in a chunk of its
// own.
TEST_F(DiarizerStandInTest, LoudTonesKeepTheirSpeakersAcrossChunksCallsAndReloads) {
  DiarizerConfig config;
  config.debugMode = true;
  DiarizerManager diarizer(config);
  diarizer.initialize(standIns("voices", "tones"));
  std::vector<float> audio(480000, 0.0f);
  addStandInTone(audio, 1000, 1, 5);
  addStandInTone(audio, 300, 11, 15);
  addStandInTone(audio, 1000, 21, 25);
  const std::vector<StandInSpan> spans{{"1", 1, 5}, {"2", 11, 15}, {"1", 21, 25}};
  expectStandInSpans(diarizer.performCompleteDiarization(audio, 16000), spans);

  const DiarizationResult shifted = diarizer.performCompleteDiarization(audio, 16000, 100);
  expectStandInSpans(shifted, {{"1", 101, 105}, {"2", 111, 115}, {"1", 121, 125}});
  ASSERT_TRUE(shifted.speakerDatabase && shifted.timings);
  EXPECT_EQ(shifted.speakerDatabase->size(), 2u);
  EXPECT_EQ(shifted.speakerDatabase->at("1").size(), 256u);
  const PipelineTimings& timings = *shifted.timings;
  EXPECT_EQ(timings.audioLoadingSeconds, 0);
  EXPECT_GT(timings.modelCompilationSeconds, 0);
  EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds,
                   timings.segmentationSeconds + timings.embeddingExtractionSeconds + timings.speakerClusteringSeconds);
  EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds, timings.modelCompilationSeconds + timings.audioLoadingSeconds +
                                                       timings.totalInferenceSeconds + timings.postProcessingSeconds);
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 2);

  diarizer.cleanup();
  try {
    (void)diarizer.performCompleteDiarization(audio, 16000);
    ADD_FAILURE() << "ran without models";
  } catch (const DiarizerError& error) {
    EXPECT_EQ(error.errorCase(), DiarizerError::Case::notInitialized);
  }
  diarizer.initialize(standIns("voices", "tones"));
  expectStandInSpans(diarizer.performCompleteDiarization(audio, 16000), spans);
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 2);

  // Whole-sample embeddings: two tones lie about 1.5 apart, one tone in two places about 0.
  const auto embed = [&](std::size_t from) {
    // 64000 samples are 4 s, the length of each tone. The offsets 16000, 176000 and 336000 are
    // seconds 1, 11 and 21, where the tones begin, so no silence enters an embedding.
    return diarizer.extractSpeakerEmbedding(std::span<const float>(audio).subspan(from, 64000));
  };
  const std::vector<float> high = embed(16000);
  const std::vector<float> low = embed(176000);
  ASSERT_EQ(high.size(), 256u);
  EXPECT_NEAR(SpeakerUtilities::cosineDistance(high, low), 1.5, 0.05);
  EXPECT_NEAR(SpeakerUtilities::cosineDistance(high, embed(336000)), 0.0, 0.01);
}

TEST_F(DiarizerStandInTest, OverlappingTonesSpanTheirSharedStretchAndEachChunkSortsAlone) {
  DiarizerManager diarizer;
  diarizer.initialize(standIns("tones", "tones"));
  std::vector<float> audio(400000, 0.0f);
  // In every chunk the lower local speaker starts later: segments follow their starts.
  addStandInTone(audio, 1000, 1, 6);
  addStandInTone(audio, 300, 4, 9);
  addStandInTone(audio, 3000, 11, 16);
  addStandInTone(audio, 300, 14, 19);
  addStandInTone(audio, 3000, 20.5, 23.5);  // the last chunk is 5 s
  addStandInTone(audio, 1000, 21.5, 24.5);
  // Numbers follow the local speaker order, not the start times: in the first chunk 300 Hz is
  // local speaker 0 and becomes "1", although 1000 Hz, which becomes "2", starts earlier. The list
  // keeps the chunks in order and sorts by start within each.
  expectStandInSpans(diarizer.performCompleteDiarization(audio, 16000),
                     {{"2", 1, 6}, {"1", 4, 9}, {"3", 11, 16}, {"1", 14, 19}, {"3", 20.5, 23.5}, {"2", 21.5, 24.5}});

  // Chunks at 0, 8 and 16 s: the tone at 8.3 s lies in the first two and is reported by both.
  DiarizerConfig config;
  config.chunkOverlap = 2;
  DiarizerManager overlapping(config);
  overlapping.initialize(standIns("tones", "tones"));
  // 18 s of audio. The tone from 8.3 s to 9.8 s is listed twice with the same number, because
  // segments from overlapping chunks are not merged. The third chunk holds only silence and adds
  // nothing.
  std::vector<float> shared(288000, 0.0f);
  addStandInTone(shared, 1000, 2, 5);
  addStandInTone(shared, 300, 8.3, 9.8);
  addStandInTone(shared, 3000, 12, 15);
  expectStandInSpans(overlapping.performCompleteDiarization(shared, 16000),
                     {{"2", 2, 5}, {"1", 8.3, 9.8}, {"1", 8.3, 9.8}, {"3", 12, 15}});
}

// This segmentation model fails on a chunk whose first sample is 0.125, which lets the test pick
// the chunk that breaks. The tone at 21 s lies behind the failing chunk and is not reached in the
// first run.
TEST_F(DiarizerStandInTest, AChunkThatFailsStopsTheRunButKeepsEarlierSpeakers) {
  DiarizerManager diarizer;
  diarizer.initialize(DiarizerModels::load(fs::path(KORVELLO_ONLINE_DIARIZER_MODELS) / "variants" /
                                               "kestrane_segmentation_marker.mlmodelc",
                                           standIn("tones", "wespeaker_v2")));
  std::vector<float> audio(480000, 0.0f);
  addStandInTone(audio, 1000, 1, 5);
  addStandInTone(audio, 300, 21, 25);
  audio[160000] = 0.125f;  // chunk 1's first sample
  EXPECT_THROW((void)diarizer.performCompleteDiarization(audio, 16000), korvello::MLModelError);
  // Only the 1000 Hz speaker of chunk 0 is in the table. The repeated run matches it as "1" and
  // gives the 300 Hz tone the next free number.
  ASSERT_EQ(diarizer.speakerManager().speakerCount(), 1);
  audio[160000] = 0;
  expectStandInSpans(diarizer.performCompleteDiarization(audio, 16000), {{"1", 1, 5}, {"2", 21, 25}});
}

// espeak-ng's low voice and the same voice raised by sox's pitch shift, one turn per chunk.
TEST_F(DiarizerStandInTest, TwoSpokenVoicesEndToEnd) {
  const korvello::PrivateScratchDirectory scratch =
      korvello::PrivateScratchDirectory::create("sondrel-diarizer-voices");
  // The flag selects the raised voice. The sentences are placed between single quotes in a shell
  // command below, so they must not contain an apostrophe.
  const std::pair<bool, const char*> turns[] = {
      {false, "The quarterly meeting starts with a short review of the budget and the plans for the next year."},
      {true, "Thank you. I would like to add that the new office opens in March and everyone is invited to come."},
      {false, "Good, then let us move on to the hiring plan and the two open positions in the support team."},
  };
  std::vector<float> audio(480000, 0.0f);
  std::vector<std::pair<double, double>> spans;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string spoken = (fs::path(scratch.path()) / "spoken.wav").string();
    const std::string raw = (fs::path(scratch.path()) / "voiced.f32").string();
    // Needs espeak-ng and sox on the search path; a missing program makes the command return
    // nonzero and ends the test. Both files are overwritten on each turn.
    const std::string speak = fmt::format("espeak-ng -v en -p 20 -s 150 -w '{}' '{}'", spoken, turns[i].second);
    ASSERT_EQ(std::system(speak.c_str()), 0);
    // The output is headerless mono 32-bit float at 16 kHz, so its bytes can be copied straight
    // into the audio vector. sox counts pitch in cents, which makes 700 a rise of seven semitones.
    const std::string convert = fmt::format("sox '{}' -r 16000 -c 1 -e floating-point -b 32 -t raw '{}'{}", spoken,
                                            raw, turns[i].first ? " pitch 700" : "");
    ASSERT_EQ(std::system(convert.c_str()), 0);
    const std::string bytes = korvello::readFileContents(raw);
    // The cap keeps a long sentence inside its chunk: 8000 + 150000 = 158000 samples, below the
    // 160000 where the next chunk starts.
    const std::size_t count = std::min<std::size_t>(bytes.size() / sizeof(float), 150000);
    const std::size_t at = 160000 * i + 8000;  // half a second into the chunk
    std::memcpy(audio.data() + at, bytes.data(), count * sizeof(float));
    spans.emplace_back(static_cast<double>(at) / 16000, static_cast<double>(at + count) / 16000);
  }
  // The energy segmentation does not bridge the short silences between
  // espeak-ng's syllables: shorter runs count here.
  DiarizerConfig config;
  // 0.25 s is 15 frames of 0.016875 s, where the default asks for 60.
  config.minSpeechDuration = 0.25f;
  DiarizerManager diarizer(config);
  diarizer.initialize(standIns("voices", "voices"));
  const DiarizationResult result = diarizer.performCompleteDiarization(audio, 16000);
  const char* expected[] = {"1", "2", "1"};
  std::vector<double> covered(3, 0.0);
  for (const auto& segment : result.segments) {
    // Chunks are 10 s long without overlap here, so the start time gives the chunk and with it the
    // expected turn. The assertion below guards the indexing that follows.
    const auto chunk = static_cast<std::size_t>(segment.startTimeSeconds / 10);
    ASSERT_LT(chunk, 3u);
    SCOPED_TRACE(chunk);
    EXPECT_EQ(segment.speakerId, expected[chunk]);
    EXPECT_GE(segment.startTimeSeconds, spans[chunk].first - 0.1);
    EXPECT_LE(segment.endTimeSeconds, spans[chunk].second + 0.1);
    covered[chunk] += segment.endTimeSeconds - segment.startTimeSeconds;
  }
  // Syllable gaps and the minimum duration leave each turn partly uncovered.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(covered[i], 0.4 * (spans[i].second - spans[i].first)) << i;
  EXPECT_EQ(diarizer.speakerManager().speakerCount(), 2);
}

// Records the state of a manager that has only been constructed. Two instances exist side by side
// so that their parts can be compared by address.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "DiarizerManager", answers) {
  const DiarizerManager first;
  const DiarizerManager second;
  answers.text("logger.subsystem", first.logger().subsystem());
  answers.text("logger.category", first.logger().category());
  // Each manager's segmentation processor must have its own memory optimizer, and its buffer pool
  // must still be empty; a shared optimizer would make the pointers equal.
  answers.object("segmentationProcessor",
                 first.segmentationProcessor().logger.category() == "Segmentation" &&
                     first.segmentationProcessor().memoryOptimizer &&
                     first.segmentationProcessor().memoryOptimizer != second.segmentationProcessor().memoryOptimizer &&
                     first.segmentationProcessor().memoryOptimizer->pooledBufferCount() == 0,
                 "two managers own distinct processors");
  answers.state("embeddingExtractor", korvello::testing::absence(first.embeddingExtractor()));
  answers.state("models", first.isAvailable() ? korvello::testing::StartingState::present
                                              : korvello::testing::StartingState::absent);
}

}  // namespace
}  // namespace sondrel
