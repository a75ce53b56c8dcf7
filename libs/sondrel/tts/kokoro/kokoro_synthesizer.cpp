/*
 * Turns token ids and a voice's two style vectors into audio samples by running seven models in a
 * fixed order, from albert to tail. For each stage `synthesize` checks for cancellation, fetches
 * the model from the store, runs it with named arrays and records the time taken. Most outputs are
 * copied into tightly packed arrays of the element type the next stage is given. The durations
 * from the second stage fix the number of acoustic frames, which is checked against the cap before
 * the later stages run.
 */
#include "libs/sondrel/tts/kokoro/kokoro_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel::KokoroAneSynthesizer {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using KokoroArrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// Returns a reference so that the caller can write straight into the matching field. A value
// outside the listed stages would land in the `albert` field.
double& kokoroTimingSlot(KokoroAneStageTimings& timings, KokoroAneStage stage) {
  switch (stage) {
    case KokoroAneStage::albert: return timings.albert;
    case KokoroAneStage::postAlbert: return timings.postAlbert;
    case KokoroAneStage::alignment: return timings.alignment;
    case KokoroAneStage::prosody: return timings.prosody;
    case KokoroAneStage::noise: return timings.noise;
    case KokoroAneStage::vocoder: return timings.vocoder;
    case KokoroAneStage::tail: return timings.tail;
  }
  return timings.albert;
}

// Builds a batch of one: three ids give the shape {1, 3}. The copy is skipped for an empty list,
// whose `data()` may be null.
std::shared_ptr<MLMultiArray> kokoroInt32Array(const std::vector<std::int32_t>& values) {
  auto array = MLMultiArray::make({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::int32);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
  return array;
}

// The product of `shape` must equal `values.size()`, because the copy is sized by the values and
// not by the array. Any type other than float16 is filled with raw 32-bit floats, so float32 is
// the only other type that fits.
std::shared_ptr<MLMultiArray> kokoroFloatArray(std::vector<std::int64_t> shape, const std::vector<float>& values,
                                               MLMultiArrayDataType type) {
  auto array = MLMultiArray::make(std::move(shape), type);
  if (type == MLMultiArrayDataType::float16) {
    korvello::accelerate::convertFloatToHalf(values.data(), static_cast<std::uint16_t*>(array->dataPointer()), values.size());
  } else {
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
  }
  return array;
}

constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto f32 = MLMultiArrayDataType::float32;

// The inputs built once per synthesis, shared by the stages that take them.
// (Plain functions: the stage maps are built outside the coroutine.)
struct KokoroFixedInputs {
  // The timbre is held in both widths because the noise stage takes it as float32 and the vocoder
  // as float16.
  std::shared_ptr<MLMultiArray> ids, mask, styleS16, timbre32, timbre16, speed16;

  // The keys here and in the functions below are the models' input names and have to match them
  // exactly.
  KokoroArrays forAlbert() const { return {{"input_ids", ids}, {"attention_mask", mask}}; }
  KokoroArrays forPostAlbert(std::shared_ptr<MLMultiArray> bertDur) const {
    return {{"bert_dur", std::move(bertDur)}, {"input_ids", ids}, {"style_s", styleS16}, {"speed", speed16},
            {"attention_mask", mask}};
  }
  KokoroArrays forProsody(std::shared_ptr<MLMultiArray> en) const {
    return {{"en", std::move(en)}, {"style_s", styleS16}};
  }
  // `f0` must arrive as float32 here, while the vocoder below is given the same curve as float16.
  KokoroArrays forNoise(std::shared_ptr<MLMultiArray> f0) const {
    return {{"F0_curve", std::move(f0)}, {"style_timbre", timbre32}};
  }
  KokoroArrays forVocoder(std::shared_ptr<MLMultiArray> asr, std::shared_ptr<MLMultiArray> f0,
                          std::shared_ptr<MLMultiArray> noise, std::shared_ptr<MLMultiArray> source0,
                          std::shared_ptr<MLMultiArray> source1) const {
    return {{"asr", std::move(asr)},         {"F0_curve", std::move(f0)},     {"N_pred", std::move(noise)},
            {"x_source_0", std::move(source0)}, {"x_source_1", std::move(source1)}, {"style_timbre", timbre16}};
  }
};

// The mask is all ones and as long as the ids, so 3 ids give {1, 1, 1}: no position is padding.
// Both style vectors must already hold 128 values, which `synthesize` checks before calling.
KokoroFixedInputs kokoroFixedInputs(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed) {
  return {kokoroInt32Array(inputIds), kokoroInt32Array(std::vector<std::int32_t>(inputIds.size(), 1)),
          kokoroFloatArray({1, 128}, styleS, f16), kokoroFloatArray({1, 128}, styleTimbre, f32),
          kokoroFloatArray({1, 128}, styleTimbre, f16), kokoroFloatArray({1}, {speed}, f16)};
}

KokoroArrays kokoroAlignmentInputs(std::shared_ptr<MLMultiArray> predDur, std::shared_ptr<MLMultiArray> d,
                                   std::shared_ptr<MLMultiArray> tEn) {
  return {{"pred_dur", std::move(predDur)}, {"d", std::move(d)}, {"t_en", std::move(tEn)}};
}

KokoroArrays kokoroTailInputs(std::shared_ptr<MLMultiArray> xPre) { return {{"x_pre", std::move(xPre)}}; }

// Stage outputs by name, read as the pipeline needs them.
class KokoroStageOutputs {
public:
  KokoroStageOutputs(KokoroAneStage stage, std::unique_ptr<korvello::MLFeatureProvider> provider)
      : stage_(stage), provider_(std::move(provider)) {}

  // A missing output and one that is not an array end in the same error, which names the stage and
  // the output. Callers can therefore dereference the result without a null check.
  std::shared_ptr<MLMultiArray> array(const std::string& name) const {
    auto feature = provider_->featureValue(name);
    std::shared_ptr<MLMultiArray> value = feature ? feature->multiArrayValue() : nullptr;
    if (!value) {
      throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(stage_)), "MLMultiArray for '" + name + "'",
                                                  "nil");
    }
    return value;
  }

