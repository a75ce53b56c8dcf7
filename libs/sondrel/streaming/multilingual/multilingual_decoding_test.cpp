// The multilingual recognizer's chunk step and decoding over the stand-in
// pool: every decoding path gives the stand-ins' scripted tokens, the
// speculative path agrees with the per-frame paths, a failed chunk leaves
// nothing behind, and the gate switches work in child processes.
#include <atomic>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/multilingual/multilingual_tensors.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "libs/sondrel/testing/child_process.h"
#include "libs/sondrel/testing/multilingual_streaming_test_models.h"

namespace sondrel {
namespace {

using DecodingManager = StreamingNemotronMultilingualAsrManager;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::blockingWait;
using testing::MultilingualFolderModel;

// 17,920 samples. Such a chunk gives 14 encoder frames, which is why the frame base stands at 28
// after two of them.
constexpr std::int64_t kDecodingChunkSamples = 112 * 160;
// Also the last token of a stream that has emitted nothing yet. The random scripts draw their ids
// from 0 to 23, below it.
constexpr std::int64_t kDecodingBlank = 24;

// The generator is passed by reference and advances, so successive chunks of one test differ, and
// the whole sequence can be repeated from the seed.
std::vector<float> decodingNoise(std::mt19937& random, std::int64_t count, float amplitude = 0.1F) {
  std::uniform_real_distribution<float> sample(-amplitude, amplitude);
  std::vector<float> samples(static_cast<std::size_t>(count));
  for (auto& s : samples) s = sample(random);
  return samples;
}

// Fills in flat index order and stops at the shorter of the two, so surplus values are ignored.
std::shared_ptr<MLMultiArray> decodingFloats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < array->count() && i < static_cast<std::int64_t>(values.size()); ++i) {
    array->setFloatValue(i, values[static_cast<std::size_t>(i)]);
  }
  return array;
}

// Frames in the stand-ins' script layout: "encoded" [1, 16, T] and the
// matching "encoder_proj" [1, T, 640].
struct DecodingFrames {
  // The two layouts differ: here the frame is the last axis, so the values of one frame lie T
  // elements apart, while in the projection they are adjacent.
  std::shared_ptr<MLMultiArray> encoded;
  std::shared_ptr<MLMultiArray> encoderProj;
};
// Each frame carries the number of its tokens, then the tokens. For 1 2, nothing and 3, "encoded"
// has 2 0 1 at indices 0 to 2, 1 at 3, 3 at 5 and 2 at 6; "encoder_proj" has 2 1 2 from index 0, 0
// at 640 and 1 3 from 1280. With 16 channels a frame has room for 15 tokens.
DecodingFrames decodingScript(const std::vector<std::vector<std::int64_t>>& frames) {
  const auto count = static_cast<std::int64_t>(frames.size());
  DecodingFrames out{MLMultiArray::make({1, 16, count}, MLMultiArrayDataType::float32),
                     MLMultiArray::make({1, count, 640}, MLMultiArrayDataType::float32)};
  for (std::int64_t t = 0; t < count; ++t) {
    const auto& ids = frames[static_cast<std::size_t>(t)];
    out.encoded->setFloatValue(t, static_cast<float>(ids.size()));
    out.encoderProj->setFloatValue(t * 640, static_cast<float>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.encoded->setFloatValue(static_cast<std::int64_t>(i + 1) * count + t, static_cast<float>(ids[i]));
      out.encoderProj->setFloatValue(t * 640 + static_cast<std::int64_t>(i) + 1, static_cast<float>(ids[i]));
    }
  }
  return out;
}

// What decoding hands on from chunk to chunk, together with what it has emitted. Equal outcomes
// mean that two managers stand at the same point of the same stream.
struct DecodingOutcome {
  std::vector<std::int64_t> tokens;
  std::vector<TokenTiming> timings;
  std::vector<float> hState;
  std::vector<float> cState;
  std::int32_t lastToken = 0;
  std::optional<std::string> language;
  // Compares the floats of the states and timings without tolerance, so paths that agree only
  // roughly count as different.
  bool operator==(const DecodingOutcome&) const = default;
};

std::vector<float> decodingValues(const MLMultiArray& array) {
  std::vector<float> values;
  for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.floatValue(i));
  return values;
}

// Reads the values out of the state arrays, so the result does not change with later chunks. The
// manager must have its models loaded, as both states are dereferenced.
DecodingOutcome decodingOutcomeOf(const std::shared_ptr<DecodingManager>& manager) {
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  return {fields.accumulatedTokenIds, fields.accumulatedTokenTimings, decodingValues(*fields.hState),
          decodingValues(*fields.cState), fields.lastToken, fields.firstDetectedLanguage};
}

class MultilingualDecodingTest : public ::testing::Test {
protected:
  MultilingualDecodingTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "multilingual-decoding-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the mutable string, and creates a directory of
    // its own for each test.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~MultilingualDecodingTest() override { std::filesystem::remove_all(dir_); }

