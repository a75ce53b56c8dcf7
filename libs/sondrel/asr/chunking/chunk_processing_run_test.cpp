// The chunk run, seam-gap repair and the dual-decode road on scripted
// workers: scheduling over the pool, ordering, failures, cancellation,
// progress, the repair's thresholds and the probe's decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/asr/chunking/chunk_token_merging.h"
#include "libs/sondrel/asr/chunking/dual_decode_decision.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/audio/audio_source_factory.h"
#include "libs/sondrel/testing/scripted_chunk_worker.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;
using testing::ChunkWorkerScript;
using testing::scriptedHypothesis;
using testing::ScriptedChunkWorker;

// Lowers the log level for the length of a scope and restores the old one even when an assertion
// returns early. Copying is ruled out, as a second destructor would restore the level again at the
// wrong time.
class RunDebugLines {
public:
  // The old level is read in the initializer, before the body changes it.
  RunDebugLines() : previous_(korvello::minimumLogLevel()) { korvello::setMinimumLogLevel(korvello::LogLevel::debug); }
  ~RunDebugLines() { korvello::setMinimumLogLevel(previous_); }
  RunDebugLines(const RunDebugLines&) = delete;
  RunDebugLines& operator=(const RunDebugLines&) = delete;

private:
  korvello::LogLevel previous_;
};

// Ids 0 to 199 carry the word-start mark. Id 201 has none and so continues a word, and 202 is
// punctuation, which the boundary filters need. Scripts take frame offsets modulo 200 to stay
// among the plain words.
TokenVocabulary runVocabulary() {
  TokenVocabulary vocabulary;
  for (std::int64_t id = 0; id < 200; ++id) vocabulary[id] = "\u2581w" + std::to_string(id);
  vocabulary[201] = "ing";
  vocabulary[202] = ",";
  return vocabulary;
}

// Tests vary the concurrency and three switches. dualDecode has an effect only with melContext
// false, because process checks both. Seam repair is on unless switched off.
ASRConfig runConfig(std::int64_t concurrency, bool melContext, bool dualDecode = false, bool seamRepair = true) {
  return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, melContext, dualDecode,
                   seamRepair, 1.5);
}

