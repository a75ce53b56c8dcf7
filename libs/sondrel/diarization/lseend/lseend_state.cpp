/*
 * Allocates, clears and copies the six recurrent arrays of the model. The arrays are held by
 * shared pointer, so even the const methods change their contents, and every holder of the same
 * arrays sees it. The list of named arrays fixes one order that clearing and copying both rely on.
 */
#include "libs/sondrel/diarization/lseend/lseend_state.h"

#include <cstring>

#include "libs/sondrel/runtime/aligned_memory_utils.h"

namespace sondrel {
namespace {

using korvello::MLMultiArrayDataType;

LSEENDState::Array lseendZeros(const std::vector<std::int64_t>& shape) {
  return AlignedMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

// The outer stride times the outer dimension covers row padding as well. An array without
// dimensions is left alone, since it has no front element to read. The byte count assumes float32.
void lseendFillZeros(const korvello::MLMultiArray& array) {
  if (array.shape().empty()) return;
  const std::int64_t extent = array.strides().front() * array.shape().front();
  std::memset(array.dataPointer(), 0, static_cast<std::size_t>(extent) * sizeof(float));
}

LSEENDState::Array lseendCopyOf(const LSEENDState::Array& source) {
  auto copy = lseendZeros(source->shape());
  AlignedMemoryUtils::strideAwareCopy(*source, *copy);
  return copy;
}

}  // namespace

// Shares the given arrays without checking their shapes.
LSEENDState::LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                         Array decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

// With 2 encoder layers, 2 heads and a head dimension of 8, "enc_kv" is [2, 1, 2, 8, 8].
LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : LSEENDState(lseendZeros({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()}), lseendZeros({m.encNLayers, 1}),
                  lseendZeros({m.encNLayers, 1, m.convKernelSize, m.nUnits}),
                  lseendZeros({1, m.nUnits, 2 * m.convDelay}),
                  lseendZeros({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}),
                  lseendZeros({m.decNLayers, 1})) {
  reset();
}

void LSEENDState::reset() const {
  for (const auto& [name, array] : namedArrays()) lseendFillZeros(*array);
}

LSEENDState LSEENDState::copy() const {
  return LSEENDState(lseendCopyOf(encRetKv), lseendCopyOf(encRetScale), lseendCopyOf(encConvCache),
                     lseendCopyOf(cnnWindow), lseendCopyOf(decRetKv), lseendCopyOf(decRetScale));
}

// Arrays are paired by index, which is right because both lists come from the same function.
void LSEENDState::copy(const LSEENDState& to) const {
  const auto from = namedArrays();
  const auto into = to.namedArrays();
  for (std::size_t i = 0; i < from.size(); ++i) AlignedMemoryUtils::strideAwareCopy(*from[i].second, *into[i].second);
}

// The names are views of string literals, so they stay valid after the state is gone.
std::array<std::pair<std::string_view, LSEENDState::Array>, 6> LSEENDState::namedArrays() const {
  return {{{"enc_kv", encRetKv},
           {"enc_scale", encRetScale},
           {"enc_conv_cache", encConvCache},
           {"cnn_window", cnnWindow},
           {"dec_kv", decRetKv},
           {"dec_scale", decRetScale}}};
}

}  // namespace sondrel