  // Each name becomes a folder below the test's directory, so one test can hold several managers
  // with different models, provided the names differ.
  std::shared_ptr<DecodingManager> loaded(const std::string& name, const std::vector<MultilingualFolderModel>& models) {
    const auto path = dir_ / name;
    testing::composeMultilingualFolder(path, models);
    auto manager = DecodingManager::make();
    blockingWait([&] { return manager->loadModels(path); });
    return manager;
  }
  // Runs one chunk to its end and passes on what it throws. `next` is the audio of the following
  // chunk, which the manager may encode ahead.
  static void chunk(const std::shared_ptr<DecodingManager>& manager, std::vector<float> samples,
                    std::optional<std::vector<float>> next = std::nullopt) {
    blockingWait([&] { return manager->processChunk(std::move(samples), std::move(next)); });
  }
  // Throws at the `failAt`-th call of `failing`. The encoder's prefetch
  // calls it from a task of its own, beside the decoder's calls, and may
  // outlive the test's locals: what it keeps is its own and atomic.
  static void failAt(const std::shared_ptr<DecodingManager>& manager, std::string failing, int failAt) {
    // Shared by all copies of the observer, so the count goes on whichever copy is called.
    auto seen = std::make_shared<std::atomic<int>>(0);
    blockingWait([&] {
      return manager->TEST_setModelCallObserver(
          [failing, failAt, seen](const std::string& role,
                                  const korvello::MLFeatureProvider&) -> korvello::Task<void> {
            // The role is compared first, so calls of other models do not count. The equality
            // makes the failure happen once, and the same chunk can then be repeated successfully.
            if (role == failing && ++*seen == failAt) throw ASRError::processingFailed("scripted " + role + " failure");
            co_return;
          });
    });
  }

  std::filesystem::path dir_;
};

// The smallest set with a per-frame path: without a bare decoder and a batched joint the
// speculative path cannot be chosen.
const std::vector<MultilingualFolderModel> kDecodingArgmax{{"encoder"}, {"decoder_joint_argmax"}};

// The "auto" script: chunk 0 holds <de> 1 2 at frame 0 and 3 at frame 3,
// every later chunk 4 5 at frame 1.
TEST_F(MultilingualDecodingTest, TwoChunksGiveTheScriptedTokensTimingsLanguageAndCallbacks) {
  const auto seed = std::random_device{}();
  // The seed changes with each run and is printed so that a failing run can be repeated.
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  auto manager = loaded("argmax", kDecodingArgmax);
  std::vector<std::string> partials;
  blockingWait([&] { return manager->setPartialCallback([&partials](const std::string& text) { partials.push_back(text); }); });
  chunk(manager, decodingNoise(random, kDecodingChunkSamples));
  chunk(manager, decodingNoise(random, kDecodingChunkSamples));
  const auto outcome = decodingOutcomeOf(manager);
  // 22 is the <de> tag. It stays in the token list, although it has no entry in the timings below.
  EXPECT_EQ(outcome.tokens, (std::vector<std::int64_t>{22, 1, 2, 3, 4, 5}));
  std::vector<std::pair<std::int64_t, double>> timings;
  for (const auto& timing : outcome.timings) {
    timings.emplace_back(timing.tokenId, timing.startTime);
    EXPECT_DOUBLE_EQ(timing.endTime, timing.startTime + 0.08);
    EXPECT_EQ(timing.confidence, 1.0F);
  }
  // The second chunk starts at frame 14, so its tokens at frame 1 lie at frame 15. Tokens of one
  // frame share a start time.
  EXPECT_EQ(timings, (std::vector<std::pair<std::int64_t, double>>{{1, 0.0}, {2, 0.0}, {3, 3 * 0.08}, {4, 15 * 0.08}, {5, 15 * 0.08}}));
  EXPECT_EQ(outcome.language, "de");
  EXPECT_EQ(outcome.lastToken, 5);
  // One call per chunk that emitted something, not one per token: the first chunk alone has four
  // tokens.
  ASSERT_EQ(partials.size(), 2U);
  // The text handed to the callback leaves the language tag out.
  EXPECT_EQ(partials[0].find('<'), std::string::npos);
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_EQ(fields.processedChunks, 2);
  EXPECT_EQ(fields.chunkCount, 2);
  EXPECT_EQ(fields.absoluteFrameBase, 28);
  // h counts emissions in element 0 and holds the token fed before the last
  // one in element 1: the state before the decoder consumed 5.
  EXPECT_EQ(outcome.hState[0], 6.0F);
  EXPECT_EQ(outcome.hState[1], 4.0F);
}

