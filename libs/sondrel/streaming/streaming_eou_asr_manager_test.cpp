/*
 * Drives the manager with audio whose tones each code one vocabulary entry, decoded by tiny test
 * models, so that text, times and ends of utterance can be predicted exactly. Code n becomes token
 * id n + 1, code 15 signals the end of an utterance, and silence yields nothing. The fixture links
 * model folders into a scratch directory and keeps ModelHub offline; the helpers run the manager's
 * coroutines to completion through blockingWait and read the results back through TEST_state. The
 * fused-model test runs itself again in child processes, since its switch is an environment
 * variable.
 */
#include "libs/sondrel/streaming/streaming_eou_asr_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/coded_audio.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/streaming_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

const fs::path kEouStandIns{KORVELLO_STREAMING_MODELS};
const fs::path kEouVariants = kEouStandIns / "parakeet-eou-streaming-variants" / "160ms";

// The function-local static loads the table on first use and shares it between the tests of the
// process.
const testing::ToneTable& eouTones() {
  static const testing::ToneTable table = testing::loadToneTable(kEouStandIns);
  return table;
}

// Samples of one encoder frame: the chunk's shift spread over its valid frames.
std::int64_t eouFrameSamples(StreamingChunkSize size) { return shiftSamples(size) / validOutputLen(size); }

// One coded sound in a test's audio: code 0 is the word "one" with token id 1, code 3 is "four"
// with id 4. Code 14 gives id 15, which the vocabulary lacks, and code 15 is the end of an
// utterance.
struct EouCode {
  int code;
  std::int64_t frame;  // on the grid of encoder frames from the stream's start
};

// `frames` encoder frames of silence with each code on its frame.
std::vector<float> eouCodedAudio(StreamingChunkSize size, const std::vector<EouCode>& codes, std::int64_t frames) {
  std::vector<int> grid(static_cast<std::size_t>(frames), testing::kCodedSilence);
  // Frames index the grid unchecked, so each must lie below `frames`. Two codes on one frame would
  // leave the later one.
  for (const auto& [code, frame] : codes) grid[static_cast<std::size_t>(frame)] = code;
  return testing::codedFrames(eouTones(), grid, eouFrameSamples(size));
}

std::shared_ptr<StreamingEouAsrManager> eouManager(StreamingChunkSize size, std::int64_t debounce = 1280,
                                                   bool debug = false) {
  // The stand-ins are tiny: one thread runs them fastest.
  korvello::MLModelConfiguration configuration;
  configuration.threadCount = 1;
  return std::make_shared<StreamingEouAsrManager>(configuration, size, debounce, debug);
}

// The lambda captures by reference, which is fine because blockingWait returns only after the task
// has ended. Exceptions of the task come out here, and the tests for failures rely on that.
void eouLoad(const std::shared_ptr<StreamingEouAsrManager>& manager, const fs::path& folder) {
  blockingWait([&]() -> Task<void> { co_await manager->loadModels(folder); });
}

// Sends all the samples as a single mono buffer, so the manager itself has to cut them into
// chunks.
void eouProcess(const std::shared_ptr<StreamingEouAsrManager>& manager, std::span<const float> samples) {
  blockingWait([&]() -> Task<void> { co_await manager->process(testing::monoBuffer(samples)); });
}

std::string eouFinish(const std::shared_ptr<StreamingEouAsrManager>& manager) {
  return blockingWait([&]() -> Task<std::string> { co_return co_await manager->finish(); });
}

StreamingEouAsrManager::TestState eouState(const std::shared_ptr<StreamingEouAsrManager>& manager) {
  return blockingWait([&]() -> Task<StreamingEouAsrManager::TestState> { co_return co_await manager->TEST_state(); });
}

// The child's side of the fused-switch test: loads the folder and decodes
// "two" (code 1 on the first frame); tells which decoder path it took.
std::string eouFusedChildRun(const fs::path& folder) {
  auto manager = eouManager(StreamingChunkSize::ms160);
  try {
    eouLoad(manager, folder);
  } catch (const std::exception& error) {
    return std::string("load failed: ") + error.what();
  }
  // Built before decoding starts, so the answer names the decoder path even when decoding then
  // fails. The bool prints as 0 or 1.
  std::string outcome = "fused=" + std::to_string(eouState(manager).rnntDecoderFused);
  try {
    // Four frames of 640 samples are exactly one chunk of 2560. Its shift holds the word, and
    // finish() decodes the remaining 1280 samples of silence.
    eouProcess(manager, eouCodedAudio(StreamingChunkSize::ms160, {{1, 0}}, 4));
    return outcome + " text=" + eouFinish(manager);
  } catch (const std::exception&) {
    return outcome + " decoding failed";
  }
}

