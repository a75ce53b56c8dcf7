/*
 * Runs the recognizer end to end on tiny models linked into a scratch folder, with the hub
 * offline. Audio is made from tone codes laid on a grid of 80 ms frames, and the models answer
 * code c with token id c + 1, so text, timings and chunk counts are known beforehand. The fixture
 * links a folder in the layout that modelDirectory names, the free functions run one manager call
 * to its end, and TEST_state supplies the snapshots to compare. A folder has to be linked before a
 * manager loads it.
 */
#include "libs/sondrel/streaming/streaming_nemotron_asr_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/coded_audio.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/streaming_test_models.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;
using NemotronState = StreamingNemotronAsrManager::TestState;

// The build supplies this path. Besides the model sets it holds the tone table that
// nemotronCodedAudio reads.
const fs::path kNemotronStandIns{KORVELLO_STREAMING_MODELS};
// The replacement models lie below a 1120 ms folder, and the tests that use them link them into a
// set of that size.
const fs::path kNemotronVariants = kNemotronStandIns / "nemotron-streaming-variants" / "1120ms";
// At 16 kHz 1280 samples are 80 ms, or eight hops of 160; a 1120 ms chunk therefore has 14 frames
// and 17920 samples.
constexpr std::int64_t kNemotronFrameSamples = 1280;  // one 80 ms encoder frame

// The stand-ins are tiny: one thread runs them fastest.
korvello::MLModelConfiguration nemotronTestConfiguration() {
  korvello::MLModelConfiguration configuration;
  configuration.threadCount = 1;
  return configuration;
}

// Code 15 acts as the blank, and code 14 gives id 15, for which the tokenizer has no piece.
struct NemotronCode {
  int code;
  std::int64_t frame;  // on the stream's grid of encoder frames
};

// Frames without a code are silent, and if two codes name one frame the later one wins. Each frame
// must lie below `frames`, since the grid is indexed unchecked. The tone table is read on the
// first call and kept for later ones. Frame 0 is the start of this audio, wherever the stream
// already stands.
std::vector<float> nemotronCodedAudio(const std::vector<NemotronCode>& codes, std::int64_t frames) {
  static const testing::ToneTable table = testing::loadToneTable(kNemotronStandIns);
  std::vector<int> grid(static_cast<std::size_t>(frames), testing::kCodedSilence);
  for (const auto& [code, frame] : codes) grid[static_cast<std::size_t>(frame)] = code;
  return testing::codedFrames(table, grid, kNemotronFrameSamples);
}

// 560 ms gives 7 frames, 1120 ms gives 14 and 2240 ms gives 28.
std::int64_t nemotronChunkFrames(NemotronChunkSize size) { return rawValue(size) / 80; }

// Capturing by reference works here and in the helpers below because blockingWait returns after
// the task has ended.
NemotronState nemotronState(const std::shared_ptr<StreamingNemotronAsrManager>& manager) {
  return blockingWait([&]() -> Task<NemotronState> { co_return co_await manager->TEST_state(); });
}

// An exception from process comes out of blockingWait, which the failure tests rely on.
void nemotronProcess(const std::shared_ptr<StreamingNemotronAsrManager>& manager, std::span<const float> samples) {
  blockingWait([&]() -> Task<void> {
    const std::string returned = co_await manager->process(testing::monoBuffer(samples));
    EXPECT_EQ(returned, "") << "text arrives through the callback and the getters";
  });
}

// Buffers without running a chunk, unlike nemotronProcess, so a test can leave several whole
// chunks for finish.
void nemotronAppend(const std::shared_ptr<StreamingNemotronAsrManager>& manager, std::span<const float> samples) {
  blockingWait([&]() -> Task<void> { co_await manager->appendAudio(testing::monoBuffer(samples)); });
}

std::string nemotronFinish(const std::shared_ptr<StreamingNemotronAsrManager>& manager) {
  return blockingWait([&]() -> Task<std::string> { co_return co_await manager->finish(); });
}

