// The facade's single-input entries: the voice-activity chunked path, the
// offset entry, the incremental stream routine and file entry, and the task
// runner's progress, over a facade whose window loop is scripted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/facade/lomarind.h"
#include "libs/lomarind/testing/audio_fixture_files.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/lomarind/testing/fixed_audio_stages.h"
#include "libs/lomarind/testing/scripted_facade.h"
#include "libs/lomarind/testing/scripted_text_decoding.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace lomarind {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedFacade;
using testing::ScriptedRun;

// Builds a facade through its coroutine factory with a default config and blocks until it exists.
// Tests take a new one per case, so recorded runs, callbacks and a replaced answer script never
// carry over.
std::shared_ptr<ScriptedFacade> makeScriptedEntryFacade() {
  return korvello::testing::blockingWait(
      [] { return Lomarind::createAs<ScriptedFacade>(LomarindConfig{}); });
}

// Callers spell out T, since the compiler cannot deduce it from a lambda through std::function.
// The body is moved into the wait, which is given 120 seconds.
template <class T>
T entryWait(std::function<korvello::Task<T>()> body) {
  return korvello::testing::blockingWait(std::move(body), std::chrono::seconds(120));
}

DecodingOptions vadOptions() {
  DecodingOptionsArguments arguments;
  arguments.chunkingStrategy = ChunkingStrategy::vad;
  // With this count the failing-chunk test cannot rely on the order in which chunks report, so it
  // sorts what it hears.
  arguments.concurrentWorkerCount = 0;
  return DecodingOptions(arguments);
}

// Loud stretches of the given amplitudes, with a quiet second between them.
std::vector<float> stretchesWithPauses(const std::vector<std::pair<std::size_t, float>>& stretches) {
  std::vector<float> samples;
  for (std::size_t s = 0; s < stretches.size(); ++s) {
    // The sign flips on every sample, so each one has exactly the stretch's amplitude as its
    // magnitude and loudest() returns that amplitude for any piece cut from the stretch.
    for (std::size_t i = 0; i < stretches[s].first; ++i) samples.push_back(i % 2 ? stretches[s].second : -stretches[s].second);
    // A pause goes only between stretches, never after the last. At 16 kHz, 16000 zeros are one
    // second: stretches of 400000, 384000 and 384000 samples with two pauses give 1200000 samples,
    // or 75 s.
    if (s + 1 < stretches.size()) samples.insert(samples.end(), 16000, 0.0f);
  }
  return samples;
}

// Peak magnitude, 0 for an empty list. A scripted answer uses it to recognise which stretch it was
// handed.
float loudest(const std::vector<float>& samples) {
  float most = 0;
  for (float x : samples) most = std::max(most, std::abs(x));
  return most;
}

TEST(LomarindEntriesTest, OnlyListsLongerThanTheWindowTakeTheChunkedPath) {
  // 480000 samples are 30 s at 16 kHz, exactly one window. The pair of counts pins the comparison
  // as strictly greater: one sample more is what starts the chunking.
  for (const std::size_t count : {std::size_t{480000}, std::size_t{480001}}) {
    SCOPED_TRACE(count);
    auto facade = makeScriptedEntryFacade();
    std::vector<float> samples(count, 0.5f);
    const auto results = entryWait<TranscriptionResults>([&]() { return facade->transcribe(samples, vadOptions(), {}, {}); });
    const auto runs = facade->runSampleCounts();
    if (count == 480000) {
      EXPECT_EQ(runs, std::vector<std::size_t>{480000});
    } else {
      ASSERT_GE(runs.size(), 2u);
      std::size_t total = 0;
      for (std::size_t run : runs) {
        // The input is uniformly loud, so there is no pause to cut at; even then each chunk has to
        // fit in one window, and the lengths have to add up to the input's.
        EXPECT_LE(run, 480000u);
        total += run;
      }
      EXPECT_EQ(total, count);
      EXPECT_GE(facade->progress()->totalUnitCount(), 0);
    }
    // Holds on both paths: one result for the single run, or one for each chunk.
    EXPECT_EQ(results.size(), runs.size());
  }
  // Without the voice-activity strategy any length is one task.
  auto plain = makeScriptedEntryFacade();
  // 600000 samples are 37.5 s, which the voice-activity strategy would have split.
  std::vector<float> samples(600000, 0.5f);
  entryWait<TranscriptionResults>([&]() { return plain->transcribe(samples, DecodingOptions(), {}, {}); });
  EXPECT_EQ(plain->runSampleCounts(), std::vector<std::size_t>{600000});
}

