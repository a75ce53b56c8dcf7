/*
 * Turns stretches of a recording into speaker embeddings by running two models in sequence: one
 * computes features from a window of audio, the other combines them with a weight per frame. The
 * constructor reads the input shapes and names from the model descriptions and refuses models that
 * lack what is needed, so the later steps can rely on the stored shapes and counts. embedSpan
 * handles one time range with a mask it builds itself, while embedMasks runs the features once and
 * reuses them for several given masks. Both go through the same helpers for filling inputs and
 * checking outputs.
 */
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/runtime/number_text.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"
#include "platform/process/running_processes.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayConstraint;
using korvello::MLMultiArrayDataType;

// Used only when the weights input states no positive size in either of its last two dimensions.
constexpr std::int64_t kDefaultWeightFrames = 589;

// Writes the first `count` values into the array's first elements in
// row-major order, whatever its layout.
void writeLeading(MLMultiArray& array, const float* values, std::int64_t count) {
  // Besides skipping needless work, this keeps memcpy away from the pointer of an empty vector,
  // which may be null. The count must not exceed the array or the source; callers ensure that by
  // taking a minimum first.
  if (count <= 0) return;
  if (array.isContiguous()) {
    std::memcpy(array.dataPointer(), values, static_cast<std::size_t>(count) * sizeof(float));
    return;
  }
  // An array with gaps between its elements cannot be filled with one block copy, so each value is
  // placed through the array's own indexing.
  for (std::int64_t i = 0; i < count; ++i) array.setFloatValue(i, values[i]);
}

// Builds a shape of ones with the real size last: (160000, 3) gives {1, 1, 160000}. A length below
// one is raised to one, because back() needs an element.
std::vector<std::int64_t> onesEndingIn(std::int64_t last, std::int64_t length) {
  std::vector<std::int64_t> shape(static_cast<std::size_t>(std::max<std::int64_t>(length, 1)), 1);
  shape.back() = last;
  return shape;
}

}  // namespace

// Takes the last dimension if it is positive, otherwise the one before it, otherwise the fallback.
// {1, 589} gives 589, {1, 589, 0} also gives 589, and {0} gives the fallback. Only the plain shape
// is consulted, not enumerated shapes or ranges.
std::int64_t OfflineEmbeddingExtractor::modelDimension(const MLMultiArrayConstraint& constraint,
                                                       std::int64_t fallback) {
  const auto& shape = constraint.shape;
  if (shape.empty()) return fallback;
  if (shape.back() >= 1) return shape.back();
  if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
  return fallback;
}

// Looks at the sources in the same order as resolvedShape, so the rank and the shape come from the
// same description. It returns 0 when the model states nothing; the constructor raises that to a
// minimum of its own.
std::int64_t OfflineEmbeddingExtractor::modelRank(const MLMultiArrayConstraint& constraint) {
  const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
  if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<std::int64_t>(enumerated.front().size());
  if (!constraint.shape.empty()) return static_cast<std::int64_t>(constraint.shape.size());
  return static_cast<std::int64_t>(constraint.shapeConstraint.sizeRangeForDimension.size());
}

// Settles on one concrete shape: the first enumerated shape, else the plain shape, else the lower
// bounds of the size ranges, else the fallback. Open dimensions are filled from the fallback at
// the same position, counted from the front. With the fallback {1, 1, 160000}, the shape {0, 1, 0}
// becomes {1, 1, 160000}.
std::vector<std::int64_t> OfflineEmbeddingExtractor::resolvedShape(const MLMultiArrayConstraint& constraint,
                                                                   const std::vector<std::int64_t>& fallback) {
  const auto fallbackAt = [&](std::size_t i) -> std::int64_t {
    if (i < fallback.size()) return fallback[i];
    // Past the end of the fallback its last value repeats, so a model of higher rank still gets a
    // size for every dimension.
    return fallback.empty() ? 1 : fallback.back();
  };
  const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
  const std::vector<std::int64_t>* source = nullptr;
  if (!enumerated.empty() && !enumerated.front().empty()) {
    source = &enumerated.front();
  } else if (!constraint.shape.empty()) {
    source = &constraint.shape;
  }
  std::vector<std::int64_t> shape;
  if (source != nullptr) {
    for (std::size_t i = 0; i < source->size(); ++i) shape.push_back((*source)[i] > 0 ? (*source)[i] : fallbackAt(i));
    return shape;
  }
  const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
  if (!ranges.empty()) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // A range with a positive lower bound resolves to that bound, the smallest size the model
      // admits. A bound of zero says nothing useful, so the fallback is used, raised to at least
      // one.
      const std::int64_t lower = ranges[i].first;
      shape.push_back(std::max<std::int64_t>(1, lower >= 1 ? lower : fallbackAt(i)));
    }
    return shape;
  }
  for (std::int64_t value : fallback) shape.push_back(std::max<std::int64_t>(1, value));
  return shape;
}