std::string nemotronDisplayName(const std::shared_ptr<StreamingNemotronAsrManager>& manager) {
  return blockingWait([&]() -> Task<std::string> { co_return co_await manager->displayName(); });
}

// Each test gets a fixture of its own, so linked sets and scratch files are not shared between
// tests.
class StreamingNemotronManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Offline mode is a static setting of ModelHub, so the former value is saved here and put back
    // in TearDown for whatever runs later in the process.
    wasOffline_ = ModelHub::offlineMode();
    ModelHub::setOfflineMode(true);
  }
  void TearDown() override { ModelHub::setOfflineMode(wasOffline_); }

  fs::path base(const std::string& name = "models") const { return fs::path(scratch_.path()) / name; }
  // Replacement keys and omitted names are paths inside the set, such as
  // "encoder/encoder_int8.mlmodelc". Another root name keeps an altered set apart from a plain one
  // of the same size.
  fs::path linkSet(NemotronChunkSize size, const std::map<std::string, fs::path>& replacements = {},
                   const std::set<std::string>& omitted = {}, const std::string& rootName = "models") {
    const fs::path target = StreamingNemotronAsrManager::modelDirectory(base(rootName), size);
    // A plain set is linked once and then reused. An altered one is linked on every call, because
    // a folder already there might hold other files.
    if (replacements.empty() && omitted.empty() && fs::exists(target)) return target;
    return testing::linkStandInFolder(kNemotronStandIns / "nemotron-streaming" / (std::to_string(rawValue(size)) + "ms"),
                                      target, replacements, omitted);
  }
  // Loads by folder and so goes past the hub; the first test covers the way through the models
  // root.
  std::shared_ptr<StreamingNemotronAsrManager> loaded(NemotronChunkSize size = NemotronChunkSize::ms1120) {
    auto manager = std::make_shared<StreamingNemotronAsrManager>(nemotronTestConfiguration(), size);
    const fs::path folder = linkSet(size);
    blockingWait([&]() -> Task<void> { co_await manager->loadModels(folder); });
    return manager;
  }
  // The file lands beside the linked sets, ready to be passed to linkSet as a replacement.
  fs::path writeFile(const std::string& name, const std::string& text) {
    const fs::path file = fs::path(scratch_.path()) / name;
    korvello::writeFileContents(file.string(), text);
    return file;
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("nemotron-manager");
  bool wasOffline_ = false;
};