// Feeds the same audio through every model set and compares the results with one reference run
// that uses no prefetch.
TEST_F(MultilingualDecodingTest, EveryDecodingPathAndThePrefetchGiveTheSameStream) {
  const auto seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::vector<std::vector<float>> audio;
  for (int i = 0; i < 3; ++i) audio.push_back(decodingNoise(random, kDecodingChunkSamples));
  const auto run = [&](const std::string& name, const std::vector<MultilingualFolderModel>& models, bool prefetch) {
    auto manager = loaded(name, models);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      std::optional<std::vector<float>> next;
      // The last chunk has no successor and so nothing to prefetch.
      if (prefetch && i + 1 < audio.size()) next = audio[i + 1];
      chunk(manager, audio[i], next);
    }
    auto fields = blockingWait([&] { return manager->TEST_fields(); });
    return std::make_pair(decodingOutcomeOf(manager), fields);
  };
  const auto [reference, referenceFields] = run("argmax", kDecodingArgmax, false);
  // The third chunk repeats the second's frames, which after 5 are all blank.
  EXPECT_EQ(reference.tokens, (std::vector<std::int64_t>{22, 1, 2, 3, 4, 5}));
  struct PathRow {
    const char* name;
    std::vector<MultilingualFolderModel> models;
    bool prefetch;
  };
  // The sets differ in the path they open. The last one has no bare joint, so beside the
  // speculative windows its single steps can use the fused argmax model.
  const std::vector<PathRow> rows = {
      {"argmax-prefetched", kDecodingArgmax, true},
      {"merged", {{"encoder"}, {"decoder_joint"}}, true},
      {"noencproj", {{"encoder"}, {"decoder_joint_noencproj"}}, false},
      {"legacy", {{"encoder"}, {"decoder"}, {"joint"}}, true},
      {"speculative", {{"encoder"}, {"decoder"}, {"joint"}, {"joint_noencproj_batched"}}, true},
      {"speculative-float16", {{"encoder"}, {"decoder"}, {"joint"}, {"joint_noencproj_batched", "joint_noencproj_batched_float16"}}, false},
      {"speculative-argmax-drain", {{"encoder"}, {"decoder"}, {"decoder_joint_argmax"}, {"joint_noencproj_batched"}}, false},
  };
  for (const auto& row : rows) {
    const auto [outcome, fields] = run(row.name, row.models, row.prefetch);
    EXPECT_EQ(outcome, reference) << row.name;
    // The caches are means of the mel that went in, so a prefetch that fed
    // the encoder anything else would show here.
    EXPECT_EQ(decodingValues(*fields.cacheTime), decodingValues(*referenceFields.cacheTime)) << row.name;
    EXPECT_EQ(decodingValues(*fields.cacheChannel), decodingValues(*referenceFields.cacheChannel)) << row.name;
    EXPECT_EQ(fields.processedChunks, 3) << row.name;
    if (std::string(row.name).starts_with("speculative")) {
      // Shows that the speculative path really ran. Had the manager fallen back to single frames,
      // the tokens would agree all the same.
      EXPECT_GT(fields.specWindowsTotal, 0) << row.name;
      // A window is either all blank or has hit a token, so the two counters must add up to the
      // total.
      EXPECT_EQ(fields.specWindowsTotal, fields.specWindowsAllBlank + fields.specWindowsHitNonBlank) << row.name;
    }
  }
}

// Watches the encoder's inputs, since a wrong cache would not show in the scripted tokens.
TEST_F(MultilingualDecodingTest, TheFirstChunkStartsFromZeroCachesAndTheSecondFromTheFirstsMelTail) {
  std::mt19937 random(7);
  auto manager = loaded("caches", kDecodingArgmax);
  std::vector<float> cacheTimeSeen;
  std::vector<std::vector<float>> melHeads;
  blockingWait([&] {
    return manager->TEST_setModelCallObserver(
        [&](const std::string& role, const korvello::MLFeatureProvider& input) -> korvello::Task<void> {
          if (role == "encoder") {
            const auto mel = input.featureValue("mel")->multiArrayValue();
            std::vector<float> head;
            // The first nine values are the cached columns of the first mel row. They lie before
            // the chunk's own columns, as the cache is left-aligned.
            for (std::int64_t j = 0; j < 9; ++j) head.push_back(mel->floatValue(j));
            melHeads.push_back(head);
            cacheTimeSeen.push_back(input.featureValue("cache_time")->multiArrayValue()->floatValue(0));
            // The 9 cached columns plus 112 of the chunk. The full length is given for the first
            // chunk too, although its cache is still zero.
            EXPECT_EQ(input.featureValue("mel_length")->multiArrayValue()->floatValue(0), 121.0F);
          }
          co_return;
        });
  });
  const auto first = decodingNoise(random, kDecodingChunkSamples);
  chunk(manager, first);
  // Taken between the two chunks, because the second one puts its own tail in the cache.
  const auto tail = blockingWait([&] { return manager->TEST_fields(); }).melCache;
  chunk(manager, decodingNoise(random, kDecodingChunkSamples));
  ASSERT_EQ(melHeads.size(), 2U);
  EXPECT_EQ(melHeads[0], std::vector<float>(9, 0.0F));
  EXPECT_EQ(cacheTimeSeen[0], 0.0F);
  ASSERT_EQ(tail->shape(), (std::vector<std::int64_t>{1, 128, 9}));
  std::vector<float> tailRow;
  for (std::int64_t j = 0; j < 9; ++j) tailRow.push_back(tail->floatValue(j));
  // The nine columns that the first chunk left must come back unchanged at the head of the second
  // input.
  EXPECT_EQ(melHeads[1], tailRow);
  // The encoder's time cache must also be carried over and not start from zero again.
  EXPECT_NE(cacheTimeSeen[1], 0.0F);
}

