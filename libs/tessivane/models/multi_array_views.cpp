/*
 * Turns the models' flat arrays into the shapes and lists the embedding stage works with. The
 * segmentation arrays are picked out and checked for rank first, which lets later code index their
 * shapes without asking again. The readers then compute row-major positions by hand from those
 * shapes, while the reshaped view changes only the shape and shares the memory.
 */
#include "libs/tessivane/models/multi_array_views.h"

#include <string_view>
#include <utility>

#include "libs/brintholm_core/logging.h"
#include "libs/tessivane/facade/tessivane_error.h"

namespace tessivane {

std::array<std::shared_ptr<korvello::MLMultiArray>, 4> segmenterArrays(const SpeakerSegmenterOutput& output) {
  // The order is part of the result: `embed` takes the arrays by position, 0 for the waveform
  // windows up to 3 for the overlap.
  static constexpr std::pair<std::string_view, std::size_t> kRequired[] = {{"sliding_window_waveform", 3},
                                                                           {"speaker_activity", 2},
                                                                           {"speaker_ids", 3},
                                                                           {"overlapped_speaker_activity", 2}};
  std::array<std::shared_ptr<korvello::MLMultiArray>, 4> arrays;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const auto [name, rank] = kRequired[i];
    std::optional<korvello::MLFeatureValue> value = output.featureValue(name);
    // Only the number of dimensions is settled here; their sizes are compared later, in
    // `checkSegmentationSizes`.
    if (!value || !value->multiArrayValue() || value->multiArrayValue()->shape().size() != rank) {
      throw TessivaneError::invalidModelOutput("Missing required segmenter model output");
    }
    arrays[i] = value->multiArrayValue();
  }
  return arrays;
}

std::shared_ptr<korvello::MLMultiArray> reshaped(const std::shared_ptr<korvello::MLMultiArray>& array,
                                                 const std::vector<std::int64_t>& shape) {
  std::int64_t elements = 1;
  bool fits = true;
  for (std::int64_t dimension : shape) {
    // The flag remembers an overflow, because the wrapped product could match by chance:
    // 4294967296 × 4294967296 wraps to 0, the count of an empty array. An empty shape leaves the
    // product at 1 and so fits a one-element array.
    if (dimension < 0 || __builtin_mul_overflow(elements, dimension, &elements)) fits = false;
  }
  if (!fits || elements != array->count()) {
    throw TessivaneError::invalidModelOutput("Cannot reshape " + describeShape(array->shape()) + " to " +
                                             describeShape(shape));
  }
  // The view holds its source: the memory stays valid however long the view lives.
  return korvello::MLMultiArray::wrap(array->dataPointer(), shape, array->dataType(),
                                      korvello::MLMultiArray::contiguousStrides(shape),
                                      [source = array](void*) { (void)source; });
}

std::vector<std::vector<float>> floatArrays(const std::shared_ptr<korvello::MLMultiArray>& array) {
  if (!array || array->shape().size() < 3) {
    brintholm::Logging::error("[SpeakerEmbedder] No embeddings to convert to float arrays");
    return {};
  }
  const std::vector<std::int64_t>& shape = array->shape();
  const std::int64_t rows = shape[1];
  const std::int64_t columns = shape[2];
  // Further dimensions are read at index 0.
  std::int64_t trailing = 1;
  for (std::size_t d = 3; d < shape.size(); ++d) trailing *= shape[d];
  std::vector<std::vector<float>> result;
  for (std::int64_t i = 0; i < rows; ++i) {
    std::vector<float> row(static_cast<std::size_t>(columns));
    for (std::int64_t j = 0; j < columns; ++j) {
      // In a [1, 2, 3, 4] array `trailing` is 4, so row 1, column 2 is read at (1 × 3 + 2) × 4 =
      // 20.
      row[static_cast<std::size_t>(j)] = array->floatValue((i * columns + j) * trailing);
    }
    result.push_back(std::move(row));
  }
  return result;
}

std::vector<float> frameValues(const korvello::MLMultiArray& array, std::int64_t window, std::int64_t speaker) {
  const std::vector<std::int64_t>& shape = array.shape();
  if (shape.size() != 3 || window < 0 || window >= shape[0] || speaker < 0 || speaker >= shape[2]) return {};
  const std::int64_t frames = shape[1];
  std::vector<float> values(static_cast<std::size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i) {
    // One speaker's values lie `shape[2]` elements apart. In a [21, 625, 3] array, window 2, frame
    // 10, speaker 1 is element (2 × 625 + 10) × 3 + 1 = 3781.
    values[static_cast<std::size_t>(i)] = array.floatValue((window * frames + i) * shape[2] + speaker);
  }
  return values;
}

}  // namespace tessivane