private:
  KokoroAneStage stage_;
  std::unique_ptr<korvello::MLFeatureProvider> provider_;
};

// `timings` is held by reference across the suspension, so it must outlive the task; `synthesize`
// keeps it in its own frame.
korvello::Task<KokoroStageOutputs> kokoroRunStage(KokoroAneStage stage, std::shared_ptr<korvello::MLModel> model,
                                                  KokoroArrays inputs, KokoroAneStageTimings& timings) {
  std::map<std::string, korvello::MLFeatureValue, std::less<>> features;
  for (const auto& [name, array] : inputs) features.emplace(name, korvello::MLFeatureValue::multiArray(array));
  korvello::MLDictionaryFeatureProvider provider(std::move(features));
  // The clock starts after the inputs are wrapped, so neither that step nor fetching the model
  // counts towards the stage's time.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<korvello::MLFeatureProvider> output;
  try {
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = model->cancellablePrediction(provider);
    output = co_await std::move(predicting);
  } catch (const korvello::CancellationError&) {
    // Passed on unchanged so that a cancelled run isn't reported as a failed prediction. This
    // handler has to stay ahead of the general one.
    throw;
  } catch (const std::exception& error) {
    throw KokoroAneError::predictionFailed(std::string(rawValue(stage)), error.what());
  }
  // Reached only on success; a stage that throws leaves its field untouched.
  kokoroTimingSlot(timings, stage) =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  co_return KokoroStageOutputs(stage, std::move(output));
}

// Checking before the fetch means that a run cancelled between two stages doesn't ask the store
// for another model.
korvello::Task<std::shared_ptr<korvello::MLModel>> kokoroNextModel(KokoroAneModelStore& store, KokoroAneStage stage) {
  korvello::checkCancellation();
  korvello::Task<std::shared_ptr<korvello::MLModel>> fetching = store.model(stage);
  co_return co_await std::move(fetching);
}

}  // namespace

