// The NeuTTS sampler (pinned slots and draws, temperature and topK limits)
// and the generation loop over scripted logits with the stand-in codec:
// the end token's suppression, the context limit, the codec's 2,000-code
// cut, unusable logits, determinism and cancellation.
#include "libs/sondrel/tts/neutts/neutts_synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <random>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/tts/neutts/neutts_constants.h"
#include "libs/sondrel/tts/neutts/neutts_prompt.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using NeuTtsSlots = std::vector<NeuTtsSynthesizer::Slot>;

constexpr std::int32_t kNeuTtsSpeech0 = 1024;  // the fixture's "<|speech_0|>"
constexpr std::int32_t kNeuTtsEnd = 303;       // its "<|SPEECH_GENERATION_END|>"
constexpr float kNeuTtsInf = std::numeric_limits<float>::infinity();

// The state whose next draw mixes to `mixed`: the finalizer's steps undone.
std::uint64_t neuTtsStateBefore(std::uint64_t mixed) {
  // Inverts `z ^= z >> shift`. The top `shift` bits are right from the start, and each round makes
  // the next `shift` bits right. For 31 that takes 3 rounds: 31, 62, then all 64 bits.
  const auto unshift = [](std::uint64_t z, int shift) {
    std::uint64_t x = z;
    for (int i = 0; i < 64 / shift + 1; ++i) x = z ^ (x >> shift);
    return x;
  };
  // The inverse modulo 2^64, which exists for odd numbers such as both multipliers here. An odd
  // `a` is its own inverse in the low 3 bits, so the correct bits grow 3, 6, 12, 24, 48, 96, and
  // six rounds are more than enough.
  const auto inverse = [](std::uint64_t a) {
    std::uint64_t x = a;  // Newton's iteration doubles the correct low bits
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
  };
  // Runs the steps of `next()` backwards: the last shift first, then each multiplication and its
  // shift. The step constant is subtracted at the end because `next()` adds it before mixing.
  std::uint64_t z = unshift(mixed, 31);
  z = unshift(z * inverse(0x94D049BB133111EBULL), 27);
  z = unshift(z * inverse(0xBF58476D1CE4E5B9ULL), 30);
  return z - 0x9E3779B97F4A7C15ULL;
}

TEST(NeuTtsSampler, PinnedSlotsAndDraws) {
  const std::vector<float> logits{0.5f, 2.0f, 1.0f, 3.0f};
  EXPECT_EQ(NeuTtsSynthesizer::topKSlots(logits, 2, std::nullopt), (NeuTtsSlots{{3.0f, 3}, {2.0f, 1}}));
  // With id 3 skipped, 0.5 and 2 fill the slots and 1 replaces 0.5. The weaker logit ends up in
  // front, which shows that the slots aren't sorted.
  EXPECT_EQ(NeuTtsSynthesizer::topKSlots(logits, 2, 3), (NeuTtsSlots{{1.0f, 2}, {2.0f, 1}}));
  struct DrawRow {
    std::uint64_t seed;
    float draw;
    std::optional<std::int32_t> suppressed;
    std::int32_t id;
  };
  // Seed 0 is used up in the second slot, since 0.883 exceeds the first share of 0.731, and gives
  // id 1. Seed 1 draws 0.567, below 0.731, and gives id 3. In the last row the slots hold 1 and 2
  // with shares 0.269 and 0.731, so 0.113 ends in the first slot, id 2, although its logit is the
  // smaller.
  for (const DrawRow& row : {DrawRow{0, 0.88331f, std::nullopt, 1}, DrawRow{1, 0.56656f, std::nullopt, 3},
                             DrawRow{3, 0.11345f, 3, 2}}) {
    NeuTtsSynthesizer::Generator probe{row.seed};
    EXPECT_NEAR(probe.next(), row.draw, 1e-5) << row.seed;
    NeuTtsSynthesizer::Generator generator{row.seed};
    EXPECT_EQ(NeuTtsSynthesizer::sample(logits, 2, row.suppressed, generator, 1.0f), row.id) << row.seed;
    // Equal states show that sampling took exactly as many draws as the probe, namely one.
    EXPECT_EQ(generator.state, probe.state) << "one draw";
  }
}

