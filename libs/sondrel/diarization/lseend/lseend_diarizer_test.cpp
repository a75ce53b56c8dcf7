/*
 * Checks the streaming diarizer against two prepared models. The counter model's outputs encode
 * chunk, row and slot, so tests on it can name the exact values and frame counts that must reach
 * the timeline. The tones model answers a known sine tone per slot, so tests on it compare
 * segments and enrolled names with a schedule. Both models are loaded once and shared, while the
 * tests build their own diarizers and with them their own session state. The last part runs the
 * common diarizer contract and reports starting values through probes.
 */
#include "libs/sondrel/diarization/lseend/lseend_diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "libs/sondrel/diarization/lseend/lseend_error.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/diarizer_contract.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Loaded on the first call and shared from then on. Tests do not disturb one another through it,
// because the model state lives in each diarizer's session and not in the model.
std::shared_ptr<const LSEENDModel> lseendSharedCounter() {
  static const auto model = std::make_shared<const LSEENDModel>(
      fs::path(KORVELLO_LSEEND_MODELS) / "counter" / "ls_eend_counter.mlmodelc", korvello::MLComputeUnits::cpuOnly);
  return model;
}

// 8,048 samples at 8 kHz make the first chunk, every further 8,000 one more.
std::vector<float> lseendChunksOfAudio(std::int64_t chunks) {
  return std::vector<float>(static_cast<std::size_t>(8048 + 8000 * (chunks - 1)), 0.01f);
}

// The counter's rows of chunk k (k predictions before it) from row `first`.
std::vector<float> lseendCounterChunk(int k, int first) {
  std::vector<float> rows;
  for (int r = first; r < 10; ++r) {
    // Row 2, slot 0 of chunk 0 is 21 and row 0, slot 3 of chunk 2 is 2004, so a value out of place
    // shows which chunk, row and slot it came from.
    for (int s = 0; s < 4; ++s) rows.push_back(1000.0f * static_cast<float>(k) + 10.0f * r + s + 1);
  }
  return rows;
}

// True only for an LSEENDError of that case and text. A call that returns gives false, and an
// exception of another type passes through and fails the test.
bool lseendNotInitialized(const std::function<void()>& call) {
  try {
    call();
  } catch (const LSEENDError& e) {
    return e.errorCase() == LSEENDError::Case::notInitialized && std::string(e.what()) == "notInitialized";
  }
  return false;
}

TEST(LSEENDDiarizerTest, EveryChunkGoesToTheTimelineAfterTheSessionsWarmUp) {
  LSEENDDiarizer diarizer(lseendSharedCounter());
  EXPECT_FALSE(diarizer.process());
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);

  diarizer.addAudio(lseendChunksOfAudio(3), std::nullopt);
  const auto update = diarizer.process();
  ASSERT_TRUE(update);
  // 30 frames are run and the first two dropped, so chunk 0 adds 8 rows and the other two 10 each:
  // the 28 frames checked below.
  std::vector<float> expected = lseendCounterChunk(0, 2);
  for (int k = 1; k < 3; ++k) {
    const auto chunk = lseendCounterChunk(k, 0);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), expected);
  EXPECT_EQ(diarizer.numFramesProcessed(), 28);
  EXPECT_EQ(diarizer.framesFedToModel(), 30);

  // A new session drops its first two frames again; the model state goes on from zero.
  diarizer.reset();
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  diarizer.addAudio(lseendChunksOfAudio(1), std::nullopt);
  ASSERT_TRUE(diarizer.process());
  // Values of chunk 0 again show that the count in the model state was cleared; a state that
  // survived would give chunk 3, starting at 3021.
  EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), lseendCounterChunk(0, 2));
}