// Reads of the wrapped source, with what the callback says at each.
class RecordingRunSource final : public AudioSampleSource {
public:
  // The callback may be empty, in which case 0 is recorded with each read.
  RecordingRunSource(std::vector<float> samples, std::function<std::int64_t()> probe)
      : inner_(std::move(samples)), probe_(std::move(probe)) {}
  std::int64_t sampleCount() const override { return inner_.sampleCount(); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    {
      // The lock covers the callback too, so that callback must not call reads(). It is released
      // before the copying, which needs no protection here.
      std::lock_guard lock(mutex_);
      reads_.push_back({offset, probe_ ? probe_() : 0});
    }
    inner_.copySamples(destination, offset, count);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

private:
  ArrayAudioSampleSource inner_;
  std::function<std::int64_t()> probe_;
  // Mutable because copySamples is const and still has to record.
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::int64_t, std::int64_t>> reads_;
};

ChunkProcessor runProcessor(std::shared_ptr<const AudioSampleSource> source) {
  // Taken before the call below, since the order of argument evaluation is open and the source
  // might already have been moved from.
  const std::int64_t total = source->sampleCount();
  return ChunkProcessor(std::move(source), total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

// Runs the whole process on the calling thread's wait. Without a progress list the handler stays
// empty and process skips its progress calls.
ASRResult runChunks(const ChunkProcessor& processor, std::shared_ptr<ChunkWorker> worker,
                    std::vector<double>* progress = nullptr) {
  ChunkProgressHandler handler;
  if (progress) {
    handler = [progress](double fraction) -> Task<void> {
      progress->push_back(fraction);
      co_return;
    };
  }
  // The lambda can capture by reference because the wait does not return before the task has
  // ended.
  return blockingWait([&]() -> Task<ASRResult> {
    co_return co_await processor.process(worker, std::chrono::steady_clock::now(), handler, std::nullopt);
  });
}

// Missing timings give an empty list, so a comparison fails cleanly instead of dereferencing
// nothing.
std::vector<std::int64_t> runIds(const ASRResult& result) {
  std::vector<std::int64_t> ids;
  for (const auto& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{})) ids.push_back(timing.tokenId);
  return ids;
}

// One token per chunk, far from the seams, so merging concatenates.
void answerByChunk(ChunkWorkerScript& script) {
  script.answerOthers([](const testing::ScriptedWindow& window) {
    // Twenty frames into the window: chunks at offsets 0 and 161 put their tokens at frames 20 and
    // 181.
    const std::int64_t frame = window.request.globalFrameOffset + 20;
    // The id tells which chunk the token came from: offset 322 gives id 122.
    return scriptedHypothesis({window.request.globalFrameOffset % 200}, {frame}, {0.9f}, {1});
  });
}

// Ten chunks start 206080 samples, or 161 frames, apart. Version v2 has no tail handling and seam
// repair is switched off, so the source sees one read per chunk and the script one window per
// chunk.
TEST(ChunkRun, TenChunksOnFourWorkersNeverOverbook) {
  auto script = std::make_shared<ChunkWorkerScript>();
  answerByChunk(*script);
  std::vector<std::shared_ptr<korvello::testing::Event>> gates;
  for (std::int64_t chunk = 0; chunk < 4; ++chunk) {
    gates.push_back(std::make_shared<korvello::testing::Event>());
    // Holds the first four windows until all four have started. A run that decoded fewer at once
    // would never open the gates.
    script->gateAt(chunk * 161, gates.back());
  }
  // Notes at each read how many windows had finished by then, which is what the check on early
  // reading uses.
  auto source = std::make_shared<RecordingRunSource>(std::vector<float>(9 * 206080 + 100000, 0.1f), [script] {
    return static_cast<std::int64_t>(script->finishedOffsets().size());
  });
  std::jthread releasing([&] {
    for (std::int64_t chunk = 0; chunk < 4; ++chunk) script->startedAt(chunk * 161)->wait();
    for (auto& gate : gates) gate->set();
  });
  const auto worker =
      ScriptedChunkWorker::make(runConfig(4, true, false, false), AsrModelVersion::v2, runVocabulary(), script);
  const ASRResult result = runChunks(runProcessor(source), worker);
  releasing.join();
  // The script still holds each gate: a window that waited on one gave back
  // exactly the references it took.
  for (const auto& gate : gates) EXPECT_GE(gate.use_count(), 2);
  EXPECT_EQ(script->windows().size(), 10u);
  EXPECT_LE(script->maxInFlight(), 4);
  EXPECT_FALSE(script->workerEverShared());
  // The manager counts as one of the four.
  EXPECT_EQ(script->workersMade(), 4);
  const auto reads = source->reads();
  ASSERT_EQ(reads.size(), 10u);
  for (std::size_t chunk = 0; chunk < reads.size(); ++chunk) {
    // Chunk n may be read once n − 3 windows have finished, so chunk 4 needs at least one and the
    // first four need none.
    EXPECT_GE(reads[chunk].second + 3, static_cast<std::int64_t>(chunk)) << "chunk " << chunk << " read too early";
  }
  std::vector<std::int64_t> expected;
  // The ids run 0, 161, 122, 83 and so on, in audio order and whatever order the chunks finished
  // in.
  for (std::int64_t chunk = 0; chunk < 10; ++chunk) expected.push_back(chunk * 161 % 200);
  EXPECT_EQ(runIds(result), expected);
}

// Forces the chunk at frame 322 to answer before the one at 161, so a merge in finishing order
// would give the wrong list.
TEST(ChunkRun, LaterChunkFinishingFirstStillMergesInOrder) {
  auto script = std::make_shared<ChunkWorkerScript>();
  auto secondDone = std::make_shared<korvello::testing::Event>();
  auto firstGate = std::make_shared<korvello::testing::Event>();
  script->gateAt(161, firstGate);
  script->answerOthers([secondDone](const testing::ScriptedWindow& window) {
    const std::int64_t offset = window.request.globalFrameOffset;
    // Set from inside the answer, so the chunk at 161 stays gated until the later one has been
    // decoded.
    if (offset == 322) secondDone->set();
    return scriptedHypothesis({offset % 200}, {offset + 20}, {0.9f}, {1});
  });
  std::jthread releasing([&] {
    secondDone->wait();
    firstGate->set();
  });
  const auto worker =
      ScriptedChunkWorker::make(runConfig(4, true, false, false), AsrModelVersion::v2, runVocabulary(), script);
  // 500000 samples give three chunks, at 0, 206080 and 412160, so the four workers can hold them
  // all at once.
  const ASRResult result =
      runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(500000, 0.1f))), worker);
  const auto finished = script->finishedOffsets();
  EXPECT_LT(std::find(finished.begin(), finished.end(), 322), std::find(finished.begin(), finished.end(), 161));
  EXPECT_EQ(runIds(result), (std::vector<std::int64_t>{0, 161, 122}));
}

