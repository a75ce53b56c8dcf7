/*
 * Runs the whole path from token ids and prompt samples to finished audio in one coroutine. Input
 * checks and frame arithmetic come first, so that most bad input fails before a model is fetched.
 * The text embeddings are then spread over the frames, the decoder refines noise under that
 * condition and the prompt's mel, and the vocoder gets only the frames after the prompt. Each
 * prediction passes through luxTtsPredict, and luxTtsReadRows copies the results into plain
 * vectors, so later stages don't depend on a model's output object. The stage observer is the only
 * state shared between calls.
 */
#include "libs/sondrel/tts/luxtts/luxtts_synthesizer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/tts/frontend/tts_signal.h"
#include "libs/sondrel/tts/luxtts/luxtts_prompt_features.h"
#include "libs/sondrel/tts/luxtts/luxtts_solver.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using LuxTtsFeatures = std::map<std::string, korvello::MLFeatureValue, std::less<>>;

// Fills the mel columns past the generated frames. It is in unscaled mel units, so it is written
// without the division by featScale that the real columns get.
constexpr float luxTtsLogFloor = -16.118095f;

// One observer serves the whole process, created on first use. Nothing locks it, and every
// prediction reads it, so it may only change while no synthesis is running.
LuxTtsSynthesizer::StageObserver& luxTtsStageObserver() {
  static LuxTtsSynthesizer::StageObserver observer;
  return observer;
}

// Allocation failures are turned into LuxTtsError, so callers see the same error type as for a
// failed prediction.
std::shared_ptr<MLMultiArray> luxTtsArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  try {
    return MLMultiArray::make(std::move(shape), type);
  } catch (const std::exception& error) {
    throw LuxTtsError::inferenceFailed("allocation", error.what());
  }
}

float* luxTtsFloats(const std::shared_ptr<MLMultiArray>& array) { return static_cast<float*>(array->dataPointer()); }

// The model and the input are held by reference, so the caller must keep both alive until the task
// has finished. The stage name is taken by value: it lives in the coroutine frame, where the
// failure callback can still refer to it.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> luxTtsPredict(
    const std::shared_ptr<korvello::MLModel>& model, const korvello::MLFeatureProvider& input, std::string stage) {
  korvello::checkCancellation();
  // The observer runs after the cancellation check and before the prediction starts, so an
  // exception from it stops the run without using the model.
  if (const auto& observer = luxTtsStageObserver()) observer(stage);
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = cancellablePredictionOr(
      *model, input, [&stage](std::string failure) { return LuxTtsError::inferenceFailed(stage, std::move(failure)); });
  co_return co_await std::move(running);
}

// Null stands for a missing name as well as for a value that is not an array. Callers turn it into
// an inferenceFailed that names their stage.
const MLMultiArray* luxTtsOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  const std::optional<korvello::MLFeatureValue> value = output.featureValue(name);
  if (!value || !value->multiArrayValue()) return nullptr;
  return value->multiArrayValue().get();
}

}  // namespace

// Passing nullptr removes the observer, because an empty std::function tests false in
// luxTtsPredict.
void LuxTtsSynthesizer::TEST_setStageObserver(StageObserver observer) { luxTtsStageObserver() = std::move(observer); }

// Copies a block from the last two dimensions; any dimensions before them are read at index 0.
// Rows may be longer than the requested columns, since each one starts at its own stride: shape
// 2×3×4 read as 2×3 takes offsets 0 to 2 and 4 to 6.
std::vector<float> luxTtsReadRows(const MLMultiArray& array, std::int64_t rows, std::int64_t columns,
                                  std::string_view stage) {
  const std::vector<std::int64_t>& shape = array.shape();
  const std::vector<std::int64_t>& strides = array.strides();
  const std::size_t rank = shape.size();
  // The rank test must come before the calls to back(), which are undefined on an empty vector.
  // The last stride has to be 1 because copy_n reads neighbouring floats.
  const bool fits = array.dataType() == MLMultiArrayDataType::float32 && rank >= 1 && strides.back() == 1 &&
                    shape.back() >= columns && (rank >= 2 ? shape[rank - 2] >= rows : rows <= 1);
  if (!fits) {
    throw LuxTtsError::inferenceFailed(
        stage, fmt::format("unexpected output layout: shape [{}] strides [{}] dtype {} for {}\u00d7{} read",
                           fmt::join(shape, ", "), fmt::join(strides, ", "), static_cast<std::int32_t>(array.dataType()),
                           rows, columns));
  }
  // A rank-1 array has no row stride, and 0 does for it because the check above allows it at most
  // one row.
  const std::int64_t rowStride = rank >= 2 ? strides[rank - 2] : 0;
  const float* data = static_cast<const float*>(array.dataPointer());
  std::vector<float> values(static_cast<std::size_t>(rows * columns));
  for (std::int64_t row = 0; row < rows; ++row) {
    std::copy_n(data + row * rowStride, columns, values.begin() + row * columns);
  }
  return values;
}