TEST(LSEENDDiarizerTest, FinalizationHappensOnceAndAudioIsStillAccepted) {
  LSEENDDiarizer diarizer(lseendSharedCounter());
  diarizer.addAudio(lseendChunksOfAudio(1), std::nullopt);
  EXPECT_TRUE(diarizer.finalizeSession());
  const std::int64_t frames = diarizer.numFramesProcessed();
  // One chunk leaves 10 - 2 = 8 frames, so more than 8 means the silence added at the end pushed
  // further frames out of the model.
  EXPECT_GT(frames, 8);
  EXPECT_FALSE(diarizer.finalizeSession());
  diarizer.addAudio(std::vector<float>(8000, 0.01f), std::nullopt);
  // Only mel chunks count as ready, so this also shows that addAudio turns samples into mel frames
  // at once, without waiting for process().
  EXPECT_GT(diarizer.session()->readyChunks(), 0);
  EXPECT_TRUE(diarizer.process());
  EXPECT_GT(diarizer.numFramesProcessed(), frames);
}

TEST(LSEENDDiarizerTest, WithoutAModelOnlyEmptyAudioIsAccepted) {
  LSEENDDiarizer empty;
  EXPECT_EQ(empty.timeline()->config().numSpeakers, 1);
  EXPECT_EQ(empty.timeline()->config().frameDurationSeconds, 0.1f);
  EXPECT_NO_THROW(empty.addAudio({}, std::nullopt));
  EXPECT_TRUE(lseendNotInitialized([&] { empty.addAudio(std::vector<float>{0.5f}, std::nullopt); }));
  EXPECT_TRUE(lseendNotInitialized([&] { (void)empty.process(); }));
  EXPECT_TRUE(lseendNotInitialized([&] { (void)empty.enrollSpeaker(std::vector<float>(8000), std::nullopt, "A", false); }));

  LSEENDDiarizer diarizer(lseendSharedCounter());
  diarizer.addAudio(lseendChunksOfAudio(2), std::nullopt);
  ASSERT_TRUE(diarizer.process());
  const auto timeline = diarizer.timeline();
  const auto segments = timeline->hasSegments();
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_FALSE(diarizer.targetSampleRate() || diarizer.modelFrameHz() || diarizer.numSpeakers());
  EXPECT_EQ(diarizer.timeline(), timeline);
  EXPECT_EQ(timeline->hasSegments(), segments);
  // Two chunks gave 20 - 2 = 18 frames. They are read from the timeline because the diarizer
  // itself answers 0 once its session is gone.
  EXPECT_EQ(timeline->numFinalizedFrames(), 18);
  EXPECT_TRUE(lseendNotInitialized([&] { (void)diarizer.process(); }));
}

TEST(LSEENDDiarizerTest, TheModelDecidesSlotsAndFrameDuration) {
  auto config = DiarizerTimelineConfig::defaultPreset(8, 0.08f);
  // A setting other than slots and frame duration, so the test can see the caller's value survive
  // beside the model's 4 slots and 0.1 s.
  config.onsetThreshold = 0.7f;
  LSEENDDiarizer diarizer(lseendSharedCounter(), config);
  EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
  EXPECT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
  EXPECT_EQ(diarizer.timeline()->config().onsetThreshold, 0.7f);
  EXPECT_EQ(diarizer.targetSampleRate(), 8000);
  EXPECT_EQ(diarizer.numSpeakers(), 4);
  // 0.1f widened to double is slightly above 0.1, so the rate is about 9.99999985 and an exact
  // comparison with 10.0 would fail.
  EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));

  LSEENDDiarizer later;
  later.initialize(lseendSharedCounter());
  EXPECT_TRUE(later.isAvailable());
  EXPECT_EQ(later.timeline()->config().numSpeakers, 4);
}

TEST(LSEENDDiarizerTest, AWholeRecordingReportsProgressPerChunk) {
  LSEENDDiarizer diarizer(lseendSharedCounter());
  std::vector<std::array<std::int64_t, 3>> progress;
  diarizer.processComplete(std::vector<float>(24000, 0.01f), 8000.0, std::nullopt, true,
                           [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                             progress.push_back({done, total, chunks});
                           });
  // The total is above the 24,000 samples given because closing silence is run too: four chunks of
  // 8,000, which make 40 frames, 38 after warm-up.
  EXPECT_EQ(progress, (std::vector<std::array<std::int64_t, 3>>{
                          {8000, 32000, 1}, {16000, 32000, 2}, {24000, 32000, 3}, {32000, 32000, 4}}));
  EXPECT_EQ(diarizer.numFramesProcessed(), 38);
  EXPECT_FALSE(diarizer.finalizeSession());
}