// The failing chunk has no gate while the other three do. The gates open once all four have
// started, so the failure meets siblings that are already running.
TEST(ChunkRun, FailingChunkIsReportedAfterTheOthersEnded) {
  auto script = std::make_shared<ChunkWorkerScript>();
  answerByChunk(*script);
  script->failAt(161, std::make_exception_ptr(ASRError::processingFailed("scripted failure")));
  std::vector<std::shared_ptr<korvello::testing::Event>> gates;
  // Offset 161 is left out: it is the one that fails and must not be held back.
  for (std::int64_t offset : {0, 322, 483}) {
    gates.push_back(std::make_shared<korvello::testing::Event>());
    script->gateAt(offset, gates.back());
  }
  std::jthread releasing([&] {
    for (std::int64_t offset : {0, 161, 322, 483}) script->startedAt(offset)->wait();
    for (auto& gate : gates) gate->set();
  });
  const auto worker = ScriptedChunkWorker::make(runConfig(4, true), AsrModelVersion::v2, runVocabulary(), script);
  const ChunkProcessor processor =
      runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(3 * 206080 + 100000, 0.1f)));
  try {
    runChunks(processor, worker);
    // Reached only if no exception came. A different exception type passes the handler below and
    // fails the test as well.
    ADD_FAILURE() << "the run succeeded";
  } catch (const ASRError& error) {
    EXPECT_NE(std::string(error.what()).find("scripted failure"), std::string::npos);
    // Nothing may still be decoding when the error reaches the caller, so the group has to wait
    // for its children before it rethrows.
    EXPECT_EQ(script->inFlight(), 0);
    // The failed window counts as finished too, hence four and not three.
    EXPECT_EQ(script->finishedOffsets().size(), 4u);
  }
}

// Cancels while the first chunk is inside its window. The gate opens after the cancel, so the
// chunk can end and the run can wait for it.
TEST(ChunkRun, CallerCancellationEndsTheRunAfterItsChildren) {
  auto script = std::make_shared<ChunkWorkerScript>();
  auto gate = std::make_shared<korvello::testing::Event>();
  script->gateAt(0, gate);
  const auto worker = ScriptedChunkWorker::make(runConfig(4, true), AsrModelVersion::v2, runVocabulary(), script);
  const ChunkProcessor processor =
      runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(500000, 0.1f)));
  auto handle = korvello::spawn([&]() -> Task<ASRResult> {
    co_return co_await processor.process(worker, std::chrono::steady_clock::now(), {}, std::nullopt);
  });
  // Without this wait the cancel could arrive before any chunk had begun, and the test would not
  // cover running children.
  script->startedAt(0)->wait();
  handle.cancel();
  gate->set();
  EXPECT_THROW(blockingWait([handle]() -> Task<ASRResult> { co_return co_await handle.value(); }),
               korvello::CancellationError);
  EXPECT_EQ(script->inFlight(), 0);
}

// Goes through four runs: three chunks with progress, a silent tail, a single chunk, and a manager
// without models.
TEST(ChunkRun, ProgressWindowsAndPools) {
  RunDebugLines debug;
  korvello::testing::CapturingLogSink log;
  auto script = std::make_shared<ChunkWorkerScript>();
  const auto worker = ScriptedChunkWorker::make(runConfig(4, true), AsrModelVersion::v3, runVocabulary(), script);
  std::vector<double> progress;
  runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(500000, 0.1f))), worker, &progress);
  // Three chunks give two reports, as the last one ends the loop before its own.
  ASSERT_EQ(progress.size(), 2u);
  // The first window ends at 238080 of 500000 samples. The second starts at 206080 and ends at
  // 444160, which gives the next value.
  EXPECT_DOUBLE_EQ(progress[0], 0.47616);
  EXPECT_DOUBLE_EQ(progress[1], 0.88832);
  EXPECT_TRUE(log.contains("ChunkProcessor using worker pool of size 4", korvello::LogLevel::debug));

  // Trailing silence: the last chunk's window ends at the trimmed end's frame.
  std::vector<float> trailing(500000, 0.1f);
  std::fill(trailing.begin() + 480000, trailing.end(), 0.0f);
  auto trimmedScript = std::make_shared<ChunkWorkerScript>();
  runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(trailing)),
            ScriptedChunkWorker::make(runConfig(4, true), AsrModelVersion::v3, runVocabulary(), trimmedScript));
  auto windows = trimmedScript->windows();
  // Several workers decode at once, so the order of recording is not fixed and the windows are
  // sorted by offset first.
  std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) {
    return a.request.globalFrameOffset < b.request.globalFrameOffset;
  });
  ASSERT_EQ(windows.size(), 3u);
  // The window is moved back from the chunk's start at 412160 to 243200, which keeps it 238080
  // samples long although the audio after the trimmed end is cut off.
  EXPECT_EQ(windows[2].request.globalFrameOffset, 243200 / 1280);
  // Sample 480000 is frame 375, and the window runs one frame further, to 481280.
  EXPECT_EQ(windows[2].request.validLength, 481280 - 243200);
  // Frame 322 is the chunk's own start, 412160 / 1280. What the window hears before it is not
  // recorded a second time.
  EXPECT_EQ(windows[2].request.recordFromFrame, 322);
  EXPECT_FALSE(windows[2].request.isLastChunk);
  // The frame of context is given separately, while the offset below still names the chunk's own
  // start, 206080 / 1280 = 161.
  EXPECT_EQ(windows[1].request.contextFrameAdjustment, 1);
  EXPECT_EQ(windows[1].request.globalFrameOffset, 161);

  // One chunk: flagged last, no progress; one worker and no pool line.
  log.clear();
  progress.clear();
  auto single = std::make_shared<ChunkWorkerScript>();
  // 238080 samples are exactly one window, so the first chunk already reaches the end. The
  // concurrency of 0 is raised to one worker.
  runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(238080, 0.1f))),
            ScriptedChunkWorker::make(runConfig(0, true), AsrModelVersion::v3, runVocabulary(), single), &progress);
  EXPECT_TRUE(progress.empty());
  ASSERT_EQ(single->windows().size(), 1u);
  EXPECT_TRUE(single->windows()[0].request.isLastChunk);
  EXPECT_EQ(single->workersMade(), 1);
  EXPECT_FALSE(log.contains("worker pool", korvello::LogLevel::debug));

  // A manager without models decodes alone.
  auto modelless = std::make_shared<ChunkWorkerScript>();
  runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(500000, 0.1f))),
            ScriptedChunkWorker::make(runConfig(4, true), std::nullopt, runVocabulary(), modelless));
  // No further worker can be made, so the pool is given up and the manager decodes all three
  // chunks itself.
  EXPECT_EQ(modelless->workersMade(), 1);
  EXPECT_EQ(modelless->windows().size(), 3u);
  EXPECT_FALSE(log.contains("worker pool", korvello::LogLevel::debug));
}

