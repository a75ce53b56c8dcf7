/*
 * Creates, clears and advances the decoder's recurrent arrays. make allocates both zeroed, update
 * swaps in the arrays a prediction returned, and reset writes zeros into whichever arrays are held
 * at that moment. Copies of a state share arrays, so a reset shows in each copy still holding
 * them.
 */
#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"

#include <cstring>

#include "libs/sondrel/runtime/aligned_memory_utils.h"

namespace sondrel {
namespace {

void zeroStateArray(korvello::MLMultiArray& array) {
  // Only a contiguous array can be cleared as one block of count times element size; otherwise the
  // elements are written singly.
  if (array.isContiguous()) {
    std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * korvello::elementSize(array.dataType()));
    return;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setFloatValue(i, 0);
}

}  // namespace

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) {
  const std::vector<std::int64_t> shape = {decoderLayers, 1, hiddenSize};
  TdtDecoderState state;
  // A failure of the second allocation releases the first with `state`.
  state.hiddenState = AlignedMemoryUtils::createAlignedArray(shape, korvello::MLMultiArrayDataType::float32, true);
  state.cellState = AlignedMemoryUtils::createAlignedArray(shape, korvello::MLMultiArrayDataType::float32, true);
  return state;
}

void TdtDecoderState::reset() {
  if (hiddenState) zeroStateArray(*hiddenState);
  if (cellState) zeroStateArray(*cellState);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

void TdtDecoderState::update(const korvello::MLFeatureProvider& output) {
  if (auto hidden = output.featureValue("h_out"); hidden && hidden->multiArrayValue()) {
    hiddenState = hidden->multiArrayValue();
  }
  if (auto cell = output.featureValue("c_out"); cell && cell->multiArrayValue()) cellState = cell->multiArrayValue();
}

}  // namespace sondrel
