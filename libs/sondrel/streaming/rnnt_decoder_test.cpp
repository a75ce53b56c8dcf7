#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/starting_values.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/encoder_cache_manager.h"
#include "libs/sondrel/streaming/rnnt_decoder.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {
namespace {

using korvello::MLModel;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using RnntArrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// Encoder frames of the stand-ins are D = 8 wide: element k is the token the
// k-th emission of the stream gives on that frame (blank where none does);
// the models count emissions in h, so the frame is read at h[0].
constexpr std::int64_t kRnntFrameWidth = 8;
// Must equal the decoder's blank id, or unscripted elements would be emitted as tokens.
constexpr float kRnntBlank = 1026;
// Differs from the token ids used in the scripts, and is held exactly by a float, so the equality
// test in rnntScriptedToken is reliable.
constexpr float kRnntFailMarker = -5;

korvello::MLFeatureDescription rnntFeature(std::string name, std::vector<std::int64_t> shape,
                                           MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  korvello::MLMultiArrayConstraint constraint;
  constraint.dataType = type;
  // Has to read shape before the next statement moves it away.
  for (const std::int64_t size : shape) constraint.shapeConstraint.sizeRangeForDimension.emplace_back(size, size);
  constraint.shape = std::move(shape);
  return {std::move(name), korvello::MLFeatureType::multiArray, constraint};
}

korvello::MLModelDescription rnntDescription(std::vector<korvello::MLFeatureDescription> inputs,
                                             std::vector<korvello::MLFeatureDescription> outputs) {
  korvello::MLModelDescription description;
  // Keyed by name, so a repeated name would keep only the last description.
  for (auto& input : inputs) description.inputDescriptionsByName[input.name] = input;
  for (auto& output : outputs) description.outputDescriptionsByName[output.name] = output;
  return description;
}

std::shared_ptr<MLMultiArray> rnntFilled(std::vector<std::int64_t> shape, float value) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, value);
  return array;
}

// The int32 type sends the decoder through its direct integer read. The ids used here are small
// enough for a float to carry exactly.
std::shared_ptr<MLMultiArray> rnntTokenArray(float token) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  array->setFloatValue(0, token);
  return array;
}

// The token the frame gives for the emission count `emitted`; the marker fails the step.
float rnntScriptedToken(const MLMultiArray& frame, float emitted) {
  const auto index = static_cast<std::int64_t>(emitted);
  // Counts past the frame's width give blank: with 8 elements, counts 0 to 7 are looked up and 99
  // is not.
  const float token = index < frame.count() ? frame.floatValue(index) : kRnntBlank;
  // Thrown from inside a prediction, so the decoder meets it as a failing model in the middle of a
  // call.
  if (token == kRnntFailMarker) throw std::runtime_error("marker frame");
  return token;
}

// Lets a plain lambda serve as a model's computation and counts its runs, so a test can tell which
// model was used.
class RnntFunction final : public korvello::MLModelComputation {
public:
  explicit RnntFunction(std::function<RnntArrays(const RnntArrays&)> body) : body_(std::move(body)) {}
  RnntArrays predict(const RnntArrays& inputs) const override {
    // Counted before the body runs, so a prediction that throws is included.
    ++calls;
    return body_(inputs);
  }
  // Mutable because predict is const, yet has to count.
  mutable std::atomic<int> calls{0};

private:
  std::function<RnntArrays(const RnntArrays&)> body_;
};

// Keeps each model beside its counter. The fused pair stays null for the two-model layout, which
// makes the decoder take its separate path.
struct RnntModels {
  std::shared_ptr<const MLModel> decoder, joint, fused;
  std::shared_ptr<RnntFunction> decoderCalls, jointCalls, fusedCalls;
};

// Must match the shape zeroState makes, one layer by 1 by 640, since the decoder's first h and c
// are fed to models described with it.
const std::vector<std::int64_t> kRnntStateShape{1, 1, 640};

std::shared_ptr<const MLModel> rnntModel(korvello::MLModelDescription description,
                                         std::shared_ptr<RnntFunction> function) {
  return MLModel::computed(std::move(description), std::move(function));
}

