/*
 * Builds a speech recognizer's encoder and decoder out of plain code, and audio whose words they
 * can read back exactly. A word is a tone on one mel band: the encoder turns each loud band into
 * its number, the decoder gives these numbers out one per step as token ids, and the vocabulary
 * turns them into text. The audio and text builders walk the same word positions and must stay in
 * step, or the expected text no longer matches. The decoder also uses the caches as a step
 * counter, so a caller that feeds them back wrongly gets a marker token in place of a word.
 */
#include "libs/sondrel/testing/cohere_test_models.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "libs/sondrel/engines/cohere/cohere_decoder.h"
#include "platform/accelerate/half.h"

namespace sondrel::testing {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

namespace {

// Words are 80 ms tones at the peak frequency of mel band `code` (every
// other band from 50, where bands are wide enough to peak apart), over a
// little seeded noise, one every five encoder frames.
constexpr std::int64_t kCohereFirstCode = 50;
// Bands 50, 52 … 126 are 39 values, the last that fits below the 128 mel bands.
constexpr std::int64_t kCohereCodeCount = 39;

// Word 0 is 50, word 38 is 126, and word 39 starts again at 50, so a long recording repeats its
// codes.
std::int64_t cohereCode(std::size_t word) {
  return kCohereFirstCode + 2 * static_cast<std::int64_t>(word % kCohereCodeCount);
}

// hidden_states [1, 438, 4]: value 0 of frame j is the band (among the
// word bands) whose smallest value over mel frames 8j+1 … 8j+6 is largest
// and above 1, else 0.
class CohereCodeEncoder : public korvello::MLModelComputation {
public:
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& inputs) const override {
    const auto& features = *inputs.find("input_features")->second;
    const auto* mel = static_cast<const float*>(features.dataPointer());
    auto hidden = MLMultiArray::make({1, 438, 4}, MLMultiArrayDataType::float32);
    // Frames without a word are never written below and must read as 0, which the decoder takes as
    // no code.
    CohereDecoder::zeroFill(*hidden);
    for (std::int64_t j = 0; j < 438; ++j) {
      // Starting at 1 makes this the threshold as well as the running maximum, so quieter bands
      // never count; on a tie the lower band stays.
      float best = 1.0f;
      for (std::int64_t b = kCohereFirstCode; b < 128; b += 2) {
        float low = std::numeric_limits<float>::infinity();
        // Taking the smallest value asks for a band that is loud throughout, not for a moment.
        // Frames 8j and 8j+7 are not looked at, so a tone may be weak at its edges. The last
        // frame, j = 437, starts at 3497 and is cut at 3499, the end of the spectrogram.
        for (std::int64_t t = 8 * j + 1; t <= std::min<std::int64_t>(8 * j + 6, 3499); ++t) low = std::min(low, mel[b * 3500 + t]);
        if (low > best) {
          best = low;
          hidden->setFloatValue(j * 4, static_cast<float>(b));
        }
      }
    }
    return {{"hidden_states", hidden}};
  }
};

// logits [1, 1, 16384]: one-hot × 10 of the (position − 9)-th code among the
// frames the cross mask leaves open, 3 when none is left; caches out = in + 1;
// the marker 15 when "k_cache_0" or "v_cache_7" does not hold the step count.
class CohereCodeDecoder : public korvello::MLModelComputation {
public:
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>& inputs) const override {
    const auto& hidden = *inputs.find("encoder_hidden_states")->second;
    const auto& cross = *inputs.find("cross_attention_mask")->second;
    const auto position = static_cast<std::int64_t>(inputs.find("position_id")->second->floatValue(0));
    // Codes are gathered afresh at each step, in frame order and without merging repeats, so two
    // neighbouring open frames with one code give two tokens. A mask value of 0 leaves a frame
    // open; other values close it.
    std::vector<std::int64_t> codes;
    for (std::int64_t j = 0; j < hidden.shape()[1]; ++j) {
      const float code = hidden.floatValue(j * hidden.shape()[2]);
      if (code != 0.0f && cross.floatValue(j) == 0.0f) codes.push_back(static_cast<std::int64_t>(code));
    }
    // Position 9 gives the first code and position 10 the second; positions below 9 give 3, as do
    // those past the last code.
    std::int64_t token = position >= 9 && position - 9 < static_cast<std::int64_t>(codes.size())
                             ? codes[static_cast<std::size_t>(position - 9)]
                             : 3;
    std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> outputs;
    for (int i = 0; i < 8; ++i) {
      for (const char* kind : {"k", "v"}) {
        const std::string name = std::string(kind) + "_cache_" + std::to_string(i);
        const auto& in = *inputs.find(name)->second;
        // Caches that start at 0 and are fed back after each step hold n at position n. If
        // position 3 arrives with a cache still holding 2, the token becomes 15. Element 0 of the
        // first and the last cache stands for the rest, and the token must be settled before the
        // logits are written after the loop.
        if ((name == "k_cache_0" || name == "v_cache_7") && in.floatValue(0) != static_cast<float>(position)) token = 15;
        auto out = MLMultiArray::make(in.shape(), in.dataType());
        const auto count = static_cast<std::size_t>(in.count());
        if (in.dataType() == MLMultiArrayDataType::float16) {
          // Whole arrays at once: a call per element made the thread
          // sanitizer's run of these caches take most of a minute.
          std::vector<float> values(count);
          korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(in.dataPointer()), values.data(),
                                                   count);
          float* value = values.data();
          for (std::size_t e = 0; e < count; ++e) value[e] += 1.0f;
          korvello::accelerate::convertFloatToHalf(values.data(), static_cast<std::uint16_t*>(out->dataPointer()), count);
        } else {
          const auto* from = static_cast<const float*>(in.dataPointer());
          auto* to = static_cast<float*>(out->dataPointer());
          for (std::size_t e = 0; e < count; ++e) to[e] = from[e] + 1.0f;
        }
        outputs[name + "_out"] = out;
      }
    }
    auto logits = MLMultiArray::make({1, 1, 16384}, type_);
    CohereDecoder::zeroFill(*logits);
    logits->setFloatValue(token, 10.0f);
    outputs["logits"] = logits;
    return outputs;
  }
  explicit CohereCodeDecoder(MLMultiArrayDataType type) : type_(type) {}