std::shared_ptr<const LSEENDModel> lseendSharedTones() {
  static const auto model = std::make_shared<const LSEENDModel>(
      fs::path(KORVELLO_LSEEND_MODELS) / "ls-eend/dih3/optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc",
      korvello::MLComputeUnits::cpuOnly);
  return model;
}

// One tone in a test signal. The start is included and the end is not, so spans that touch do not
// overlap.
struct LSEENDToneSpan {
  int slot;  // tones of 300, 1000, 2000 and 3000 Hz are slots 0 to 3
  double from, to;  // seconds
};

std::vector<float> lseendToneAudio(const std::vector<LSEENDToneSpan>& spans, double seconds, double rate) {
  static constexpr double kToneHz[] = {300, 1000, 2000, 3000};
  std::vector<float> audio(static_cast<std::size_t>(std::lround(seconds * rate)), 0.0f);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double value = 0;
    for (const auto& span : spans) {
      // Overlapping tones are summed. At half amplitude two of them stay within -1 to 1, and the
      // schedule below never has more than two at once.
      if (t >= span.from && t < span.to) value += 0.5 * std::sin(2 * std::numbers::pi * kToneHz[span.slot] * t);
    }
    audio[i] = static_cast<float>(value);
  }
  return audio;
}

// Each slot's finalized segments as (start frame, end frame).
std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> lseendSegmentsOf(
    const DiarizerTimeline& timeline) {
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> segments;
  for (const auto& [slot, speaker] : timeline.speakers()) {
    // A slot without segments gets no key, so comparing the whole map also proves that the other
    // slots stayed silent.
    for (const auto& segment : speaker->finalizedSegments()) segments[slot].emplace_back(segment.startFrame, segment.endFrame);
  }
  return segments;
}

// At 0.1 s a frame, 1.0 to 1.6 s is frames 10 to 16, the end not included. Slot 3 sounds inside
// slot 2's span, which covers overlapping speakers, and slot 1 is left out, so it must stay empty.
const std::vector<LSEENDToneSpan> kLSEENDSchedule = {{0, 1.0, 1.6}, {2, 1.8, 2.4}, {3, 2.0, 2.3}};
const std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> kLSEENDScheduleFrames = {
    {0, {{10, 16}}}, {2, {{18, 24}}}, {3, {{20, 23}}}};

TEST(LSEENDToneDiarizerTest, AWholeRecordingFindsEachToneOverItsFrames) {
  LSEENDDiarizer diarizer(lseendSharedTones());
  // The audio is at 16 kHz while the streaming test passes 8 kHz as the model's own rate, so this
  // run also covers resampling.
  const auto timeline = diarizer.processComplete(lseendToneAudio(kLSEENDSchedule, 3.0, 16000), 16000.0,
                                                 std::nullopt, true, {});
  EXPECT_EQ(lseendSegmentsOf(*timeline), kLSEENDScheduleFrames);
}

TEST(LSEENDToneDiarizerTest, StreamingInRandomPiecesGivesTheSameSegments) {
  const auto audio = lseendToneAudio(kLSEENDSchedule, 3.0, 8000);
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A fixed seed makes mt19937 repeat the same pieces, so the seed in the trace is enough to
    // replay a failure.
    std::mt19937 random(seed);
    LSEENDDiarizer diarizer(lseendSharedTones());
    std::size_t at = 0;
    while (at < audio.size()) {
      const std::size_t piece = std::min<std::size_t>(audio.size() - at, 1 + random() % 5000);
      (void)diarizer.process(std::span<const float>(audio).subspan(at, piece), std::nullopt);
      at += piece;
    }
    (void)diarizer.finalizeSession();
    EXPECT_EQ(lseendSegmentsOf(*diarizer.timeline()), kLSEENDScheduleFrames);
  }
}