// A failure anywhere in a chunk leaves the stream as before it: repeating
// the chunk then gives the stream of an undisturbed run.
TEST_F(MultilingualDecodingTest, AFailedChunkLeavesNothingAndItsRepeatMatchesAnUndisturbedRun) {
  std::mt19937 random(11);
  std::vector<std::vector<float>> audio;
  for (int i = 0; i < 3; ++i) audio.push_back(decodingNoise(random, kDecodingChunkSamples));
  auto reference = loaded("reference", kDecodingArgmax);
  // The reference gets the same prefetch audio as the disturbed runs, so the failure is the
  // difference between them.
  for (std::size_t i = 0; i < audio.size(); ++i) {
    chunk(reference, audio[i], i + 1 < audio.size() ? std::optional(audio[i + 1]) : std::nullopt);
  }
  struct FailRow {
    const char* name;
    std::vector<MultilingualFolderModel> models;
    std::string role;
    int at;
  };
  // The calls are counted from the second chunk on. Its argmax steps are blank, 4, 5, blank,
  // blank, blank, so the sixth call fails after 4 and 5 were emitted and must be taken back. The
  // second call, in the last row, fails after the encoder has run. In the prefetch row the second
  // chunk is already encoded, so the first encoder call belongs to the third chunk.
  const std::vector<FailRow> rows = {
      {"decoding-with-prefetch", kDecodingArgmax, "decoder_joint_argmax", 6},
      {"prefetch", kDecodingArgmax, "encoder", 1},
      {"stateful-after-encoder", {{"encoder", "encoder_stateful"}, {"decoder_joint_argmax"}}, "decoder_joint_argmax", 2},
  };
  for (const auto& row : rows) {
    auto manager = loaded(row.name, row.models);
    // Undisturbed, and with a prefetch, so that there is a stream and a state to fall back to.
    chunk(manager, audio[0], audio[1]);
    failAt(manager, row.role, row.at);
    const auto before = decodingOutcomeOf(manager);
    const auto beforeFields = blockingWait([&] { return manager->TEST_fields(); });
    EXPECT_THROW(chunk(manager, audio[1], audio[2]), ASRError) << row.name;
    const auto after = blockingWait([&] { return manager->TEST_fields(); });
    EXPECT_EQ(decodingOutcomeOf(manager), before) << row.name;
    EXPECT_EQ(after.cacheLen, beforeFields.cacheLen) << row.name;
    // Compares pointers: the very same array must be back in place, not one with equal contents.
    EXPECT_EQ(after.melCache, beforeFields.melCache) << row.name;
    EXPECT_EQ(after.prefetchedEncoded, beforeFields.prefetchedEncoded) << row.name;
    // The two counters part here: a failed chunk is not processed, but the call has been counted.
    EXPECT_EQ(after.processedChunks, 1) << row.name;
    EXPECT_EQ(after.chunkCount, 2) << row.name;
    // The observer is still installed, but it throws at one call number only, and that has passed.
    chunk(manager, audio[1], audio[2]);
    chunk(manager, audio[2]);
    EXPECT_EQ(decodingOutcomeOf(manager), decodingOutcomeOf(reference)) << row.name;
  }
}

TEST_F(MultilingualDecodingTest, HandMadeFramesFollowTheDecodingRules) {
  // Ten tokens at most per frame; the tenth is the next frame's token.
  auto manager = loaded("rules", kDecodingArgmax);
  // The token input of every step, in order: the last token before the chunk, followed by each
  // emission.
  std::vector<std::int64_t> fedTokens;
  blockingWait([&] {
    return manager->TEST_setModelCallObserver(
        [&](const std::string&, const korvello::MLFeatureProvider& input) -> korvello::Task<void> {
          fedTokens.push_back(static_cast<std::int64_t>(input.featureValue("token")->multiArrayValue()->floatValue(0)));
          co_return;
        });
  });
  // Eleven tokens on one frame, one more than the limit. The eleventh must not appear, neither
  // here nor on the next frame.
  const auto frames = decodingScript({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}});
  // Frame base 42 puts frame 0 at 3.36 s.
  const auto quiet = decodingScript(std::vector<std::vector<std::int64_t>>(14));
  // Three chunks of 14 blank frames. They emit nothing but still advance the frame base to 42.
  for (int i = 0; i < 3; ++i) blockingWait([&] { return manager->TEST_decodeChunk(quiet.encoded, nullptr); });
  // Drops the inputs of the 42 quiet steps, so that the count below belongs to the chunk under
  // test.
  fedTokens.clear();
  blockingWait([&] { return manager->TEST_decodeChunk(frames.encoded, nullptr); });
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_EQ(fields.accumulatedTokenIds, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_EQ(fedTokens.size(), 11U);  // ten on frame 0, one blank step on frame 1
  // The step on frame 1 gets the tenth token, which shows that reaching the limit keeps the token
  // and moves on without a blank.
  EXPECT_EQ(fedTokens.back(), 10);
  EXPECT_NEAR(fields.accumulatedTokenTimings.front().startTime, 42 * 0.08, 1e-12);
  EXPECT_EQ(fields.lastToken, 10);

  // An empty chunk decodes nothing and still counts.
  blockingWait([&] { return manager->TEST_decodeChunk(MLMultiArray::make({1, 16, 0}, MLMultiArrayDataType::float32), nullptr); });
  // Three quiet chunks, the one with eleven tokens and the empty one.
  EXPECT_EQ(blockingWait([&] { return manager->TEST_fields(); }).processedChunks, 5);
}

