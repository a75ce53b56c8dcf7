/*
 * Checks the records without a real model, by filling them with small arrays and reading them back
 * through the same name lookup a prediction uses. The cases cover identity of shared arrays,
 * conversion from shaped values, strided float16 reads and the two error codes. Shapes are mostly
 * tiny because the records themselves don't validate them.
 */
#include "libs/lomarind/models/model_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/mlmodel/ml_model_error.h"

namespace lomarind {
namespace {

using korvello::MLModelError;
using korvello::MLModelErrorCode;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using ::testing::UnorderedElementsAre;

// Defaults to float16 because the shaped output getters accept no other type; input tests pass
// another type where it matters.
MultiArray array(std::vector<int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float16) {
  return MLMultiArray::make(std::move(shape), type);
}

TEST(ModelRecordsTest, InputRecordsHandOutTheCurrentArrayByExactName) {
  auto ids = array({1}, MLMultiArrayDataType::int32);
  TextDecoderInput input(ids, array({1}), array({2}), array({2}), array({4}), array({3}), array({4}));
  EXPECT_THAT(input.featureNames(),
              UnorderedElementsAre("input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask",
                                   "encoder_output_embeds", "decoder_key_padding_mask"));
  // Compares shared pointers, not contents, so it proves that the record hands out the very same
  // array and made no copy.
  EXPECT_EQ(input.featureValue("input_ids")->multiArrayValue(), ids);
  auto next = array({1}, MLMultiArrayDataType::int32);
  input.setInput_ids(next);
  EXPECT_EQ(input.featureValue("input_ids")->multiArrayValue(), next);
  EXPECT_EQ(input.featureValue("decoder_key_padding_mask")->multiArrayValue(), input.decoder_key_padding_mask());
  // An output name asked of an input record must give nothing rather than throw.
  EXPECT_FALSE(input.featureValue("logits"));

  MelSpectrogramInput mel(array({480000}, MLMultiArrayDataType::float32));
  EXPECT_TRUE(mel.featureValue("audio"));
  // Differs from the accepted name only in case, which pins down exact matching.
  EXPECT_FALSE(mel.featureValue("Audio"));
  AudioEncoderInput encoder(array({1, 80, 1, 3000}));
  EXPECT_EQ(encoder.featureValue("melspectrogram_features")->multiArrayValue(), encoder.melspectrogram_features());
  EXPECT_FALSE(encoder.featureValue("melspectrogram"));
}

TEST(ModelRecordsTest, ShapedInputsBecomeArraysOfTheirType) {
  TextDecoderInput input(MLShapedArray<int32_t>{{1}, {50258}}, MLShapedArray<int32_t>{{1}, {3}},
                         MLShapedArray<float>{{2}, {1, 2}}, MLShapedArray<float>{{2}, {3, 4}},
                         MLShapedArray<float>{{2}, {1, 0}}, MLShapedArray<float>{{1}, {0.5f}},
                         MLShapedArray<float>{{2}, {0, -10000}});
  EXPECT_EQ(input.input_ids()->dataType(), MLMultiArrayDataType::int32);
  // The exact comparison is sound because 50258 is below 2^24, so a 32-bit float holds it without
  // rounding.
  EXPECT_EQ(input.input_ids()->floatValue(0), 50258);
  EXPECT_EQ(input.value_cache()->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(input.value_cache()->floatValue(1), 4);
  EXPECT_EQ(input.decoder_key_padding_mask()->floatValue(1), -10000);
  // Three elements are declared but two scalars given, so the count check throws inside the
  // constructor.
  EXPECT_THROW(MelSpectrogramInput(MLShapedArray<float>{{3}, {1, 2}}), MLModelError);
}

TEST(ModelRecordsTest, OutputsReadTheirFeaturesAsHalfFloats) {
  auto logits = array({1, 1, 3});
  // Values such as 1.5, 1 and 2 are exactly representable in half precision, so the checks below
  // can use equality instead of a tolerance.
  logits->setFloatValue(2, 1.5f);
  TextDecoderOutput output(logits, array({2}), array({2}));
  EXPECT_THAT(output.featureNames(), UnorderedElementsAre("logits", "key_cache_updates", "value_cache_updates"));
  EXPECT_EQ(output.logits(), logits);
  EXPECT_FALSE(output.alignment_heads_weights());
  // Both forms are tested: the plain getter returns a null reference and the shaped one an empty
  // optional, without throwing.
  EXPECT_FALSE(output.alignment_heads_weightsShapedArray());
  const Float16Array shaped = output.logitsShapedArray();
  EXPECT_EQ(shaped.shape, (std::vector<int64_t>{1, 1, 3}));
  EXPECT_EQ(shaped.scalars[2].toFloat(), 1.5f);

  // A strided view is read element by element, not as raw memory.
  std::vector<uint16_t> storage = {brintholm::Float16::fromFloat(1).bits, 0, brintholm::Float16::fromFloat(2).bits, 0};
  // The stride of 2 skips the zeros in storage: element 0 is read from slot 0 and element 1 from
  // slot 2. A plain block copy would give 1 and 0. The array wraps the vector's memory, so storage
  // has to outlive it.
  auto strided = MLMultiArray::wrap(storage.data(), {2}, MLMultiArrayDataType::float16, {2});
  const auto embeds = AudioEncoderOutput(strided).encoder_output_embedsShapedArray();
  EXPECT_EQ(embeds.scalars[0].toFloat(), 1);
  EXPECT_EQ(embeds.scalars[1].toFloat(), 2);
}

// One provider serves both wrappers: it has the mel feature and the alignment weights as float32,
// and no logits at all, so each kind of failure can be reached.
TEST(ModelRecordsTest, AGetterOverAMissingOrNonHalfFeatureFailsNamingIt) {
  auto provider = std::make_shared<korvello::MLDictionaryFeatureProvider>(
      std::map<std::string, korvello::MLFeatureValue, std::less<>>{
          {"melspectrogram_features", korvello::MLFeatureValue::multiArray(array({2}, MLMultiArrayDataType::float32))},
          {"alignment_heads_weights", korvello::MLFeatureValue::multiArray(array({2}, MLMultiArrayDataType::float32))}});
  const MelSpectrogramOutput mel(provider);
  try {
    mel.melspectrogram_featuresShapedArray();
    // Without this line a getter that failed to throw would let the test pass. The try block is
    // used instead of EXPECT_THROW so that the code and the message can be inspected.
    FAIL() << "a float32 array read as float16";
  } catch (const MLModelError& error) {
    EXPECT_EQ(error.errorCode(), MLModelErrorCode::dataTypeMismatch);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("melspectrogram_features"));
  }
  const TextDecoderOutput decoder(provider);
  try {
    decoder.logits();
    FAIL() << "a missing feature read";
  } catch (const MLModelError& error) {
    EXPECT_EQ(error.errorCode(), MLModelErrorCode::missingFeature);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("logits"));
  }
  // The weights are optional only when absent; here they are present as float32, so the shaped
  // getter throws.
  EXPECT_THROW(decoder.alignment_heads_weightsShapedArray(), MLModelError);
}

}  // namespace
}  // namespace lomarind
