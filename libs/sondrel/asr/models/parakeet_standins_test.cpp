// The Parakeet stand-in models answer coded windows as their generator
// promises, so decoder tests built on them have hand-checkable answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"
#include "libs/sondrel/testing/parakeet_coded_audio.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::MLDictionaryFeatureProvider;
using korvello::MLFeatureValue;
using korvello::MLModel;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using testing::ParakeetFrameCode;

std::shared_ptr<MLModel> loadStandIn(const std::string& set, const std::string& file) {
  return MLModel::load(fs::path(KORVELLO_PARAKEET_MODELS) / set / file);
}

// Fills by linear index and does not look at the shape, so the product of the dimensions must
// equal values.size(): more values would run past the array, and fewer would leave elements unset.
std::shared_ptr<MLMultiArray> standInFloats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  for (std::size_t i = 0; i < values.size(); ++i) array->setFloatValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

// Writes through the raw pointer, so here too the shape must hold exactly values.size() elements.
std::shared_ptr<MLMultiArray> standInInts(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  for (std::size_t i = 0; i < values.size(); ++i) static_cast<std::int32_t*>(array->dataPointer())[i] = values[i];
  return array;
}

// Throws with the output's name, so a model lacking an output fails with a readable message
// instead of a null dereference.
std::shared_ptr<MLMultiArray> standInOutput(const korvello::MLFeatureProvider& provider, const std::string& name) {
  auto feature = provider.featureValue(name);
  if (!feature) throw std::runtime_error("no output " + name);
  return feature->multiArrayValue();
}

// Reads at a linear offset with no check of type or bounds: the array must be int32 and hold more
// than i elements.
std::int32_t standInIntAt(const MLMultiArray& array, std::int64_t i) {
  return static_cast<const std::int32_t*>(array.dataPointer())[i];
}

// The base makes codes distinguishable: base 45 gives token 45 and top-K ids 45 to 48. The
// fractions are exact in binary, which lets the tests compare floats with plain equality.
ParakeetFrameCode standInCode(std::int64_t base) {
  ParakeetFrameCode code;
  code.token = base;
  code.durationIndex = 2;
  code.probability = 0.75f;
  code.once = true;
  code.topKIds = {base, base + 1, base + 2, base + 3};
  code.topKLogits = {4.5f, 3, -1, 0.25f};
  return code;
}

// Lays a code out as twelve floats, in the order the models expect: four fields, four ids, four
// logits. Base 42 gives 42, 2, 0.75, 1, then 42 to 45, then 4.5, 3, -1, 0.25.
std::vector<float> standInCodeValues(const ParakeetFrameCode& code) {
  std::vector<float> values = {static_cast<float>(code.token), static_cast<float>(code.durationIndex), code.probability,
                               code.once ? 1.0f : 0.0f};
  for (auto id : code.topKIds) values.push_back(static_cast<float>(id));
  for (float logit : code.topKLogits) values.push_back(logit);
  return values;
}

// A window with codes at frames 0, 5 and 12 inside 13 frames, and at frame 20 beyond them.
std::vector<float> standInCodedWindow() {
  std::vector<float> samples;
  // Adding 40 to the frame gives each code its own token, so a code that lands on the wrong frame
  // is noticed: frame 5 must carry token 45.
  for (std::int64_t frame : {0, 5, 12, 20}) testing::writeParakeetFrameCode(samples, frame, standInCode(frame + 40));
  // The nonzero fill makes the tail tell copied samples (0.25) from masked ones (0). 240000
  // samples are 187.5 frames of 1280, which the models count as 188.
  samples.resize(240000, 0.25f);  // free samples beyond the codes
  return samples;
}

// A fused set has no separate encoder model: its preprocessor returns the encoder output directly.
// With timeFirst the output is laid out frame by frame instead of row by row.
struct StandInFrontEndCase {
  std::string set;
  bool fused;
  std::int64_t width;
  bool timeFirst;
};