TEST(NeuTtsSampler, TemperatureAndTopKLimits) {
  const std::vector<float> logits{0.5f, 2.0f, 1.0f, 3.0f};
  // Zero, tiny and NaN temperatures keep only the largest logit, with one draw.
  for (const float temperature : {0.0f, 1e-9f, -1.0f, std::nanf("")}) {
    // At the smallest temperature the runner-up's exponent is (2 − 3) × 1,000,000, so its weight
    // is 0. The draw passes three zero weights and is used up by the largest logit in the last
    // slot, whatever the seed.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      NeuTtsSynthesizer::Generator generator{seed};
      EXPECT_EQ(NeuTtsSynthesizer::sample(logits, 4, std::nullopt, generator, temperature), 3) << temperature;
      NeuTtsSynthesizer::Generator once{seed};
      once.next();
      EXPECT_EQ(generator.state, once.state);
    }
  }
  // Zero and negative values are raised to one slot, which leaves just the strongest logit.
  EXPECT_EQ(NeuTtsSynthesizer::topKSlots(logits, 0, std::nullopt), (NeuTtsSlots{{3.0f, 3}}));
  EXPECT_EQ(NeuTtsSynthesizer::topKSlots(logits, -5, std::nullopt), (NeuTtsSlots{{3.0f, 3}}));
  // A huge k is cut to the four logits. Each one then has its own slot, in id order.
  EXPECT_EQ(NeuTtsSynthesizer::topKSlots(logits, 1000000, std::nullopt),
            (NeuTtsSlots{{0.5f, 0}, {2.0f, 1}, {1.0f, 2}, {3.0f, 3}}));
}

TEST(NeuTtsSampler, NoTokenInTheSlotsIsAMissingOutput) {
  const float nan = std::nanf("");
  // Four ways to end without a token: all NaN, all −∞, no logits, and a single usable logit that
  // is the suppressed one.
  for (const std::vector<float>& logits : {std::vector<float>{nan, nan, nan}, std::vector<float>{-kNeuTtsInf, -kNeuTtsInf},
                                           std::vector<float>{}, std::vector<float>{nan, 1.0f}}) {
    NeuTtsSynthesizer::Generator generator{5};
    // Recognises the last case, in which id 1 is suppressed and the NaN beside it can't fill a
    // slot.
    const bool onlySuppressed = logits.size() == 2 && logits[1] == 1.0f;
    try {
      NeuTtsSynthesizer::sample(logits, 50, onlySuppressed ? std::optional<std::int32_t>(1) : std::nullopt,
                                generator, 1.0f);
      ADD_FAILURE() << "sampled from " << logits.size() << " logits";
    } catch (const NeuTtsSynthesizer::SynthesisError& error) {
      EXPECT_EQ(error.errorCase(), NeuTtsSynthesizer::SynthesisError::Case::missingOutput);
      EXPECT_STREQ(error.what(), "Model output 'logits' missing or has unexpected type");
    }
    // The failure must not use up a draw, so the state is still the seed.
    EXPECT_EQ(generator.state, 5u) << "nothing drawn";
  }
}