// The audio of 200000 samples fits in one window, so each case is decided by the single answer at
// offset 0.
TEST(ChunkRun, HypothesisShapesAndEmptyAudio) {
  auto source = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(200000, 0.1f));
  auto misaligned = std::make_shared<ChunkWorkerScript>();
  // Five tokens with four confidences. The missing durations are not the error, as the next case
  // shows.
  misaligned->answerAt(0, scriptedHypothesis({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 1, 1, 1}, {}));
  try {
    runChunks(runProcessor(source),
              ScriptedChunkWorker::make(runConfig(1, true), AsrModelVersion::v3, runVocabulary(), misaligned));
    ADD_FAILURE() << "misaligned arrays were accepted";
  } catch (const ASRError& error) {
    EXPECT_NE(std::string(error.what()).find("Token, timestamp, and confidence arrays are misaligned"),
              std::string::npos);
  }
  auto durationless = std::make_shared<ChunkWorkerScript>();
  // All five confidences are present and only the durations are missing, which is accepted.
  durationless->answerAt(0, scriptedHypothesis({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, {}));
  const ASRResult replaced = runChunks(
      runProcessor(source), ScriptedChunkWorker::make(runConfig(1, true), AsrModelVersion::v3, runVocabulary(), durationless));
  EXPECT_EQ(runIds(replaced), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

  auto none = std::make_shared<ChunkWorkerScript>();
  const ASRResult empty = runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{})),
                                    ScriptedChunkWorker::make(runConfig(4, true), AsrModelVersion::v3, runVocabulary(), none));
  // No chunk is decoded for empty audio, yet a full result comes back, with empty text and a
  // confidence of 0.1 instead of zero.
  EXPECT_EQ(empty.text, "");
  EXPECT_FLOAT_EQ(empty.confidence, 0.1f);
  EXPECT_EQ(empty.duration, 0.0);
  EXPECT_TRUE(none->windows().empty());
}

// --- Seam-gap repair, over an array and over a disk-backed source.

class SeamSources : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep the directories of tests running side by side apart.
    scratch_ = fs::temp_directory_path() / ("korvello-seam-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Both kinds of source over the samples.
  std::vector<std::shared_ptr<const AudioSampleSource>> sources(const std::vector<float>& samples) {
    // The counter gives each call its own file, so a source made earlier in the same test keeps
    // its audio.
    const fs::path wav = scratch_ / ("audio" + std::to_string(made_++) + ".wav");
    testing::writeFloat32Wav(wav, 16000, samples);
    auto disk = AudioSourceFactory(scratch_).makeDiskBackedSource(wav, 16000).source;
    return {std::make_shared<ArrayAudioSampleSource>(samples), std::make_shared<DiskBackedAudioSampleSource>(disk)};
  }

  fs::path scratch_;
  int made_ = 0;
};

ChunkToken seamToken(std::int64_t id, std::int64_t frame, std::int64_t duration = 1) { return {id, frame, 0.9f, duration}; }

// Calls the repair directly, without a chunk run before it. The two layers and the padded length
// of 240000 are what process passes for v3, and the noise floor comes from the same audio.
std::vector<ChunkToken> repairWith(const ChunkProcessor& processor, std::shared_ptr<ChunkWorkerScript> script,
                                   std::vector<ChunkToken> tokens, double minGap = 1.5) {
  const auto vocabulary = std::make_shared<const TokenVocabulary>(runVocabulary());
  auto worker = ScriptedChunkWorker::make(runConfig(1, true), AsrModelVersion::v3, *vocabulary, script);
  const float floor = processor.estimateNoiseFloor();
  return blockingWait([&]() -> Task<std::vector<ChunkToken>> {
    co_return co_await processor.repairSeamGaps(tokens, worker, 2, minGap, floor, wordBoundaryTokenIds(*vocabulary),
                                                vocabulary, std::nullopt, 240000);
  });
}