class StreamingEouManagerTest : public ::testing::Test {
protected:
  // Offline mode is global to ModelHub, so the old value is saved and put back in TearDown. While
  // it is on, a test with a missing model set cannot quietly download one.
  void SetUp() override {
    wasOffline_ = ModelHub::offlineMode();
    ModelHub::setOfflineMode(true);
  }
  void TearDown() override { ModelHub::setOfflineMode(wasOffline_); }

  // Must name the same folder as linkSet's default rootName, since tests link a set with one and
  // load it through the other.
  fs::path root() const { return fs::path(scratch_.path()) / "models"; }
  // The stand-in set of the size at <root>/<repository folder>, with chosen
  // models replaced or left out.
  fs::path linkSet(StreamingChunkSize size, const std::map<std::string, fs::path>& replacements = {},
                   const std::set<std::string>& omitted = {}, const std::string& rootName = "models") {
    const fs::path base = fs::path(scratch_.path()) / rootName;
    const fs::path target = StreamingEouAsrManager::modelDirectory(base, size);
    // A plain request reuses a folder that is already there, whatever it holds. A test that needs
    // two different sets of the same size therefore gives each its own rootName.
    if (replacements.empty() && omitted.empty() && fs::exists(target)) return target;
    return testing::linkStandInFolder(kEouStandIns / "parakeet-eou-streaming" / std::string(modelSubdirectory(size)),
                                      StreamingEouAsrManager::modelDirectory(base, size), replacements, omitted);
  }
  std::shared_ptr<StreamingEouAsrManager> loaded(StreamingChunkSize size, std::int64_t debounce = 1280,
                                                 bool debug = false) {
    auto manager = eouManager(size, debounce, debug);
    eouLoad(manager, linkSet(size));
    return manager;
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("eou-manager");
  bool wasOffline_ = false;
};

// Tone-coded words through every chunk size, in chunk-sized and in
// 1000-sample buffers: one partial per chunk that brought tokens, each
// token at (k × valid + f) × F ms, an id the vocabulary lacks among the raw
// strings only, never the encoder's extra frame, and the last frame's word
// decoded by finish().
TEST_F(StreamingEouManagerTest, CodedWordsDecodeWithTheirTimesAndOnePartialPerChunkWithTokens) {
  // The frames are spread so that some chunks hold several words and some none. Code 14 has no
  // word, and the last code sits on frame 39 of 40, which no whole chunk reaches.
  const std::vector<EouCode> codes{{0, 0}, {4, 3}, {14, 5}, {9, 8}, {2, 17}, {11, 22}, {6, 33}, {13, 39}};
  const std::vector<std::string> words{"one", "five", "", "ten", "three", "twelve", "seven", "fourteen"};
  for (const StreamingChunkSize size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
    const std::vector<float> audio = eouCodedAudio(size, codes, 40);
    const std::int64_t valid = validOutputLen(size);
    const std::int64_t frameMs = size == StreamingChunkSize::ms160 ? 40 : 80;
    std::vector<std::int64_t> expectedIds, expectedTimes;
    std::vector<std::string> expectedRaw, expectedPartials;
    std::string text;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      expectedIds.push_back(codes[i].code + 1);
      expectedTimes.push_back(codes[i].frame * frameMs);
      // Raw strings keep the tokenizer's word-start mark U+2581, while the joined text has spaces
      // in its place.
      expectedRaw.push_back(words[i].empty() ? "<id:15>" : "\u2581" + words[i]);
      if (!words[i].empty()) text += (text.empty() ? "" : " ") + words[i];
      // Two codes share a chunk when their frames give the same quotient by `valid`. With 2 valid
      // frames, frames 3 and 5 fall into chunks 1 and 2, so each brings its own partial. The one
      // for code 14 repeats "one five", because a token came but no text.
      const bool lastOfChunk = i + 1 == codes.size() || codes[i + 1].frame / valid != codes[i].frame / valid;
      if (lastOfChunk) expectedPartials.push_back(text);
    }
    // Buffers of 1000 samples line up with neither chunks nor shifts, so the result must not
    // depend on how the caller cuts the audio.
    for (const std::size_t bufferSize : {static_cast<std::size_t>(chunkSamples(size)), std::size_t{1000}}) {
      SCOPED_TRACE(std::string(modelSubdirectory(size)) + " in buffers of " + std::to_string(bufferSize));
      auto manager = loaded(size);
      std::vector<std::string> partials;
      blockingWait([&]() -> Task<void> {
        co_await manager->setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
      });
      for (auto& buffer : testing::monoBuffers(audio, bufferSize)) {
        blockingWait([&]() -> Task<void> {
          const std::string returned = co_await manager->process(std::move(buffer));
          EXPECT_EQ(returned, "");
        });
      }
      // Whole chunks decode up to a frame; the words after it (at least the
      // last frame's) wait for finish().
      const auto total = static_cast<std::int64_t>(audio.size());
      // At 160 ms the 40 frames are 25600 samples, which give (25600 - 2560) / 1280 + 1 = 19 whole
      // chunks and so frames 0 to 37. Seven codes are decoded by then, and the one on frame 39 is
      // left.
      const std::int64_t wholeChunks = (total - chunkSamples(size)) / shiftSamples(size) + 1;
      const auto decoded = static_cast<std::size_t>(std::count_if(
          codes.begin(), codes.end(), [&](const EouCode& code) { return code.frame < wholeChunks * valid; }));
      // Guards the test itself: if every code were decoded here, finish() would have nothing left
      // to prove.
      ASSERT_LT(decoded, codes.size());
      const auto timestamps = blockingWait([&]() -> Task<std::vector<std::int64_t>> {
        // Goes through the interface rather than the class, so the test also shows that a caller
        // holding only a general recognizer can find this ability by a cast. A failed cast would
        // give null.
        co_return co_await std::dynamic_pointer_cast<StreamingAsrTokenTimestampProvider>(manager)->getTokenTimestampsMs();
      });
      const auto raw = blockingWait([&]() -> Task<std::vector<std::string>> {
        co_return co_await std::dynamic_pointer_cast<StreamingAsrRawTokenProvider>(manager)->getRawTokenStrings();
      });
      EXPECT_EQ(eouState(manager).accumulatedTokenIds,
                std::vector<std::int64_t>(expectedIds.begin(), expectedIds.begin() + decoded));
      EXPECT_EQ(timestamps, std::vector<std::int64_t>(expectedTimes.begin(), expectedTimes.begin() + decoded));
      EXPECT_EQ(raw, std::vector<std::string>(expectedRaw.begin(), expectedRaw.begin() + decoded));
      EXPECT_EQ(eouFinish(manager), text);
      // Compared after finish(), because the partial for the last word comes from a padded chunk
      // there.
      EXPECT_EQ(partials, expectedPartials);
      const auto after = eouState(manager);
      EXPECT_TRUE(after.accumulatedTokenIds.empty() && after.accumulatedTokenTimestampsMs.empty() &&
                  after.accumulatedRawTokenStrings.empty());
      EXPECT_EQ(after.audioBuffer, 0u);
    }
  }
}