TEST(NeuTtsSampler, ADrawLeftOverByRoundingPicksTheLastSlotWithAToken) {
  // Five equal weights of 1/5 leave a draw of 1.0 about 3e-8 above zero
  // after the walk; the trailing slot is empty (its logit is −∞).
  const std::vector<float> logits{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -kNeuTtsInf};
  // A mixed value with all bits set gives the largest double below 1, which rounds to 1.0f. No
  // other kind of draw is as likely to outlast the weights.
  NeuTtsSynthesizer::Generator probe{neuTtsStateBefore(~std::uint64_t{0})};
  // Asserted first, because a smaller draw would end inside the loop and never reach the fallback.
  ASSERT_EQ(probe.next(), 1.0f);
  NeuTtsSynthesizer::Generator generator{neuTtsStateBefore(~std::uint64_t{0})};
  // The walk ends past slot 5. The fallback starts at slot 5, finds id −1 there and steps back to
  // slot 4.
  EXPECT_EQ(NeuTtsSynthesizer::sample(logits, 6, std::nullopt, generator, 1.0f), 4);
}

TEST(NeuTtsSampler, ReadsFloatsInRowMajorOrderThroughStrides) {
  std::vector<float> storage{1, 2, 3, 4, 5, 6};
  // A transposed view of a 2 x 3 matrix: rows of the view are its columns.
  const auto view = MLMultiArray::wrap(storage.data(), {3, 2}, MLMultiArrayDataType::float32, {1, 3});
  EXPECT_EQ(NeuTtsSynthesizer::readFloats(*view), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  const auto half = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float16);
  // Gives −0.25, 0.25 and 0.75, which float16 holds exactly, so the results can be compared for
  // equality.
  for (int i = 0; i < 3; ++i) half->setFloatValue(i, 0.5f * static_cast<float>(i) - 0.25f);
  EXPECT_EQ(NeuTtsSynthesizer::readFloats(*half), (std::vector<float>{-0.25f, 0.25f, 0.75f}));
  for (const MLMultiArrayDataType type : {MLMultiArrayDataType::int32, MLMultiArrayDataType::float64}) {
    try {
      NeuTtsSynthesizer::readFloats(*MLMultiArray::make({2}, type));
      ADD_FAILURE();
    } catch (const NeuTtsSynthesizer::SynthesisError& error) {
      EXPECT_EQ(error.text(), "unexpected dataType " + std::to_string(static_cast<int>(type)));
    }
  }
}

// The stand-in set loaded offline from a private copy; the language model is
// scripted, the codec runs.
class NeuTtsGenerationTest : public ::testing::Test {
protected:
  // Each test gets its own copy of the models, so one that deletes a file doesn't disturb the
  // others. Offline mode is a global setting, which the destructor turns off again.
  NeuTtsGenerationTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-neutts-generation")), hub_(scratch_.path()),
        environment_(hub_) {
    ModelHub::setOfflineMode(true);
    const fs::path base = fs::path(scratch_.path()) / "models";
    fs::create_directories(base / "neutts-2e");
    fs::copy(fs::path(KORVELLO_NEUTTS_MODELS) / "neutts-2e", base / "neutts-2e", fs::copy_options::recursive);
    // The lambda may capture by reference because the constructor blocks until the load is
    // finished.
    models_ = korvello::testing::blockingWait(
        [&]() -> korvello::Task<NeuTtsModels> {
          korvello::Task<NeuTtsModels> loading = NeuTtsModels::load(base, nullptr);
          co_return co_await std::move(loading);
        });
  }
  // The hooks outlive the test, and the scripts capture its locals by reference. Without this
  // reset a later test could call into variables that are gone.
  ~NeuTtsGenerationTest() override {
    NeuTtsSynthesizer::TEST_setLogitsScript(nullptr);
    NeuTtsSynthesizer::TEST_setHandOffObserver(nullptr);
    ModelHub::setOfflineMode(false);
  }