TEST_F(MultilingualDecodingTest, TheStepBuffersAreTheInputsOfEveryStepUnlessSwitchedOff) {
  auto manager = loaded("buffers", kDecodingArgmax);
  // One snapshot from before decoding is enough: the buffers must stay the same arrays throughout,
  // with only their contents changing.
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  int steps = 0;
  blockingWait([&] {
    return manager->TEST_setModelCallObserver(
        [&](const std::string&, const korvello::MLFeatureProvider& input) -> korvello::Task<void> {
          ++steps;
          // Compares pointers, so a new array that holds the right token would fail here.
          EXPECT_EQ(input.featureValue("token")->multiArrayValue(), fields.tokenInputBuf);
          EXPECT_EQ(input.featureValue("token_length")->multiArrayValue(), fields.tokenLenBuf);
          EXPECT_EQ(input.featureValue("encoder")->multiArrayValue(), fields.encoderStepBuf);
          co_return;
        });
  });
  const auto frames = decodingScript({{1, 2}, {}, {3}});
  blockingWait([&] { return manager->TEST_decodeChunk(frames.encoded, frames.encoderProj); });
  // Frame 0 takes 1, 2 and a blank, frame 1 a blank, frame 2 takes 3 and a blank.
  EXPECT_EQ(steps, 6);
  // The closing blank step was fed 3, and nothing has overwritten the buffer since.
  EXPECT_EQ(fields.tokenInputBuf->floatValue(0), 3.0F);
}

// Both managers get every chunk, so their frame bases, last tokens and states can be compared at
// any point.
TEST_F(MultilingualDecodingTest, SpeculativeWindowsCountAndAgreeWithThePerFramePathOnRandomFrames) {
  const auto seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  auto perFrame = loaded("per-frame", kDecodingArgmax);
  auto speculative = loaded("speculative", {{"encoder"}, {"decoder"}, {"joint"}, {"joint_noencproj_batched"}});
  // T 20 all blank with K 4: five all-blank windows.
  {
    const auto frames = decodingScript(std::vector<std::vector<std::int64_t>>(20));
    blockingWait([&] { return speculative->TEST_decodeChunk(frames.encoded, frames.encoderProj); });
    const auto fields = blockingWait([&] { return speculative->TEST_fields(); });
    EXPECT_EQ(fields.specWindowsTotal, 5);
    EXPECT_EQ(fields.specWindowsAllBlank, 5);
    EXPECT_TRUE(fields.accumulatedTokenIds.empty());
    // Blanks do not become the previous token by being decoded: the value is still the initial
    // one.
    EXPECT_EQ(fields.lastToken, kDecodingBlank);
    blockingWait([&] { return perFrame->TEST_decodeChunk(frames.encoded, frames.encoderProj); });
  }
  // A short window leaves the rows past it zero.
  {
    // Three frames against a window of four rows, so the last row has no frame to fill it.
    const auto frames = decodingScript({{}, {1}, {}});
    blockingWait([&] { return speculative->TEST_decodeChunk(frames.encoded, frames.encoderProj); });
    blockingWait([&] { return perFrame->TEST_decodeChunk(frames.encoded, frames.encoderProj); });
    const auto window = blockingWait([&] { return speculative->TEST_fields(); }).encProjBatchReusable;
    // Asserted first, because the flat indices below rely on 640 values per row: row 3 is 1920 to
    // 2559.
    ASSERT_EQ(window->shape(), (std::vector<std::int64_t>{1, 4, 640}));
    for (std::int64_t j = 3 * 640; j < 4 * 640; ++j) ASSERT_EQ(window->floatValue(j), 0.0F);
  }
  // Includes chunks without frames and lengths that four does not divide.
  std::uniform_int_distribution<int> frameCount(0, 40);
  // Reaches 11, so the limit of ten tokens per frame is exercised as well.
  std::uniform_int_distribution<int> listLength(0, 11);
  std::uniform_int_distribution<int> id(0, 23);
  // Leaves about seven frames in ten empty, which makes all-blank windows likely while tokens
  // still fall at varied places within a window.
  std::bernoulli_distribution empty(0.7);
  // The managers are not reset between sets. An error in the carried state shows in later sets
  // too, and the assertion stops at the first set that differs.
  for (int set = 0; set < 60; ++set) {
    std::vector<std::vector<std::int64_t>> frames(static_cast<std::size_t>(frameCount(random)));
    for (auto& ids : frames) {
      if (empty(random)) continue;
      ids.resize(static_cast<std::size_t>(listLength(random)));
      for (auto& token : ids) token = id(random);
    }
    const auto script = decodingScript(frames);
    blockingWait([&] { return speculative->TEST_decodeChunk(script.encoded, script.encoderProj); });
    blockingWait([&] { return perFrame->TEST_decodeChunk(script.encoded, script.encoderProj); });
    ASSERT_EQ(decodingOutcomeOf(speculative), decodingOutcomeOf(perFrame)) << "set " << set;
  }
}