TEST(LomarindEntriesTest, AnOffsetMovesReportedSegmentsButNotTheResult) {
  struct OffsetCase {
    std::int64_t offset;
    float reportedStart;
    std::int64_t reportedSeek;
  };
  // The scripted segment runs from 1 s to 2 s with seek 0. An offset of 48000 samples is 48000 /
  // 16000 = 3 s, so the callback hears 4 s and seek 48000. The negative offset must report the
  // same values as 0, not times moved backwards.
  for (const OffsetCase& c : {OffsetCase{48000, 4.0f, 48000}, OffsetCase{0, 1.0f, 0}, OffsetCase{-16000, 1.0f, 0}}) {
    SCOPED_TRACE(c.offset);
    auto facade = makeScriptedEntryFacade();
    std::vector<TranscriptionSegment> reported;
    const auto results = entryWait<TranscriptionResults>([&]() {
      // The callback assigns instead of appending, so reported holds the last delivery only.
      return facade->transcribe(std::vector<float>(32000, 0.1f), c.offset, std::nullopt, {},
                                [&](const std::vector<TranscriptionSegment>& segments) { reported = segments; });
    });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FLOAT_EQ(reported[0].start, c.reportedStart);
    EXPECT_FLOAT_EQ(reported[0].end, c.reportedStart + 1.0f);
    EXPECT_EQ(reported[0].seek, c.reportedSeek);
    // Word times have to move with their segment; the scripted first word starts 0.25 s into it.
    EXPECT_FLOAT_EQ((*reported[0].words)[0].start, c.reportedStart + 0.25f);
    ASSERT_EQ(results.size(), 1u);
    // The returned segment keeps its unshifted time and seek, so a caller wanting recording times
    // from the result has to add the offset itself.
    EXPECT_FLOAT_EQ(results[0]->segments()[0].start, 1.0f);
    EXPECT_EQ(results[0]->segments()[0].seek, 0);
  }
  // No callback anywhere: nothing is reported and nothing fails.
  auto silent = makeScriptedEntryFacade();
  EXPECT_EQ(entryWait<TranscriptionResults>([&]() { return silent->transcribe(std::vector<float>(16000), 16000, std::nullopt, {}, {}); }).size(), 1u);
}

TEST(LomarindEntriesTest, AFailingChunkIsLeftOutAndTheOthersAreRetimed) {
  auto facade = makeScriptedEntryFacade();
  facade->answer = [](ScriptedRun run) -> korvello::Task<TranscriptionResults> {
    // The failure is chosen by loudness and not by a call counter, because chunks run concurrently
    // and may reach this script in any order. Only the 0.25 stretch lies under 0.3.
    if (loudest(run.samples) < 0.3f) throw WhisperError::decodingFailed("Decoding failed");
    co_return co_await testing::reportOneSegment(std::move(run));
  };
  std::vector<std::pair<float, float>> reported;
  facade->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
    for (const auto& s : segments) reported.emplace_back(s.start, s.end);
  });
  // The stretches last 25, 24 and 24 s. With the pauses, the middle one covers 26 to 50 s and the
  // last one starts at 51 s, which is why the third chunk's seek time must lie above 50.
  const auto samples = stretchesWithPauses({{400000, 0.5f}, {384000, 0.25f}, {384000, 0.5f}});
  // Has to exist before the transcription starts, or the message about the failed chunk would not
  // be captured.
  testing::CapturedLog log;
  const auto results = entryWait<TranscriptionResults>([&]() { return facade->transcribe(samples, 48000, vadOptions(), {}, {}); });
  // The failing chunk still counts as a run; it is only absent from the results.
  ASSERT_EQ(facade->runSampleCounts().size(), 3u);
  ASSERT_EQ(results.size(), 2u);
  // Seek times in the results are relative to the samples passed in. The 48000-sample offset shows
  // up only in what the callback hears.
  EXPECT_FLOAT_EQ(*results[0]->seekTime(), 0.0f);
  EXPECT_FLOAT_EQ(results[0]->segments()[0].start, 1.0f);
  const float second = *results[1]->seekTime();
  EXPECT_GT(second, 50.0f);
  EXPECT_FLOAT_EQ(results[1]->segments()[0].start, second + 1.0f);
  // The index in the message counts from zero, so the middle stretch is chunk 1.
  EXPECT_TRUE(std::any_of(log.messages.begin(), log.messages.end(),
                          [](const std::string& line) { return line.starts_with("Error transcribing chunk 1: "); }));
  // The facade's callback hears every chunk's segment at its place in the recording (3 s in).
  ASSERT_EQ(reported.size(), 2u);
  std::sort(reported.begin(), reported.end());  // the chunks ran at once
  EXPECT_FLOAT_EQ(reported[0].first, 1.0f + 3.0f);
  EXPECT_FLOAT_EQ(reported[1].first, second + 1.0f + 3.0f);
}