private:
  MLMultiArrayDataType type_;
};

}  // namespace

std::vector<float> cohereCodedWords(std::size_t samples, const CohereMelSpectrogram& mel) {
  std::vector<float> audio(samples);
  // The fixed seed gives the same noise on each call, so a test's audio does not change between
  // runs.
  std::mt19937 noise(5);
  std::normal_distribution<float> gauss(0.0f, 0.01f);
  for (float& x : audio) x = gauss(noise);
  const auto& bank = mel.melFilter();
  // A word is written only when its whole 1280 samples fit. The next starts 5 × 1280 = 6400
  // samples later, 400 ms at 16 kHz.
  for (std::size_t frame = 0, k = 0; (frame + 1) * 1280 <= samples; frame += 5, ++k) {
    const std::int64_t band = cohereCode(k);
    const auto& row = bank[static_cast<std::size_t>(band)];
    const auto peak = std::distance(row.begin(), std::max_element(row.begin(), row.end()));
    // The filter's columns are the bins of a 512-point transform at 16 kHz, 31.25 Hz apart, so a
    // peak in column 64 would give a 2000 Hz tone.
    const double frequency = static_cast<double>(peak) * 16000.0 / 512.0;
    for (std::size_t i = frame * 1280; i < (frame + 1) * 1280; ++i) {
      audio[i] += 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979323846 * frequency * static_cast<double>(i) / 16000.0));
    }
  }
  return audio;
}

std::string cohereCodedWordText(std::size_t samples) {
  std::string text;
  // The step and the end test must match those of cohereCodedWords. 7679 samples give "w50"; with
  // 7680 the word at frame 5 fits too and the text is "w50 w52".
  for (std::size_t frame = 0, k = 0; (frame + 1) * 1280 <= samples; frame += 5, ++k) {
    text += (text.empty() ? "w" : " w") + std::to_string(cohereCode(k));
  }
  return text;
}

korvello::MLFeatureDescription cohereTestFeature(const std::string& name, MLMultiArrayDataType type,
                                             std::vector<std::int64_t> shape) {
  korvello::MLMultiArrayShapeConstraint fixed;
  // A range whose two ends are equal admits just that size. The shape is read here before it is
  // moved into the constraint below.
  for (std::int64_t d : shape) fixed.sizeRangeForDimension.emplace_back(d, d);
  return {name, korvello::MLFeatureType::multiArray, korvello::MLMultiArrayConstraint{std::move(shape), type, fixed}};
}

CohereLoadedModels cohereCodeModels(CohereDecoderVariant variant) {
  // The one type sets the caches, the cross mask and the logits alike, and is passed to the
  // decoder so that its output matches its description.
  const MLMultiArrayDataType cache =
      variant == CohereDecoderVariant::v2 ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  korvello::MLModelDescription encoder;
  encoder.inputDescriptionsByName = {{"input_features", cohereTestFeature("input_features", MLMultiArrayDataType::float32, {1, 128, 3500})},
                                     {"feature_length", cohereTestFeature("feature_length", MLMultiArrayDataType::int32, {1})}};
  encoder.outputDescriptionsByName = {{"hidden_states", cohereTestFeature("hidden_states", MLMultiArrayDataType::float32, {1, 438, 4})}};
  korvello::MLModelDescription decoder;
  decoder.inputDescriptionsByName = {
      {"position_id", cohereTestFeature("position_id", MLMultiArrayDataType::int32, {1, 1})},
      {"encoder_hidden_states", cohereTestFeature("encoder_hidden_states", MLMultiArrayDataType::float32, {1, 438, 4})},
      {"cross_attention_mask", cohereTestFeature("cross_attention_mask", cache, {1, 1, 1, 438})}};
  decoder.outputDescriptionsByName = {{"logits", cohereTestFeature("logits", cache, {1, 1, 16384})}};
  for (int i = 0; i < 8; ++i) {
    for (const char* kind : {"k", "v"}) {
      const std::string name = std::string(kind) + "_cache_" + std::to_string(i);
      decoder.inputDescriptionsByName[name] = cohereTestFeature(name, cache, {1, 8, 108, 128});
      decoder.outputDescriptionsByName[name + "_out"] = cohereTestFeature(name + "_out", cache, {1, 8, 108, 128});
    }
  }
  auto vocabulary = std::make_shared<std::map<std::int64_t, std::string>>();
  // Token 3, given when no code is left, has no entry here, while 15 does, so a cache mistake
  // shows up as a readable word in the transcript.
  for (std::int64_t code = kCohereFirstCode; code < 128; ++code) {
    (*vocabulary)[code] = "\u2581w" + std::to_string(code);
  }
  (*vocabulary)[15] = "\u2581MARKER";
  return {korvello::MLModel::computed(encoder, std::make_shared<CohereCodeEncoder>()),
          korvello::MLModel::computed(decoder, std::make_shared<CohereCodeDecoder>(cache)), vocabulary, variant};
}
}  // namespace sondrel::testing