// Gives each test a fresh diarizer on the tones model, so a name enrolled in one test is not there
// in the next.
class LSEENDEnrolmentTest : public ::testing::Test {
protected:
  // Raw bytes of every state array, to show the state unchanged.
  static std::vector<std::string> stateBytes(const LSEENDFeatureProvider& session) {
    std::vector<std::string> bytes;
    for (const auto& [name, array] : session.takeSnapshot().state.namedArrays()) {
      const auto* data = static_cast<const char*>(array->dataPointer());
      // Four bytes an element. Comparing bytes is stricter than comparing floats: 0.0 and -0.0
      // differ.
      bytes.emplace_back(data, data + array->count() * 4);
    }
    return bytes;
  }

  LSEENDDiarizer diarizer_{lseendSharedTones()};
  // A second of silence, then the speaker.
  std::vector<float> ada_ = lseendToneAudio({{1, 1.0, 1.8}}, 2.2, 8000);
};

TEST_F(LSEENDEnrolmentTest, ANameGoesToTheDominantFreeSlot) {
  const auto ada = diarizer_.enrollSpeaker(ada_, std::nullopt, "Ada", false);
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->index(), 1);
  EXPECT_EQ(ada->name(), "Ada");
  // Enrolment puts the stream back to its start: the name stays, but the sample's frames are
  // neither counted nor shown as segments.
  EXPECT_EQ(diarizer_.framesFedToModel(), 0);
  EXPECT_FALSE(diarizer_.timeline()->hasSegments());
  // Mostly Ada's tone, a little of another: the named slot is not taken over.
  const auto bo = diarizer_.enrollSpeaker(lseendToneAudio({{1, 1.0, 1.8}, {3, 2.0, 2.2}}, 2.6, 8000), std::nullopt,
                                          "Bo", false);
  ASSERT_TRUE(bo);
  // Slot 1 sounds for 0.8 s and slot 3 for 0.2 s, yet slot 3 wins because slot 1 already has Ada's
  // name.
  EXPECT_EQ(bo->index(), 3);
  EXPECT_EQ(diarizer_.timeline()->speakers().at(1)->name(), "Ada");

  const auto timeline = diarizer_.processComplete(lseendToneAudio(kLSEENDSchedule, 3.0, 8000), std::nullopt,
                                                  std::nullopt, true, {});
  // Leaving keepingEnrolledSpeakers unset keeps the names here, and the segments match those of a
  // diarizer without any enrolment.
  EXPECT_EQ(timeline->speakers().at(3)->name(), "Bo");
  EXPECT_EQ(lseendSegmentsOf(*timeline), kLSEENDScheduleFrames);
}

TEST_F(LSEENDEnrolmentTest, NobodyEnrolledRestoresSessionTimelineAndFrameCount) {
  // Ada's slot is now taken, so the same sample offered for Bo below has no free slot to score.
  ASSERT_TRUE(diarizer_.enrollSpeaker(ada_, std::nullopt, "Ada", false));
  diarizer_.addAudio(lseendToneAudio({{0, 0.2, 0.5}}, 1.5, 8000), std::nullopt);
  ASSERT_TRUE(diarizer_.process());
  // Left unprocessed, so that what has to be restored includes queued audio as well as finished
  // frames.
  diarizer_.addAudio(std::vector<float>(3000, 0.0f), std::nullopt);

  const auto ready = diarizer_.session()->readyChunks();
  const auto state = stateBytes(*diarizer_.session());
  const auto predictions = diarizer_.timeline()->finalizedPredictions();
  const auto segments = lseendSegmentsOf(*diarizer_.timeline());
  const auto frames = diarizer_.framesFedToModel();
  const auto expectRestored = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(diarizer_.session()->readyChunks(), ready);
    EXPECT_EQ(stateBytes(*diarizer_.session()), state);
    EXPECT_EQ(diarizer_.timeline()->finalizedPredictions(), predictions);
    EXPECT_EQ(lseendSegmentsOf(*diarizer_.timeline()), segments);
    EXPECT_EQ(diarizer_.framesFedToModel(), frames);
  };
  // Only the named slot scores.
  EXPECT_FALSE(diarizer_.enrollSpeaker(ada_, std::nullopt, "Bo", false));
  expectRestored("taken slot");
  // Silence scores in no slot, so there is neither a free nor a taken one to choose.
  EXPECT_FALSE(diarizer_.enrollSpeaker(std::vector<float>(16000, 0.0f), std::nullopt, "Bo", false));
  expectRestored("silence");
  EXPECT_EQ(diarizer_.timeline()->speakers().at(1)->name(), "Ada");
}