// Checks both models before any audio is processed and stores their names, shapes and limits. The
// window length is read from the config member, since the parameter has been moved from by then;
// config must therefore stay declared before samplesPerWindow_.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const korvello::MLModel> fbank,
                                                     std::shared_ptr<const korvello::MLModel> embedding,
                                                     PLDATransform plda, OfflineDiarizerConfig configuration)
    : fbankModel(std::move(fbank)),
      embeddingModel(std::move(embedding)),
      pldaTransform(std::move(plda)),
      config(std::move(configuration)),
      samplesPerWindow_(config.samplesPerWindow()) {
  // Logs the message and returns the error instead of throwing it, so the throw stays visible at
  // each check.
  const auto refuse = [this](const std::string& message) {
    logger.error(message);
    return OfflineDiarizationError::processingFailed(message);
  };
  const auto& fbankDescription = fbankModel->modelDescription();
  const auto& embeddingDescription = embeddingModel->modelDescription();

  const auto audio = fbankDescription.inputDescriptionsByName.find("audio");
  if (audio == fbankDescription.inputDescriptionsByName.end() || !audio->second.multiArrayConstraint) {
    throw refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  }
  const MLMultiArrayConstraint& audioConstraint = *audio->second.multiArrayConstraint;
  fbankInputName = "audio";
  // Never more than one window, even if the model takes more, and never less than one. With a
  // window of 160000 samples, a model dimension of 200000 gives 160000 and one of 80000 gives
  // 80000.
  audioSampleCount =
      std::max<std::int64_t>(1, std::min(modelDimension(audioConstraint, samplesPerWindow_), samplesPerWindow_));
  fbankInputShape = resolvedShape(audioConstraint,
                                  onesEndingIn(audioSampleCount, std::max<std::int64_t>(modelRank(audioConstraint), 3)));

  // Only the name is checked here. Whether the output really holds an array shows when
  // fbankFeaturesOf reads the first result.
  if (!fbankDescription.outputDescriptionsByName.contains("fbank_features")) {
    throw refuse("FBANK model missing `fbank_features` multiarray output");
  }
  fbankOutputName = "fbank_features";

  if (!embeddingDescription.inputDescriptionsByName.contains("fbank_features")) {
    throw refuse("Embedding model missing `fbank_features` multiarray input");
  }
  // The feature output of the first model and the input of the second share a name but are stored
  // apart, as each is used with its own model.
  fbankFeatureName = "fbank_features";

  const auto weights = embeddingDescription.inputDescriptionsByName.find("weights");
  if (weights == embeddingDescription.inputDescriptionsByName.end() || !weights->second.multiArrayConstraint) {
    throw refuse("Embedding model missing `weights` multiarray input");
  }
  const MLMultiArrayConstraint& weightsConstraint = *weights->second.multiArrayConstraint;
  weightInputName = "weights";
  weightFrameCount = std::max<std::int64_t>(1, modelDimension(weightsConstraint, kDefaultWeightFrames));
  // The fallback is built at the model's own rank, at least two, because resolvedShape matches
  // positions from the front. At the wrong rank the frame count could land in another dimension.
  weightInputShape = resolvedShape(
      weightsConstraint, onesEndingIn(weightFrameCount, std::max<std::int64_t>(modelRank(weightsConstraint), 2)));

  // A configured size of 0 becomes 1 and one of 100 becomes 32, so the limit can always be used as
  // a batch length.
  modelBatchLimit = std::clamp<std::int64_t>(config.embedding.batchSize, 1, 32);
  // Two batches overlap for a while: half the processors each keeps them all
  // busy. A single processor gains nothing from overlap.
  const int processors = korvello::activeProcessorCount();
  // Rounded up, and at least two from two processors on: 2 and 4 processors give 2, 7 and 8 give
  // 4.
  concurrentEmbeddings = processors <= 1 ? 1 : std::max(2, (processors + 1) / 2);

  if (!embeddingDescription.outputDescriptionsByName.contains("embedding")) {
    throw refuse("Embedding model missing `embedding` multiarray output");
  }
  embeddingOutputName = "embedding";

  logger.debug(fmt::format(
      "Offline embedding configured with FBANK input {}[{}] \u2192 {}; embedding consumes {} + {}[{}] (frames={}), "
      "maxBatch={}, output={}",
      fbankInputName, fmt::join(fbankInputShape, "\u00d7"), fbankOutputName, fbankFeatureName, weightInputName,
      fmt::join(weightInputShape, "\u00d7"), weightFrameCount, modelBatchLimit, embeddingOutputName));
}