// 160 ms chunks of 2560 samples start every 1280: fewer than a chunk
// decode nothing; 5120 samples give chunks at 0, 1280 and 2560 and leave 1280.
TEST_F(StreamingEouManagerTest, ChunksStartEveryShift) {
  // The 8 frames make 5120 samples, sent as 2000 and then 3120. The first part is shorter than a
  // chunk of 2560 and must only be buffered.
  auto manager = loaded(StreamingChunkSize::ms160);
  const auto audio = eouCodedAudio(StreamingChunkSize::ms160, {{0, 0}, {1, 2}, {2, 4}, {3, 6}}, 8);
  eouProcess(manager, std::span<const float>(audio).first(2000));
  EXPECT_EQ(eouState(manager).processedChunks, 0);
  eouProcess(manager, std::span<const float>(audio).subspan(2000));
  const auto state = eouState(manager);
  EXPECT_EQ(state.processedChunks, 3);
  EXPECT_EQ(state.audioBuffer, 1280u);
  // The fourth code is on frame 6, the first frame of the fourth chunk. That chunk would run from
  // sample 3840 to 6400, so its token is still missing.
  EXPECT_EQ(state.accumulatedTokenIds, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(state.accumulatedTokenTimestampsMs, (std::vector<std::int64_t>{0, 80, 160}));
}

// 160 ms: a chunk advances 80 ms, so the default debounce of 1280 ms
// confirms an end on the 16th token-free chunk after the one that raised it.
TEST_F(StreamingEouManagerTest, EndsOfUtteranceAreConfirmedAfterTheDebounce) {
  // One scenario of the debounce test. An empty confirmedAtMs means no end may be confirmed, and
  // logLine is then empty as well.
  struct EouDebounceRow {
    const char* name;
    std::int64_t debounce;
    std::vector<EouCode> codes;
    std::vector<std::int64_t> confirmedAtMs;
    std::string logLine;
    std::int64_t frames;  // 2 per chunk; 38 leave 18 chunks after the first end
  };
  // In the first row the end lies in chunk 1, after which 2560 samples or 160 ms are counted.
  // Adding 1280 ms gives 1440 ms, reached with chunk 17. In the second, the word on frame 10 falls
  // in chunk 5, well before that. In the last, frames 2 and 3 share chunk 1, so the token
  // outweighs the end.
  const std::vector<EouDebounceRow> rows{
      {"the 16th token-free chunk confirms", 1280, {{0, 0}, {15, 2}}, {1440}, "INFO EOU confirmed at chunk 17 (1440ms)", 38},
      {"a token in between cancels", 1280, {{0, 0}, {15, 2}, {3, 10}}, {}, "", 38},
      {"no debounce confirms at once", 0, {{0, 0}, {15, 2}}, {160}, "INFO EOU confirmed at chunk 1 (160ms)", 6},
      {"an end with tokens starts nothing", 1280, {{0, 0}, {4, 2}, {15, 3}}, {}, "", 38},
  };
  auto manager = loaded(StreamingChunkSize::ms160);
  std::vector<std::string> ends;
  blockingWait([&]() -> Task<void> {
    co_await manager->setEouCallback([&](const std::string& text) { ends.push_back(text); });
  });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture log;
    ends.clear();
    blockingWait([&]() -> Task<void> {
      // One manager serves all rows, and a confirmed end lasts until reset(), so without this call
      // the third row could not confirm again.
      co_await manager->reset();
      co_await manager->setEouDebounceMs(row.debounce);
    });
    eouProcess(manager, eouCodedAudio(StreamingChunkSize::ms160, row.codes, row.frames));
    const auto state = eouState(manager);
    // Chunks are two shifts long, so one fewer fits than there are shifts: 38 frames are 19 shifts
    // and 18 chunks.
    EXPECT_EQ(state.processedChunks, row.frames / 2 - 1);
    EXPECT_EQ(state.accumulatedEouTimestampsMs, row.confirmedAtMs);
    EXPECT_EQ(state.eouDetected, !row.confirmedAtMs.empty());
    // The callback receives the transcript at the moment of confirmation, which is "one" in both
    // rows that confirm, and it must fire just once.
    EXPECT_EQ(ends, row.confirmedAtMs.empty() ? std::vector<std::string>{} : std::vector<std::string>{"one"});
    std::vector<std::string> confirmations;
    for (const auto& line : log.lines("StreamingEOU")) {
      if (line.find("EOU confirmed") != std::string::npos) confirmations.push_back(line);
    }
    EXPECT_EQ(confirmations, row.logLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.logLine});
  }
}