  // Logits over the specials and 200 speech tokens: `end` at the end token,
  // `code` at the code the position picks, 0 elsewhere.
  static std::shared_ptr<MLMultiArray> logits(float end, float code, std::int32_t position) {
    auto array = MLMultiArray::make({1, kNeuTtsSpeech0 + 200}, MLMultiArrayDataType::float32);
    array->setFloatValue(kNeuTtsEnd, end);
    // The code follows the position and wraps after 200: position 1,250 gives code 50, which is id
    // 1,074.
    array->setFloatValue(kNeuTtsSpeech0 + position % 200, code);
    return array;
  }
  // Runs a whole synthesis and blocks for its result. The time limit makes a run that hangs fail.
  NeuTtsSynthesizer::Result synthesize(std::uint64_t seed = 1, float temperature = 1.0f) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<NeuTtsSynthesizer::Result> {
          const NeuTtsSynthesizer synthesizer{models_};
          korvello::Task<NeuTtsSynthesizer::Result> running =
              synthesizer.synthesize("hello world", "paul", "neutral", temperature, 50, seed);
          co_return co_await std::move(running);
        },
        std::chrono::minutes(2));
  }
  // Returns the error's message, or a word that matches no expected message when nothing was
  // thrown.
  std::string failure() {
    try {
      synthesize();
    } catch (const korvello::Error& error) {
      return error.what();
    }
    return "synthesized";
  }

  // The order of these members matters: the hub is built from the scratch directory's path and the
  // environment from the hub.
  korvello::PrivateScratchDirectory scratch_;
  testing::FakeHubServer hub_;
  testing::HubTestEnvironment environment_;
  NeuTtsModels models_;
};

TEST_F(NeuTtsGenerationTest, EndTokenWaitsForFiftyTokensThenEndsTheRun) {
  std::vector<std::int32_t> positions;
  // The end token is 30 above the code, so it wins as soon as it is allowed. Until then the code
  // is 30 above everything else and wins.
  NeuTtsSynthesizer::TEST_setLogitsScript([&](std::optional<std::int32_t> token, std::int32_t position) {
    if (token) positions.push_back(position);
    return logits(60.0f, 30.0f, position);
  });
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  const NeuTtsSynthesizer::Result result = synthesize();
  // The script replaces the prefill and decode models, so one more prediction means that just the
  // codec ran.
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions + 1) << "the codec alone";
  // 50 codes while the end token is held back, then the end token itself, which gives no code.
  EXPECT_EQ(result.generatedTokenCount, 51);
  EXPECT_EQ(result.codeCount, 50);
  EXPECT_EQ(result.samples.size(), 50u * NeuTtsConstants::hopLength);
  // The end token isn't fed back, so there are 50 calls with a token for 51 sampled tokens. A
  // distance of 49 between first and last fits positions that rise by one.
  ASSERT_EQ(positions.size(), 50u);
  EXPECT_EQ(positions.back() - positions.front(), 49);
  for (const float sample : result.samples) ASSERT_TRUE(std::abs(sample) < 0.5f);
}

TEST_F(NeuTtsGenerationTest, WithoutAnEndTheContextLimitStopsItAndTheCodecGetsTwoThousandCodes) {
  std::int32_t promptLength = -1;
  std::int32_t lastPosition = -1;
  // The call without a token records the prompt length, and each later call overwrites the last
  // position. The end token lies 90 below the code, so it isn't picked.
  NeuTtsSynthesizer::TEST_setLogitsScript([&](std::optional<std::int32_t> token, std::int32_t position) {
    (token ? lastPosition : promptLength) = position;
    return logits(-60.0f, 30.0f, position);
  });
  const NeuTtsSynthesizer::Result result = synthesize();
  ASSERT_GT(promptLength, 20);
  // The loop samples while the position is below `maxContext` − 1, so the last token is appended
  // one before that.
  EXPECT_EQ(lastPosition, NeuTtsConstants::maxContext - 2);
  EXPECT_EQ(result.generatedTokenCount, NeuTtsConstants::maxContext - 1 - promptLength);
  EXPECT_EQ(result.codeCount, result.generatedTokenCount);
  // Makes sure that the limit is exceeded, as otherwise the sample count below would say nothing
  // about the cut.
  ASSERT_GT(result.codeCount, NeuTtsConstants::maxCodecCodes);
  EXPECT_EQ(result.samples.size(), std::size_t{NeuTtsConstants::maxCodecCodes} * NeuTtsConstants::hopLength);
}