// Start frames of the windows in decoding order, by which tests tell a window at the gap from a
// centred one.
std::vector<std::int64_t> seamOffsets(const ChunkWorkerScript& script) {
  std::vector<std::int64_t> offsets;
  for (const auto& window : script.windows()) offsets.push_back(window.request.globalFrameOffset);
  return offsets;
}

TEST_F(SeamSources, NoiseFloorsAndThresholds) {
  const struct {
    // A level of 0.01 gives 0.003, a factor of 0.3. For 0.001 the same factor would give 0.0003,
    // but the floor stops at 0.0005. Pure silence gives 0.008.
    float level;
    float expected;
  } floors[] = {{0.0f, 0.008f}, {0.01f, 0.003f}, {0.001f, 0.0005f}};
  for (const auto& row : floors) {
    for (const auto& source : sources(std::vector<float>(12800, row.level))) {
      EXPECT_FLOAT_EQ(runProcessor(source).estimateNoiseFloor(), row.expected) << row.level;
    }
  }
  // Loud audio throughout: a hole of 17 frames is left, one of 18 decoded;
  // a zero duration counts as one frame.
  const struct {
    const char* name;
    std::vector<ChunkToken> tokens;
    // A hole that is decoded costs two windows here: the first recovers nothing, so the centred
    // one is tried too.
    std::size_t windows;
  } holes[] = {
      {"17 frames", {seamToken(1, 0), seamToken(2, 18)}, 0},
      {"18 frames", {seamToken(1, 0), seamToken(2, 19)}, 2},
      {"zero duration", {seamToken(1, 0, 0), seamToken(2, 18)}, 0},
  };
  // The minimum gap of 1.5 seconds is 18.75 frames of 0.08 seconds. A hole of 18 frames is still
  // decoded, so the limit is rounded down.
  for (const auto& source : sources(std::vector<float>(400000, 0.1f))) {
    for (const auto& row : holes) {
      auto script = std::make_shared<ChunkWorkerScript>();
      // The script has no answers prepared, so the tokens come back unchanged whether or not a
      // window was decoded.
      EXPECT_EQ(repairWith(runProcessor(source), script, row.tokens), row.tokens) << row.name;
      EXPECT_EQ(script->windows().size(), row.windows) << row.name;
    }
  }
  // Six voiced windows in the hole are skipped, seven decoded.
  for (std::int64_t voiced : {6, 7}) {
    std::vector<float> samples(400000, 0.0f);
    // Loud audio starts at frame 1, just after the first token, so all the voiced frames lie
    // inside the hole.
    std::fill(samples.begin() + 1280, samples.begin() + 1280 * (1 + voiced), 0.1f);
    for (const auto& source : sources(samples)) {
      auto script = std::make_shared<ChunkWorkerScript>();
      // The hole of 29 frames is long enough in both cases, which leaves the voiced count as the
      // only thing that decides.
      repairWith(runProcessor(source), script, {seamToken(1, 0), seamToken(2, 30)});
      EXPECT_EQ(script->windows().size(), voiced == 7 ? 2u : 0u) << voiced;
    }
  }
}

