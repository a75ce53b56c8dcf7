/*
 * Runs the model on one chunk and turns its class scores into speaker activity per frame. The
 * samples go into an aligned input array, the output's shape is checked and multiplied out before
 * any score is read, and each frame's winning class is looked up in the powerset table. The output
 * provider moves into the result last, since the scores and shape used until then are references
 * into it.
 */
#include "libs/sondrel/diarization/online/segmentation_processor.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/sondrel/diarization/offline/powerset_classes.h"
#include "libs/sondrel/runtime/diarizer_error.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArrayDataType;

// Classes 0 to 6: at most two of the three local speakers at once.
constexpr std::int64_t kOnlinePowersetClasses = 7;
// The width of an activity row; speaker numbers from the table index into it.
constexpr std::size_t kOnlineLocalSpeakers = 3;

}  // namespace

SegmentationResult SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                      const korvello::MLModel& segmentationModel,
                                                      std::int64_t chunkSize) const {
  const auto input = memoryOptimizer->createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
  // A negative size is clamped to 0 before the unsigned conversion; -1 would otherwise become the
  // largest size and let the whole slice through.
  const std::size_t used = std::min(audioChunk.size(), static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)));
  memoryOptimizer->optimizedCopy(audioChunk.first(used), *input, 0, true);
  const ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue::multiArray(input)}});
  const korvello::MLPredictionOptions options;
  prefetchArrayMemory(*input);
  std::unique_ptr<korvello::MLFeatureProvider> output = segmentationModel.prediction(provider, options);

  const auto value = output->featureValue("segments");
  if (!value || !value->multiArrayValue()) {
    throw DiarizerError::processingFailed("Missing segments output from segmentation model");
  }
  const korvello::MLMultiArray& scores = *value->multiArrayValue();
  const auto& shape = scores.shape();
  const auto shapeError = [&] {
    return DiarizerError::processingFailed(
        fmt::format("Unexpected segmentation output shape [{}]", fmt::join(shape, ", ")));
  };
  // Zero frames are accepted and decode to an empty batch, but at least one class is required
  // because the scan below starts from row[0].
  if (shape.size() < 3 || shape[0] < 1 || shape[1] < 0 || shape[2] < 1) throw shapeError();
  const std::int64_t frames = shape[1];
  const std::int64_t classes = shape[2];
  std::int64_t needed = 0;
  // A wrapped product could be small enough to pass the reader's length check while the row
  // offsets below run past the values.
  if (__builtin_mul_overflow(shape[0], frames, &needed) || __builtin_mul_overflow(needed, classes, &needed)) {
    throw shapeError();
  }
  // Checked: an output of another type or layout, or shorter than its
  // shape claims, is refused instead of read out of bounds.
  const std::vector<float> values = readFloatOutput(scores, "segments", needed, DiarizerError::processingFailed);

  const auto& table = powersetClasses();
  SegmentationResult result;
  // Just batch 0 is decoded, even when the output holds more; the offsets f * classes stay inside
  // it.
  result.segments.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames),
                                                            std::vector<float>(kOnlineLocalSpeakers, 0.0f)));
  for (std::int64_t f = 0; f < frames; ++f) {
    const float* row = values.data() + f * classes;
    std::int64_t best = 0;
    for (std::int64_t c = 1; c < classes; ++c) {
      // The strict comparison leaves a tie with the lower class, and a NaN score cannot displace
      // the current best.
      if (row[c] > row[best]) best = c;
    }
    // Extra classes are tolerated until one wins; this check must precede the table lookup.
    if (best >= kOnlinePowersetClasses) {
      throw DiarizerError::processingFailed(fmt::format("Segmentation class {} has no speaker entry", best));
    }
    auto& activity = result.segments[0][static_cast<std::size_t>(f)];
    // Class 4 sets speakers 0 and 1; class 0 sets nobody and leaves the zeros.
    for (std::int64_t speaker : table[static_cast<std::size_t>(best)])
      activity[static_cast<std::size_t>(speaker)] = 1.0f;
  }
  result.featureProvider = std::move(output);
  return result;
}

}  // namespace sondrel
