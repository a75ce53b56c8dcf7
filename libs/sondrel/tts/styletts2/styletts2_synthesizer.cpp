/*
 * Turns token ids and a reference mel spectrogram into audio samples by running a chain of ML
 * models with plain arithmetic between them. synthesize drives the chain: text encoder, BERT,
 * reference encoder, style sampler, duration predictor, alignment to frames, curve source, then
 * two decoder stages. Each stage method hops to the executor, fetches its model from the store,
 * wraps flat vectors as named input tensors, runs them through predict and hands back unpacked
 * results. Flat vectors carry no shape, so token, bucket and frame counts travel beside them, and
 * several stages check output sizes before later code divides by or strides over them.
 */
#include "libs/sondrel/tts/styletts2/styletts2_synthesizer.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/tts/styletts2/styletts2_model_store.h"
#include "libs/sondrel/tts/styletts2/styletts2_signal_helpers.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using StyleTTS2SynthesizerFeatures = std::map<std::string, MLFeatureValue, std::less<>>;

// Shared by the size check on decoder_pre's output and the shape of the vocoder's x_pre input, so
// the two stay in agreement.
constexpr std::int64_t kStyleTTS2DecoderChannels = 512;

std::string styleTts2ShapeText(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

std::string styleTts2ShapeText(const MLMultiArray& array) {
  return styleTts2ShapeText(StyleTTS2MultiArray::shape(array));
}

// The shared pointer lets predict hold its own reference to the inputs while it is suspended. The
// map is moved in, so the tensors in it are handed over rather than rebuilt.
std::shared_ptr<const korvello::MLFeatureProvider> styleTts2Provider(StyleTTS2SynthesizerFeatures features) {
  return std::make_shared<korvello::MLDictionaryFeatureProvider>(std::move(features));
}

// The shape's product has to match the number of values: six values fit {1, 2, 3}. Callers either
// build the shape from the vector's size or have checked that size beforehand.
MLFeatureValue styleTts2Float32(const std::vector<float>& values, std::vector<std::int64_t> shape) {
  return MLFeatureValue::multiArray(StyleTTS2MultiArray::makeFloat32(values, shape));
}

MLFeatureValue styleTts2Int32(const std::vector<std::int32_t>& values, std::vector<std::int64_t> shape) {
  return MLFeatureValue::multiArray(StyleTTS2MultiArray::makeInt32(values, shape));
}

// The one output of a single-output stage: the first name the model
// describes (none: the empty name).
std::shared_ptr<MLMultiArray> styleTts2SingleOutput(const korvello::MLModel& model,
                                                    const korvello::MLFeatureProvider& output,
                                                    const std::string& stage) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  // begin() must not be dereferenced on an empty description, hence the fallback name.
  const std::string name = outputs.empty() ? std::string() : outputs.begin()->first;
  const std::optional<MLFeatureValue> value = output.featureValue(name);
  // Two cases end here: the model gave no value under that name, or the value is not a
  // multi-array. Callers can therefore dereference the result without a null test.
  if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
  return value->multiArrayValue();
}

// The outputs of a multi-output stage, by position in ascending name order.
std::vector<std::shared_ptr<MLMultiArray>> styleTts2SortedOutputs(const korvello::MLModel& model,
                                                                  const korvello::MLFeatureProvider& output,
                                                                  const std::string& stage, std::size_t expected) {
  // Callers pick outputs by index, so position depends purely on spelling: outputs "b" and "a"
  // come back as a, then b. Renaming a model output can silently swap what a stage reads.
  const std::vector<std::string> names = sortedOutputNames(model);
  // Checking the count first is what makes the callers' fixed indices, up to expected - 1, valid.
  if (names.size() != expected) {
    throw StyleTTS2Error::inferenceFailed(stage, fmt::format("expected {} outputs, got {}", expected, names.size()));
  }
  std::vector<std::shared_ptr<MLMultiArray>> arrays;
  for (const std::string& name : names) {
    const std::optional<MLFeatureValue> value = output.featureValue(name);
    if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
    arrays.push_back(value->multiArrayValue());
  }
  return arrays;
}

