/*
 * Tests the diarizer manager from synthetic tones and hand-built embeddings up to synthesized
 * speech. The fixture hands each test a manager that already holds the generated models, a private
 * scratch folder and a captured log. Tests drive coroutines from plain code through
 * `blockingWait`, or spawn a detached task when they need to cancel it. Sample sources that fail
 * or stall on chosen reads aim at one of the two concurrent stages, telling them apart by the size
 * of the read. The clustering tests skip audio and models' predictions on it by passing a
 * hand-made `PreparedDiarization` to `cluster`. Offline mode and log settings are process-wide, so
 * tests that change them have to put them back.
 */
#include "libs/sondrel/diarization/offline/offline_diarizer_manager.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/audio/audio_source_factory.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

// A double, so that sample counts and times convert without integer division.
constexpr double kRate = 16000;

// Loaded on first use and shared by the whole process, since loading is slow. The object is
// deliberately never deleted, which avoids destruction order trouble at exit.
const OfflineDiarizerModels& generatedModels() {
  static const auto* models = [] {
    // Offline while loading, so the models come from the folder given at build time and not from
    // the network. The switch is global and is turned back below; later calls do not touch it.
    ModelHub::setOfflineMode(true);
    auto* loaded = new OfflineDiarizerModels(blockingWait([]() -> Task<OfflineDiarizerModels> {
      auto task = OfflineDiarizerModels::load(fs::path(KORVELLO_OFFLINE_DIARIZER_MODELS));
      co_return co_await std::move(task);
    }));
    ModelHub::setOfflineMode(false);
    return loaded;
  }();
  return *models;
}

// Speaker 0 (300 Hz) 0–5 s, a pause, speaker 1 (1000 Hz) 6–12 s, a pause, speaker 0 again 13–18 s.
float twoSpeakers(std::int64_t i) {
  const double t = static_cast<double>(i) / kRate;
  const auto tone = [t](double f) { return static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * f * t)); };
  // The turns are half-open: sample 80000 is exactly t = 5 and already silent, sample 96000 is t =
  // 6 and starts the second voice.
  if (t < 5) return tone(300);
  if (t >= 6 && t < 12) return tone(1000);
  if (t >= 13 && t < 18) return tone(300);
  return 0.0f;
}

std::vector<float> twoSpeakerAudio() {
  // 18 x 16000 = 288000 samples.
  std::vector<float> audio(static_cast<std::size_t>(18 * kRate));
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = twoSpeakers(static_cast<std::int64_t>(i));
  return audio;
}

// A type of its own, so a test can tell the planted failure from an error of the diarizer itself.
struct SeamError : korvello::Error {
  SeamError() : Error("SeamError", 1, "seam failed") {}
};

// Segmentation reads a step of fresh samples per window; the embedding stage whole windows.
class FailingSegmentationReads final : public AudioSampleSource {
public:
  // `failingRead` counts from 1 and `window` is the size in samples from which a read is taken to
  // be the embedding stage's.
  FailingSegmentationReads(std::vector<float> samples, int failingRead, std::int64_t window)
      : inner_(std::move(samples)), failingRead_(failingRead), window_(window) {}
  std::int64_t sampleCount() const override { return inner_.sampleCount(); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    // The size test comes first, so whole-window reads are not counted and cannot trip the
    // failure. With `failingRead` 4, three short reads succeed and the fourth throws.
    if (count < window_ && ++segmentationReads_ == failingRead_) throw SeamError();
    inner_.copySamples(destination, offset, count);
  }

private:
  ArrayAudioSampleSource inner_;
  int failingRead_;
  std::int64_t window_;
  // Mutable because `copySamples` is const, atomic because two tasks read the source at once.
  mutable std::atomic<int> segmentationReads_{0};
};

// Members are destroyed in reverse order: the manager goes first, then the log sink, and the
// scratch folder last, when nothing uses its files any more.
class OfflineDiarizerManagerTest : public ::testing::Test {
protected:
  OfflineDiarizerManagerTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-manager-test")) {
    korvello::setStandardErrorLogging(false);
    // Some of the messages the tests look for, such as "already prepared; skipping load", are
    // logged at debug level.
    korvello::setMinimumLogLevel(korvello::LogLevel::debug);
    manager_.initialize(generatedModels());
  }
  // Also runs after a test that stopped early, so a failed assertion does not leave offline mode
  // on for the next test.
  ~OfflineDiarizerManagerTest() override {
    korvello::setStandardErrorLogging(true);
    ModelHub::setOfflineMode(false);
  }

  // Lists the temporary sample files still on disk; `rfind(prefix, 0) == 0` is a starts-with test.
  // An empty list after a run means the run removed its file.
  std::vector<std::string> streamingFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.path()))
      if (entry.path().filename().string().rfind("sondrel-streaming-", 0) == 0) found.push_back(entry.path());
    return found;
  }

  korvello::PrivateScratchDirectory scratch_;
  korvello::testing::CapturingLogSink log_;
  OfflineDiarizerManager manager_{OfflineDiarizerConfig::defaultConfig()};
};