// Each geometry, found below the models root through the repository's
// folder: the coded words with their 80 ms frame times, one partial per
// chunk that brought tokens, an id the tokenizer lacks timed but silent,
// and the blank code saying nothing.
TEST_F(StreamingNemotronManagerTest, EachGeometryDecodesCodedWordsWithFrameTimes) {
  // Codes and pieces match by index. Code 14 at frame 9 has no piece and code 15 at frame 25 is
  // the blank, so both stand as empty strings, yet the first still gets a timing.
  const std::vector<NemotronCode> codes{{0, 0}, {4, 3}, {14, 9}, {9, 15}, {2, 20}, {15, 25}, {11, 30}, {6, 41}};
  const std::vector<std::string> pieces{"one", "five", "", "ten", "three", "", "twelve", "seven"};
  // 45 frames are 3600 ms: at 1120 ms three chunks run during process, and finish pads the last
  // three frames to a fourth.
  const auto audio = nemotronCodedAudio(codes, 45);
  for (const NemotronChunkSize size : allNemotronChunkSizes()) {
    SCOPED_TRACE(std::to_string(rawValue(size)) + "ms");
    // The load below gets the root and works out the folder itself, so the set must lie where
    // modelDirectory points.
    linkSet(size);
    auto manager = std::make_shared<StreamingNemotronAsrManager>(nemotronTestConfiguration(), size);
    std::vector<std::string> partials;
    blockingWait([&]() -> Task<void> {
      co_await manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
      co_await manager->loadModels(base(), std::nullopt, {});
    });
    EXPECT_EQ(nemotronDisplayName(manager), "Nemotron 0.6B (" + std::to_string(rawValue(size)) + "ms)");
    for (auto& buffer : testing::monoBuffers(audio, 1000)) {
      blockingWait([&]() -> Task<void> { co_await manager->process(std::move(buffer)); });
    }
    const auto [text, timings] = blockingWait([&]() -> Task<std::pair<std::string, std::vector<TokenTiming>>> {
      co_return co_await manager->finishWithTokenTimings();
    });
    EXPECT_EQ(text, "one five ten three twelve seven");
    // The loop rebuilds the expected timings and partials from the codes in time order; `timed`
    // counts the tokens and so falls behind `i` after the blank.
    std::vector<std::string> expectedPartials;
    std::string running;
    std::size_t timed = 0;
    std::vector<std::int64_t> partialChunks;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i].code == 15) continue;  // the blank
      if (!pieces[i].empty()) running += (running.empty() ? "" : " ") + pieces[i];
      // An ASSERT, since the next line indexes the list.
      ASSERT_LT(timed, timings.size());
      const TokenTiming& timing = timings[timed++];
      EXPECT_EQ(timing.tokenId, codes[i].code + 1);
      // A timing carries the raw piece with the word mark U+2581 in front, where the transcript
      // shows a space.
      EXPECT_EQ(timing.token, pieces[i].empty() ? "" : "\u2581" + pieces[i]);
      // Frame 3 starts at 0.24 s and ends at 0.32 s, whatever the chunk size.
      EXPECT_DOUBLE_EQ(timing.startTime, static_cast<double>(codes[i].frame) * 0.08);
      EXPECT_DOUBLE_EQ(timing.endTime, timing.startTime + 0.08);
      EXPECT_EQ(timing.confidence, 1.0f);
      // One partial per chunk that emitted: the text after its last token.
      const std::int64_t chunk = codes[i].frame / nemotronChunkFrames(size);
      // With 14 frames to a chunk, frames 0, 3 and 9 fall in chunk 0, frames 15 and 20 in chunk 1,
      // frames 30 and 41 in chunk 2. A further token of the same chunk replaces the entry, which
      // leaves "one five", "one five ten three" and the full text.
      if (!partialChunks.empty() && partialChunks.back() == chunk) expectedPartials.pop_back();
      partialChunks.push_back(chunk);
      // Pushed for an id without a piece too: with 7 frames to a chunk, code 14 is alone in chunk
      // 1, so "one five" is expected twice.
      expectedPartials.push_back(running);
    }
    // Fails on a timing beyond the expected ones, such as one for the blank.
    EXPECT_EQ(timed, timings.size());
    EXPECT_EQ(partials, expectedPartials);
  }
}