TEST_F(NeuTtsGenerationTest, UnusableLogitsAndTextOnlyRunsFail) {
  // The wrong type is found when the first logits are read, before any sampling. The number in the
  // message is the int32 type's own value.
  NeuTtsSynthesizer::TEST_setLogitsScript([](std::optional<std::int32_t>, std::int32_t) {
    return MLMultiArray::make({1, 2000}, MLMultiArrayDataType::int32);
  });
  EXPECT_EQ(failure(), "Model output 'unexpected dataType 131104' missing or has unexpected type");
  NeuTtsSynthesizer::TEST_setLogitsScript([](std::optional<std::int32_t>, std::int32_t) {
    auto array = MLMultiArray::make({1, 2000}, MLMultiArrayDataType::float32);
    // NaN values have an accepted type and pass the reading step, so this run fails in the
    // sampler.
    for (int i = 0; i < 2000; ++i) array->setFloatValue(i, std::nanf(""));
    return array;
  });
  EXPECT_EQ(failure(), "Model output 'logits' missing or has unexpected type");
  // Text tokens until the end: no codes.
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  // The text token wins while the end token is suppressed, and then the end token at 90 takes
  // over. The run is complete but holds no code.
  NeuTtsSynthesizer::TEST_setLogitsScript([](std::optional<std::int32_t>, std::int32_t) {
    auto array = MLMultiArray::make({1, 2000}, MLMultiArrayDataType::float32);
    array->setFloatValue(kNeuTtsEnd, 90.0f);
    array->setFloatValue(104, 60.0f);
    return array;
  });
  EXPECT_EQ(failure(), "The language model produced no speech tokens");
  // Without codes the run fails before the codec is called.
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions);
}

TEST_F(NeuTtsGenerationTest, TheSeedFixesTheTokens) {
  std::vector<std::int32_t> fed;
  NeuTtsSynthesizer::TEST_setLogitsScript([&](std::optional<std::int32_t> token, std::int32_t position) {
    if (token) fed.push_back(*token);
    // Seeding from the position gives every run the same logits at the same place, so only the
    // synthesizer's seed can change the tokens.
    std::mt19937 random(static_cast<unsigned>(position));
    std::uniform_real_distribution<float> spread(0.0f, 3.0f);
    auto array = MLMultiArray::make({1, kNeuTtsSpeech0 + 300}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 300; ++i) array->setFloatValue(kNeuTtsSpeech0 + i, spread(random));
    // Far above the other logits at every 97th position, so the run ends soon after the first 50
    // tokens. Elsewhere it is 0, the bottom of the random range.
    array->setFloatValue(kNeuTtsEnd, position % 97 == 96 ? 20.0f : 0.0f);
    return array;
  });
  const NeuTtsSynthesizer::Result first = synthesize(7);
  // Keeps the first run's tokens and empties the list for the second run.
  const std::vector<std::int32_t> firstTokens = std::exchange(fed, {});
  const NeuTtsSynthesizer::Result again = synthesize(7);
  EXPECT_EQ(fed, firstTokens);
  EXPECT_EQ(again.samples, first.samples);
  EXPECT_GT(first.generatedTokenCount, 50);
  fed.clear();
  synthesize(8);
  // A different seed must lead to different tokens, which shows that the draws do affect the
  // choice.
  EXPECT_NE(fed, firstTokens);
}