// The whole path from samples to segments. The progress vector needs no lock: one task appends to
// it, and it is read only after `blockingWait` has returned.
TEST_F(OfflineDiarizerManagerTest, TwoSpeakersFromSamples) {
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto result = blockingWait([&]() -> Task<DiarizationResult> {
    auto task = manager_.process(twoSpeakerAudio(), [&](std::int64_t k, std::int64_t total) {
      progress.emplace_back(k, total);
    });
    co_return co_await std::move(task);
  });
  // 18 s in steps of 2 s.
  ASSERT_EQ(progress.size(), 9u);
  // Expects (1, 9), (2, 9) and so on up to (9, 9), in that order and without gaps.
  for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(progress[i], (std::pair<std::int64_t, std::int64_t>(static_cast<std::int64_t>(i) + 1, 9)));

  ASSERT_EQ(result.segments.size(), 3u);
  // Half a second either way, since the segment borders need not fall exactly on the borders of
  // the tones.
  const double tolerance = 0.5;
  const struct {
    double start, end;
  } turns[] = {{0, 5}, {6, 12}, {13, 18}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(result.segments[i].startTimeSeconds, turns[i].start, tolerance) << i;
    EXPECT_NEAR(result.segments[i].endTimeSeconds, turns[i].end, tolerance) << i;
  }
  // The voice that returns after the pause must get its old label back, while the 1000 Hz voice
  // gets another.
  EXPECT_EQ(result.segments[0].speakerId, result.segments[2].speakerId);
  EXPECT_NE(result.segments[0].speakerId, result.segments[1].speakerId);
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  // Chunk embeddings are handed out only when `exposeChunkEmbeddings` is set, and this manager
  // uses the default configuration.
  EXPECT_FALSE(result.chunkEmbeddings);

  ASSERT_TRUE(result.timings);
  const auto& t = *result.timings;
  // Exactly zero, because the overload for samples passes a constant 0 as loading time.
  EXPECT_EQ(t.audioLoadingSeconds, 0.0);
  for (double stage : {t.modelCompilationSeconds, t.segmentationSeconds, t.embeddingExtractionSeconds,
                       t.speakerClusteringSeconds, t.postProcessingSeconds})
    EXPECT_GE(stage, 0.0);
  // The total is the sum of the stages, not the elapsed time; segmentation and embedding
  // extraction overlap, so the two can differ.
  EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, t.modelCompilationSeconds + t.audioLoadingSeconds + t.segmentationSeconds +
                                                 t.embeddingExtractionSeconds + t.speakerClusteringSeconds +
                                                 t.postProcessingSeconds);
}

// Runs the file overload through success, a failure in clustering and a failure to open, and looks
// for leftover sample files after each.
TEST_F(OfflineDiarizerManagerTest, SilenceHasNoSpeechAndFileRoadLeavesNoSampleFile) {
  // Points temporary files at the scratch folder, where `streamingFiles` searches; left elsewhere,
  // a forgotten file would go unnoticed.
  setenv("TMPDIR", scratch_.path().c_str(), 1);
  const fs::path speech = fs::path(scratch_.path()) / "speech.wav";
  const fs::path silence = fs::path(scratch_.path()) / "silence.wav";
  testing::writePcm16Wav(speech, 16000, 1, static_cast<std::int64_t>(18 * kRate),
                         [](std::int64_t frame, int) { return twoSpeakers(frame); });
  testing::writePcm16Wav(silence, 16000, 1, static_cast<std::int64_t>(5 * kRate), [](std::int64_t, int) { return 0.0f; });

  const auto result = blockingWait([&]() -> Task<DiarizationResult> { auto task = manager_.process(speech); co_return co_await std::move(task); });
  EXPECT_EQ(result.segments.size(), 3u);
  EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);
  EXPECT_TRUE(streamingFiles().empty());

  // A try block instead of `EXPECT_THROW`, because the case inside the error is checked too.
  try {
    blockingWait([&]() -> Task<DiarizationResult> { auto task = manager_.process(silence); co_return co_await std::move(task); });
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
  }
  EXPECT_TRUE(streamingFiles().empty());
  // Here the failure comes while the source is being made, before any stage has started.
  EXPECT_THROW(blockingWait([&]() -> Task<DiarizationResult> {
                 auto task = manager_.process(fs::path(scratch_.path()) / "absent.wav");
                 co_return co_await std::move(task);
               }),
               korvello::Error);
  EXPECT_TRUE(streamingFiles().empty());
  unsetenv("TMPDIR");
}