// finish() decodes every buffered sample: 100 samples as one padded chunk,
// and three appended chunks to their last frame, not just their first chunk.
TEST_F(StreamingEouManagerTest, FinishDecodesEveryBufferedSample) {
  auto manager = loaded(StreamingChunkSize::ms160);
  blockingWait([&]() -> Task<void> { co_await manager->appendAudio(testing::monoBuffer(std::vector<float>(100))); });
  EXPECT_EQ(eouFinish(manager), "");
  auto state = eouState(manager);
  EXPECT_EQ(state.processedChunks, 1);
  // The count advances by a full shift even though only 100 samples were real, because time is
  // counted in shifts rather than in samples received.
  EXPECT_EQ(state.totalSamplesProcessed, 1280);
  EXPECT_EQ(state.audioBuffer, 0u);

  // Three chunks of 2560 samples are twelve 40 ms frames; "eleven" sits on the last.
  const auto audio = eouCodedAudio(StreamingChunkSize::ms160, {{1, 0}, {6, 4}, {10, 11}}, 12);
  blockingWait([&]() -> Task<void> { co_await manager->appendAudio(testing::monoBuffer(audio)); });
  EXPECT_EQ(eouState(manager).processedChunks, 1) << "appending processes nothing";
  EXPECT_EQ(eouFinish(manager), "two seven eleven");
  state = eouState(manager);
  // The 7680 samples give five whole chunks and leave 1280 samples for one padded chunk. The chunk
  // from the first finish() still counts, since finish() does not restart the counters.
  EXPECT_EQ(state.processedChunks, 1 + 6);
  EXPECT_EQ(state.audioBuffer, 0u);
}