TEST_F(NeuTtsGenerationTest, ACancelInTheLoopEndsBeforeTheCodec) {
  // The script needs the task's handle, but the task may reach it before `spawn` has returned. The
  // future lets the script wait until the handle is set.
  std::promise<korvello::TaskHandle<NeuTtsSynthesizer::Result>> handlePromise;
  std::shared_future<korvello::TaskHandle<NeuTtsSynthesizer::Result>> handleFuture = handlePromise.get_future().share();
  int calls = 0;
  NeuTtsSynthesizer::TEST_setLogitsScript([&](std::optional<std::int32_t>, std::int32_t position) {
    // Call 1 comes from `first()`, so call 11 is the tenth step. It still returns its logits, and
    // the loop notices the cancellation at its next check, before another token is sampled.
    if (++calls == 11) handleFuture.get().cancel();  // after the tenth step's logits
    return logits(-60.0f, 30.0f, position);
  });
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  const NeuTtsModels models = models_;
  auto handle = korvello::spawn(korvello::TaskPriority::medium, [models]() -> korvello::Task<NeuTtsSynthesizer::Result> {
    const NeuTtsSynthesizer synthesizer{models};
    korvello::Task<NeuTtsSynthesizer::Result> running = synthesizer.synthesize("hello world", "paul", "neutral", 1.0f, 50, 1);
    co_return co_await std::move(running);
  });
  handlePromise.set_value(handle);
  EXPECT_THROW(korvello::testing::blockingWait([&] { return handle.value(); }), korvello::CancellationError);
  // No further call to the script, and below no prediction, means that the run ended inside the
  // loop.
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions);
}

TEST_F(NeuTtsGenerationTest, APrefillCacheShorterThanTheLayersIsRefusedBeforeTheHandOff) {
  // With no script the real prefill runs, which this test needs to get a cache at all.
  NeuTtsSynthesizer::TEST_setLogitsScript(nullptr);
  int handOffs = 0;
  NeuTtsSynthesizer::TEST_setHandOffObserver([&](const korvello::MLFeatureProvider&, korvello::MLState&) { ++handOffs; });
  // This model's cache covers one layer, so it has fewer values than all layers need and is
  // refused before a decode state is made.
  models_.prefill = korvello::MLModel::load(fs::path(KORVELLO_NEUTTS_MODELS) /
                                            "prefill-variants/one-layer/LM-Prefill-T768-M2048-fp16.mlmodelc");
  EXPECT_EQ(failure(), "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type");
  // The observer is called after a completed hand-off, so a count of zero shows that the refusal
  // came earlier.
  EXPECT_EQ(handOffs, 0);
}

TEST_F(NeuTtsGenerationTest, SpeakersAndTheirFilesAreCheckedBeforeAnyModelRuns) {
  const std::int64_t predictions = korvello::MLModel::TEST_predictionCount();
  // Names are compared exactly: a capital letter, a trailing space or a path in front makes the
  // speaker unknown.
  for (const char* speaker : {"Emily", "emily ", "../emily"}) {
    try {
      korvello::testing::blockingWait([&]() -> korvello::Task<NeuTtsSynthesizer::Result> {
        const NeuTtsSynthesizer synthesizer{models_};
        korvello::Task<NeuTtsSynthesizer::Result> running = synthesizer.synthesize("hi", speaker, "neutral", 1.0f, 50, 1);
        co_return co_await std::move(running);
      });
      ADD_FAILURE() << speaker;
    } catch (const NeuTtsPrompt::PromptError& error) {
      EXPECT_EQ(error.errorCase(), NeuTtsPrompt::PromptError::Case::unknownSpeaker);
      EXPECT_EQ(error.text(), speaker);
    }
  }
  // A listed speaker whose file is gone: the file error as it stands.
  fs::remove(models_.repoDir / "samples/paul.json");
  // The name is still listed, so the check passes and reading the file fails. The error must keep
  // its kind and the full path.
  try {
    synthesize();
    ADD_FAILURE() << "synthesized";
  } catch (const korvello::FileError& error) {
    EXPECT_EQ(error.kind(), korvello::FileError::Kind::notFound);
    EXPECT_EQ(error.path(), (models_.repoDir / "samples/paul.json").string());
  }
  // Covers the unknown names and the missing file alike: both fail before the prefill.
  EXPECT_EQ(korvello::MLModel::TEST_predictionCount(), predictions);
}

}  // namespace
}  // namespace sondrel