// The error text tells the paths apart, so each row also shows which path was taken.
TEST_F(MultilingualDecodingTest, MissingOutputsAndPathsFailWithTheirTexts) {
  struct MissingRow {
    const char* name;
    std::vector<MultilingualFolderModel> models;
    bool withProjection;
    std::string message;
  };
  // The first two rows both lack a decoder output but fail with different texts, as the second
  // goes through the speculative path. The last row holds the one model that needs projected
  // frames and gets none.
  const std::vector<MissingRow> rows = {
      {"legacy-decoder", {{"encoder"}, {"decoder", "decoder_without_h_out"}, {"joint"}}, false, "Decoder failed"},
      {"speculative-decoder",
       {{"encoder"}, {"decoder", "decoder_only_state"}, {"joint"}, {"joint_noencproj_batched"}},
       true,
       "Speculative decoder failed"},
      {"no-path", {{"encoder"}, {"decoder_joint_noencproj"}}, false,
       "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint"},
  };
  const auto frames = decodingScript({{1}, {}});
  for (const auto& row : rows) {
    auto manager = loaded(row.name, row.models);
    try {
      blockingWait([&] { return manager->TEST_decodeChunk(frames.encoded, row.withProjection ? frames.encoderProj : nullptr); });
      // Reached when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << row.name;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.payload(), row.message) << row.name;
    }
  }
  // Without frames there is nothing to decode, and so no missing path.
  auto manager = loaded("no-path-empty", {{"encoder"}, {"decoder_joint_noencproj"}});
  // The models are those of the failing row above; only the missing frames make the difference,
  // because no step is attempted.
  EXPECT_NO_THROW(blockingWait(
      [&] { return manager->TEST_decodeChunk(MLMultiArray::make({1, 16, 0}, MLMultiArrayDataType::float32), nullptr); }));
  // Frames wider than the step buffer are refused, never copied past it.
  auto wide = MLMultiArray::make({1, 32, 2}, MLMultiArrayDataType::float32);
  try {
    // Rank and batch size are as expected, so the array passes the first check. The refusal comes
    // when frame 0 is prepared, as 32 channels do not fit the 16 of the step buffer.
    blockingWait([&] { return manager->TEST_decodeChunk(wide, nullptr); });
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "Unexpected shape of `encoded`: [1, 32, 2]");
  }
}

TEST(MultilingualTensorsTest, TheMaximumAndTheRowScanPickTheFirstLargestAndNeverANaN) {
  // Of the equal values at 1 and 2 the lower index wins.
  EXPECT_EQ(indexOfMaximum(*decodingFloats({4}, {0.5F, 2.0F, 2.0F, -1.0F})), 1);
  // A NaN compares false with everything. Taken as the starting maximum it would never be beaten,
  // so it has to be passed over.
  EXPECT_EQ(indexOfMaximum(*decodingFloats({3}, {std::nanf(""), -5.0F, -1.0F})), 2);
  // Without elements the answer is index 0.
  EXPECT_EQ(indexOfMaximum(*MLMultiArray::make({0}, MLMultiArrayDataType::float32)), 0);
  // [1, 2, 1, 3] with the vocabulary as the slow axis: s3 = 2.
  std::vector<float> storage{0.0F, 9.0F, 3.0F, std::nanf(""), 3.0F, 9.0F};
  // With these strides the element for row r and entry v lies at r + 2v: row 0 reads storage 0, 2
  // and 4, row 1 reads 1, 3 and 5. A scan that took the rows as contiguous would give other
  // answers.
  const auto wrapped = MLMultiArray::wrap(storage.data(), {1, 2, 1, 3}, MLMultiArrayDataType::float32, {6, 1, 1, 2});
  EXPECT_EQ(speculativeRowArgmax(*wrapped, 0, 24), 1);  // 0, 3, 3: the first 3
  EXPECT_EQ(speculativeRowArgmax(*wrapped, 1, 24), 0);  // 9, NaN, 9: the first 9
  auto half = MLMultiArray::make({1, 1, 1, 3}, MLMultiArrayDataType::float16);
  half->setFloatValue(0, 1.0F);
  half->setFloatValue(1, 2.0F);
  half->setFloatValue(2, 2.0F);
  EXPECT_EQ(speculativeRowArgmax(*half, 0, 24), 1);
  // With an empty vocabulary there is nothing to compare, and the last argument is returned, here
  // the blank.
  EXPECT_EQ(speculativeRowArgmax(*MLMultiArray::make({1, 1, 1, 0}, MLMultiArrayDataType::float32), 0, 24), 24);
  // The scan needs four axes; a rank of three is refused and not reinterpreted.
  EXPECT_THROW(speculativeRowArgmax(*MLMultiArray::make({1, 1, 3}, MLMultiArrayDataType::float32), 0, 24), ASRError);
}