TEST_F(StreamingEouManagerTest, SilenceResetAndCleanup) {
  auto manager = loaded(StreamingChunkSize::ms160);
  // The word gives reset() a token to clear, and the end code on frame 2 starts the timer, so
  // eouFirstDetectedAt has a value to lose. Eight frames make three chunks.
  eouProcess(manager, eouCodedAudio(StreamingChunkSize::ms160, {{3, 0}, {15, 2}}, 8));
  auto state = eouState(manager);
  ASSERT_EQ(state.accumulatedTokenIds, (std::vector<std::int64_t>{4}));
  ASSERT_EQ(state.processedChunks, 3);
  const std::size_t buffered = state.audioBuffer;
  // Of these durations only 0.5 s is valid, worth 8000 samples. The negative, NaN and infinite
  // ones must be ignored without an exception.
  for (const double seconds : {0.5, -1.0, std::nan(""), HUGE_VAL}) {
    blockingWait([&]() -> Task<void> { co_await manager->injectSilence(seconds); });
  }
  state = eouState(manager);
  EXPECT_EQ(state.audioBuffer, buffered + 8000) << "only the 0.5 s were appended";
  EXPECT_EQ(state.processedChunks, 3) << "and nothing was decoded";

  blockingWait([&]() -> Task<void> { co_await manager->reset(); });
  state = eouState(manager);
  EXPECT_TRUE(state.accumulatedTokenIds.empty() && state.accumulatedRawTokenStrings.empty() &&
              state.accumulatedTokenTimestampsMs.empty());
  EXPECT_EQ(state.audioBuffer, 0u);
  EXPECT_EQ(state.processedChunks, 0);
  EXPECT_EQ(state.totalSamplesProcessed, 0);
  EXPECT_FALSE(state.eouFirstDetectedAt.has_value());
  // The decoder must be back at the blank token; otherwise the first word of the next stream would
  // be predicted from the last word of this one.
  EXPECT_EQ(state.decoderLastToken, RnntDecoder::kBlankId);
  EXPECT_EQ(state.cacheLastChannelLen->floatValue(0), 0) << "fresh caches";
  EXPECT_TRUE(state.streamingEncoder && state.tokenizer) << "models stay";

  blockingWait([&]() -> Task<void> { co_await manager->cleanup(); });
  EXPECT_FALSE(eouState(manager).streamingEncoder);
  try {
    // A full chunk of 2560 samples is needed to see the error: a shorter buffer would merely be
    // stored, because the models are first checked when a chunk is processed.
    eouProcess(manager, std::vector<float>(2560));
    ADD_FAILURE() << "processed without models";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
  }
  // Asking for text without a tokenizer gives an empty string rather than an exception.
  EXPECT_EQ(blockingWait([&]() -> Task<std::string> { co_return co_await manager->getPartialTranscript(); }), "");
}

TEST_F(StreamingEouManagerTest, KeptFeaturesAreDumpedAndReadBack) {
  testing::LogCapture log;
  auto manager = loaded(StreamingChunkSize::ms160, 1280, true);
  // Four frames are exactly one chunk, so the expected dump is one chunk's features: 128 bins × 17
  // mel frames = 2176 values.
  eouProcess(manager, eouCodedAudio(StreamingChunkSize::ms160, {{2, 0}}, 4));
  const fs::path dump = fs::path(scratch_.path()) / "features.json";
  blockingWait([&]() -> Task<void> { co_await manager->saveDebugFeatures(dump); });
  const std::string text = korvello::readFileContents(dump.string());
  // Compares the raw text because a parsed document would not show the indentation or that
  // mel_features comes first.
  EXPECT_EQ(text.rfind("{\n  \"mel_features\": [", 0), 0u) << text.substr(0, 40);
  const auto document = korvello::parseJson(text);
  EXPECT_EQ(document.at("count").get<std::int64_t>(), 128 * 17);
  EXPECT_EQ(document.at("mel_features").size(), 128u * 17u);
  EXPECT_EQ(log.lines("StreamingEOU").back(), "INFO Dumped 2176 features to " + dump.string());
}