TEST(ParakeetStandIns, FrontEndsCopyTheCodesToTheirFramesAndMaskTheTail) {
  const std::vector<StandInFrontEndCase> cases = {
      {"parakeet-tdt-0.6b-v3", false, 1024, false},
      {"parakeet-ja", false, 1024, true},
      {"parakeet-tdt-ctc-110m", true, 512, false},
  };
  const auto samples = standInCodedWindow();
  for (const auto& c : cases) {
    // The short length is 16635 samples, five short of 13 whole frames, and must round up to 13.
    // The other fills the window and gives 188.
    for (std::int32_t audioLength : {13 * 1280 - 5, 240000}) {
      MLDictionaryFeatureProvider input({{"audio_signal", MLFeatureValue::multiArray(standInFloats({1, 240000}, samples))},
                                         {"audio_length", MLFeatureValue::multiArray(standInInts({1}, {audioLength}))}});
      std::shared_ptr<MLMultiArray> encoder;
      std::shared_ptr<MLMultiArray> length;
      std::unique_ptr<korvello::MLFeatureProvider> pre = loadStandIn(c.set, "Preprocessor.mlmodelc")->prediction(input);
      if (c.fused) {
        encoder = standInOutput(*pre, "encoder");
        length = standInOutput(*pre, "encoder_length");
      } else {
        EXPECT_EQ(standInOutput(*pre, "mel")->shape(), (std::vector<std::int64_t>{1, 12, 188}));
        MLDictionaryFeatureProvider melInput({{"mel", MLFeatureValue::multiArray(standInOutput(*pre, "mel"))},
                                              {"mel_length", MLFeatureValue::multiArray(standInOutput(*pre, "mel_length"))}});
        auto enc = loadStandIn(c.set, "Encoder.mlmodelc")->prediction(melInput);
        encoder = standInOutput(*enc, "encoder");
        length = standInOutput(*enc, "encoder_length");
      }
      const std::string where = c.set + " length " + std::to_string(audioLength);
      const std::vector<std::int64_t> shape =
          c.timeFirst ? std::vector<std::int64_t>{1, 188, c.width} : std::vector<std::int64_t>{1, c.width, 188};
      ASSERT_EQ(encoder->shape(), shape) << where;
      EXPECT_EQ(standInIntAt(*length, 0), audioLength == 240000 ? 188 : 13) << where;
      // Hides the two layouts behind one row and frame lookup. Row 3 of frame 5 is element 5 *
      // 1024 + 3 = 5123 when time comes first, and 3 * 188 + 5 = 569 otherwise.
      const auto at = [&](std::int64_t row, std::int64_t frame) {
        return encoder->floatValue(c.timeFirst ? frame * c.width + row : row * 188 + frame);
      };
      for (std::int64_t frame : {0, 5, 12, 20}) {
        // Frame 20 lies past the 13 valid frames of the short input, so its code must read as
        // zeros there, yet survive at full length.
        const bool masked = frame == 20 && audioLength != 240000;
        const auto expected = standInCodeValues(standInCode(frame + 40));
        for (std::int64_t j = 0; j < 12; ++j) {
          EXPECT_EQ(at(j, frame), masked ? 0.0f : expected[static_cast<std::size_t>(j)]) << where << " frame " << frame;
        }
      }
      // Row 12 is the first after the twelve code values. Frame 13 carries no code and is the
      // first past the short length, so it reads 0 for both lengths.
      EXPECT_EQ(at(12, 13), 0.0f) << where;                     // masked codes project to 0
      EXPECT_NE(at(12, 0), 0.0f) << where;                      // the projection is not empty
      EXPECT_EQ(at(0, 100), audioLength == 240000 ? 0.25f : 0.0f) << where;  // past the length, read 0
    }
  }
}

// The fed value is the token placed in the first element of the decoder step, which the joint
// compares with the token in the code.
struct StandInJointCase {
  const char* name;
  ParakeetFrameCode code;
  float fed;
  std::int32_t token;
  float probability;
};