TEST_F(StreamingNemotronManagerTest, BufferingChunkingAndFinishing) {
  auto manager = std::make_shared<StreamingNemotronAsrManager>(nemotronTestConfiguration(), NemotronChunkSize::ms1120);
  const std::int64_t chunk = 14 * kNemotronFrameSamples;
  const std::vector<float> half(static_cast<std::size_t>(chunk / 2));
  // Caught by hand because the error case is checked as well as the type.
  try {
    nemotronProcess(manager, half);
    ADD_FAILURE() << "processed without models";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
  }
  EXPECT_EQ(nemotronState(manager).audioBuffer, 0u) << "nothing was buffered";
  nemotronAppend(manager, half);
  EXPECT_EQ(nemotronState(manager).audioBuffer, half.size()) << "appending buffers without models";

  // A new manager with an empty buffer, so the half chunk appended above plays no part in the
  // counts below.
  manager = loaded();
  auto state = nemotronState(manager);
  EXPECT_EQ(state.stream.cacheLen->floatValue(0), 1) << "the cache length starts at 1";
  EXPECT_EQ(state.stream.lastToken, 1024);

  // 1.5 chunks: one chunk runs, half waits; another 1.5 make two more.
  const auto words = nemotronCodedAudio({{2, 1}, {5, 16}, {8, 30}}, 42);
  // These 26880 samples run one chunk of 17920 and leave 8960. The other 26880 bring the buffer to
  // 35840, exactly two chunks.
  nemotronProcess(manager, std::span<const float>(words).first(static_cast<std::size_t>(chunk * 3 / 2)));
  state = nemotronState(manager);
  EXPECT_EQ(state.stream.processedChunks, 1);
  EXPECT_EQ(state.audioBuffer, static_cast<std::size_t>(chunk / 2));
  nemotronProcess(manager, std::span<const float>(words).subspan(static_cast<std::size_t>(chunk * 3 / 2)));
  state = nemotronState(manager);
  EXPECT_EQ(state.stream.processedChunks, 3);
  EXPECT_EQ(state.audioBuffer, 0u);
  // Three chunks of 14 frames.
  EXPECT_EQ(state.stream.absoluteFrameBase, 42);

  // An empty buffer runs no chunk; a second finish hands out nothing.
  EXPECT_EQ(nemotronFinish(manager), "three six nine");
  EXPECT_EQ(nemotronState(manager).stream.processedChunks, 3);
  EXPECT_EQ(nemotronState(manager).lastFinishTokenTimings, 3u);
  EXPECT_EQ(nemotronFinish(manager), "");
  // The list belongs to the latest finish, so one without tokens empties it.
  EXPECT_EQ(nemotronState(manager).lastFinishTokenTimings, 0u);

  // The stream goes on after a finish: times continue; 100 samples make one chunk.
  nemotronProcess(manager, nemotronCodedAudio({{3, 2}}, 14));
  auto timings = blockingWait([&]() -> Task<std::vector<TokenTiming>> { co_return co_await manager->getTokenTimings(); });
  ASSERT_EQ(timings.size(), 1u);
  // Code 3 lies on frame 2 of the new audio and 42 frames came before it, which makes frame 44, or
  // 3.52 s.
  EXPECT_DOUBLE_EQ(timings[0].startTime, 44 * 0.08);
  nemotronAppend(manager, std::vector<float>(100));
  EXPECT_EQ(nemotronFinish(manager), "four");
  // Three chunks of words, one for "four" and one for the padded 100 samples.
  EXPECT_EQ(nemotronState(manager).stream.processedChunks, 5);

  // After a reset the times start again at 0.
  blockingWait([&]() -> Task<void> { co_await manager->reset(); });
  state = nemotronState(manager);
  EXPECT_EQ(state.stream.processedChunks, 0);
  EXPECT_EQ(state.stream.absoluteFrameBase, 0);
  EXPECT_EQ(state.stream.melCache, nullptr);
  // The same audio as before the reset now gives 0.16 s, which shows that the frame base went back
  // to 0.
  nemotronProcess(manager, nemotronCodedAudio({{3, 2}}, 14));
  timings = blockingWait([&]() -> Task<std::vector<TokenTiming>> { co_return co_await manager->getTokenTimings(); });
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_DOUBLE_EQ(timings[0].startTime, 2 * 0.08);
}

// finish() decodes every buffered sample: 2.5 appended chunks give three
// chunks, the last word on the half chunk's last frame included.
TEST_F(StreamingNemotronManagerTest, FinishDecodesEveryAppendedChunk) {
  auto manager = loaded();
  // 35 frames are 44800 samples. Frame 34 is the seventh frame of the third chunk; the seven after
  // it are padding.
  nemotronAppend(manager, nemotronCodedAudio({{0, 0}, {7, 20}, {12, 34}}, 35));
  EXPECT_EQ(nemotronState(manager).stream.processedChunks, 0);
  EXPECT_EQ(nemotronFinish(manager), "one eight thirteen");
  const auto state = nemotronState(manager);
  EXPECT_EQ(state.stream.processedChunks, 3);
  EXPECT_EQ(state.audioBuffer, 0u);
}