// Read 1 fails before a chunk was produced, read 4 after some may already be with the embedding
// stage. The same error also reaches that stage through the stream, yet the caller must see
// `SeamError` both times.
TEST_F(OfflineDiarizerManagerTest, SegmentationFailureWinsAndCallerCancellationEndsTheRun) {
  for (const int failingRead : {1, 4}) {
    auto source = std::make_shared<const FailingSegmentationReads>(twoSpeakerAudio(), failingRead,
                                                                   manager_.config().samplesPerWindow());
    EXPECT_THROW(blockingWait([&]() -> Task<DiarizationResult> { auto task = manager_.process(source, 0.0); co_return co_await std::move(task); }),
                 SeamError)
        << failingRead;
  }

  std::vector<float> long_(static_cast<std::size_t>(120 * kRate));
  // Repeats the 18 s pattern, so the long recording holds speech all the way through.
  for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = twoSpeakers(static_cast<std::int64_t>(i % (18 * 16000)));
  std::atomic<int> reported{0};
  // The lambdas capture locals by reference; this is sound because the handle is awaited below,
  // before they go out of scope.
  auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [&]() -> Task<DiarizationResult> {
    auto task = manager_.process(long_, [&](std::int64_t, std::int64_t) { ++reported; });
    co_return co_await std::move(task);
  });
  while (reported.load() == 0) std::this_thread::yield();
  // Sent only after the first progress report, so the cancel hits a run that is in the middle of
  // segmentation and not one that has yet to start.
  handle.cancel();
  EXPECT_THROW(blockingWait([&]() -> Task<DiarizationResult> { auto task = handle.value(); co_return co_await std::move(task); }),
               korvello::CancellationError);
  // 120 s in steps of 2 s make 60 chunks, so a count below 60 shows that segmentation stopped
  // early.
  EXPECT_LT(reported.load(), 60);
}

// Reads of one stage that take `delay` each, so that the stage runs for
// seconds; the third one says so.
class SlowStageReads final : public AudioSampleSource {
public:
  SlowStageReads(std::vector<float> samples, bool embedding, std::int64_t window, std::chrono::milliseconds delay)
      : inner_(std::move(samples)), embedding_(embedding), window_(window), delay_(delay) {}
  std::int64_t sampleCount() const override { return inner_.sampleCount(); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    // Picks the stage to slow down. With `embedding_` true, whole-window reads match (true ==
    // true) and short ones do not; with false it is the other way round.
    if ((count >= window_) == embedding_) {
      // By the third read the stage is inside its loop, so the test cancels between windows and
      // not during start-up.
      if (++reads_ == 3) reached.set();
      std::this_thread::sleep_for(delay_);
    }
    inner_.copySamples(destination, offset, count);
  }
  int reads() const { return reads_.load(); }
  // Mutable because it is set from a const method and waited on through a pointer to const.
  mutable korvello::testing::Event reached;

private:
  ArrayAudioSampleSource inner_;
  bool embedding_;
  std::int64_t window_;
  std::chrono::milliseconds delay_;
  mutable std::atomic<int> reads_{0};
};