TEST_F(LSEENDEnrolmentTest, AnUnusableSourceRateFailsWithoutRollback) {
  diarizer_.addAudio(lseendToneAudio({}, 1.5, 8000), std::nullopt);
  // Rate 0 differs from the model's rate, so a sample that is not empty has to be converted, and
  // that fails.
  EXPECT_ANY_THROW(diarizer_.enrollSpeaker(ada_, 0.0, "Ada", false));
  // The queued audio was run before the sample failed, and stays run.
  EXPECT_GT(diarizer_.numFramesProcessed(), 0);
  EXPECT_EQ(diarizer_.session()->readyChunks(), 0);
}

testing::DiarizerContract lseendContract() {
  return {"LSEEND", [] { return std::make_unique<LSEENDDiarizer>(); },
          [](Diarizer& diarizer) { static_cast<LSEENDDiarizer&>(diarizer).initialize(lseendSharedTones()); },
          [] { return lseendToneAudio({{2, 1.0, 1.8}}, 2.4, 8000); }, "LSEENDError", 3};
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "LSEENDDiarizer", answers) {
  const LSEENDDiarizer diarizer;
  answers.text("logger.subsystem", diarizer.logger().subsystem());
  answers.text("logger.category", diarizer.logger().category());
  answers.state("model", korvello::testing::absence(diarizer.model()));
  answers.state("session", korvello::testing::absence(diarizer.session()));
  answers.state("framesFedToModel", korvello::testing::zeroness(diarizer.framesFedToModel()));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "LSEENDModel", answers) {
  const LSEENDModel first(fs::path(KORVELLO_LSEEND_MODELS) / "counter" / "ls_eend_counter.mlmodelc",
                          korvello::MLComputeUnits::cpuOnly);
  const LSEENDModel second(fs::path(KORVELLO_LSEEND_MODELS) / "counter" / "ls_eend_counter.mlmodelc",
                           korvello::MLComputeUnits::cpuOnly);
  bool bothFree = first.TEST_lock().try_lock();
  if (bothFree) {
    // The other model's lock is free while this one is held.
    bothFree = second.TEST_lock().try_lock();
    // Unlocked only when the try succeeded, since unlocking a mutex that is not held is undefined.
    if (bothFree) second.TEST_lock().unlock();
    first.TEST_lock().unlock();
  }
  answers.object("lock", bothFree && &first.TEST_lock() != &second.TEST_lock(), "two models hold distinct free locks");
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "LSEENDInput", answers) {
  const LSEENDMetadata metadata = lseendSharedCounter()->metadata();
  const LSEENDInput first(metadata);
  const LSEENDInput second(metadata);
  const auto& options = first.predictionOptions().outputBackings;
  // The options point at the input's own output arrays, so runs on two inputs do not write over
  // each other's results.
  answers.object("predictionOptions",
                 &first.predictionOptions() != &second.predictionOptions() && options.size() == 7 &&
                     options.at("probs") == first.outputProbs() &&
                     options.at("probs") != second.predictionOptions().outputBackings.at("probs"),
                 "two inputs hold distinct options, each backed by its own arrays");
  answers.state("warmupFrames", korvello::testing::zeroness(first.warmupFrames()));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "LSEENDFeatureProvider", answers) {
  answers.value("log10Scale", LSEENDFeatureProvider::log10Scale);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "StreamingChunkQueue", answers) {
  answers.unobservable("buffer", "the initializer appends the left-context zeros at once, so no queue is ever empty");
}

}  // namespace

namespace testing {
// The contract's name becomes the suffix of the generated test names.
INSTANTIATE_TEST_SUITE_P(LSEEND, DiarizerContractTest, ::testing::Values(lseendContract()),
                         [](const auto& info) { return info.param.name; });
}  // namespace testing

}  // namespace sondrel