TEST_F(StreamingNemotronManagerTest, CleanupDropsTheModelsAndKeepsTheCallback) {
  auto manager = loaded();
  std::vector<std::string> partials;
  blockingWait([&]() -> Task<void> {
    co_await manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  });
  // Reports "two" and leaves its token pending, so that cleanup has something to drop.
  nemotronProcess(manager, nemotronCodedAudio({{1, 0}}, 14));
  // Created after the load, so the lines it holds begin with the cleanup.
  testing::LogCapture log;
  blockingWait([&]() -> Task<void> { co_await manager->cleanup(); });
  EXPECT_EQ(log.lines("NemotronStreaming").back(), "INFO StreamingNemotronAsrManager resources cleaned up");
  const auto state = nemotronState(manager);
  // Fails if a single one is left. The caches are included because the reset inside cleanup
  // creates new ones.
  EXPECT_FALSE(state.encoder || state.decoder || state.joint || state.decoderJoint || state.tokenizer ||
               state.melExtractor || state.stream.cacheLen || state.stream.hState);
  EXPECT_TRUE(state.partialCallback);
  EXPECT_EQ(blockingWait([&]() -> Task<std::string> { co_return co_await manager->getPartialTranscript(); }), "");
  // Without models and tokenizer the manager refuses work until the next load.
  EXPECT_THROW(nemotronFinish(manager), ASRError);

  // linkSet finds the plain folder that loaded() made and reuses it.
  const fs::path folder = linkSet(NemotronChunkSize::ms1120);
  blockingWait([&]() -> Task<void> { co_await manager->loadModels(folder); });
  nemotronProcess(manager, nemotronCodedAudio({{4, 0}}, 14));
  // The second text is "five" and not "two five": the old token went with the cleanup while the
  // callback stayed.
  EXPECT_EQ(partials, (std::vector<std::string>{"two", "five"}));
}

// Loads that fail, with their errors: the probe of an encoder that answers
// only zeros (or no frames), the probe's own error, a blank id beyond 32
// bits, a metadata file that is no object, and a 560 ms set without
// metadata, whose fixed-shape encoder refuses the 2240 ms geometry.
TEST_F(StreamingNemotronManagerTest, FailedLoadsSayWhy) {
  const std::string probeText =
      "Nemotron int8 encoder returned all-zero output on a load-time probe; re-download or update the encoder model.";
  // 4294967296 is 2^32, whose low 32 bits are 0, so a plain cast would make it look like the valid
  // id 0.
  const std::string wideBlank = R"({"chunk_mel_frames": 112, "chunk_ms": 1120, "total_mel_frames": 121, "blank_idx": 4294967296})";
  // `name` labels the trace and is also the root folder of the row's set, so it has to differ
  // between rows. `message` is compared with the whole payload.
  struct NemotronLoadRow {
    const char* name;
    std::map<std::string, fs::path> replacements;
    ASRError::Case errorCase;
    std::string message;
  };
  const std::vector<NemotronLoadRow> rows{
      {"all zeros", {{"encoder/encoder_int8.mlmodelc", kNemotronVariants / "encoder_all_zero.mlmodelc"}},
       ASRError::Case::encoderInstantiationFailed, probeText},
      {"no frames", {{"encoder/encoder_int8.mlmodelc", kNemotronVariants / "encoder_zero_frames.mlmodelc"}},
       ASRError::Case::encoderInstantiationFailed, probeText},
      {"no encoded", {{"encoder/encoder_int8.mlmodelc", kNemotronVariants / "encoder_no_output.mlmodelc"}},
       ASRError::Case::processingFailed, "Encoder probe produced no `encoded` output"},
      {"wide blank", {{"metadata.json", writeFile("wide.json", wideBlank)}}, ASRError::Case::processingFailed,
       "blank_idx 4294967296 does not fit a 32-bit token id"},
      {"no object", {{"metadata.json", writeFile("list.json", "[1, 2]")}}, ASRError::Case::processingFailed,
       "Invalid metadata.json format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh manager for each row, since models loaded before a failure stay in place.
    auto manager = std::make_shared<StreamingNemotronAsrManager>(nemotronTestConfiguration(), NemotronChunkSize::ms1120);
    const fs::path folder = linkSet(NemotronChunkSize::ms1120, row.replacements, {}, row.name);
    try {
      blockingWait([&]() -> Task<void> { co_await manager->loadModels(folder); });
      ADD_FAILURE() << "loaded";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.errorCase(), row.errorCase);
      EXPECT_EQ(error.payload(), row.message);
    }
  }
  {
    SCOPED_TRACE("wide blank keeps the configuration");
    auto manager = std::make_shared<StreamingNemotronAsrManager>();
    const fs::path folder = linkSet(NemotronChunkSize::ms1120, {{"metadata.json", writeFile("wide2.json", wideBlank)}},
                                    {}, "wide blank again");
    EXPECT_THROW(blockingWait([&]() -> Task<void> { co_await manager->loadModels(folder); }), ASRError);
    // The default of 2240 ms and not the 1120 ms of the refused file, since the configuration is
    // assigned after the range check.
    EXPECT_EQ(nemotronDisplayName(manager), "Nemotron 0.6B (2240ms)");
  }
  // Asking for 560 ms picks the folder but not the geometry; with metadata.json left out the
  // configuration stays at 2240 ms.
  auto small = std::make_shared<StreamingNemotronAsrManager>(nemotronTestConfiguration(), NemotronChunkSize::ms560);
  const fs::path folder = linkSet(NemotronChunkSize::ms560, {}, {"metadata.json"}, "no metadata");
  EXPECT_THROW(blockingWait([&]() -> Task<void> { co_await small->loadModels(folder); }), std::exception);
  EXPECT_EQ(nemotronDisplayName(small), "Nemotron 0.6B (2240ms)");
  const auto state = nemotronState(small);
  EXPECT_TRUE(state.encoder && state.decoder && state.joint) << "the models loaded before the failure stay";
}