// A chunk that fails (a marker frame fails the joint; an encoder without
// "encoded_output") leaves the stream as after the previous chunk and
// stays buffered.
TEST_F(StreamingEouManagerTest, AFailedChunkChangesNothing) {
  auto manager = eouManager(StreamingChunkSize::ms160);
  eouLoad(manager, linkSet(StreamingChunkSize::ms160, {{"joint_decision.mlmodelc", kEouVariants / "joint_decision_marker.mlmodelc"}}));
  const auto audio = eouCodedAudio(StreamingChunkSize::ms160, {{1, 0}, {testing::kCodedMarker, 2}}, 6);
  // The first chunk spans frames 0 to 3 and so already contains the marker on frame 2, but only
  // its first two frames are decoded. The marker is reached by the second chunk, which makes that
  // the one to fail.
  eouProcess(manager, std::span<const float>(audio).first(2560));
  const auto before = eouState(manager);
  ASSERT_EQ(before.accumulatedTokenIds, (std::vector<std::int64_t>{2}));
  EXPECT_THROW(eouProcess(manager, std::span<const float>(audio).subspan(2560)), std::exception);
  const auto after = eouState(manager);
  EXPECT_EQ(after.processedChunks, before.processedChunks);
  EXPECT_EQ(after.totalSamplesProcessed, before.totalSamplesProcessed);
  EXPECT_EQ(after.accumulatedTokenIds, before.accumulatedTokenIds);
  EXPECT_EQ(after.accumulatedTokenTimestampsMs, before.accumulatedTokenTimestampsMs);
  EXPECT_EQ(after.accumulatedRawTokenStrings, before.accumulatedRawTokenStrings);
  // These compare pointers. An array replaced by the encoder's output would differ even if its
  // values were the same.
  EXPECT_EQ(after.preCache, before.preCache);
  EXPECT_EQ(after.cacheLastChannel, before.cacheLastChannel);
  EXPECT_EQ(after.cacheLastTime, before.cacheLastTime);
  EXPECT_EQ(after.cacheLastChannelLen, before.cacheLastChannelLen);
  EXPECT_EQ(after.decoderHState, before.decoderHState);
  EXPECT_EQ(after.decoderLastToken, before.decoderLastToken);
  // 1280 samples were left after the first chunk and 1280 more arrived, which is exactly the chunk
  // that failed.
  EXPECT_EQ(after.audioBuffer, 2560u) << "the failed chunk stays first in the buffer";

  auto silent = eouManager(StreamingChunkSize::ms160);
  // Needs its own root name, since the default folder already holds the set with the marker joint.
  eouLoad(silent, linkSet(StreamingChunkSize::ms160,
                          {{"streaming_encoder.mlmodelc", kEouVariants / "streaming_encoder_no_output.mlmodelc"}}, {},
                          "no-output"));
  const auto fresh = eouState(silent);
  try {
    eouProcess(silent, audio);
    ADD_FAILURE() << "decoded without an encoder output";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
    EXPECT_EQ(error.payload(), "Missing encoder output");
  }
  const auto kept = eouState(silent);
  // This encoder does run, so the check shows that the missing output is noticed before any of its
  // caches are stored.
  EXPECT_EQ(kept.cacheLastChannelLen, fresh.cacheLastChannelLen) << "the encoder's new caches are not kept";
  EXPECT_EQ(kept.preCache, fresh.preCache);
  EXPECT_EQ(kept.processedChunks, 0);
}