TEST(ParakeetStandIns, JointAnswersTokenSilenceAndOnce) {
  // Token 0 marks silence: the joint must answer its blank, 8192, with probability 1 instead of
  // the code's 0.75.
  ParakeetFrameCode silent = standInCode(42);
  silent.token = 0;
  ParakeetFrameCode plain = standInCode(42);
  plain.once = false;
  // A once code gives its token only while the decoder has not just been fed it: 42 fed with 7
  // answers 42, but fed with 42 answers the blank. With once cleared, the same input answers 42
  // again.
  const std::vector<StandInJointCase> cases = {
      {"token", standInCode(42), 7, 42, 0.75f},
      {"silent", silent, 7, 8192, 1},
      {"once, fed the same token", standInCode(42), 42, 8192, 1},
      {"not once, fed the same token", plain, 42, 42, 0.75f},
  };
  const auto joint = loadStandIn("parakeet-tdt-0.6b-v3", "JointDecisionv3.mlmodelc");
  for (const auto& c : cases) {
    std::vector<float> step = standInCodeValues(c.code);
    // The code fills the first twelve elements, and the filler behind it must not affect the
    // answer. The 3s after the first decoder element serve the same purpose.
    step.resize(1024, 0.5f);
    std::vector<float> decoderStep(640, 3);
    decoderStep[0] = c.fed;
    MLDictionaryFeatureProvider input({{"encoder_step", MLFeatureValue::multiArray(standInFloats({1, 1024, 1}, step))},
                                       {"decoder_step", MLFeatureValue::multiArray(standInFloats({1, 640, 1}, decoderStep))}});
    auto out = joint->prediction(input);
    EXPECT_EQ(standInIntAt(*standInOutput(*out, "token_id"), 0), c.token) << c.name;
    EXPECT_EQ(standInOutput(*out, "token_prob")->floatValue(0), c.probability) << c.name;
    // The duration and the top-K outputs come straight from the code, even in the cases where the
    // token itself turns into the blank.
    EXPECT_EQ(standInIntAt(*standInOutput(*out, "duration"), 0), 2) << c.name;
    const auto ids = standInOutput(*out, "top_k_ids");
    const auto logits = standInOutput(*out, "top_k_logits");
    ASSERT_EQ(ids->shape(), (std::vector<std::int64_t>{1, 1, 4}));
    for (std::int64_t k = 0; k < 4; ++k) {
      EXPECT_EQ(standInIntAt(*ids, k), 42 + k) << c.name;
      EXPECT_EQ(logits->floatValue(k), c.code.topKLogits[static_cast<std::size_t>(k)]) << c.name;
    }
  }
  // The other joints have no top-K outputs and their own blank.
  const auto ja = loadStandIn("parakeet-ja", "Jointerv2.mlmodelc");
  EXPECT_FALSE(ja->modelDescription().outputDescriptionsByName.contains("top_k_ids"));
  // An all-zero step has token 0, which means silence, so this joint must answer its own blank,
  // 3072.
  std::vector<float> step(1024, 0);
  std::vector<float> decoderStep(640, 0);
  auto out = ja->prediction(MLDictionaryFeatureProvider(
      {{"encoder_step", MLFeatureValue::multiArray(standInFloats({1, 1024, 1}, step))},
       {"decoder_step", MLFeatureValue::multiArray(standInFloats({1, 640, 1}, decoderStep))}}));
  EXPECT_EQ(standInIntAt(*standInOutput(*out, "token_id"), 0), 3072);
}