OfflineEmbeddingExtractor::ArrayPointer OfflineEmbeddingExtractor::makeAudioInput(const float* samples,
                                                                                 std::int64_t count) const {
  auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
  // Three limits apply: the room in the array, the samples the model takes and the samples at
  // hand. Elements after the copied part are left as the optimizer created them.
  writeLeading(*array, samples, std::min({array->count(), audioSampleCount, count}));
  return array;
}

OfflineEmbeddingExtractor::ArrayPointer OfflineEmbeddingExtractor::makeWeightsInput(
    const std::vector<float>& mask) const {
  auto array = memoryOptimizer->createAlignedArray(weightInputShape, MLMultiArrayDataType::float32);
  // The array may have room for more than one row: with the shape {3, 589} only the first 589 of
  // 1767 elements are written. A mask longer than the frame count is cut, not rescaled; embedMasks
  // resamples beforehand for that reason.
  writeLeading(*array, mask.data(), std::min({array->count(), weightFrameCount, static_cast<std::int64_t>(mask.size())}));
  return array;
}

// Wraps each input in a provider of its own and runs them as one batch. The features come back in
// the order of the inputs, and an empty list returns at once without calling the model.
std::vector<OfflineEmbeddingExtractor::ArrayPointer> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<ArrayPointer>& inputs) const {
  if (inputs.empty()) return {};
  std::vector<std::shared_ptr<const korvello::MLFeatureProvider>> providers;
  providers.reserve(inputs.size());
  for (const auto& input : inputs) {
    providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
        FeatureMap{{fbankInputName, MLFeatureValue::multiArray(input)}}));
  }
  const auto results = fbankModel->predictions(korvello::MLArrayBatchProvider(std::move(providers)));
  return fbankFeaturesOf(*results, static_cast<std::int64_t>(inputs.size()));
}

std::vector<OfflineEmbeddingExtractor::ArrayPointer> OfflineEmbeddingExtractor::fbankFeaturesOf(
    const korvello::MLBatchProvider& results, std::int64_t inputCount) const {
  // Results are matched to inputs by index alone. With one missing or one too many, features could
  // be credited to the wrong audio, so a differing count is refused before anything is read.
  if (results.count() != inputCount) {
    throw OfflineDiarizationError::processingFailed(
        fmt::format("FBANK batch produced {} outputs for {} inputs", results.count(), inputCount));
  }
  std::vector<ArrayPointer> features;
  features.reserve(static_cast<std::size_t>(inputCount));
  for (std::int64_t i = 0; i < results.count(); ++i) {
    const auto value = results.features(i).featureValue(fbankOutputName);
    // Covers both an absent output and one that is present but not an array. One bad entry fails
    // the whole batch, and no partial list is returned.
    if (!value || !value->multiArrayValue()) {
      throw OfflineDiarizationError::processingFailed(
          fmt::format("FBANK model missing {} output at batch index {}", fbankOutputName, i));
    }
    features.push_back(value->multiArrayValue());
  }
  return features;
}