TEST(LomarindEntriesTest, TheStreamRoutineSignalsEveryConsumedChunkAndPassesTheErrorOn) {
  auto facade = makeScriptedEntryFacade();
  std::vector<TranscriptionState> phases;
  facade->setTranscriptionStateCallback([&](TranscriptionState state) { phases.push_back(state); });
  int calls = 0;
  facade->answer = [&calls](ScriptedRun run) -> korvello::Task<TranscriptionResults> {
    // The counter picks the second call whatever the samples are; the three chunks have identical
    // audio.
    if (++calls == 2) throw WhisperError::decodingFailed("second chunk");
    co_return co_await testing::reportOneSegment(std::move(run));
  };
  auto made = IncrementalChunkStream::makeStream();
  std::atomic<int> signals{0};
  // All three chunks are queued and the stream is finished before the routine starts, so the test
  // needs no producer running beside it. Each chunk carries a callback that counts its
  // consumption.
  for (std::int64_t offset : {0, 480000, 960000}) {
    made.continuation.yield({AudioChunk{offset, std::vector<float>(16000, 0.1f)}, [&signals] { ++signals; }});
  }
  made.continuation.finish();
  bool failed = false;
  try {
    entryWait<TranscriptionResults>([&]() { return facade->transcribe(std::move(made.stream), std::nullopt, {}, true); });
  } catch (const WhisperError& error) {
    failed = true;
    // Unlike the voice-activity path, which drops a failed chunk and carries on, the stream
    // routine lets the first error reach the caller.
    EXPECT_EQ(error.message(), "second chunk");
  }
  EXPECT_TRUE(failed);
  // The chunk that failed is signalled as well, so a producer waiting on the signal is not left
  // hanging. The third chunk is never signalled.
  EXPECT_EQ(signals.load(), 2);
  // The finished phase is reported even when the routine ends with an error.
  EXPECT_EQ(phases, (std::vector<TranscriptionState>{TranscriptionState::transcribing, TranscriptionState::finished}));

  // Clip timestamps end the routine before any phase or chunk.
  phases.clear();
  // Nothing is ever yielded to this stream and it is not finished, so the options have to be
  // rejected before the routine waits for a first chunk.
  auto clipped = IncrementalChunkStream::makeStream();
  DecodingOptionsArguments arguments;
  arguments.clipTimestamps = {10.0f};
  try {
    entryWait<TranscriptionResults>(
        [&]() { return facade->transcribe(std::move(clipped.stream), DecodingOptions(arguments), {}, true); });
    // Reached only if the call returns without throwing.
    ADD_FAILURE() << "clip timestamps were accepted";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.message(),
              "clipTimestamps is not supported with AudioLoadingMode.incremental. Use .fullFile, or transcribe the "
              "desired range as a separate call.");
  }
  EXPECT_TRUE(phases.empty());
}