// A channel count from values that must be a positive whole multiple of the
// token (or bucket) count; the division the glue does otherwise truncates.
int styleTts2ChannelsOf(const std::vector<float>& values, std::int64_t tokens, const MLMultiArray& array,
                        const std::string& stage, const std::string& expected) {
  const auto count = static_cast<std::int64_t>(values.size());
  // The order matters: tokens < 1 is ruled out before the modulo can divide by zero. count <
  // tokens also catches an empty output, which would otherwise pass because 0 % tokens is 0. For 3
  // tokens, 1536 values give 512 channels, while 1537 are rejected.
  if (tokens < 1 || count < tokens || count % tokens != 0 ||
      count / tokens > std::numeric_limits<int>::max()) {
    throw StyleTTS2Error::invalidTensorShape(stage, expected, styleTts2ShapeText(array));
  }
  return static_cast<int>(count / tokens);
}

// Both style vectors, the reference's and the sampler's, pass through here, so blendStyle gets two
// of equal, known length and the reference fits the sampler's [1, styleDim] input.
void styleTts2RequireStyle(const std::vector<float>& values, const MLMultiArray& array, const std::string& stage) {
  if (values.size() != static_cast<std::size_t>(StyleTTS2Constants::styleDim)) {
    throw StyleTTS2Error::invalidTensorShape(stage, fmt::format("[1, {}]", StyleTTS2Constants::styleDim),
                                             styleTts2ShapeText(array));
  }
}

}  // namespace

// A null store is accepted here and reported by synthesize. The stage methods dereference store_
// without a test and rely on that earlier check.
StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

StyleTTS2Synthesizer::~StyleTTS2Synthesizer() = default;