// A batch of one, so single windows pass the same count and output checks as larger batches.
OfflineEmbeddingExtractor::ArrayPointer OfflineEmbeddingExtractor::runFbank(const ArrayPointer& input) const {
  auto features = runFbankBatch({input});
  if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
  return features.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbedding(const ArrayPointer& fbankFeatures,
                                                           const ArrayPointer& weights) const {
  const ZeroCopyDiarizerFeatureProvider input({{fbankFeatureName, MLFeatureValue::multiArray(fbankFeatures)},
                                               {weightInputName, MLFeatureValue::multiArray(weights)}});
  const auto output = embeddingModel->prediction(input);
  const auto value = output->featureValue(embeddingOutputName);
  if (!value || !value->multiArrayValue()) {
    throw OfflineDiarizationError::processingFailed(fmt::format("Embedding model missing {} output", embeddingOutputName));
  }
  // The error factory is handed over so that trouble while reading the output can be reported as
  // the same error type as the checks above.
  return readFloatOutput(*value->multiArrayValue(), embeddingOutputName, OfflineDiarizationError::processingFailed);
}

// Sends one made-up window through both models, in the order real audio takes, and drops the
// result. Errors are not caught, so a model that cannot run or lacks its output is noticed here
// and not at the first real window.
void OfflineEmbeddingExtractor::warmUp() const {
  const auto silence = memoryOptimizer->createAlignedArray(fbankInputShape, MLMultiArrayDataType::float32);
  const auto features = runFbank(silence);
  const auto weights = makeWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f));
  (void)runEmbedding(features, weights);
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startTime,
                                                        double endTime) const {
  // In doubles first: times far outside the recording must not overflow.
  const auto rate = static_cast<double>(config.segmentation.sampleRate);
  const double startSample = std::round(startTime * rate);
  const double endSample = std::round(endTime * rate);
  const double end = std::min(static_cast<double>(audioSource.sampleCount()), endSample);
  // Clips the span to the recording. std::max and std::min would hide a time that is not a number:
  // the start would become 0 and the end the recording's length. That is why the check below looks
  // at the unclipped values.
  const double start = std::max(0.0, startSample);
  // A span longer than a window keeps only its beginning. At 16000 samples per second, 1.0 s to
  // 3.5 s gives samples 16000 to 56000, a length of 40000.
  const double length = std::min(end - start, static_cast<double>(samplesPerWindow_));
  // A time that is not a number places the span nowhere.
  if (std::isnan(startSample) || std::isnan(endSample) || !(length >= 1)) {
    throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" + shortestDoubleText(startTime) + "s, " +
                                                    shortestDoubleText(endTime) + "s)");
  }
  // Converting is sound only now: the check has left a length between one sample and one window,
  // and a start inside the recording.
  const auto n = static_cast<std::int64_t>(length);
  std::vector<float> window(static_cast<std::size_t>(samplesPerWindow_), 0.0f);
  audioSource.copySamples(window.data(), static_cast<std::int64_t>(start), n);
  const auto features = runFbank(makeAudioInput(window.data(), n));

  // Finds how many weight frames the real audio fills. With 40000 of 160000 samples and 589
  // frames, a quarter is 147.25, rounded to 147.
  const double share = std::round(static_cast<double>(n) / static_cast<double>(samplesPerWindow_) *
                                  static_cast<double>(weightFrameCount));
  // Very short spans would round to zero frames, as 100 samples do in that example, and an
  // all-zero mask would select nothing. At least one frame therefore stays active.
  const auto active = std::max<std::int64_t>(1, std::min(weightFrameCount, static_cast<std::int64_t>(share)));
  std::vector<float> mask(static_cast<std::size_t>(weightFrameCount), 0.0f);
  // The span was copied to the start of the window, so its active frames are the leading ones; the
  // rest stay at zero and give the padding no weight.
  std::fill(mask.begin(), mask.begin() + active, 1.0f);
  return runEmbedding(features, makeWeightsInput(mask));
}

// The audio features do not depend on the mask, so they are computed once per window and only the
// embedding model runs for each mask. The results follow the order of the masks.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedMasks(
    const AudioSampleSource& audioSource, double offsetSeconds, const std::vector<std::vector<float>>& masks) const {
  const auto rate = static_cast<double>(config.segmentation.sampleRate);
  const auto total = static_cast<double>(audioSource.sampleCount());
  // Placed as the stage places a window: a negative offset counts from 0.
  const double startSample = std::max(0.0, std::round(offsetSeconds * rate));
  // The offset itself is tested for not being a number, since the std::max above would have turned
  // that into 0. The negated comparison also refuses an offset exactly at the end, an infinite one
  // and an empty recording.
  if (std::isnan(offsetSeconds) || !(startSample < total)) {
    throw OfflineDiarizationError::processingFailed("embedMasks: window at " + shortestDoubleText(offsetSeconds) +
                                                    "s lies outside the recording");
  }
  const auto start = static_cast<std::int64_t>(startSample);
  // Near the end only the remaining samples are copied: from sample 120000 of 200000, 80000 are
  // left, and the rest of the window stays zero.
  const std::int64_t count = std::min(audioSource.sampleCount() - start, samplesPerWindow_);
  std::vector<float> window(static_cast<std::size_t>(samplesPerWindow_), 0.0f);
  audioSource.copySamples(window.data(), start, count);
  const auto features = runFbank(makeAudioInput(window.data(), count));
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(masks.size());
  for (const std::vector<float>& mask : masks) {
    // A mask that already has one value per model frame is used unchanged. Others are resampled to
    // the model's frame count first, so that they span the whole window instead of being cut or
    // filling only its beginning.
    const std::vector<float> resampled =
        static_cast<std::int64_t>(mask.size()) == weightFrameCount
            ? mask
            : FrameResamplingPlan(static_cast<std::int64_t>(mask.size()), weightFrameCount).apply(mask);
    embeddings.push_back(runEmbedding(features, makeWeightsInput(resampled)));
  }
  return embeddings;
}

}  // namespace sondrel
