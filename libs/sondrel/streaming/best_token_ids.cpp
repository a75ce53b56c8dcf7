#include "libs/sondrel/streaming/best_token_ids.h"

#include <algorithm>
#include <cmath>

namespace sondrel {

namespace {

template <class ValueAt>
std::int64_t bestTokenIndex(std::int64_t vocabularySize, ValueAt valueAt) {
  std::int64_t best = 0;
  bool found = false;
  float bestValue = 0;
  for (std::int64_t v = 0; v < vocabularySize; ++v) {
    const float value = valueAt(v);
    if (std::isnan(value)) continue;
    if (!found || value > bestValue) {
      best = v;
      bestValue = value;
      found = true;
    }
  }
  return best;
}

}  // namespace

std::vector<std::int64_t> bestTokenIds(const korvello::MLMultiArray& logits, std::int64_t count) {
  const auto& shape = logits.shape();
  if (shape.size() < 3 || count <= 0) return {};
  const std::size_t rank = shape.size();
  const std::int64_t frames = std::min(count, shape[rank - 2]);
  const std::int64_t vocabularySize = shape[rank - 1];
  const std::int64_t frameStride = logits.strides()[rank - 2];
  const std::int64_t valueStride = logits.strides()[rank - 1];
  std::vector<std::int64_t> ids;
  ids.reserve(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
  if (logits.dataType() == korvello::MLMultiArrayDataType::float32) {
    const auto* base = static_cast<const float*>(logits.dataPointer());
    for (std::int64_t f = 0; f < frames; ++f) {
      const float* row = base + f * frameStride;
      ids.push_back(bestTokenIndex(vocabularySize, [&](std::int64_t v) { return row[v * valueStride]; }));
    }
  } else {
    for (std::int64_t f = 0; f < frames; ++f) {
      ids.push_back(bestTokenIndex(vocabularySize,
                                   [&](std::int64_t v) { return logits.floatValue(f * vocabularySize + v); }));
    }
  }
  return ids;
}

}  // namespace sondrel