TEST_F(SeamSources, WindowsCandidatesAnchorsAndFilters) {
  korvello::testing::CapturingLogSink log;
  for (const auto& source : sources(std::vector<float>(1000000, 0.1f))) {
    // Otherwise the line logged for the array source would satisfy the check for the disk-backed
    // one.
    log.clear();
    // The window at the gap finds nothing; the centred one recovers four
    // tokens, without those on the gap's first and last frames.
    auto script = std::make_shared<ChunkWorkerScript>();
    script->answerAt(155, scriptedHypothesis({}, {}, {}, {}));
    // The gap covers frames 155 to 175. The tokens on 155 and 175 lie on its edges and are
    // dropped, the four between them kept.
    script->answerAt(72, scriptedHypothesis({5, 6, 7, 8, 9, 11}, {155, 158, 160, 165, 170, 175},
                                            {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}));
    const auto repaired = repairWith(runProcessor(source), script, {seamToken(1, 154), seamToken(2, 176)});
    // The middle of the gap from 155 to 176 is 165.5. Half a window of 187 frames before that is
    // frame 72.
    EXPECT_EQ(seamOffsets(*script), (std::vector<std::int64_t>{155, 72}));
    std::vector<std::int64_t> ids;
    for (const auto& token : repaired) ids.push_back(token.token);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 6, 7, 8, 9, 2}));
    // The times are the gap's bounds in frames of 0.08 seconds: 155 gives 12.40 and 176 gives
    // 14.08.
    EXPECT_TRUE(log.contains("Seam-gap repair: recovered 4 tokens in 12.40s\u201314.08s gap", korvello::LogLevel::info));
    ASSERT_EQ(script->windows().size(), 2u);
    // 187 whole frames, the most that fit in the padded length of 240000. The window is then
    // padded with 640 zeros, which sampleCount shows.
    EXPECT_EQ(script->windows()[0].request.validLength, 239360);
    EXPECT_EQ(script->windows()[0].request.actualAudioFrames, 187);
    EXPECT_EQ(script->windows()[0].sampleCount, 240000);

    // Anchors: a repeat of the left neighbour 6 frames away goes, 7 stays;
    // the boundary filters drop a leading continuation and punctuation.
    const struct {
      const char* name;
      std::vector<std::int64_t> ids;
      std::vector<std::int64_t> frames;
      std::vector<std::int64_t> expected;
    } rows[] = {
        {"repeat within 6 frames", {1, 5}, {160, 165}, {5}},
        {"repeat 7 frames away", {1, 5}, {161, 165}, {1, 5}},
        {"repeat of the right neighbour", {5, 2}, {160, 170}, {5}},
        {"leading continuation and comma", {201, 202, 5}, {160, 161, 165}, {5}},
    };
    for (const auto& row : rows) {
      // A new script per row, so answers and windows of one row do not reach the next.
      auto anchors = std::make_shared<ChunkWorkerScript>();
      anchors->answerAt(155, scriptedHypothesis(row.ids, row.frames, std::vector<float>(row.ids.size(), 1.0f),
                                                std::vector<std::int64_t>(row.ids.size(), 1)));
      const auto result = repairWith(runProcessor(source), anchors, {seamToken(1, 154), seamToken(2, 176)});
      std::vector<std::int64_t> inside;
      // Leaves out the two anchors at the ends. Writing i + 1 < size avoids the unsigned wrap that
      // size − 1 would have on an empty result.
      for (std::size_t i = 1; i + 1 < result.size(); ++i) inside.push_back(result[i].token);
      EXPECT_EQ(inside, row.expected) << row.name;
    }

    // A hole that recovers nothing in both windows is not tried again; the
    // second pass tries only the holes the first pass opened.
    auto passes = std::make_shared<ChunkWorkerScript>();
    // The first hole is answered by its first window, which is why its centred window, at frame
    // 57, is missing from the expected offsets.
    passes->answerAt(101, scriptedHypothesis({5}, {150}, {1}, {1}));
    const auto twice = repairWith(runProcessor(source), passes,
                                  {seamToken(1, 100), seamToken(2, 200), seamToken(3, 300), seamToken(4, 330)});
    EXPECT_EQ(twice.size(), 5u);
    // Pass one: 101 (recovers), 201 and 301 with their centred windows; pass
    // two: 151 and its centred window; the holes tried before are not.
    EXPECT_EQ(seamOffsets(*passes), (std::vector<std::int64_t>{101, 201, 157, 301, 222, 151, 82}));
  }
}

TEST_F(SeamSources, CapsAndWindowsNearTheEnd) {
  for (const auto& source : sources(std::vector<float>(33 * 20 * 1280 + 40000, 0.1f))) {
    std::vector<ChunkToken> tokens;
    // Tokens 20 frames apart leave holes of 19 frames, just over the limit, and 34 tokens make 33
    // such holes.
    for (std::int64_t gap = 0; gap <= 33; ++gap) tokens.push_back(seamToken(gap % 200, gap * 20));
    auto script = std::make_shared<ChunkWorkerScript>();
    repairWith(runProcessor(source), script, tokens);
    const auto offsets = seamOffsets(*script);
    EXPECT_EQ(offsets.size(), 64u);  // two windows for each of 32 gaps
    // The cap falls on the last hole in audio order, the one that starts at frame 641.
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 32 * 20 + 1), 0);
  }
  for (const auto& source : sources(std::vector<float>(300000, 0.1f))) {
    auto script = std::make_shared<ChunkWorkerScript>();
    // The hole starts at frame 201, sample 257280. A full window from there would run past the
    // end, so it is moved back.
    repairWith(runProcessor(source), script, {seamToken(1, 200), seamToken(2, 233)});
    ASSERT_FALSE(script->windows().empty());
    EXPECT_EQ(script->windows()[0].request.globalFrameOffset, 47);  // (300000 − 239360) rounded down
    EXPECT_EQ(script->windows()[0].request.validLength, 239360);
    // The window ends at 60160 + 239360 = 299520, which is 480 samples before the end of the
    // audio.
    EXPECT_FALSE(script->windows()[0].request.isLastChunk);
  }
  for (const auto& source : sources(std::vector<float>(200000, 0.1f))) {
    auto script = std::make_shared<ChunkWorkerScript>();
    // The audio is shorter than a full window, so it is read whole from the start, and that window
    // does reach the end.
    repairWith(runProcessor(source), script, {seamToken(1, 100), seamToken(2, 130)});
    ASSERT_FALSE(script->windows().empty());
    EXPECT_EQ(script->windows()[0].request.globalFrameOffset, 0);
    EXPECT_EQ(script->windows()[0].request.validLength, 200000);
    EXPECT_TRUE(script->windows()[0].request.isLastChunk);
  }
  // An infinite minimum gap repairs nothing.
  for (const auto& source : sources(std::vector<float>(400000, 0.1f))) {
    auto script = std::make_shared<ChunkWorkerScript>();
    // The hole of 199 frames would be decoded under any ordinary limit.
    repairWith(runProcessor(source), script, {seamToken(1, 0), seamToken(2, 200)},
               std::numeric_limits<double>::infinity());
    EXPECT_TRUE(script->windows().empty());
  }
}