// Cancel ends a run within 2 s whichever long stage it is in: segmentation
// and embedding between their windows, clustering between its steps.
TEST_F(OfflineDiarizerManagerTest, CancelEndsEachLongStageWithinTwoSeconds) {
  // 300 s in steps of 2 s give the 150 windows used below.
  std::vector<float> long_(static_cast<std::size_t>(300 * kRate));
  for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = twoSpeakers(static_cast<std::int64_t>(i % (18 * 16000)));
  for (const bool embedding : {false, true}) {
    SCOPED_TRACE(embedding ? "embedding" : "segmentation");
    // 150 windows of 50 ms: the stage alone would take 7.5 s.
    auto source = std::make_shared<const SlowStageReads>(long_, embedding, manager_.config().samplesPerWindow(),
                                                         std::chrono::milliseconds(50));
    auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [&]() -> Task<DiarizationResult> {
      auto task = manager_.process(source, 0.0);
      co_return co_await std::move(task);
    });
    // Blocks until the slowed stage is known to be running; only then does the measured time
    // start.
    ASSERT_TRUE(source->reached.wait());
    const auto cancelled = std::chrono::steady_clock::now();
    handle.cancel();
    EXPECT_THROW(blockingWait([&]() -> Task<DiarizationResult> { auto task = handle.value(); co_return co_await std::move(task); }),
                 korvello::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(2));
    // At 50 ms a read, the 2 s allowed above fit about 40 reads after the third one, so 60 leaves
    // some room and is still far below 150.
    EXPECT_LT(source->reads(), 60);
  }

  SCOPED_TRACE("clustering");
  std::vector<float> audio;
  // Four copies of the 18 s recording, 72 s in total, give clustering more embeddings to work on.
  for (int i = 0; i < 4; ++i) {
    const auto part = twoSpeakerAudio();
    audio.insert(audio.end(), part.begin(), part.end());
  }
  // Prepared outside the task to be cancelled, so the cancel can only take effect in `cluster`.
  const PreparedDiarization prepared = blockingWait([&]() -> Task<PreparedDiarization> {
    auto task = manager_.prepare(audio);
    co_return co_await std::move(task);
  });
  korvello::testing::Event gate;
  auto clustering = korvello::spawnDetached(korvello::TaskPriority::medium, [&]() -> Task<DiarizationResult> {
    // Holds the task back until the cancel is in place.
    gate.wait();
    co_return manager_.cluster(prepared);
  });
  // The order matters: if the gate opened first, clustering could finish before the cancel arrived
  // and the test would fail at random.
  clustering.cancel();
  gate.set();
  EXPECT_THROW(blockingWait([&]() -> Task<DiarizationResult> { auto task = clustering.value(); co_return co_await std::move(task); }),
               korvello::CancellationError);
}

// Plants a marker file in the cache, runs `prepareModels` with a scripted loader, and reads from
// the marker whether the cache was purged.
TEST_F(OfflineDiarizerManagerTest, ModelPreparationPurgesOnlyWhatCanBeFetchedAgain) {
  const fs::path folder = fs::path(scratch_.path()) / "models";
  const fs::path cache = folder / "speaker-diarization";
  const auto plant = [&] {
    fs::create_directories(cache);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the load begins.
    std::ofstream(cache / "verified.bin") << "model";
  };
  struct Case {
    const char* name;
    bool offline;
    bool force;
    // A null entry stands for a load that succeeds. The length of the list is also the number of
    // loads expected.
    std::vector<std::exception_ptr> failures;  // of the loads in turn
    bool purged;
    bool loaded;
  };
  const auto failed = std::make_exception_ptr(OfflineDiarizationError::processingFailed("corrupt"));
  const auto cancelled = std::make_exception_ptr(korvello::CancellationError());
  // "online fallback" traced: the first load throws, the cache is purged, the second load
  // succeeds, which makes two calls. "cancelled" stops after one call with the marker still there,
  // since a cancellation gets no fallback.
  const std::vector<Case> cases{
      {"offline forced", true, true, {nullptr}, false, true},
      {"offline fallback", true, false, {failed, nullptr}, false, true},
      {"offline both fail", true, false, {failed, failed}, false, false},
      {"cancelled", false, false, {cancelled}, false, false},
      {"online forced", false, true, {nullptr}, true, true},
      {"online fallback", false, false, {failed, nullptr}, true, true},
  };
  for (const auto& c : cases) {
    // Planted anew for each case, as an earlier one may have purged it.
    plant();
    ModelHub::setOfflineMode(c.offline);
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    std::size_t calls = 0;
    manager.setModelLoader([&](fs::path, std::optional<korvello::MLModelConfiguration>) -> Task<OfflineDiarizerModels> {
      // A load beyond the script succeeds instead of reading past the end of the list; the check
      // on `calls` then reports it.
      const auto failure = calls < c.failures.size() ? c.failures[calls] : nullptr;
      ++calls;
      if (failure) std::rethrow_exception(failure);
      // The models were already loaded by the fixture, so this call does not change the offline
      // mode set for the case.
      co_return generatedModels();
    });
    bool threw = false;
    try {
      blockingWait([&]() -> Task<void> {
        auto task = manager.prepareModels(folder, std::nullopt, c.force);
        co_await std::move(task);
      });
    } catch (...) {
      threw = true;
    }
    EXPECT_EQ(fs::exists(cache / "verified.bin"), !c.purged) << c.name;
    EXPECT_EQ(manager.models().has_value(), c.loaded) << c.name;
    EXPECT_EQ(threw, !c.loaded) << c.name;
    EXPECT_EQ(calls, c.failures.size()) << c.name;
  }
  ModelHub::setOfflineMode(false);

  // Held models are not reloaded without force.
  std::size_t calls = 0;
  // The fixture's manager holds models from its constructor, so this loader must not be called at
  // all.
  manager_.setModelLoader([&](fs::path, std::optional<korvello::MLModelConfiguration>) -> Task<OfflineDiarizerModels> {
    ++calls;
    co_return generatedModels();
  });
  blockingWait([&]() -> Task<void> {
    auto task = manager_.prepareModels(folder);
    co_await std::move(task);
  });
  EXPECT_EQ(calls, 0u);
  EXPECT_TRUE(log_.contains("Offline diarizer models already prepared; skipping load"));
  // Left in the log by the fallback cases of the table above.
  EXPECT_TRUE(log_.contains("Fallback download + compile completed in "));
}