TEST(MultilingualTensorsTest, TheMelInputHoldsTheCacheLeftAlignedAndTheChunkAfterIt) {
  const auto mel = decodingFloats({1, 2, 3}, {1, 2, 3, 4, 5, 6});
  const auto cache = decodingFloats({1, 2, 1}, {7, 8});
  const auto input = makeEncoderMelInput(cache, *mel, 4, 2, 2);
  // Four columns per row with the chunk from column 2 on. The cache is one column wide, so 7 and 8
  // stand in column 0 and column 1 stays zero. The chunk brings its first two columns.
  EXPECT_EQ(decodingValues(*input), (std::vector<float>{7, 0, 1, 2, 8, 0, 4, 5}));
  // The last two columns of each row: 2 3 out of 1 2 3, and 5 6 out of 4 5 6.
  EXPECT_EQ(decodingValues(*makeMelCacheTail(*mel, 2, 2)), (std::vector<float>{2, 3, 5, 6}));
  // A cache offset past the input clamps the copies.
  EXPECT_EQ(decodingValues(*makeEncoderMelInput(cache, *mel, 1, 2, 5)), (std::vector<float>{7, 8}));
}

// The gate's switches are read once per process: each row runs in a child.
const bool kDecodingChildScenarios = testing::serveChildScenarios({
    {"multilingual-gate",
     [] {
       // %g prints the shortest usual form, so 0.0625 and 0.01 appear as the expected lines have
       // them.
       std::printf("%g %lld\n", static_cast<double>(DecodingManager::vadRmsThreshold()),
                   static_cast<long long>(DecodingManager::vadHangoverChunks()));
     }},
    {"multilingual-prealloc",
     [] {
       // The switch is set while the second step of frame 0 is held: frame 0
       // keeps the buffers, every later step gets new arrays.
       auto manager = DecodingManager::make();
       blockingWait([&] { return manager->loadModels(std::getenv("MULTILINGUAL_TEST_FOLDER")); });
       // The buffer made at loading, kept for comparing pointers with the token input of each
       // step.
       const auto buffer = blockingWait([&] { return manager->TEST_fields(); }).tokenInputBuf;
       std::string pattern;
       blockingWait([&] {
         return manager->TEST_setModelCallObserver(
             [&](const std::string&, const korvello::MLFeatureProvider& input) -> korvello::Task<void> {
               // B marks the shared buffer, N a new array. Frame 0 takes three steps, and the
               // switch set during the second is first read for frame 1, hence BBBNNN.
               pattern += input.featureValue("token")->multiArrayValue() == buffer ? 'B' : 'N';
               // The value is empty on purpose: being set is what counts.
               if (pattern.size() == 2) setenv("SONDREL_DISABLE_TOKEN_PREALLOC", "", 1);
               co_return;
             });
       });
       const auto frames = decodingScript({{1, 2}, {}, {3}});
       blockingWait([&] { return manager->TEST_decodeChunk(frames.encoded, nullptr); });
       // The shared buffer still holds 2, the token fed to the last step of frame 0. The later
       // steps wrote to arrays of their own.
       std::printf("%s %g\n", pattern.c_str(), static_cast<double>(buffer->floatValue(0)));
     }},
    {"multilingual-smart-switch",
     [] {
       auto manager = DecodingManager::make();
       blockingWait([&] { return manager->loadModels(std::getenv("MULTILINGUAL_TEST_FOLDER")); });
       // Two blank frames fit in one window, so a chunk adds one window on the speculative path
       // and none on the other.
       const auto frames = decodingScript({{}, {}});
       // Unset and empty are separate cases, and both leave speculation on. The mixed spellings
       // cover the words that turn it off.
       const std::vector<const char*> values{nullptr, "no", "FALSE", "0", "off", "", "1"};
       std::int64_t windows = 0;
       for (const char* value : values) {
         if (value == nullptr) {
           unsetenv("SONDREL_ENABLE_SMART_SPECULATIVE");
         } else {
           setenv("SONDREL_ENABLE_SMART_SPECULATIVE", value, 1);
         }
         blockingWait([&] { return manager->TEST_decodeChunk(frames.encoded, frames.encoderProj); });
         const auto total = blockingWait([&] { return manager->TEST_fields(); }).specWindowsTotal;
         // Prints the windows added by this chunk, as the counter itself runs on through the
         // stream.
         std::printf("%lld", static_cast<long long>(total - windows));
         windows = total;
       }
       std::printf("\n");
     }},
    {"multilingual-gate-run",
     [] {
       // Loud, quiet, quiet, empty, loud.
       auto manager = DecodingManager::make();
       blockingWait([&] { return manager->loadModels(std::getenv("MULTILINGUAL_TEST_FOLDER")); });
       std::mt19937 random(3);
       // All zeros, so the level lies below any positive threshold.
       const std::vector<float> quiet(kDecodingChunkSamples, 0.0F);
       for (const auto& samples : {decodingNoise(random, kDecodingChunkSamples), quiet, quiet, std::vector<float>{},
                                   decodingNoise(random, kDecodingChunkSamples)}) {
         blockingWait([&] { return manager->processChunk(samples); });
       }
       // Comes after the gate has read its threshold. The value printed below must still be the
       // one the process was started with.
       setenv("SONDREL_VAD_RMS_THRESHOLD", "0.5", 1);
       const auto fields = blockingWait([&] { return manager->TEST_fields(); });
       std::printf("%lld %lld %lld %lld %g\n", static_cast<long long>(fields.chunkCount),
                   static_cast<long long>(fields.processedChunks), static_cast<long long>(fields.vadSkipCount),
                   static_cast<long long>(fields.absoluteFrameBase), static_cast<double>(DecodingManager::vadRmsThreshold()));
     }},
});