TEST(LomarindEntriesTest, TheIncrementalFileEntryGivesRecordingTimesInOrder) {
  testing::AudioFixtureFiles files("lomarind-entries");
  // Five minutes of tone with quiet seconds at 50, 110, 170 and 230 s.
  const std::string path = files.make(
      "five-minutes.wav",
      "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=300 -af "
      "\"volume=enable='between(t,50,51)+between(t,110,111)+between(t,170,171)+between(t,230,231)':volume=0\"");
  auto facade = makeScriptedEntryFacade();
  std::vector<TranscriptionState> phases;
  facade->setTranscriptionStateCallback([&](TranscriptionState state) { phases.push_back(state); });
  AudioInputOptions options;
  options.audioLoadingMode = AudioInputOptions::AudioLoadingMode::incremental(120.0, 2);
  const auto results = entryWait<TranscriptionResults>([&]() { return facade->transcribe(path, options, std::nullopt, {}); });

  // 300 s cut into chunks of at most 30 s needs at least 10 of them.
  ASSERT_GE(results.size(), 10u);
  EXPECT_EQ(results.size(), facade->runSampleCounts().size());
  // Starts below zero so that the first seek time, 0, passes the strict comparison. A result
  // without a seek time becomes -1 and fails it.
  float previous = -1;
  for (const auto& result : results) {
    const float seekTime = result->seekTime().value_or(-1);
    EXPECT_GT(seekTime, previous);
    previous = seekTime;
    EXPECT_FLOAT_EQ(result->segments()[0].start, seekTime + 1.0f);
    // The same position in samples: a seek time of 50.5 s must come with seek 808000. Rounding
    // absorbs the small error of the float product.
    EXPECT_EQ(result->segments()[0].seek, static_cast<std::int64_t>(std::lround(seekTime * 16000)));
  }
  EXPECT_FLOAT_EQ(results.front()->seekTime().value_or(-1), 0.0f);
  EXPECT_LT(previous, 300.0f);
  // The last chunk must begin within the final minute, so the entry really read to the end of the
  // file.
  EXPECT_GT(previous, 240.0f);
  EXPECT_EQ(phases, (std::vector<TranscriptionState>{TranscriptionState::transcribing, TranscriptionState::finished}));
  EXPECT_GT(facade->currentTimings().audioLoading, 0);
}