// The vectors are taken by value: the samples are cut and scaled in place, and the parameters must
// outlive each suspension. The order of the checks decides which error is reported when several
// inputs are bad.
korvello::Task<LuxTtsSynthesisResult> LuxTtsSynthesizer::synthesize(std::vector<std::int64_t> promptTokens,
                                                                     std::vector<std::int64_t> textTokens,
                                                                     std::vector<float> promptSamples, float speed,
                                                                     std::uint64_t seed) const {
  namespace C = LuxTtsConstants;
  const auto promptCount = static_cast<std::int64_t>(promptTokens.size());
  const auto textCount = static_cast<std::int64_t>(textTokens.size());
  if (promptCount == 0) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
  if (textCount == 0) throw LuxTtsError::tokenizerFailed("text produced no tokens");
  if (promptSamples.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
  // Written as a negation so that NaN is refused too; speed <= 0 would let it through.
  if (!(speed > 0.0f)) {
    throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + LuxTtsSolver::speedText(speed) + ")");
  }

  // The cut comes before the level is measured, so the rms describes only the samples that reach
  // the mel extractor.
  if (promptSamples.size() > static_cast<std::size_t>(C::maxPromptSamples)) promptSamples.resize(C::maxPromptSamples);
  double squares = 0.0;
  for (float sample : promptSamples) squares += static_cast<double>(sample) * sample;
  const float meanSquare = static_cast<float>(squares / static_cast<double>(promptSamples.size()));
  // This guards the division by rms below. The negated form also catches a NaN sample, which makes
  // the whole mean NaN.
  if (!(meanSquare > 0.0f)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
  const float rms = std::sqrt(meanSquare);
  // Only quiet prompts are raised; louder ones keep their level. The flag and the original rms are
  // needed again after the vocoder, to undo the gain.
  const bool quiet = rms < C::targetRms;
  if (quiet) {
    const float gain = C::targetRms / rms;
    for (float& sample : promptSamples) sample *= gain;
  }

  LuxTtsMelExtractor extractor;
  const std::vector<LuxTtsMelExtractor::Frame> mel = extractor.extract(promptSamples);
  const auto promptFrames = static_cast<std::int64_t>(mel.size());
  if (promptFrames == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

  const std::int64_t tokenCount = promptCount + textCount;
  // One position stays free for the pad slot, whose embedding is read below. With 256 positions,
  // 255 tokens pass and 256 fail.
  if (tokenCount > C::maxTokens - 1) {
    throw LuxTtsError::inputTooLong(
        fmt::format("prompt + text tokens {} + pad slot > {}", tokenCount, C::maxTokens));
  }
  std::vector<std::int32_t> ids;
  ids.reserve(static_cast<std::size_t>(tokenCount));
  for (const std::vector<std::int64_t>* part : {&promptTokens, &textTokens}) {
    for (std::int64_t id : *part) {
      // The encoder's token array is int32, and a larger id would silently turn into another token
      // when narrowed.
      if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw LuxTtsError::tokenizerFailed(fmt::format("token id {} does not fit in 32 bits", id));
      }
      ids.push_back(static_cast<std::int32_t>(id));
    }
  }

  const std::int64_t generated = LuxTtsSolver::generatedFrames(promptFrames, promptCount, textCount, speed);
  const std::int64_t features = LuxTtsSolver::featuresLength(promptFrames, promptCount, textCount, speed);
  // Past this check neither count is saturated, so features equals promptFrames + generated, and
  // the fixed-size arrays below can hold every frame.
  if (features > C::maxFrames) {
    throw LuxTtsError::inputTooLong(fmt::format(
        "features length {} > {} frames (shorter text or shorter prompt required)", features, C::maxFrames));
  }
  // The audio is one hop shorter than the generated frames, so a single frame would leave no
  // samples.
  if (generated < 2) {
    throw LuxTtsError::tokenizerFailed(
        fmt::format("estimated only {} generated frames \u2014 text too short", generated));
  }
  int bucket = 0;
  // Takes the first bucket that fits, which is the smallest one only while the list is in
  // ascending order. With 282 and 555, 282 frames take the first and 283 the second.
  for (int candidate : C::vocoderBuckets) {
    if (candidate >= generated) {
      bucket = candidate;
      break;
    }
  }
  if (bucket == 0) {
    throw LuxTtsError::inputTooLong(fmt::format("generated frames {} exceed the largest vocoder bucket ({})",
                                                generated, C::vocoderBuckets.back()));
  }

  // Text encoding: the ids, then zeros; 1.0 marks the padded positions.
  const auto tokensArray = luxTtsArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
  const auto tokenMask = luxTtsArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
  std::copy(ids.begin(), ids.end(), static_cast<std::int32_t*>(tokensArray->dataPointer()));
  // Only the tail is written here; the entries for real tokens rely on a new array starting at
  // zero.
  std::fill(luxTtsFloats(tokenMask) + tokenCount, luxTtsFloats(tokenMask) + C::maxTokens, 1.0f);
  korvello::Task<LuxTtsModelStore::ModelPointer> encoderTask = store_->textEncoder();
  const LuxTtsModelStore::ModelPointer encoder = co_await std::move(encoderTask);
  std::vector<float> embeddings;
  {
    const korvello::MLDictionaryFeatureProvider feed(LuxTtsFeatures{
        {"tokens", korvello::MLFeatureValue::multiArray(tokensArray)},
        {"padding_mask", korvello::MLFeatureValue::multiArray(tokenMask)}});
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = luxTtsPredict(encoder, feed, "TextEncoder");
    const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(running);
    const MLMultiArray* embeds = luxTtsOutput(*output, "token_embeds");
    if (!embeds) throw LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    // The extra row belongs to the pad slot. tokensIndex sends leftover frames to position
    // tokenCount, so without it the copy below would read past the embeddings.
    embeddings = luxTtsReadRows(*embeds, tokenCount + 1, C::featDim, "TextEncoder");
  }

  // Throws when there are fewer frames than tokens. This check runs after the encoder, so that
  // failure costs one prediction.
  const std::vector<std::int64_t> map = LuxTtsSolver::tokensIndex(tokenCount, features);

  const std::vector<std::int64_t> frameShape{1, C::maxFrames, C::featDim};
  const auto textCondition = luxTtsArray(frameShape, MLMultiArrayDataType::float32);
  const auto speechCondition = luxTtsArray(frameShape, MLMultiArrayDataType::float32);
  const auto frameMask = luxTtsArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
  const auto xArray = luxTtsArray(frameShape, MLMultiArrayDataType::float32);
  const auto tArray = luxTtsArray({1}, MLMultiArrayDataType::float32);
  const auto guidance = luxTtsArray({1}, MLMultiArrayDataType::float32);
  for (std::int64_t frame = 0; frame < features; ++frame) {
    // Each frame gets the embedding of its token, so neighbouring frames repeat a row. Frames from
    // features up to maxFrames are left untouched and masked out.
    std::copy_n(embeddings.begin() + map[static_cast<std::size_t>(frame)] * C::featDim, C::featDim,
                luxTtsFloats(textCondition) + frame * C::featDim);
  }
  for (std::int64_t frame = 0; frame < promptFrames; ++frame) {
    for (int d = 0; d < C::featDim; ++d) {
      // The decoder works on scaled mel values. The same factor is divided out again when the
      // vocoder input is built.
      luxTtsFloats(speechCondition)[frame * C::featDim + d] = mel[static_cast<std::size_t>(frame)][d] * C::featScale;
    }
  }
  std::fill(luxTtsFloats(frameMask) + features, luxTtsFloats(frameMask) + C::maxFrames, 1.0f);
  luxTtsFloats(guidance)[0] = C::guidanceScale;

  SeededGaussianSource noise(seed);
  // The noise covers the prompt frames as well as the new ones, so the draw depends on the prompt
  // length too. It is the only random input: the same seed and inputs start from the same x.
  std::vector<float> x = noise.nextGaussianArray(static_cast<std::size_t>(features * C::featDim));
  const std::vector<double> times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
  korvello::Task<LuxTtsModelStore::ModelPointer> decoderTask = store_->fmDecoder();
  const LuxTtsModelStore::ModelPointer decoder = co_await std::move(decoderTask);
  for (int step = 1; step <= C::numSteps; ++step) {
    const auto tCur = static_cast<float>(times[static_cast<std::size_t>(step - 1)]);
    const auto tNext = static_cast<float>(times[static_cast<std::size_t>(step)]);
    luxTtsFloats(tArray)[0] = tCur;
    // The input arrays are reused by every step, which works because the previous prediction has
    // been awaited before they are overwritten. x has features rows, so the masked tail of xArray
    // is never written.
    std::copy(x.begin(), x.end(), luxTtsFloats(xArray));
    const std::string stage = "FmDecoder step " + std::to_string(step - 1);
    const korvello::MLDictionaryFeatureProvider feed(LuxTtsFeatures{
        {"t", korvello::MLFeatureValue::multiArray(tArray)},
        {"x", korvello::MLFeatureValue::multiArray(xArray)},
        {"text_condition", korvello::MLFeatureValue::multiArray(textCondition)},
        {"speech_condition", korvello::MLFeatureValue::multiArray(speechCondition)},
        {"guidance_scale", korvello::MLFeatureValue::multiArray(guidance)},
        {"padding_mask", korvello::MLFeatureValue::multiArray(frameMask)}});
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = luxTtsPredict(decoder, feed, stage);
    const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(running);
    const MLMultiArray* vArray = luxTtsOutput(*output, "v");
    if (!vArray) throw LuxTtsError::inferenceFailed(stage, "no v output");
    const std::vector<float> v = luxTtsReadRows(*vArray, features, C::featDim, stage);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The update of LuxTtsSolver::anchorEulerUpdate, done in float and in place. For x = 2, v =
      // 1, tCur = 0.25 and tNext = 0.5, x1 is 2.75, x0 is 1.75 and the new x is 2.25.
      const float x1 = x[i] + (1.0f - tCur) * v[i];
      if (step == C::numSteps) {
        x[i] = x1;
      } else {
        const float x0 = x[i] - tCur * v[i];
        x[i] = (1.0f - tNext) * x0 + tNext * x1;
      }
    }
  }

  // The new frames only, scaled back; the rest of the bucket is silence.
  const auto melArray = luxTtsArray({1, C::nMels, bucket}, MLMultiArrayDataType::float32);
  float* melValues = luxTtsFloats(melArray);
  for (int band = 0; band < C::nMels; ++band) {
    for (int column = 0; column < bucket; ++column) {
      // This also transposes: x stores all bands of one frame together, while the vocoder wants
      // all columns of one band together. Adding promptFrames skips the prompt's own frames.
      melValues[band * bucket + column] =
          column < generated ? x[static_cast<std::size_t>((promptFrames + column) * C::featDim + band)] / C::featScale
                             : luxTtsLogFloor;
    }
  }
  korvello::Task<LuxTtsModelStore::ModelPointer> vocoderTask = store_->vocoder(bucket);
  const LuxTtsModelStore::ModelPointer vocoder = co_await std::move(vocoderTask);
  const std::string stage = "Vocoder" + std::to_string(bucket);
  std::vector<float> samples;
  {
    const korvello::MLDictionaryFeatureProvider feed(
        LuxTtsFeatures{{"mel", korvello::MLFeatureValue::multiArray(melArray)}});
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = luxTtsPredict(vocoder, feed, stage);
    const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(running);
    const MLMultiArray* audio = luxTtsOutput(*output, "audio");
    if (!audio) throw LuxTtsError::inferenceFailed(stage, "no audio output");
    const std::int64_t length = audio->shape().empty() ? audio->count() : audio->shape().back();
    // Drops the audio of the padded columns and one more hop: 282 frames give 512 × 281 = 143872
    // samples. The minimum with the real length keeps a shorter output readable.
    const std::int64_t count = std::min<std::int64_t>(length, C::hop48k * generated - C::hop48k);
    samples = luxTtsReadRows(*audio, 1, count, stage);
  }
  for (float& sample : samples) {
    // Clipping has to come before the level is restored. A raw 2.0 for a prompt at half the target
    // rms then ends at 0.5; the other order would give 1.0.
    sample = std::clamp(sample, -1.0f, 1.0f);
    // The output takes a quiet prompt's level back.
    if (quiet) sample *= rms / C::targetRms;
  }
  logger_.info(fmt::format("LuxTTS synth: prompt {} frames, generated {} frames (bucket {}), {} samples @48kHz",
                           promptFrames, generated, bucket, samples.size()));
  co_return LuxTtsSynthesisResult{std::move(samples), C::outputSampleRate, promptFrames, generated, features};
}

}  // namespace sondrel