// Builds an embedding whose leading values are given and whose other values are zero. Chunk 3 gets
// the times 6 s to 10 s, in line with a step of 2 s.
TimedEmbedding handMade(std::int64_t chunk, std::int64_t speaker, std::vector<float> values) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = speaker;
  e.startTime = 2.0 * static_cast<double>(chunk);
  e.endTime = e.startTime + 4;
  // Must come before the copy of the first 128 values below, which would otherwise read past the
  // end of a short list.
  values.resize(256, 0.0f);
  e.embedding256 = values;
  e.rho128.assign(values.begin(), values.begin() + 128);
  return e;
}

// Wraps embeddings in a segmentation that agrees with them, so `cluster` can be tested without
// running a model on audio. The source holds 20 s of silence.
PreparedDiarization preparedWith(std::vector<TimedEmbedding> embeddings) {
  PreparedDiarization prepared;
  prepared.audioSource = std::make_shared<const ArrayAudioSampleSource>(std::vector<float>(16000 * 20, 0.0f));
  auto& segmentation = prepared.segmentation;
  segmentation.numChunks = 5;
  // At least five chunks, more if an embedding lies further on: chunk index 9 makes it 10. The
  // weights are indexed by chunk below, so the count has to cover the highest one.
  for (const auto& e : embeddings) segmentation.numChunks = std::max(segmentation.numChunks, e.chunkIndex + 1);
  segmentation.numFrames = 589;
  // 589 frames share a window of 10 s, about 0.017 s each.
  segmentation.frameDuration = 10.0 / 589;
  for (std::int64_t c = 0; c < segmentation.numChunks; ++c) {
    // The same 2 s step as in `handMade`, so chunk offsets and embedding start times match.
    segmentation.chunkOffsets.push_back(2.0 * static_cast<double>(c));
    segmentation.speakerWeights.emplace_back(589, 3);
  }
  for (const auto& e : embeddings) {
    auto& weights = segmentation.speakerWeights[static_cast<std::size_t>(e.chunkIndex)];
    // The embedding's local speaker is active in every frame of its chunk.
    for (std::int64_t f = 0; f < weights.frames(); ++f) weights.row(f)[static_cast<std::size_t>(e.speakerIndex)] = 1.0f;
  }
  // Moved last, because the loops above still read the list.
  prepared.timedEmbeddings = std::move(embeddings);
  return prepared;
}