// Two-model stand-ins: the decoder gives `steps` steps whose last holds h[0]
// (earlier ones a wrong value), the joint reads the frame at that value.
RnntModels rnntSeparateModels(std::int64_t steps = 1, const std::string& tokenName = "token_id") {
  RnntModels models;
  // The count read from h_in goes two ways: as is into the decoder output for the joint to look
  // up, and plus one into h_out. A blank step's h_out is discarded, so the same count is tried
  // again on the next frame.
  models.decoderCalls = std::make_shared<RnntFunction>([steps](const RnntArrays& in) {
    const float count = in.at("h_in")->floatValue(0);
    // 99 lies beyond the frame width, so a joint fed one of these values would answer blank.
    auto decoder = rnntFilled({1, 640, steps}, 99);
    // With steps = 1 this overwrites the whole array; with steps = 2 it fills the odd indices 1,
    // 3, 5 and leaves 99 in the even ones.
    for (std::int64_t i = 0; i < 640; ++i) decoder->setFloatValue(i * steps + steps - 1, count);
    return RnntArrays{{"decoder", decoder},
                      {"h_out", rnntFilled(kRnntStateShape, count + 1)},
                      {"c_out", rnntFilled(kRnntStateShape, in.at("c_in")->floatValue(0) + 1)}};
  });
  // The output name is a parameter so that a test can build a joint that lacks token_id.
  models.jointCalls = std::make_shared<RnntFunction>([tokenName](const RnntArrays& in) {
    return RnntArrays{
        {tokenName, rnntTokenArray(rnntScriptedToken(*in.at("encoder_step"), in.at("decoder_step")->floatValue(0)))}};
  });
  models.decoder = rnntModel(
      rnntDescription({rnntFeature("targets", {1, 1}, MLMultiArrayDataType::int32),
                       rnntFeature("target_length", {1}, MLMultiArrayDataType::int32),
                       rnntFeature("h_in", kRnntStateShape), rnntFeature("c_in", kRnntStateShape)},
                      {rnntFeature("decoder", {1, 640, steps}), rnntFeature("h_out", kRnntStateShape),
                       rnntFeature("c_out", kRnntStateShape)}),
      models.decoderCalls);
  // The description uses the same tokenName as the computation, so the model agrees with itself
  // even when the decoder will not find its token.
  models.joint = rnntModel(rnntDescription({rnntFeature("encoder_step", {1, kRnntFrameWidth, 1}),
                                            rnntFeature("decoder_step", {1, 640, 1})},
                                           {rnntFeature(tokenName, {1}, MLMultiArrayDataType::int32)}),
                           models.jointCalls);
  return models;
}

RnntModels rnntFusedModels() {
  // Starts from the two separate models so that their counters exist and can be shown to stay at
  // zero.
  RnntModels models = rnntSeparateModels();
  // Looks the token up straight from the count in h_in, with no decoder output in between.
  models.fusedCalls = std::make_shared<RnntFunction>([](const RnntArrays& in) {
    const float count = in.at("h_in")->floatValue(0);
    return RnntArrays{{"token_id", rnntTokenArray(rnntScriptedToken(*in.at("encoder_step"), count))},
                      {"h_out", rnntFilled(kRnntStateShape, count + 1)},
                      {"c_out", rnntFilled(kRnntStateShape, in.at("c_in")->floatValue(0) + 1)}};
  });
  models.fused = rnntModel(
      rnntDescription({rnntFeature("targets", {1, 1}, MLMultiArrayDataType::int32),
                       rnntFeature("h_in", kRnntStateShape), rnntFeature("c_in", kRnntStateShape),
                       rnntFeature("encoder_step", {1, kRnntFrameWidth, 1})},
                      {rnntFeature("token_id", {1}, MLMultiArrayDataType::int32), rnntFeature("h_out", kRnntStateShape),
                       rnntFeature("c_out", kRnntStateShape)}),
      models.fusedCalls);
  return models;
}

// An encoder output [1, 8, T]: per frame, emission index → token.
std::shared_ptr<MLMultiArray> rnntEncoderOutput(const std::vector<std::map<std::int64_t, float>>& frames) {
  const auto count = static_cast<std::int64_t>(frames.size());
  // Everything starts as blank, so an empty map makes a frame on which nothing is emitted.
  auto output = rnntFilled({1, kRnntFrameWidth, count}, kRnntBlank);
  for (std::int64_t t = 0; t < count; ++t) {
    for (const auto& [emission, token] : frames[static_cast<std::size_t>(t)]) {
      // Uses the same layout the decoder reads: emission 2 on frame 1 of 2 goes to 2 * 2 + 1 = 5.
      output->setFloatValue(emission * count + t, token);
    }
  }
  return output;
}