TEST(ParakeetStandIns, DecoderStepsWriteTheirStateIntoTheStateArrays) {
  const auto decoder = loadStandIn("parakeet-tdt-0.6b-v2", "Decoder.mlmodelc");
  TdtDecoderState state = TdtDecoderState::make(2);
  korvello::MLPredictionOptions options;
  // The backings are the same arrays that are fed in as h_in and c_in, so each step overwrites the
  // state it has just read. The options are built once, before the loop, and keep naming the
  // arrays the state held at that point.
  options.outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
  std::shared_ptr<MLMultiArray> decoderOutput;
  for (std::int32_t token : {5, 7, 9}) {
    MLDictionaryFeatureProvider input({{"targets", MLFeatureValue::multiArray(standInInts({1, 1}, {token}))},
                                       {"target_length", MLFeatureValue::multiArray(standInInts({1}, {1}))},
                                       {"h_in", MLFeatureValue::multiArray(state.hiddenState)},
                                       {"c_in", MLFeatureValue::multiArray(state.cellState)}});
    auto out = decoder->prediction(input, options);
    state.update(*out);
    decoderOutput = standInOutput(*out, "decoder");
  }
  // After tokens 5, 7 and 9 the hidden values are 3, the number of steps, and the cell values are
  // 9, the last token. A step that lost its state would break the count. The 1280 elements are 2 *
  // 640.
  for (std::int64_t i = 0; i < 1280; ++i) {
    ASSERT_EQ(state.hiddenState->floatValue(i), 3.0f) << i;
    ASSERT_EQ(state.cellState->floatValue(i), 9.0f) << i;
  }
  ASSERT_EQ(decoderOutput->shape(), (std::vector<std::int64_t>{1, 640, 1}));
  EXPECT_EQ(decoderOutput->floatValue(0), 9.0f);
  // The other decoders' layouts.
  EXPECT_EQ(loadStandIn("parakeet-ja", "Decoderv2.mlmodelc")->modelDescription().outputDescriptionsByName.at("decoder")
                .multiArrayConstraint->shape,
            (std::vector<std::int64_t>{1, 1, 640}));
  EXPECT_EQ(loadStandIn("parakeet-tdt-ctc-110m", "Decoder.mlmodelc")->modelDescription().inputDescriptionsByName.at("h_in")
                .multiArrayConstraint->shape,
            (std::vector<std::int64_t>{1, 1, 640}));
}

// Checks the generator that other tests can build on: even tokens from 2 to 98, one at every third
// frame, so six tokens sit at frames 0, 3, 6, 9, 12 and 15.
TEST(ParakeetCodedAudio, SeededStreamsFollowTheirRules) {
  const auto stream = testing::makeParakeetCodedStream(7, 6, 1024);
  ASSERT_EQ(stream.tokens.size(), 6u);
  for (std::size_t i = 0; i < stream.tokens.size(); ++i) {
    EXPECT_EQ(stream.tokens[i] % 2, 0);
    EXPECT_GE(stream.tokens[i], 2);
    EXPECT_LT(stream.tokens[i], 100);
    EXPECT_EQ(stream.tokenFrames[i], static_cast<std::int64_t>(3 * i));
    // Neighbours must differ because these are once codes: the joint would answer a repeat of the
    // token just fed with its blank, and the token would be lost.
    if (i > 0) {
      EXPECT_NE(stream.tokens[i], stream.tokens[i - 1]);
    }
    // A frame covers 1280 samples, and its code sits at the front in the order of
    // standInCodeValues, so index 1 is the duration index and index 3 the once flag.
    const float* code = stream.samples.data() + stream.tokenFrames[i] * 1280;
    EXPECT_EQ(code[0], static_cast<float>(stream.tokens[i]));
    EXPECT_EQ(code[1], 1.0f);
    EXPECT_EQ(code[3], 1.0f);
  }
  // The last token sits at frame 15, which makes 16 frames, and five more follow: 21 * 1280 =
  // 26880 samples.
  EXPECT_EQ(stream.samples.size(), static_cast<std::size_t>((15 + 1 + 5) * 1280));
  // The trailing frames, 16 to 20, carry token 0 and so decode as silence, yet they are not silent
  // audio: the samples behind the code must exceed 0.05.
  for (std::int64_t frame = 16; frame < 21; ++frame) {
    EXPECT_EQ(stream.samples[static_cast<std::size_t>(frame * 1280)], 0.0f);
    float loudest = 0;
    // Starts at 12 to leave out the code values, which would otherwise count towards the loudness.
    for (std::int64_t i = 12; i < 1280; ++i) loudest = std::max(loudest, std::abs(stream.samples[frame * 1280 + i]));
    EXPECT_GT(loudest, 0.05f) << frame;
  }
  // The same seed must reproduce the samples exactly, and another seed must give other tokens.
  EXPECT_EQ(testing::makeParakeetCodedStream(7, 6, 1024).samples, stream.samples);
  EXPECT_NE(testing::makeParakeetCodedStream(8, 6, 1024).tokens, stream.tokens);
}

}  // namespace
}  // namespace sondrel