// --- Dual-decode arbitration.

TEST(DualDecode, DecisionTable) {
  const struct {
    const char* name;
    // Starts with the token counts of A, B and C, then their summed confidences. In the first row
    // A averages 80 / 100 = 0.80 and C 98.4 / 120 = 0.82, which is near enough. In the second, C
    // averages 0.84 and loses.
    DualDecodeProbeTotals totals;
    char expected;
  } rows[] = {
      {"C with more agreeing tokens", {100, 0, 120, 80.0f, 0.0f, 98.4f, 80}, 'C'},
      {"C outside the confidence band", {100, 0, 120, 80.0f, 0.0f, 100.8f, 80}, 'A'},
      {"B with fewer, surer tokens", {100, 85, 120, 80.0f, 68.17f, 100.8f, 80}, 'B'},
      {"B with 95 tokens", {100, 95, 100, 80.0f, 85.0f, 80.0f, 100}, 'A'},
      {"nothing from A", {0, 85, 120, 0.0f, 68.17f, 98.4f, 0}, 'A'},
  };
  for (const auto& row : rows) EXPECT_EQ(decideChunkPlan(row.totals).plan, row.expected) << row.name;
  const DualDecodeProbeTotals none;
  // With no tokens there is nothing to average, so confidences print as -inf, the ratios as 1.0,
  // and plan A stays.
  EXPECT_EQ(dualDecodeProbeLine(none, decideChunkPlan(none)),
            "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
            "C-agree=1.0 -> A");
}

TEST(DualDecode, ProbeCountsReuseAndWindows) {
  RunDebugLines debug;
  korvello::testing::CapturingLogSink log;
  const ASRConfig dual = runConfig(4, false, true);
  // c decisions of plan A give min(c − 1, 3) probed positions: the progress
  // after the probe is (p + 1) / c.
  for (const auto& [decisions, afterProbe] :
       std::vector<std::pair<std::int64_t, double>>{{2, 1.0}, {3, 1.0}, {4, 1.0}, {10, 0.4}}) {
    auto script = std::make_shared<ChunkWorkerScript>();
    std::vector<double> progress;
    // Steps of 207360 samples, 162 frames, put the last start 1000 samples before the end, which
    // gives exactly the wanted number of decisions.
    const std::int64_t total = (decisions - 1) * 207360 + 1000;
    runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(total, 0.1f))),
              ScriptedChunkWorker::make(dual, AsrModelVersion::v3, runVocabulary(), script), &progress);
    ASSERT_GE(progress.size(), 2u) << decisions;
    // The first report follows the first chunk, which is decoded before any probing.
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / static_cast<double>(decisions));
    // Ten decisions probe three positions, so (3 + 1) / 10 = 0.4 is reached in one step. With four
    // or fewer the probe covers all that is left.
    EXPECT_DOUBLE_EQ(progress[1], afterProbe) << decisions;
    EXPECT_EQ(progress.back(), 1.0);
    // Loud audio without quiet frames: B and C reuse A's windows.
    EXPECT_EQ(script->windows().size(), static_cast<std::size_t>(decisions)) << decisions;
  }

  // A quiet frame followed by speech: B decodes with a warm-up prefix, C at its uniform start.
  std::vector<float> gapped(700000, 0.1f);
  // Silences frames 149 and 150, which gives plan A a quiet place to start before the nominal
  // stride.
  std::fill(gapped.begin() + 190720, gapped.begin() + 193280, 0.0f);
  // Softer at the nominal boundary, so the warm-up start is not moved there.
  std::transform(gapped.begin() + 206080, gapped.begin() + 208640, gapped.begin() + 206080,
                 [](float value) { return value * 0.7f; });
  auto script = std::make_shared<ChunkWorkerScript>();
  runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(gapped)),
            ScriptedChunkWorker::make(dual, AsrModelVersion::v3, runVocabulary(), script));
  // One worker decodes these windows in turn, so they can be checked by position without sorting.
  const auto windows = script->windows();
  ASSERT_EQ(windows.size(), 6u);  // the first chunk, A, B and C at position 1, A alone at 2 and 3
  EXPECT_EQ(windows[1].request.globalFrameOffset, 150);                // A at the quiet frame
  // Plan B begins at frame 143, seven frames before A's start at 150. It records from 150 on, so
  // the warm-up only prepares the decoder.
  EXPECT_EQ(windows[2].request.globalFrameOffset, (192000 - 8960) / 1280);  // B with 7 frames of warm-up
  EXPECT_EQ(windows[2].request.recordFromFrame, 150);
  EXPECT_EQ(windows[2].request.startFrame, 0);
  // 207360 / 1280, the uniform start that ignores the quiet frames.
  EXPECT_EQ(windows[3].request.globalFrameOffset, 162);                // C at the stride
  EXPECT_TRUE(script->workersMade() >= 1);
  // Holds although the configuration asks for four workers.
  for (const auto& window : windows) EXPECT_EQ(window.worker, 0);  // one worker decodes everything

  // One chunk: no probe, the exact line.
  log.clear();
  auto single = std::make_shared<ChunkWorkerScript>();
  runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(100000, 0.1f))),
            ScriptedChunkWorker::make(dual, AsrModelVersion::v3, runVocabulary(), single));
  EXPECT_EQ(single->windows().size(), 1u);
  // The line is logged even when nothing was probed, with the same values as for empty totals.
  EXPECT_TRUE(log.contains("[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 "
                           "C/A=1.0 C-agree=1.0 -> A",
                           korvello::LogLevel::debug));
}