// The expected values are written as literals, not as the class constants, so changing a constant
// fails here.
TEST(RnntDecoderTest, StartsBlankWithZeroStateAndFixedLimits) {
  const auto models = rnntSeparateModels();
  RnntDecoder decoder(models.decoder, models.joint);
  EXPECT_EQ(decoder.TEST_lastToken(), 1026);
  EXPECT_EQ(decoder.TEST_blankId(), 1026);
  EXPECT_EQ(decoder.TEST_eouId(), 1024);
  EXPECT_EQ(decoder.TEST_maxSymbolsPerStep(), 2);
  EXPECT_EQ(decoder.TEST_hState()->shape(), kRnntStateShape);
  EXPECT_EQ(decoder.TEST_cState()->dataType(), MLMultiArrayDataType::float32);
  // The third constructor argument was left out and defaults to null.
  EXPECT_FALSE(decoder.TEST_hasFusedModel());
}

// Each row decodes its frames on a fresh decoder of both layouts.
TEST(RnntDecoderTest, DecodesGreedilyWithTwoSymbolsPerFrameAndStopsOnEndOfUtterance) {
  // skip and valid are passed to the call; expected lists token ids, their frames and the
  // end-of-utterance flag; lastToken is what the decoder must hold afterwards.
  struct DecodeRow {
    const char* name;
    std::vector<std::map<std::int64_t, float>> frames;
    std::int64_t skip;
    std::optional<std::int64_t> valid;
    RnntDecoder::DecodeResult expected;
    std::int32_t lastToken;
  };
  // In the first row, frame 0 gives 5 at count 0 and blank at count 1, frame 1 gives blank, and
  // frame 2 gives 6 at count 1. That makes tokens 5 and 6 on frames 0 and 2. Frame numbers still
  // count from the start of the output when frames are skipped.
  const std::vector<DecodeRow> rows = {
      {"all frames when absent", {{{0, 5}}, {}, {{1, 6}}}, 0, std::nullopt, {{5, 6}, {0, 2}, false}, 6},
      {"valid above T", {{{0, 5}}, {}, {{1, 6}}}, 0, 10, {{5, 6}, {0, 2}, false}, 6},
      {"valid cuts the frames", {{{0, 5}}, {}, {{1, 6}}}, 0, 2, {{5}, {0}, false}, 5},
      {"skip at the limit", {{{0, 5}}, {{1, 6}}}, 2, std::nullopt, {{}, {}, false}, 1026},
      {"skip above the limit", {{{0, 5}}, {{1, 6}}}, 3, 1, {{}, {}, false}, 1026},
      {"skip leaves out the first", {{{0, 5}}, {{0, 6}}}, 1, std::nullopt, {{6}, {1}, false}, 6},
      {"two on a frame, never three", {{{0, 5}, {1, 6}, {2, 7}}, {}}, 0, std::nullopt, {{5, 6}, {0, 0}, false}, 6},
      {"third comes on the next frame", {{{0, 5}, {1, 6}}, {{2, 7}}}, 0, std::nullopt, {{5, 6, 7}, {0, 0, 1}, false}, 7},
      {"end of utterance first", {{{0, 1024}}, {{0, 5}}}, 0, std::nullopt, {{}, {}, true}, 1026},
      {"end of utterance after two", {{{0, 5}, {1, 6}}, {{2, 1024}}, {{2, 7}}}, 0, std::nullopt,
       {{5, 6}, {0, 0}, true}, 6},
  };
  for (const bool fused : {false, true}) {
    for (const auto& row : rows) {
      // Built anew for each row, so the call counters start at zero.
      const auto models = fused ? rnntFusedModels() : rnntSeparateModels();
      RnntDecoder decoder(models.decoder, models.joint, models.fused);
      const auto output = rnntEncoderOutput(row.frames);
      EXPECT_EQ(decoder.decodeWithEOU(*output, 0, row.skip, row.valid), row.expected) << row.name << fused;
      EXPECT_EQ(decoder.TEST_lastToken(), row.lastToken) << row.name << fused;
      // Holds after an end of utterance too: that step's h is dropped, so it does not add to the
      // count.
      EXPECT_EQ(decoder.TEST_hState()->floatValue(0), static_cast<float>(row.expected.tokenIds.size()))
          << row.name << fused << ": the state advances once per emitted token";
      // Picks the rows whose skip reaches the limit. The row that starts with an end of utterance
      // also has no tokens, but needs a model run to find that out.
      if (row.expected.tokenIds.empty() && !row.expected.eouDetected) {
        const int calls = fused ? models.fusedCalls->calls.load() : models.decoderCalls->calls.load();
        EXPECT_EQ(calls, 0) << row.name << ": a skipped call touches nothing";
      }
    }
  }
}