// A chunk whose marker frame fails the joint leaves the stream as after the
// previous chunk and stays buffered.
TEST_F(StreamingNemotronManagerTest, AFailedChunkLeavesTheStreamAsBefore) {
  auto manager = std::make_shared<StreamingNemotronAsrManager>(nemotronTestConfiguration(), NemotronChunkSize::ms1120);
  // Both joints are replaced, so the marker fails whether or not the fused model is the one in
  // use.
  const fs::path folder = linkSet(NemotronChunkSize::ms1120,
                                  {{"joint.mlmodelc", kNemotronVariants / "joint_marker.mlmodelc"},
                                   {"decoder_joint.mlmodelc", kNemotronVariants / "decoder_joint_marker.mlmodelc"}});
  blockingWait([&]() -> Task<void> { co_await manager->loadModels(folder); });
  // 28 frames make two chunks, and the marker on frame 16 is frame 2 of the second, so the first
  // half decodes normally.
  const auto audio = nemotronCodedAudio({{1, 0}, {testing::kCodedMarker, 16}}, 28);
  nemotronProcess(manager, std::span<const float>(audio).first(audio.size() / 2));
  const auto before = nemotronState(manager);
  // Code 1 gives id 2. The comparisons below mean something once the stream has moved on from its
  // initial state, hence the ASSERT.
  ASSERT_EQ(before.stream.accumulatedTokenIds, (std::vector<std::int64_t>{2}));
  EXPECT_THROW(nemotronProcess(manager, std::span<const float>(audio).subspan(audio.size() / 2)), std::exception);
  const auto after = nemotronState(manager);
  // These compare the handles and not the contents: a chunk that fails must not have put new
  // arrays into the stream.
  EXPECT_EQ(after.stream.cacheChannel, before.stream.cacheChannel);
  EXPECT_EQ(after.stream.cacheTime, before.stream.cacheTime);
  EXPECT_EQ(after.stream.cacheLen, before.stream.cacheLen);
  EXPECT_EQ(after.stream.melCache, before.stream.melCache);
  EXPECT_EQ(after.stream.hState, before.stream.hState);
  EXPECT_EQ(after.stream.cState, before.stream.cState);
  EXPECT_EQ(after.stream.lastToken, before.stream.lastToken);
  EXPECT_EQ(after.stream.accumulatedTokenIds, before.stream.accumulatedTokenIds);
  EXPECT_EQ(after.stream.accumulatedTokenTimings.size(), 1u);
  // The 14 frames of the first chunk; the failed one adds nothing, so a second attempt would get
  // the same times.
  EXPECT_EQ(after.stream.absoluteFrameBase, 14);
  EXPECT_EQ(after.stream.processedChunks, 1);
  EXPECT_EQ(after.audioBuffer, audio.size() / 2) << "the failed chunk stays buffered";
}