// Stages run strictly one after another because each consumes earlier results. Arguments are taken
// by value so that they live in the coroutine frame across suspensions. alpha and beta affect only
// the style blend, and noiseSeed only the sampler's noise. Any stage's failure propagates and ends
// the run with no partial audio.
korvello::Task<std::vector<float>> StyleTTS2Synthesizer::synthesize(std::vector<std::int32_t> tokenIds,
                                                                    std::vector<float> referenceMel,
                                                                    std::int64_t referenceMelFrames, float alpha,
                                                                    float beta, std::uint64_t noiseSeed) {
  co_await korvello::hopTo(executor());
  // The glue divides by N: an empty sequence never reaches a model.
  if (tokenIds.empty()) throw StyleTTS2Error::invalidTensorShape("text_encoder", "[1, N] with N ≥ 1", "[1, 0]");
  if (!store_) throw StyleTTS2Error::notInitialized();
  const auto realCount = static_cast<std::int64_t>(tokenIds.size());
  // The stages take the token count as int, so the range is tested before the narrowing cast
  // below.
  if (realCount > std::numeric_limits<int>::max()) throw StyleTTS2Error::noBucketAvailable(realCount);
  const int count = static_cast<int>(realCount);

  // 1. The token-axis bucket of the BERT and sampler models.
  int bucket = StyleTTS2Constants::defaultBertTokens;
  if (count > StyleTTS2Constants::defaultBertTokens) {
    korvello::Task<int> resolving = store_->resolveBucket(count);
    bucket = co_await std::move(resolving);
  }
  // runBert copies count ids into buffers of bucket entries, so a smaller bucket would write past
  // their end.
  if (bucket < count) throw StyleTTS2Error::textTooLong(count, bucket);

  // 2–4. Text features, BERT, reference style.
  korvello::checkCancellation();
  // tokenIds is copied rather than moved because runBert needs it again. The mel, by contrast, has
  // its last use in runRefEncoder and is moved there.
  korvello::Task<std::vector<float>> encoding = runTextEncoder(tokenIds, count);
  const std::vector<float> textFeatures = co_await std::move(encoding);
  // Exact division: runTextEncoder has already rejected sizes that are not a whole multiple of
  // count.
  const std::int64_t textChannels = static_cast<std::int64_t>(textFeatures.size()) / count;

  korvello::checkCancellation();
  korvello::Task<BertOutput> berting = runBert(tokenIds, count, bucket);
  BertOutput bert = co_await std::move(berting);

  korvello::checkCancellation();
  korvello::Task<std::vector<float>> referencing = runRefEncoder(std::move(referenceMel), referenceMelFrames);
  const std::vector<float> referenceStyle = co_await std::move(referencing);

  // 5–6. The predicted style, blended with the reference's.
  korvello::checkCancellation();
  // The sequence still includes BERT's padding, so the divisor is bucket, not count: 512 positions
  // holding 393216 values give 768. This has to be computed before the sequence is moved into the
  // sampler call, since a moved-from vector no longer has a usable size.
  const int hidden = static_cast<int>(static_cast<std::int64_t>(bert.sequence.size()) / bucket);
  korvello::Task<std::vector<float>> sampling =
      runDiffusionSampler(std::move(bert.sequence), hidden, bucket, referenceStyle, noiseSeed, count);
  const std::vector<float> predictedStyle = co_await std::move(sampling);
  // The blend yields two parts with separate consumers: s128 conditions the duration predictor and
  // the curve source, ref128 conditions both decoder stages.
  const StyleTTS2GlueOps::BlendedStyle style =
      StyleTTS2GlueOps::blendStyle(predictedStyle, referenceStyle, alpha, beta);

  // 7. Per-token features and durations.
  korvello::checkCancellation();
  korvello::Task<DurationOutput> predictingDurations =
      runDurationPredictor(std::move(bert.dEn), bert.channels, count, style.s128);
  const DurationOutput durationOutput = co_await std::move(predictingDurations);
  const std::int64_t durationChannels = static_cast<std::int64_t>(durationOutput.features.size()) / count;

  // 8. Token-to-frame alignment of both feature sets.
  const MLMultiArray& logits = *durationOutput.durationLogits;
  const std::vector<std::int64_t> logitShape = StyleTTS2MultiArray::shape(logits);
  // Rounding reads [0, t, c]: an empty batch or another token count would
  // read past the values or misalign the frames.
  if (logitShape.size() == 3 && (logitShape[0] < 1 || logitShape[1] != count)) {
    throw StyleTTS2Error::invalidTensorShape("duration_logits", fmt::format("[1, {}, C]", count),
                                             styleTts2ShapeText(logitShape));
  }
  const std::vector<std::int64_t> durations = StyleTTS2GlueOps::roundDurations(logits);
  const StyleTTS2GlueOps::Alignment alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
  // This frame count F sizes the time axis from here on: en and asr have F columns, and the
  // decoder features have 2F.
  const std::int64_t frames = alignment.totalFrames;
  logger_.info(fmt::format("StyleTTS2 alignment: {} tokens → {} frames", count, frames));

  // matmulAligned is given channels by tokens. The duration features come as [1, N, Cd], token
  // first, so they are transposed, while the text features are already [1, Ct, N]. With two tokens
  // and three channels, a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2.
  const std::vector<float> featuresByChannel =
      StyleTTS2GlueOps::transposeLast2D(durationOutput.features, count, durationChannels);
  std::vector<float> en =
      StyleTTS2GlueOps::matmulAligned(featuresByChannel, durationChannels, count, alignment.matrix, frames);
  std::vector<float> asr = StyleTTS2GlueOps::matmulAligned(textFeatures, textChannels, count, alignment.matrix, frames);
  // Both feature sets are shifted together. Shifting just one would put the curves, which come
  // from en, out of step with asr, which they meet again in decoder_pre.
  if (StyleTTS2Constants::applyHifiganAsrShift) {
    en = StyleTTS2GlueOps::hifiganShift(en, durationChannels, frames);
    asr = StyleTTS2GlueOps::hifiganShift(asr, textChannels, frames);
  }

  // 9–11. Curves, decoder front half, vocoder.
  korvello::checkCancellation();
  // Narrowing durationChannels to int loses nothing, since styleTts2ChannelsOf refused quotients
  // above the int range. The same holds for textChannels in the next stage.
  korvello::Task<F0nHarOutput> sourcing =
      runF0nHarSource(std::move(en), static_cast<int>(durationChannels), frames, style.s128);
  F0nHarOutput curves = co_await std::move(sourcing);

  korvello::checkCancellation();
  // Only f0 and n are moved out of curves; harSource stays behind for the vocoder.
  korvello::Task<std::vector<float>> decodingPre = runDecoderPre(
      std::move(asr), static_cast<int>(textChannels), frames, std::move(curves.f0), std::move(curves.n), style.ref128);
  std::vector<float> decoderFeatures = co_await std::move(decodingPre);

  korvello::checkCancellation();
  // The frame argument is 2F because decoder_pre doubles the time axis, and runDecoderPre has
  // confirmed that exactly 512 × 2F values came back.
  korvello::Task<std::vector<float>> upsampling =
      runDecoderUpsample(std::move(decoderFeatures), static_cast<int>(kStyleTTS2DecoderChannels), 2 * frames,
                         style.ref128, std::move(curves.harSource));
  std::vector<float> audio = co_await std::move(upsampling);

  // 12. The vocoder's last samples are dropped.
  const std::size_t trim = std::min(audio.size(), static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples));
  audio.resize(audio.size() - trim);
  co_return audio;
}