TEST(LomarindEntriesTest, ACancelledRunLeavesAFreshProgressAndAFinishedRunToo) {
  const auto scratch = korvello::PrivateScratchDirectory::create("lomarind-runner");
  const fs::path root(scratch.path());
  // Empty folders with the three model names are enough here, because the stages that do the work
  // are supplied through the config.
  for (const char* name : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
    fs::create_directories(root / name);
  }
  auto tokenizer = std::make_shared<WhisperTokenizerWrapper>(
      testing::loadTokenizerFolder(testing::writeWhisperTokenizerFolder(root / "tokenizer")), root / "tokenizer");
  auto decoder = std::make_shared<testing::ScriptedTextDecoding>(tokenizer);
  decoder->attempts[{0, 0}] = {.tokens = {50258, 50364, 260, 50414, 50257}};
  LomarindConfig config;
  config.modelFolder = root.string();
  // Creation does not load the models, so the loaded state checked after the cancelled run was
  // reached during that run.
  config.load = false;
  config.featureExtractor = std::make_shared<testing::FixedFeatureExtractor>();
  config.audioEncoder = std::make_shared<testing::FixedAudioEncoder>();
  config.textDecoder = decoder;
  // This is the plain Lomarind and not the scripted subclass, so its own window loop runs, over
  // fixed stages and a scripted decoder.
  auto facade = entryWait<std::shared_ptr<Lomarind>>([config]() { return Lomarind::create(config); });
  facade->setTokenizer(tokenizer);

  const auto before = facade->progress();
  bool cancelled = false;
  try {
    entryWait<TranscriptionResults>([&]() -> korvello::Task<TranscriptionResults> {
      // The task cancels itself before it calls transcribe, so the cancellation is already pending
      // when the run begins and the outcome does not depend on timing.
      korvello::detail::currentTask()->cancel();
      co_return co_await facade->transcribe(std::vector<float>(16000, 0.1f), std::nullopt, {}, {});
    });
  } catch (const korvello::CancellationError&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(facade->modelState(), brintholm::ModelState::loaded);
  // Compares with the handle taken before the run: the progress has to be replaced, not merely
  // reset, and the new one starts with no units.
  EXPECT_NE(facade->progress(), before);
  EXPECT_EQ(facade->progress()->totalUnitCount(), 0);

  const auto running = facade->progress();
  const auto results = entryWait<TranscriptionResults>(
      [&]() { return facade->transcribe(std::vector<float>(16000, 0.1f), std::nullopt, {}, {}); });
  ASSERT_EQ(results.size(), 1u);
  // A run that completes swaps the progress in the same way as a cancelled one.
  EXPECT_NE(facade->progress(), running);
  EXPECT_EQ(facade->progress()->totalUnitCount(), 0);
}

// The names under which the parent test hands its child the recording's path and the path for the
// result.
constexpr const char* kEntryHourVariable = "KORVELLO_TEST_FACADE_HOUR_FILE";
constexpr const char* kEntryResultVariable = "KORVELLO_TEST_FACADE_HOUR_RESULT";

// Run by the test below in a child process: the incremental file entry over
// the hour with an instant window loop, and how far the peak resident size rose.
TEST(LomarindEntriesTest, DISABLED_ChildTranscribesTheHourIncrementally) {
  const char* path = std::getenv(kEntryHourVariable);
  const char* result = std::getenv(kEntryResultVariable);
  // Stops the test when disabled tests are run directly, without the two variables.
  ASSERT_TRUE(path && result) << "run only by TheIncrementalEntryTranscribesAnHourInBoundedMemory";
  // Taken before the facade exists. A peak never falls, so the later difference is what the
  // transcription added.
  const std::int64_t before = testing::peakResidentBytes();
  auto facade = makeScriptedEntryFacade();
  AudioInputOptions options;
  options.channelMode = AudioInputOptions::ChannelMode::specificChannel(0);
  options.audioLoadingMode = AudioInputOptions::AudioLoadingMode::incremental(120.0, 2);
  // Waits directly with a five-minute limit, because entryWait would allow only 120 seconds.
  const auto results = korvello::testing::blockingWait(
      [&]() { return facade->transcribe(std::string(path), options, std::nullopt, {}); }, std::chrono::minutes(5));
  // Three fields separated by spaces: result count, last seek time, rise in bytes. The parent
  // reads them in this order, so both sides must change together.
  std::ofstream(result) << results.size() << " " << results.back()->seekTime().value_or(0) << " "
                        << testing::peakResidentBytes() - before;
}

TEST(LomarindEntriesTest, TheIncrementalEntryTranscribesAnHourInBoundedMemory) {
  testing::AudioFixtureFiles files("lomarind-facade-hour");
  const std::string hour = testing::makeHourRecording(files);
  const std::string resultPath = files.path("result.txt");
  // The child process gives the measurement a peak of its own; memory used by earlier tests here
  // would otherwise hide the rise. An empty string from the helper means that the child passed.
  ASSERT_EQ(testing::runTestInChild("LomarindEntriesTest.DISABLED_ChildTranscribesTheHourIncrementally",
                                    {std::string(kEntryHourVariable) + "=" + hour,
                                     std::string(kEntryResultVariable) + "=" + resultPath}),
            "");

  // If the result file cannot be opened, extraction leaves these values untouched and the checks
  // below fail on them.
  std::size_t count = 0;
  float lastSeekTime = 0;
  std::int64_t rise = -1;
  std::ifstream(resultPath) >> count >> lastSeekTime >> rise;
  EXPECT_GE(count, 120u);  // at most 30 s per chunk
  EXPECT_GT(lastSeekTime, 3500.0f);
  EXPECT_GE(rise, 0);
  // The limit is 64 MiB. An hour at 16 kHz is 57600000 samples, about 220 MiB as floats, so an
  // entry that held the whole recording in memory would exceed it.
  EXPECT_LT(rise, 64ll << 20) << "peak resident size rose by " << (rise >> 20) << " MB";
}

}  // namespace
}  // namespace lomarind