// Takes `cluster` through its special inputs: no models, no embeddings, one embedding, only NaN
// rows, and then a mixed set with and without the constrained assignment.
TEST_F(OfflineDiarizerManagerTest, ClusterStagePaths) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.exposeChunkEmbeddings = true;
  OfflineDiarizerManager manager(config);
  EXPECT_THROW(manager.cluster(preparedWith({handMade(0, 0, {30})})), OfflineDiarizationError);  // no models
  manager.initialize(generatedModels());
  try {
    // Models are present now, so the empty list itself is what raises `noSpeechDetected`.
    manager.cluster(preparedWith({}));
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
  }

  const auto single = manager.cluster(preparedWith({handMade(1, 0, {30})}));
  ASSERT_EQ(single.chunkEmbeddings->size(), 1u);
  EXPECT_EQ((*single.chunkEmbeddings)[0].speakerId, "S1");
  // A single embedding makes one cluster with one member: cluster 0 holds 1.
  EXPECT_TRUE(log_.contains("VBx warm start clusters: 1 histogram: [0: 1]"));

  // Dropping the NaN rows would leave nothing to cluster, so both are kept, which is why the log
  // reads 2/2.
  const auto allNaN = manager.cluster(preparedWith({handMade(0, 0, {NAN, 1}), handMade(1, 0, {1, NAN})}));
  EXPECT_TRUE(log_.contains("Clustering will use 2/2 embeddings (NaN filtered)"));
  EXPECT_EQ(allNaN.chunkEmbeddings->size(), 2u);

  // Chunk 0 holds two embeddings of voice A: only the constrained assignment keeps them apart.
  const std::vector<TimedEmbedding> embeddings{handMade(0, 0, {30, 0}), handMade(0, 1, {29, 3}),
                                               handMade(1, 0, {0, 30}), handMade(2, 0, {0, 30}),
                                               handMade(3, 0, {30, 1}), handMade(4, 0, {NAN, 30})};
  const auto constrained = manager.cluster(preparedWith(embeddings));
  // The last embedding is left out of the clustering because of its NaN, but it still gets a
  // speaker: six chunk embeddings come back.
  EXPECT_TRUE(log_.contains("Clustering will use 5/6 embeddings (NaN filtered)"));
  const auto& chunks = *constrained.chunkEmbeddings;
  ASSERT_EQ(chunks.size(), 6u);
  // Entries 0 and 1 are {30, 0} and {29, 3}, nearly the same direction, but they belong to
  // different local speakers of chunk 0 and so must not share a label.
  EXPECT_NE(chunks[0].speakerId, chunks[1].speakerId);
  EXPECT_EQ(chunks[2].speakerId, chunks[3].speakerId);
  EXPECT_NE(chunks[4].speakerId, chunks[2].speakerId);

  // Without the constraint each embedding simply goes to its nearest cluster, so the two from
  // chunk 0 join each other and the similar voice in chunk 3.
  config.clustering.constrainedAssignment = false;
  OfflineDiarizerManager plain(config);
  plain.initialize(generatedModels());
  const auto nearest = plain.cluster(preparedWith(embeddings));
  EXPECT_EQ((*nearest.chunkEmbeddings)[0].speakerId, (*nearest.chunkEmbeddings)[1].speakerId);
  EXPECT_EQ((*nearest.chunkEmbeddings)[0].speakerId, (*nearest.chunkEmbeddings)[4].speakerId);

  for (const auto* result : {&single, &allNaN, &constrained, &nearest}) {
    const auto& t = *result->timings;
    EXPECT_GE(t.postProcessingSeconds, 0.0);
    EXPECT_GE(t.speakerClusteringSeconds, 0.0);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, t.modelCompilationSeconds + t.audioLoadingSeconds +
                                                   t.segmentationSeconds + t.embeddingExtractionSeconds +
                                                   t.speakerClusteringSeconds + t.postProcessingSeconds);
  }
}

// Two voices, three embeddings each, at a distance apart on the unit sphere:
// the configured threshold decides which distances are one speaker, and
// the warm start carries that answer through VBx, which merges clusters but
// cannot split one.
TEST_F(OfflineDiarizerManagerTest, ClusteringTableFollowsTheConfiguredThreshold) {
  // The distances leave a gap between 0.4 and 0.8, so the test does not hang on the exact
  // threshold.
  const struct Case {
    double distance;  // between the two voices' unit directions
    bool oneSpeaker;
  } cases[] = {{0.1, true}, {0.4, true}, {0.8, false}, {1.2, false}, {1.7, false}};
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.exposeChunkEmbeddings = true;
  OfflineDiarizerManager manager(config);
  manager.initialize(generatedModels());
  for (const Case& c : cases) {
    // The chord `distance` between unit vectors is an angle of 2·asin(distance / 2).
    const double angle = 2 * std::asin(c.distance / 2);
    // Long enough that VBx, on these features, keeps apart whatever the warm start splits.
    const double length = 300;
    std::vector<TimedEmbedding> embeddings;
    for (std::int64_t row = 0; row < 6; ++row) {
      // Rows 0 to 2 are the first voice, rows 3 to 5 the second. Each row has its own chunk, so
      // two rows never compete for a label within one chunk.
      const double a = row < 3 ? 0.0 : angle;
      // 0, 0.01 or 0.02 of the length on a third axis, that is 0, 3 or 6, so that the rows of one
      // voice are close but not identical.
      const double jitter = 0.01 * static_cast<double>(row % 3);
      embeddings.push_back(handMade(row, 0,
                                    {static_cast<float>(length * std::cos(a)), static_cast<float>(length * std::sin(a)),
                                     static_cast<float>(length * jitter)}));
    }
    const auto result = manager.cluster(preparedWith(embeddings));
    const auto& chunks = *result.chunkEmbeddings;
    ASSERT_EQ(chunks.size(), 6u);
    std::string labels;
    for (const auto& chunk : chunks) labels += chunk.speakerId + " ";
    SCOPED_TRACE(fmt::format("distance {}: {}", c.distance, labels));
    for (std::size_t row = 1; row < 6; ++row) {
      // Rows 1 and 2 must always share the label of row 0; rows 3 to 5 must share it exactly when
      // the case expects one speaker.
      EXPECT_EQ(chunks[row].speakerId == chunks[0].speakerId, row < 3 || c.oneSpeaker) << row;
    }
  }
}