// Returns the features flattened from [1, Ct, N]. This stage runs on the real tokens only, so no
// bucket or padding is involved.
korvello::Task<std::vector<float>> StyleTTS2Synthesizer::runTextEncoder(std::vector<std::int32_t> tokenIds, int count) {
  co_await korvello::hopTo(executor());
  const std::string stage = "text_encoder";
  korvello::Task<ModelPointer> finding = store_->textEncoder();
  const ModelPointer model = co_await std::move(finding);
  // Zero means "not masked" here, since each position holds a real token. This is the reverse of
  // BERT's attention_mask, where real tokens are marked with 1.
  const std::vector<float> mask(static_cast<std::size_t>(count), 0.0f);
  auto input = styleTts2Provider({{"tokens", styleTts2Int32(tokenIds, {1, count})},
                                  {"input_lengths", styleTts2Int32({count}, {1})},
                                  {"text_mask", styleTts2Float32(mask, {1, count})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::shared_ptr<MLMultiArray> array = styleTts2SingleOutput(*model, *output, stage);
  std::vector<float> features = StyleTTS2MultiArray::extractFloats(*array);
  // Called for its check alone; synthesize later repeats the division to get Ct.
  styleTts2ChannelsOf(features, count, *array, stage, fmt::format("[1, Ct, {}]", count));
  co_return features;
}

// The store picks the model from count, while the input shape uses the bucket that synthesize
// chose for the same count. The two must agree, or the tensors will not fit the model.
korvello::Task<StyleTTS2Synthesizer::BertOutput> StyleTTS2Synthesizer::runBert(std::vector<std::int32_t> tokenIds,
                                                                               int count, int bucket) {
  co_await korvello::hopTo(executor());
  const std::string stage = "bert";
  korvello::Task<ModelPointer> finding = store_->bertModel(count);
  const ModelPointer model = co_await std::move(finding);
  // Ids are padded at the end. With a count of 3 and a bucket of 5, ids 7 8 9 become 7 8 9 0 0 and
  // the mask becomes 1 1 1 0 0.
  std::vector<std::int32_t> padded(static_cast<std::size_t>(bucket), 0);
  std::vector<std::int32_t> mask(static_cast<std::size_t>(bucket), 0);
  for (int i = 0; i < count; ++i) {
    padded[static_cast<std::size_t>(i)] = tokenIds[static_cast<std::size_t>(i)];
    mask[static_cast<std::size_t>(i)] = 1;
  }
  auto input = styleTts2Provider({{"tokens", styleTts2Int32(padded, {1, bucket})},
                                  {"attention_mask", styleTts2Int32(mask, {1, bucket})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::vector<std::shared_ptr<MLMultiArray>> arrays = styleTts2SortedOutputs(*model, *output, stage, 2);

  BertOutput result;
  result.sequence = StyleTTS2MultiArray::extractFloats(*arrays[0]);
  // The sequence keeps its padded length, because the sampler takes the whole bucket as its
  // embedding.
  styleTts2ChannelsOf(result.sequence, bucket, *arrays[0], stage, fmt::format("[1, {}, H]", bucket));

  const MLMultiArray& projection = *arrays[1];
  const std::vector<std::int64_t> shape = StyleTTS2MultiArray::shape(projection);
  // The copy below strides by bucket and reads one row per channel, so the last axis must equal
  // bucket. A zero first axis would mean no values at all, and the copy would read past the end.
  if (shape.size() != 3 || shape[2] != bucket || shape[0] < 1 || shape[1] < 1 ||
      shape[1] > std::numeric_limits<int>::max()) {
    throw StyleTTS2Error::invalidTensorShape("bert.d_en", fmt::format("[1, C, {}]", bucket),
                                             styleTts2ShapeText(shape));
  }
  result.channels = static_cast<int>(shape[1]);
  const std::vector<float> full = StyleTTS2MultiArray::extractFloats(projection);
  // Cuts the padding off each channel row, so that the duration predictor sees real tokens only.
  // With 2 channels, a bucket of 5 and a count of 3, source offsets 0–2 and 5–7 land at 0–2 and
  // 3–5. A single copy of the first 6 values would mix padding into the second row.
  result.dEn.resize(static_cast<std::size_t>(result.channels) * static_cast<std::size_t>(count));
  for (std::size_t c = 0; c < static_cast<std::size_t>(result.channels); ++c) {
    std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(c * static_cast<std::size_t>(bucket)), count,
                result.dEn.begin() + static_cast<std::ptrdiff_t>(c * static_cast<std::size_t>(count)));
  }
  co_return result;
}

// Expects the mel as a flat buffer of bands × frames values and returns a style vector of exactly
// styleDim values.
korvello::Task<std::vector<float>> StyleTTS2Synthesizer::runRefEncoder(std::vector<float> mel, std::int64_t frames) {
  co_await korvello::hopTo(executor());
  const std::string stage = "ref_encoder";
  const std::int64_t bands = StyleTTS2Constants::melNMels;
  // The tests rely on short-circuiting: frames is bounded by a division first, so the product
  // bands * frames in the last test cannot overflow a signed 64-bit value.
  if (frames < 1 || frames > std::numeric_limits<std::int64_t>::max() / bands ||
      static_cast<std::int64_t>(mel.size()) != bands * frames) {
    throw StyleTTS2Error::invalidTensorShape(stage, fmt::format("{} × frames values with frames ≥ 1", bands),
                                             fmt::format("{} values for {} frames", mel.size(), frames));
  }
  korvello::Task<ModelPointer> finding = store_->refEncoder();
  const ModelPointer model = co_await std::move(finding);
  auto input = styleTts2Provider({{"mel", styleTts2Float32(mel, {1, 1, bands, frames})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::shared_ptr<MLMultiArray> array = styleTts2SingleOutput(*model, *output, stage);
  std::vector<float> style = StyleTTS2MultiArray::extractFloats(*array);
  styleTts2RequireStyle(style, *array, stage);
  co_return style;
}

// Predicts a style vector from the padded BERT sequence, the reference style and seeded noise.
korvello::Task<std::vector<float>> StyleTTS2Synthesizer::runDiffusionSampler(std::vector<float> embedding,
                                                                             int hidden, int bucket,
                                                                             std::vector<float> refStyle,
                                                                             std::uint64_t noiseSeed, int count) {
  co_await korvello::hopTo(executor());
  const std::string stage = "fused_diffusion_sampler";
  korvello::Task<ModelPointer> finding = store_->samplerModel(count);
  const ModelPointer model = co_await std::move(finding);
  const auto styleDim = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
  // A fresh source per call keeps the noise tied to the seed and independent of earlier syntheses.
  // The draw order is part of the result: the initial noise comes first, then four auxiliary
  // blocks, so reordering the draws would change the audio for a given seed.
  StyleTTS2NoiseSource noise(noiseSeed);
  const std::vector<float> noiseInit = noise.nextGaussianArray(styleDim);
  std::vector<float> noisesAux;
  // The factor 4, the loop bound and the leading axis of noises_aux must change together.
  noisesAux.reserve(4 * styleDim);
  for (int block = 0; block < 4; ++block) {
    const std::vector<float> values = noise.nextGaussianArray(styleDim);
    noisesAux.insert(noisesAux.end(), values.begin(), values.end());
  }
  const std::int64_t dim = StyleTTS2Constants::styleDim;
  auto input = styleTts2Provider({{"noise_init", styleTts2Float32(noiseInit, {1, 1, dim})},
                                  {"noises_aux", styleTts2Float32(noisesAux, {4, 1, 1, dim})},
                                  {"embedding", styleTts2Float32(embedding, {1, bucket, hidden})},
                                  {"features", styleTts2Float32(refStyle, {1, dim})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::shared_ptr<MLMultiArray> array = styleTts2SingleOutput(*model, *output, stage);
  std::vector<float> style = StyleTTS2MultiArray::extractFloats(*array);
  styleTts2RequireStyle(style, *array, stage);
  co_return style;
}

// Takes BERT's projection after runBert has removed the padding. Its width is therefore count, and
// the mask is again all zeros.
korvello::Task<StyleTTS2Synthesizer::DurationOutput> StyleTTS2Synthesizer::runDurationPredictor(
    std::vector<float> dEn, int channels, int count, std::vector<float> style) {
  co_await korvello::hopTo(executor());
  const std::string stage = "duration_predictor";
  korvello::Task<ModelPointer> finding = store_->durationPredictor();
  const ModelPointer model = co_await std::move(finding);
  const std::vector<float> mask(static_cast<std::size_t>(count), 0.0f);
  auto input = styleTts2Provider({{"d_en", styleTts2Float32(dEn, {1, channels, count})},
                                  {"s", styleTts2Float32(style, {1, StyleTTS2Constants::refSplit})},
                                  {"text_mask", styleTts2Float32(mask, {1, count})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::vector<std::shared_ptr<MLMultiArray>> arrays = styleTts2SortedOutputs(*model, *output, stage, 2);
  DurationOutput result;
  result.features = StyleTTS2MultiArray::extractFloats(*arrays[0]);
  styleTts2ChannelsOf(result.features, count, *arrays[0], stage, fmt::format("[1, {}, Cd]", count));
  // The logits stay an array instead of a flat vector because synthesize inspects their shape
  // before rounding them to durations.
  result.durationLogits = arrays[1];
  co_return result;
}

// Produces the f0 and n curves and the harmonic source from the frame-aligned features.
korvello::Task<StyleTTS2Synthesizer::F0nHarOutput> StyleTTS2Synthesizer::runF0nHarSource(std::vector<float> en,
                                                                                         int channels,
                                                                                         std::int64_t frames,
                                                                                         std::vector<float> style) {
  co_await korvello::hopTo(executor());
  const std::string stage = "fused_f0n_har_source";
  korvello::Task<ModelPointer> finding = store_->fusedF0nHarSource();
  const ModelPointer model = co_await std::move(finding);
  auto input = styleTts2Provider({{"en", styleTts2Float32(en, {1, channels, frames})},
                                  {"s", styleTts2Float32(style, {1, StyleTTS2Constants::refSplit})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::vector<std::shared_ptr<MLMultiArray>> arrays = styleTts2SortedOutputs(*model, *output, stage, 3);
  F0nHarOutput result;
  // Indices follow ascending output names. None of the three lengths is checked here; the decoder
  // stages take them from the vectors' own sizes.
  result.f0 = StyleTTS2MultiArray::extractFloats(*arrays[0]);
  result.n = StyleTTS2MultiArray::extractFloats(*arrays[1]);
  result.harSource = StyleTTS2MultiArray::extractFloats(*arrays[2]);
  co_return result;
}

// The decoder's front half: it joins the aligned text features with both curves and the reference
// style.
korvello::Task<std::vector<float>> StyleTTS2Synthesizer::runDecoderPre(std::vector<float> asr, int channels,
                                                                       std::int64_t frames, std::vector<float> f0,
                                                                       std::vector<float> n, std::vector<float> ref) {
  co_await korvello::hopTo(executor());
  const std::string stage = "decoder_pre";
  korvello::Task<ModelPointer> finding = store_->decoderPre();
  const ModelPointer model = co_await std::move(finding);
  const auto f0Length = static_cast<std::int64_t>(f0.size());
  const auto nLength = static_cast<std::int64_t>(n.size());
  auto input = styleTts2Provider({{"asr", styleTts2Float32(asr, {1, channels, frames})},
                                  {"f0_pred", styleTts2Float32(f0, {1, f0Length})},
                                  {"n_pred", styleTts2Float32(n, {1, nLength})},
                                  {"ref", styleTts2Float32(ref, {1, StyleTTS2Constants::refSplit})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::shared_ptr<MLMultiArray> array = styleTts2SingleOutput(*model, *output, stage);
  std::vector<float> features = StyleTTS2MultiArray::extractFloats(*array);
  // The vocoder reads these as 512 channels of 2F frames.
  if (static_cast<std::int64_t>(features.size()) != kStyleTTS2DecoderChannels * 2 * frames) {
    throw StyleTTS2Error::invalidTensorShape(stage, fmt::format("[1, {}, {}]", kStyleTTS2DecoderChannels, 2 * frames),
                                             styleTts2ShapeText(*array));
  }
  co_return features;
}

// frames is the already doubled count, so it goes into the shape unchanged. The output is returned
// flat as the audio samples, and trimming is left to synthesize.
korvello::Task<std::vector<float>> StyleTTS2Synthesizer::runDecoderUpsample(std::vector<float> xPre, int channels,
                                                                            std::int64_t frames,
                                                                            std::vector<float> ref,
                                                                            std::vector<float> harSource) {
  co_await korvello::hopTo(executor());
  const std::string stage = "decoder_upsample";
  korvello::Task<ModelPointer> finding = store_->decoderUpsample();
  const ModelPointer model = co_await std::move(finding);
  const auto harLength = static_cast<std::int64_t>(harSource.size());
  auto input = styleTts2Provider({{"x_pre", styleTts2Float32(xPre, {1, channels, frames})},
                                  {"ref", styleTts2Float32(ref, {1, StyleTTS2Constants::refSplit})},
                                  {"har_source", styleTts2Float32(harSource, {1, 1, harLength})}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = predict(model, input, stage);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(predicting);
  const std::shared_ptr<MLMultiArray> array = styleTts2SingleOutput(*model, *output, stage);
  co_return StyleTTS2MultiArray::extractFloats(*array);
}

// The single path to a model for all stages, which gives failures one form: an inferenceFailed
// error naming the stage. Model and input are held by value, so both outlive the suspended
// prediction.
korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> StyleTTS2Synthesizer::predict(
    ModelPointer model, std::shared_ptr<const korvello::MLFeatureProvider> input, std::string stage) {
  co_await korvello::hopTo(executor());
  std::string failure;
  try {
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = model->cancellablePrediction(*input);
    co_return co_await std::move(predicting);
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    // The text is copied out because the exception object may be gone once the handler ends. A
    // successful prediction has already returned, so the throw below is reached only after a
    // failure.
    failure = error.what();
  }
  throw StyleTTS2Error::inferenceFailed(stage, failure);
}

}  // namespace sondrel