// A value that is refused gives the default, 0 for the threshold and 2 for the hangover, so many
// rows expect the same line.
TEST(MultilingualGateTest, TheThresholdAndHangoverTakeOnlyWholeValuesInRange) {
  struct GateRow {
    std::vector<std::pair<std::string, std::string>> environment;
    std::string output;
  };
  // A threshold counts when it lies strictly between 0 and 1 and the whole text is a number: a
  // space on either side is refused, while a plus sign, an exponent and hexadecimal are taken. The
  // hangover must be a positive whole number that fits, so 0, 2.5 and the twenty-digit value fall
  // back to 2.
  const std::vector<GateRow> rows = {
      {{}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "0"}}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "1"}}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "1.5"}}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "-0.2"}}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", " 0.1"}}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "0.1 "}}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "nan"}}, "0 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "0.01"}}, "0.01 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "+0.01"}}, "0.01 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "1e-2"}}, "0.01 2\n"},
      {{{"SONDREL_VAD_RMS_THRESHOLD", "0x1p-4"}}, "0.0625 2\n"},
      {{{"SONDREL_VAD_HANGOVER_CHUNKS", "0"}}, "0 2\n"},
      {{{"SONDREL_VAD_HANGOVER_CHUNKS", "-3"}}, "0 2\n"},
      {{{"SONDREL_VAD_HANGOVER_CHUNKS", "word"}}, "0 2\n"},
      {{{"SONDREL_VAD_HANGOVER_CHUNKS", "2.5"}}, "0 2\n"},
      {{{"SONDREL_VAD_HANGOVER_CHUNKS", "99999999999999999999"}}, "0 2\n"},
      {{{"SONDREL_VAD_HANGOVER_CHUNKS", "+4"}}, "0 4\n"},
  };
  for (const auto& row : rows) {
    testing::ChildOptions options;
    options.environment = row.environment;
    // Removes what the parent's environment may hold. The row's own settings are still seen by the
    // child, as the expected values show.
    options.unsetEnvironment = {"SONDREL_VAD_RMS_THRESHOLD", "SONDREL_VAD_HANGOVER_CHUNKS"};
    const auto result = testing::runChildScenario("multilingual-gate", options);
    // The child's error output is added to the message, since its failure cannot be seen from here
    // otherwise.
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, row.output) << (row.environment.empty() ? "unset" : row.environment.front().second);
  }
}

TEST_F(MultilingualDecodingTest, TheGateSkipsTheSecondQuietChunkOnAndCountsItsFrames) {
  const auto path = dir_ / "gate";
  testing::composeMultilingualFolder(path, kDecodingArgmax);
  testing::ChildOptions options;
  options.environment = {{"SONDREL_VAD_RMS_THRESHOLD", "0.01"}, {"MULTILINGUAL_TEST_FOLDER", path.string()}};
  // Leaves the hangover at its default of 2, which makes the second quiet chunk in a row the first
  // to be skipped.
  options.unsetEnvironment = {"SONDREL_VAD_HANGOVER_CHUNKS"};
  const auto result = testing::runChildScenario("multilingual-gate-run", options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // The first quiet chunk is recognised, the second and the empty one are
  // skipped (14 frames and none); a later change of the switch is not seen.
  EXPECT_EQ(result.standardOutput, "5 3 2 56 0.01\n");
}

// Unlike the gate's values, these two switches are changed while the child is running and must
// take effect there.
TEST_F(MultilingualDecodingTest, TheTokenAndSpeculativeSwitchesAreReadAsDecodingGoes) {
  struct SwitchRow {
    const char* scenario;
    std::vector<MultilingualFolderModel> models;
    std::string output;
  };
  // The digits of the second row stand for unset, no, FALSE, 0, off, empty and 1, in that order: 1
  // where a speculative window ran.
  const std::vector<SwitchRow> rows = {
      {"multilingual-prealloc", kDecodingArgmax, "BBBNNN 2\n"},
      {"multilingual-smart-switch", {{"encoder"}, {"decoder"}, {"joint"}, {"joint_noencproj_batched"}}, "1000111\n"},
  };
  for (const auto& row : rows) {
    const auto path = dir_ / row.scenario;
    // The folder is made by the parent, and the child finds it through the environment, so it
    // exists before the child starts.
    testing::composeMultilingualFolder(path, row.models);
    testing::ChildOptions options;
    options.environment = {{"MULTILINGUAL_TEST_FOLDER", path.string()}};
    // Both children must start with the switches unset, whatever the environment of the test run
    // holds, or their first steps would already differ.
    options.unsetEnvironment = {"SONDREL_DISABLE_TOKEN_PREALLOC", "SONDREL_ENABLE_SMART_SPECULATIVE"};
    const auto result = testing::runChildScenario(row.scenario, options);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, row.output) << row.scenario;
  }
}

}  // namespace
}  // namespace sondrel