// Calls the probe decoder directly at the start, middle and end of the audio, then runs a whole
// process to look at the assembly.
TEST(DualDecode, ProbeWindowReadsAndAssembly) {
  auto script = std::make_shared<ChunkWorkerScript>();
  const auto worker = ScriptedChunkWorker::make(runConfig(1, false, true), AsrModelVersion::v3, runVocabulary(), script);
  const ChunkProcessor processor = runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(480000, 0.1f)));
  // Decodes one probe window and returns what the worker was asked for. The tokens are of no
  // interest here.
  auto probe = [&](std::int64_t prefix, std::int64_t trimmedEnd, std::int64_t start) {
    blockingWait([&]() -> Task<std::vector<ChunkToken>> {
      co_return co_await processor.decodeProbeWindow(239360, prefix, trimmedEnd, worker, 2, 240000, std::nullopt, start);
    });
    return script->windows().back();
  };
  // Three frames of warm-up before a start at frame 3 reach back exactly to the beginning, so
  // recording starts at frame 3.
  const auto early = probe(3840, 480000, 3840);
  EXPECT_EQ(early.request.globalFrameOffset, 0);
  EXPECT_EQ(early.request.recordFromFrame, 3);
  EXPECT_EQ(early.request.validLength, 239360);
  const auto later = probe(8960, 480000, 102400);
  EXPECT_EQ(later.request.globalFrameOffset, (102400 - 8960) / 1280);
  EXPECT_EQ(later.request.validLength, 239360);
  // Only 80000 samples remain after the start, so the window reaches back 158720, or 124 whole
  // frames. One more frame would make 240000 and exceed the window of 239360.
  const auto last = probe(0, 480000, 400000);
  // 241280 / 1280 is 188.5 and is rounded down to frame 188.
  EXPECT_EQ(last.request.globalFrameOffset, (400000 - 158720) / 1280);
  EXPECT_EQ(last.request.validLength, 158720 + 80000);
  EXPECT_TRUE(last.request.isLastChunk);
  const ChunkProcessor silentTail =
      runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(480500, 0.1f)));
  blockingWait([&]() -> Task<std::vector<ChunkToken>> {
    // The trimmed end is passed in and not searched for, so the last 500 samples stand for the
    // tail although they are loud.
    co_return co_await silentTail.decodeProbeWindow(239360, 0, 480000, worker, 2, 240000, std::nullopt, 400000);
  });
  EXPECT_EQ(script->windows().back().request.validLength, 158720 + 80000);  // the trailing silence is not read

  // Assembly sorts by frame (stable) and repairs no seam gap.
  auto sorting = std::make_shared<ChunkWorkerScript>();
  // The tokens come out of frame order, and the hole between frames 40 and 150 is far longer than
  // the 1.5 seconds that would call for a repair.
  sorting->answerAt(0, scriptedHypothesis({7, 5, 9}, {40, 10, 150}, {1, 1, 1}, {1, 1, 1}));
  const ASRResult result =
      runChunks(runProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(300000, 0.1f))),
                ScriptedChunkWorker::make(runConfig(1, false, true), AsrModelVersion::v3, runVocabulary(), sorting));
  EXPECT_EQ(runIds(result), (std::vector<std::int64_t>{5, 7, 9}));
  // Seam repair is on in this configuration, so the missing third window shows that the
  // arbitration road itself does no repair.
  EXPECT_EQ(sorting->windows().size(), 2u);  // the first chunk and the probe; no repair window
}

}  // namespace
}  // namespace sondrel