// Only "1" switches the fused model on; with it only the fused model runs
// (the separate ones here fail when called). A fused model asked for and
// unloadable fails the load; an absent one is warned about.
TEST_F(StreamingEouManagerTest, TheFusedSwitchIsReadAtEachLoad) {
  // The switch is read from the environment, so each case runs in a child
  // process that runs just this test with EOU_TEST_FOLDER set.
  if (const char* folder = std::getenv("EOU_TEST_FOLDER")) {
    // The angle brackets let the parent pick the answer out of everything else GoogleTest prints
    // to the same stream.
    std::cout << "<<" << eouFusedChildRun(folder) << ">>" << std::endl;
    return;
  }
  // Both separate models load but fail when called. Text can then come only from the fused model,
  // and a decoding failure shows that the separate path was taken.
  const fs::path wrongSeparate = linkSet(StreamingChunkSize::ms160,
                                         {{"decoder.mlmodelc", kEouVariants / "decoder_wrong_inputs.mlmodelc"},
                                          {"joint_decision.mlmodelc", kEouVariants / "joint_decision_wrong_inputs.mlmodelc"}});
  struct EouChildOutcome {
    std::string standardOutput;  // what the child's run said
    std::string standardError;
  };
  const auto run = [](const fs::path& folder, std::optional<std::string> value) {
    testing::ChildOptions options;
    options.environment.emplace_back("EOU_TEST_FOLDER", folder.string());
    options.environment.emplace_back("GTEST_FILTER", "StreamingEouManagerTest.TheFusedSwitchIsReadAtEachLoad");
    // Inherited sharding variables could assign this test to another shard, and the child would
    // then run nothing.
    options.unsetEnvironment = {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS"};
    if (value) {
      options.environment.emplace_back("VOSKEL_EOU_FUSED", *value);
    } else {
      // Removed explicitly, so that a value set in the environment of the test run does not reach
      // the child.
      options.unsetEnvironment.push_back("VOSKEL_EOU_FUSED");
    }
    // No scenario of that name: the child runs GoogleTest with the filter.
    const auto result = testing::runChildScenario("eou-fused-switch-test", options);
    const auto open = result.standardOutput.find("<<");
    const auto close = result.standardOutput.find(">>", open);
    // A child that crashed or ran no test prints no brackets. It is reported as "no outcome" with
    // its error stream, so the comparison fails visibly.
    if (open == std::string::npos || close == std::string::npos) return EouChildOutcome{"no outcome", result.standardError};
    return EouChildOutcome{result.standardOutput.substr(open + 2, close - open - 2), result.standardError};
  };
  EXPECT_EQ(run(wrongSeparate, "1").standardOutput, "fused=1 text=two");
  // Near misses of "1", the empty string and an unset variable must all leave the separate models
  // in use, which here means the load succeeds and decoding fails.
  for (const std::optional<std::string>& value : {std::optional<std::string>("01"), std::optional<std::string>("true"),
                                                 std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(value.value_or("unset"));
    EXPECT_EQ(run(wrongSeparate, value).standardOutput, "fused=0 decoding failed");
  }
  const fs::path unloadable = linkSet(StreamingChunkSize::ms160,
                                      {{"decoder_joint_decision_fused.mlmodelc",
                                        kEouVariants / "decoder_joint_decision_fused_unloadable.mlmodelc"}},
                                      {}, "unloadable");
  // Only the beginning is compared, as the rest is the loader's own message.
  EXPECT_EQ(run(unloadable, "1").standardOutput.rfind("load failed: ", 0), 0u);
  const fs::path absent = linkSet(StreamingChunkSize::ms160, {}, {"decoder_joint_decision_fused.mlmodelc"}, "absent");
  // Uses working separate models, so the fallback has to decode the word as well as warn. The
  // warning is looked for in the child's error stream, with the full folder path in it.
  const auto warned = run(absent, "1");
  EXPECT_EQ(warned.standardOutput, "fused=0 text=two");
  EXPECT_NE(warned.standardError.find("VOSKEL_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                                      absent.string() + "; using reference decoder+joint path"),
            std::string::npos)
      << warned.standardError;
}

TEST_F(StreamingEouManagerTest, TheRepositoryFolderLiesDirectlyBelowTheModelsRoot) {
  EXPECT_EQ(StreamingEouAsrManager::modelDirectory("/models", StreamingChunkSize::ms160),
            fs::path("/models/parakeet-eou-streaming/160ms"));
  EXPECT_EQ(StreamingEouAsrManager::modelDirectory("/models", StreamingChunkSize::ms320),
            fs::path("/models/parakeet-eou-streaming/320ms"));
  EXPECT_EQ(StreamingEouAsrManager::modelDirectory("/models", StreamingChunkSize::ms1280),
            fs::path("/models/parakeet-eou-streaming/1280ms"));
}

TEST_F(StreamingEouManagerTest, AConfigurationPassedAloneStaysThroughCleanupAndReload) {
  // ModelHub is offline here, so the set must already be in place below root() for both loads to
  // find it.
  linkSet(StreamingChunkSize::ms320);
  auto manager = eouManager(StreamingChunkSize::ms320);
  korvello::MLModelConfiguration chosen;
  chosen.computeUnits = korvello::MLComputeUnits::cpuOnly;
  chosen.allowLowPrecisionAccumulationOnGPU = true;
  chosen.threadCount = 1;
  const auto configuration = blockingWait([&]() -> Task<korvello::MLModelConfiguration> {
    co_await manager->loadModels(root(), chosen, {});
    co_await manager->cleanup();
    // Passes no configuration. The values chosen for the first load must still apply although
    // cleanup() dropped the models in between.
    co_await manager->loadModels(root(), std::nullopt, {});
    co_return co_await manager->configuration();
  });
  EXPECT_EQ(configuration.computeUnits, chosen.computeUnits);
  EXPECT_EQ(configuration.allowLowPrecisionAccumulationOnGPU, true);
  EXPECT_EQ(configuration.threadCount, 1);
  EXPECT_TRUE(eouState(manager).streamingEncoder);
}

// Online, a missing set is downloaded into the models root, where its
// repository folder is <root>/parakeet-eou-streaming/160ms.
TEST_F(StreamingEouManagerTest, AnOnlineLoadDownloadsIntoTheRepositoryFolder) {
  // Needed for the download to be attempted at all; TearDown restores the earlier mode.
  ModelHub::setOfflineMode(false);
  auto network = std::make_shared<testing::FakeModelHubNetwork>();
  // Plays the download by copying the test models to the place a real one would fill: the
  // requested directory plus the repository's folder name. The parent folder is created first
  // because the copy makes only the last level.
  network->onDownload = [](const testing::FakeModelHubNetwork::DownloadCall& call) {
    const fs::path target = call.directory / folderName(call.repo);
    fs::create_directories(target.parent_path());
    fs::copy(kEouStandIns / "parakeet-eou-streaming" / "160ms", target, fs::copy_options::recursive);
  };
  ModelHub::setNetwork(network);
  auto manager = eouManager(StreamingChunkSize::ms160);
  try {
    blockingWait([&]() -> Task<void> { co_await manager->loadModels(root(), std::nullopt, {}); });
  } catch (...) {
    // The network is a global setting too, so it is removed on both paths; a failed load must not
    // leave the fake in place for later tests.
    ModelHub::setNetwork(nullptr);
    throw;
  }
  ModelHub::setNetwork(nullptr);
  ASSERT_EQ(network->downloadCount(), 1);
  EXPECT_EQ(network->downloadCalls()[0].directory, root());
  EXPECT_EQ(network->downloadCalls()[0].repo, Repo::parakeetEou160);
  EXPECT_TRUE(fs::exists(root() / "parakeet-eou-streaming" / "160ms" / "streaming_encoder.mlmodelc"));
  // Decoding a word shows that the downloaded files were really loaded, not just copied. Code 7 on
  // frame 1 is "eight".
  eouProcess(manager, eouCodedAudio(StreamingChunkSize::ms160, {{7, 1}}, 4));
  EXPECT_EQ(eouFinish(manager), "eight");
}

// Reports the state of a manager that was constructed but has loaded nothing, so models, caches
// and callbacks should be absent, counters zero and lists empty. The debounce is the 1280 ms that
// eouManager passes by default.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "StreamingEouAsrManager", answers) {
  using korvello::testing::absence;
  using korvello::testing::StartingState;
  using korvello::testing::zeroness;
  auto manager = eouManager(StreamingChunkSize::ms160);
  const auto state = eouState(manager);
  const auto list = [](bool empty) { return empty ? StartingState::emptyList : StartingState::nonEmptyList; };
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  answers.value("eouDebounceMs", state.eouDebounceMs);
  answers.value("hopLength", state.hopLength);
  const auto presence = [](bool present) { return present ? StartingState::present : StartingState::absent; };
  answers.state("cacheLastChannel", absence(state.cacheLastChannel));
  answers.state("cacheLastChannelLen", absence(state.cacheLastChannelLen));
  answers.state("cacheLastTime", absence(state.cacheLastTime));
  answers.state("decoder", presence(state.decoder));
  answers.state("eouCallback", presence(state.eouCallback));
  answers.state("joint", presence(state.joint));
  answers.state("partialCallback", presence(state.partialCallback));
  answers.state("preCache", absence(state.preCache));
  answers.state("rnntDecoder", presence(state.rnntDecoder));
  answers.state("streamingEncoder", presence(state.streamingEncoder));
  answers.state("tokenizer", presence(state.tokenizer));
  answers.state("processedChunks", zeroness(state.processedChunks));
  answers.state("totalSamplesProcessed", zeroness(state.totalSamplesProcessed));
  answers.state("accumulatedEouTimestampsMs", list(state.accumulatedEouTimestampsMs.empty()));
  answers.state("accumulatedRawTokenStrings", list(state.accumulatedRawTokenStrings.empty()));
  answers.state("accumulatedTokenIds", list(state.accumulatedTokenIds.empty()));
  answers.state("accumulatedTokenTimestampsMs", list(state.accumulatedTokenTimestampsMs.empty()));
  answers.state("audioBuffer", list(state.audioBuffer == 0));
  answers.state("debugFeatureBuffer", list(state.debugFeatureBuffer == 0));
}

}  // namespace
}  // namespace sondrel