// Asking for a count judges the speakers the timeline holds. Ten windows,
// each with one voice of two (A then B); in the third and the eighth a
// second local speaker, C, far from both, whom VBx keeps as a cluster of
// its own but who wins no frame: the plain answer shows A and B. Asked for
// that answer's count, the answer stands; k-means to two would merge A with
// B and give C a speaker who never shows.
TEST_F(OfflineDiarizerManagerTest, RequestedCountTable) {
  // Puts the voices in the plane of the first two axes and the stray on the third, at a right
  // angle to both. The jitter has the fourth axis to itself, so it does not move a voice towards
  // another.
  const auto voices = [](double distance, bool stray) {
    const double angle = 2 * std::asin(distance / 2);
    std::vector<TimedEmbedding> embeddings;
    for (std::int64_t chunk = 0; chunk < 10; ++chunk) {
      const double a = chunk < 5 ? 0.0 : angle;
      const auto jitter = static_cast<float>(3 * (chunk % 3));
      embeddings.push_back(handMade(chunk, 0, {static_cast<float>(300 * std::cos(a)),
                                               static_cast<float>(300 * std::sin(a)), 0, jitter}));
      // The stray is local speaker 1 in chunks 2 and 7, beside the voice that is local speaker 0
      // there.
      if (stray && (chunk == 2 || chunk == 7)) embeddings.push_back(handMade(chunk, 1, {0, 0, 300, jitter}));
    }
    return embeddings;
  };
  struct Request {
    // An empty field puts no limit on the count.
    std::optional<std::int64_t> numSpeakers, minSpeakers, maxSpeakers;
  };
  const struct Case {
    const char* name;
    std::vector<TimedEmbedding> embeddings;
    Request request;
    std::int64_t speakers;  // on the timeline, asked and unasked
    bool unchanged;         // the asked answer is the plain one
  } cases[] = {
      {"a stray cluster that wins no frame, asked for the two found", voices(0.8, true), {2, {}, {}}, 2, true},
      {"the same, asked for at most two", voices(0.8, true), {{}, {}, 2}, 2, true},
      {"the same, asked for three: none better is found", voices(0.8, true), {3, {}, {}}, 2, true},
      {"two clean voices asked for two", voices(1.2, false), {2, {}, {}}, 2, true},
      {"two close voices heard as one, asked for two", voices(0.4, false), {2, {}, {}}, 2, false},
  };
  // The whole answer as text, with times to two decimals. Comparing two of these checks labels,
  // borders and order at once, and the text also explains a failure.
  const auto timeline = [](const DiarizationResult& result) {
    std::string text;
    for (const auto& segment : result.segments) {
      text += fmt::format("{} {:.2f}-{:.2f}; ", segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds);
    }
    return text;
  };
  // Counts the speakers that own a segment, so a cluster that wins no frame is not counted.
  const auto speakersOf = [](const DiarizationResult& result) {
    std::set<std::string> speakers;
    for (const auto& segment : result.segments) speakers.insert(segment.speakerId);
    return static_cast<std::int64_t>(speakers.size());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same embeddings without a request give the answer to compare with.
    OfflineDiarizerManager plain(OfflineDiarizerConfig::defaultConfig());
    plain.initialize(generatedModels());
    const auto unasked = plain.cluster(preparedWith(c.embeddings));
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.clustering.numSpeakers = c.request.numSpeakers;
    config.clustering.minSpeakers = c.request.minSpeakers;
    config.clustering.maxSpeakers = c.request.maxSpeakers;
    OfflineDiarizerManager manager(config);
    manager.initialize(generatedModels());
    const auto asked = manager.cluster(preparedWith(c.embeddings));
    EXPECT_EQ(speakersOf(asked), c.speakers) << timeline(asked);
    // The last case is left out: its voices, 0.4 apart, are heard as one without a request and as
    // two with it.
    if (c.unchanged) {
      EXPECT_EQ(speakersOf(unasked), c.speakers) << timeline(unasked);
      EXPECT_EQ(timeline(asked), timeline(unasked));
    }
  }
}