// Tells whether the elements lie in row-major order without gaps, walking from the last dimension
// to the first. For shape {2, 1, 3} the strides must be 1 for the last dimension and 3 for the
// first; the middle one may be anything, since a dimension of size 1 is never stepped along.
bool isDenselyPacked(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  if (strides.size() != shape.size()) return false;
  std::int64_t expected = 1;
  for (std::size_t d = shape.size(); d-- > 0;) {
    if (shape[d] > 1 && strides[d] != expected) return false;
    // The lower bound of 1 keeps an empty dimension from turning the expected stride into zero.
    expected *= std::max<std::int64_t>(shape[d], 1);
  }
  return true;
}

// Makes a new array even when the source already has the right type and layout, so the result
// never shares memory with a stage's output.
std::shared_ptr<MLMultiArray> compactCopy(const MLMultiArray& source, MLMultiArrayDataType type) {
  auto copy = MLMultiArray::make(source.shape(), type);
  const auto count = static_cast<std::size_t>(source.count());
  // Block copies read `count` elements in a row, which is right only without gaps; in a padded
  // array they would pick up padding and miss real values.
  if (isDenselyPacked(source)) {
    if (source.dataType() == type) {
      std::memcpy(copy->dataPointer(), source.dataPointer(), count * korvello::elementSize(type));
      return copy;
    }
    if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
      korvello::accelerate::convertFloatToHalf(static_cast<const float*>(source.dataPointer()),
                                   static_cast<std::uint16_t*>(copy->dataPointer()), count);
      return copy;
    }
    if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
      korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(source.dataPointer()),
                                   static_cast<float*>(copy->dataPointer()), count);
      return copy;
    }
  }
  // Handles what is left, arrays with gaps and other pairs of types, one element at a time.
  for (std::int64_t i = 0; i < source.count(); ++i) copy->setFloatValue(i, source.floatValue(i));
  return copy;
}

// Flattens the array in element order, with the same split as `compactCopy`: block copy or
// conversion when packed, single reads otherwise.
std::vector<float> floatValues(const MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  if (values.empty()) return values;
  if (isDenselyPacked(array) && array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else if (isDenselyPacked(array) && array.dataType() == MLMultiArrayDataType::float16) {
    korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), values.size());
  } else {
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = array.floatValue(i);
  }
  return values;
}

namespace {

// Rounded half away from zero, then kept within 1 ... 2000.
std::vector<std::int32_t> kokoroDurations(const MLMultiArray& output) {
  std::vector<std::int32_t> durations;
  for (float value : floatValues(output)) {
    // Has to come before the conversion: clamping doesn't remove a NaN, and casting one to an
    // integer is undefined.
    if (!std::isfinite(value)) throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    // For example 2.4 becomes 2, and 0.3 rounds to 0 and is raised to 1, so every token gets at
    // least one frame. Clamping while still a float also keeps huge values from overflowing the
    // cast.
    durations.push_back(static_cast<std::int32_t>(
        std::clamp(std::round(value), 1.0F, static_cast<float>(KokoroAneConstants::maxAcousticFrames))));
  }
  return durations;
}

}  // namespace