TEST_F(StreamingNemotronManagerTest, LoadLinesAndTheDefaultConfiguration) {
  // Has to exist before the load whose lines it collects. The manager asked for its configuration
  // next is not loaded and logs nothing.
  testing::LogCapture log;
  const auto configuration = blockingWait([]() -> Task<korvello::MLModelConfiguration> {
    // The temporary manager lives until the awaited call has ended, because both belong to one
    // full expression.
    co_return co_await std::make_shared<StreamingNemotronAsrManager>()->mlConfiguration();
  });
  EXPECT_EQ(configuration.computeUnits, korvello::MLComputeUnits::cpuAndNeuralAccelerator);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(StreamingNemotronAsrManager::modelDirectory("/models", std::nullopt), fs::path("/models/nemotron-streaming/2240ms"));
  auto manager = loaded();
  // Gives back the folder that loaded() linked, whose path is part of the first line.
  const std::string folder = linkSet(NemotronChunkSize::ms1120).string();
  // Compares the whole list in order, so an extra, missing or reworded line fails. The third line
  // appears because this set contains the fused model.
  EXPECT_EQ(log.lines("NemotronStreaming"),
            (std::vector<std::string>{"INFO Loading Nemotron models from " + folder + "...",
                                      "INFO Loaded config: 1120ms chunks, 112 mel frames",
                                      "INFO Loaded fused decoder_joint (B1) — merged inner-loop path enabled",
                                      "INFO Nemotron models loaded successfully (1120ms chunks)."}));
}

// Reports what a manager holds after construction and before a load. A changed default member
// value or constructor shows up as a different answer.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "StreamingNemotronAsrManager", answers) {
  using korvello::testing::absence;
  using korvello::testing::StartingState;
  using korvello::testing::zeroness;
  auto manager = std::make_shared<StreamingNemotronAsrManager>();
  const auto state = nemotronState(manager);
  // TestState gives the models as flags; this turns them into the kind of answer that `absence`
  // gives for the other members.
  const auto presence = [](bool present) { return present ? StartingState::present : StartingState::absent; };
  const auto list = [](bool empty) { return empty ? StartingState::emptyList : StartingState::nonEmptyList; };
  answers.text("logger.subsystem", manager->logger().subsystem());
  answers.text("logger.category", manager->logger().category());
  answers.state("cState", absence(state.stream.cState));
  answers.state("cacheChannel", absence(state.stream.cacheChannel));
  answers.state("cacheLen", absence(state.stream.cacheLen));
  answers.state("cacheTime", absence(state.stream.cacheTime));
  answers.state("decoder", presence(state.decoder));
  answers.state("decoderJoint", presence(state.decoderJoint));
  answers.state("encoder", presence(state.encoder));
  answers.state("hState", absence(state.stream.hState));
  answers.state("joint", presence(state.joint));
  answers.state("melCache", absence(state.stream.melCache));
  answers.state("melExtractor", presence(state.melExtractor));
  answers.state("partialCallback", presence(state.partialCallback));
  answers.state("requestedChunkSize", absence(state.requestedChunkSize));
  answers.state("tokenizer", presence(state.tokenizer));
  answers.state("absoluteFrameBase", zeroness(state.stream.absoluteFrameBase));
  answers.state("processedChunks", zeroness(state.stream.processedChunks));
  answers.state("accumulatedTokenIds", list(state.stream.accumulatedTokenIds.empty()));
  answers.state("accumulatedTokenTimings", list(state.stream.accumulatedTokenTimings.empty()));
  // This list and the next reach the snapshot as sizes, so 0 stands for an empty list.
  answers.state("audioBuffer", list(state.audioBuffer == 0));
  answers.state("lastFinishTokenTimings", list(state.lastFinishTokenTimings == 0));
}

}  // namespace
}  // namespace sondrel