// Two voices: espeak-ng's low voice, and the same voice raised by sox's pitch shift.
TEST_F(OfflineDiarizerManagerTest, TwoSpokenVoicesEndToEnd) {
  // Keeps `prepareModels` to the models on disk.
  ModelHub::setOfflineMode(true);
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
  blockingWait([&]() -> Task<void> {
    auto task = manager.prepareModels(fs::path(KORVELLO_OFFLINE_DIARIZER_MODELS) / "speech");
    co_await std::move(task);
  });
  ModelHub::setOfflineMode(false);

  const fs::path dir = scratch_.path();
  const std::vector<std::pair<bool, std::string>> turns{
      {false, "The quarterly meeting starts with a short review of the budget and the plans for the next year."},
      {true, "Thank you. I would like to add that the new office opens in March and everyone is invited to come."},
      {false, "Good, then let us move on to the hiring plan and the two open positions in the support team."},
  };
  const AudioSourceFactory factory(dir);
  std::vector<float> recording;
  std::vector<std::pair<double, double>> spans;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const fs::path spoken = dir / ("turn" + std::to_string(i) + ".wav");
    const fs::path voiced = dir / ("voiced" + std::to_string(i) + ".wav");
    // The sentence goes to the shell in single quotes, so the texts above must not contain an
    // apostrophe.
    const std::string speak = "espeak-ng -v en -p 20 -s 150 -w '" + spoken.string() + "' '" + turns[i].second + "'";
    // An assertion, because without the spoken file the rest of the test has nothing to work on.
    ASSERT_EQ(std::system(speak.c_str()), 0);
    // Resamples to the 16 kHz the recording uses; sox counts pitch in cents, so 700 raises the
    // second voice by seven semitones.
    const std::string shift = "sox '" + spoken.string() + "' -r 16000 '" + voiced.string() + "'" +
                              (turns[i].first ? " pitch 700" : "");
    ASSERT_EQ(std::system(shift.c_str()), 0);
    auto part = factory.makeDiskBackedSource(voiced, 16000);
    std::vector<float> samples(static_cast<std::size_t>(part.source.sampleCount()));
    part.source.copySamples(samples.data(), 0, part.source.sampleCount());
    // Called by hand, since this source does not go through `process`, which would remove its
    // file.
    part.source.cleanup();
    const double start = static_cast<double>(recording.size()) / kRate;
    recording.insert(recording.end(), samples.begin(), samples.end());
    // Taken before the pause is added, so a span covers speech only. If the first turn lasts 6 s,
    // its span is 0 to 6 and the next one starts at 9.
    spans.emplace_back(start, static_cast<double>(recording.size()) / kRate);
    recording.insert(recording.end(), static_cast<std::size_t>(3 * kRate), 0.0f);  // a pause
  }
  const fs::path file = dir / "meeting.wav";
  testing::writePcm16Wav(file, 16000, 1, static_cast<std::int64_t>(recording.size()),
                         [&](std::int64_t frame, int) { return recording[static_cast<std::size_t>(frame)]; });

  std::vector<std::int64_t> reported;
  const auto result = blockingWait([&]() -> Task<DiarizationResult> {
    auto task = manager.process(file, [&](std::int64_t k, std::int64_t) { reported.push_back(k); });
    co_return co_await std::move(task);
  });
  // The count must run 1, 2, 3 without a gap or a repeat.
  for (std::size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], static_cast<std::int64_t>(i) + 1);

  // Every segment lies in a turn (within one step) and carries that turn's voice; word gaps and
  // the minimum duration leave each turn partly uncovered.
  const double step = 2.0;
  std::vector<double> covered(turns.size(), 0.0);
  std::string text;
  for (const auto& segment : result.segments) {
    text += segment.speakerId + fmt::format(" [{:.2f}, {:.2f}] ", segment.startTimeSeconds, segment.endTimeSeconds);
  }
  for (const auto& segment : result.segments) {
    bool placed = false;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      // The segment must fit as a whole into one widened turn; one that runs across a pause into
      // the next turn is not placed and fails below.
      if (segment.startTimeSeconds >= spans[i].first - step && segment.endTimeSeconds <= spans[i].second + step) {
        // The low voice speaks first and is expected as "S1", the raised one as "S2".
        EXPECT_EQ(segment.speakerId, turns[i].first ? "S2" : "S1") << text;
        covered[i] += segment.endTimeSeconds - segment.startTimeSeconds;
        placed = true;
      }
    }
    EXPECT_TRUE(placed) << text;
  }
  for (std::size_t i = 0; i < turns.size(); ++i) {
    // More than 40 % of a turn must be covered: over 2.4 s of a 6 s turn.
    EXPECT_GT(covered[i], 0.4 * (spans[i].second - spans[i].first)) << i << ": " << text;
  }
  const auto& t = *result.timings;
  EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, t.modelCompilationSeconds + t.audioLoadingSeconds + t.segmentationSeconds +
                                                 t.embeddingExtractionSeconds + t.speakerClusteringSeconds +
                                                 t.postProcessingSeconds);
}

// Reports the logger's names from a freshly built manager, which needs no models for that.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "OfflineDiarizerManager", answers) {
  const OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
  answers.text("logger.subsystem", manager.logger().subsystem());
  answers.text("logger.category", manager.logger().category());
}

}  // namespace
}  // namespace sondrel