TEST(RnntDecoderTest, NextCallResumesAfterAnEndOfUtteranceAndIgnoresTheOffset) {
  const auto models = rnntSeparateModels();
  RnntDecoder decoder(models.decoder, models.joint);
  // Emits 5 and 6 on frame 0, then stops on frame 1 with the count at 2.
  const auto first = rnntEncoderOutput({{{0, 5}, {1, 6}}, {{2, 1024}}});
  EXPECT_TRUE(decoder.decodeWithEOU(*first, 0, 0, std::nullopt).eouDetected);
  // The frame holds 7 only at emission 2: reached only from the state after the second token.
  const auto next = rnntEncoderOutput({{{2, 7}}, {{0, 8}}});
  // After 7 the count is 3, for which neither frame holds a token, so 8 at count 0 stays unread.
  const auto resumed = decoder.decodeWithEOU(*next, 0, 0, std::nullopt);
  EXPECT_EQ(resumed.tokenIds, (std::vector<std::int64_t>{7}));

  // Back at count 0, the same output now gives 8 on frame 1 instead of 7 on frame 0.
  decoder.resetState();
  EXPECT_EQ(decoder.TEST_lastToken(), 1026);
  EXPECT_EQ(decoder.TEST_hState()->floatValue(0), 0.0f);
  // An offset of 500 must change neither the tokens nor their frames; the repeat with 0 has to
  // give an equal result.
  const auto again = decoder.decodeWithEOU(*next, 500, 0, std::nullopt);
  decoder.resetState();
  EXPECT_EQ(decoder.decodeWithEOU(*next, 0, 0, std::nullopt), again);
  EXPECT_EQ(again.tokenFrames, (std::vector<std::int64_t>{1}));
}

// All three models are supplied, so the zero counts show a choice by the decoder and not a lack of
// models.
TEST(RnntDecoderTest, OnlyTheFusedModelRunsWhenPresent) {
  const auto models = rnntFusedModels();
  RnntDecoder decoder(models.decoder, models.joint, models.fused);
  const auto output = rnntEncoderOutput({{{0, 5}}, {{1, 6}}});
  EXPECT_EQ(decoder.decodeWithEOU(*output, 0, 0, std::nullopt).tokenIds, (std::vector<std::int64_t>{5, 6}));
  EXPECT_GT(models.fusedCalls->calls.load(), 0);
  EXPECT_EQ(models.decoderCalls->calls.load(), 0);
  EXPECT_EQ(models.jointCalls->calls.load(), 0);
}

// The second token matters as well: 6 comes only if the last step is picked again once the count
// has moved to 1.
TEST(RnntDecoderTest, OnlyTheLastDecoderStepReachesTheJoint) {
  // With the first step fed, the joint would read emission 99 and never emit.
  const auto models = rnntSeparateModels(2);
  RnntDecoder decoder(models.decoder, models.joint);
  const auto output = rnntEncoderOutput({{{0, 5}, {1, 6}}});
  EXPECT_EQ(decoder.decodeWithEOU(*output, 0, 0, std::nullopt).tokenIds, (std::vector<std::int64_t>{5, 6}));
}