// The arguments are taken by value, so the coroutine owns them while it is suspended, and its
// share of `store` keeps the models' owner alive to the end.
korvello::Task<KokoroAneSynthesisResult> synthesize(std::vector<std::int32_t> inputIds, std::vector<float> styleS,
                                                    std::vector<float> styleTimbre, float speed,
                                                    std::shared_ptr<KokoroAneModelStore> store) {
  // Both lengths are checked before any array is built, because the {1, 128} arrays are filled
  // with as many values as the vectors hold.
  if (styleS.size() != 128) {
    throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
  }
  if (styleTimbre.size() != 128) {
    throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                           std::to_string(styleTimbre.size()));
  }
  korvello::checkCancellation();

  const auto n = static_cast<std::int64_t>(inputIds.size());
  const KokoroFixedInputs fixed = kokoroFixedInputs(inputIds, styleS, styleTimbre, speed);
  KokoroAneStageTimings timings;
  KokoroAneModelStore& models = *store;

  // `model` is reused for each stage, so assigning the next one drops this function's hold on the
  // one before.
  auto model = co_await kokoroNextModel(models, KokoroAneStage::albert);
  auto albert = co_await kokoroRunStage(KokoroAneStage::albert, model, fixed.forAlbert(), timings);
  const auto bertDur = compactCopy(*albert.array("bert_dur"), f16);

  model = co_await kokoroNextModel(models, KokoroAneStage::postAlbert);
  auto postAlbert = co_await kokoroRunStage(KokoroAneStage::postAlbert, model, fixed.forPostAlbert(bertDur), timings);
  std::vector<std::int32_t> durations = kokoroDurations(*postAlbert.array("duration"));
  std::int64_t frames = 0;
  for (std::int32_t value : durations) frames += value;
  // Each duration is within the cap by now, but their sum may not be: 1500 and 700 frames are fine
  // alone and give 2200, over 2000. A sum exactly at the cap passes.
  if (frames > KokoroAneConstants::maxAcousticFrames) {
    throw KokoroAneError::acousticFramesExceedCap(frames, KokoroAneConstants::maxAcousticFrames);
  }
  const auto d = compactCopy(*postAlbert.array("d"), f16);
  const auto tEn = compactCopy(*postAlbert.array("t_en"), f16);

  model = co_await kokoroNextModel(models, KokoroAneStage::alignment);
  // The alignment gets the rounded and clamped durations, the same ones that were summed and are
  // returned, so its input agrees with the reported frame count.
  auto alignment = co_await kokoroRunStage(KokoroAneStage::alignment, model,
                                           kokoroAlignmentInputs(kokoroInt32Array(durations), d, tEn), timings);
  // `en` is used by the next stage, while `asr` is held back until the vocoder.
  const auto en = compactCopy(*alignment.array("en"), f16);
  const auto asr = compactCopy(*alignment.array("asr"), f16);

  model = co_await kokoroNextModel(models, KokoroAneStage::prosody);
  auto prosody = co_await kokoroRunStage(KokoroAneStage::prosody, model, fixed.forProsody(en), timings);
  // Kept as the model returned it, because it is needed in two widths. Both copies are made from
  // this array, so the float32 one doesn't lose precision by passing through float16.
  const auto f0 = prosody.array("F0");
  const auto noiseCurve = prosody.array("N");

  model = co_await kokoroNextModel(models, KokoroAneStage::noise);
  auto noise = co_await kokoroRunStage(KokoroAneStage::noise, model, fixed.forNoise(compactCopy(*f0, f32)), timings);
  const auto source0 = compactCopy(*noise.array("x_source_0"), f16);
  const auto source1 = compactCopy(*noise.array("x_source_1"), f16);

  model = co_await kokoroNextModel(models, KokoroAneStage::vocoder);
  // Brings together results of three earlier stages: `asr` from the alignment, both curves from
  // prosody and the two sources from noise.
  auto vocoder = co_await kokoroRunStage(
      KokoroAneStage::vocoder, model,
      fixed.forVocoder(asr, compactCopy(*f0, f16), compactCopy(*noiseCurve, f16), source0, source1), timings);
  // Widened to float32 for the tail, unlike the other inputs passed between stages apart from the
  // noise stage's curve.
  const auto xPre = compactCopy(*vocoder.array("x_pre"), f32);

  model = co_await kokoroNextModel(models, KokoroAneStage::tail);
  auto tail = co_await kokoroRunStage(KokoroAneStage::tail, model, kokoroTailInputs(xPre), timings);

  KokoroAneSynthesisResult result;
  result.samples = floatValues(*tail.array("audio"));
  result.encoderTokens = static_cast<int>(n);
  result.acousticFrames = static_cast<int>(frames);
  // Moving is fine at this point: the model inputs were filled with copies of the ids and
  // durations, and the token count was taken at the start.
  result.inputIds = std::move(inputIds);
  result.predictedDurations = std::move(durations);
  result.timings = timings;
  co_return result;
}

}  // namespace sondrel::KokoroAneSynthesizer