// The failure comes after a token was emitted in the same call, so a decoder that stored its state
// step by step would be caught.
TEST(RnntDecoderTest, FailuresLeaveTheStateAsBeforeTheCall) {
  const auto models = rnntSeparateModels();
  RnntDecoder decoder(models.decoder, models.joint);
  const auto first = rnntEncoderOutput({{{0, 5}}});
  // Leaves 5 as the last token and 1 in both h and c, the values that must survive the failed
  // call.
  decoder.decodeWithEOU(*first, 0, 0, std::nullopt);
  // Frame 0 emits 6, frame 1 fails its step.
  const auto failing = rnntEncoderOutput({{{1, 6}}, {{2, kRnntFailMarker}}});
  EXPECT_ANY_THROW(decoder.decodeWithEOU(*failing, 0, 0, std::nullopt));
  // A decoder that had kept the work of frame 0 would hold 6 here, and 2 in h and c.
  EXPECT_EQ(decoder.TEST_lastToken(), 5);
  EXPECT_EQ(decoder.TEST_hState()->floatValue(0), 1.0f);
  EXPECT_EQ(decoder.TEST_cState()->floatValue(0), 1.0f);

  // Two dimensions are refused before any step runs; the message is checked for the shape actually
  // given.
  const auto flat = MLMultiArray::make({8, 2}, MLMultiArrayDataType::float32);
  try {
    decoder.decodeWithEOU(*flat, 0, 0, std::nullopt);
    // Reached only if no exception came, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "a two-dimensional output was decoded";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "RNNT decoder expects encoder output [1, D, T], got [8, 2]");
  }
}

// The joint itself runs without trouble; the error arises when the decoder looks for token_id
// among its outputs.
TEST(RnntDecoderTest, AJointWithoutTokenIdNamesTheMissingOutput) {
  const auto models = rnntSeparateModels(1, "logits");
  RnntDecoder decoder(models.decoder, models.joint);
  const auto output = rnntEncoderOutput({{{0, 5}}});
  try {
    decoder.decodeWithEOU(*output, 0, 0, std::nullopt);
    ADD_FAILURE() << "decoded without a token";
  } catch (const RnntDecoderError& error) {
    EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: token_id");
    EXPECT_EQ(error.featureName(), "token_id");
  }
}

TEST(EncoderCacheManagerTest, CreatesZeroedCachesInOrderAndExtractsWhatTheOutputHolds) {
  const auto zeros = EncoderCacheManager::createZeroArray({1, 128, 9}, MLMultiArrayDataType::float32);
  // 1 * 128 * 9 = 1152 elements.
  EXPECT_EQ(zeros->count(), 1152);
  // ASSERT ends the test at the first nonzero element instead of reporting up to 1152 of them.
  for (std::int64_t i = 0; i < zeros->count(); ++i) ASSERT_EQ(zeros->floatValue(i), 0.0f);

  // The shapes are given in the order channel, time, length. The length cache is int32, while the
  // channel cache is float32.
  const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
  EXPECT_EQ(caches.channel->shape(), (std::vector<std::int64_t>{17, 1, 70, 512}));
  EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(caches.time->shape(), (std::vector<std::int64_t>{17, 1, 512, 8}));
  EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(caches.len->floatValue(0), 0.0f) << "the first call sees an empty cache";
  // A negative dimension in just one of the shapes makes the whole creation throw.
  EXPECT_THROW(EncoderCacheManager::createInitialCaches({{1}, {-1}, {1}}), korvello::Error);

  // Holds only the time cache, so one call shows both the found and the absent case.
  const korvello::MLDictionaryFeatureProvider output(
      {{"new_cache_last_time", korvello::MLFeatureValue::multiArray(caches.time)}});
  const auto extracted = EncoderCacheManager::extractCachesFromOutput(
      output, "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len");
  // An absent cache comes back as null and does not throw, unlike an absent output in the decoder.
  EXPECT_EQ(extracted.channel, nullptr);
  // Compares pointers: the extracted cache is the very array in the output, not a copy.
  EXPECT_EQ(extracted.time, caches.time);
  EXPECT_EQ(extracted.len, nullptr);
}

// Reports the limits as a constructed decoder holds them. The constructor only stores the models
// and resets the state, so no prediction runs here.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "RnntDecoder", answers) {
  const auto models = rnntSeparateModels();
  const RnntDecoder decoder(models.decoder, models.joint);
  answers.value("blankId", decoder.TEST_blankId());
  answers.value("eouId", decoder.TEST_eouId());
  answers.value("hiddenSize", decoder.TEST_hiddenSize());
  answers.value("maxSymbolsPerStep", static_cast<std::int64_t>(decoder.TEST_maxSymbolsPerStep()));
}

}  // namespace
}  // namespace sondrel
