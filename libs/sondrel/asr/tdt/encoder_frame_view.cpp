/*
 * Resolves a three-dimensional encoder output into a base pointer, a time stride and a hidden
 * stride, then uses them to copy out single frames. The constructor settles which axis is which
 * and rejects unusable arrays, so copying needs only an index check, stride and size checks and
 * some pointer arithmetic. Contiguous frames move as one block, and other layouts go through a
 * strided BLAS copy.
 */
#include "libs/sondrel/asr/tdt/encoder_frame_view.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "platform/accelerate/blas.h"

namespace sondrel {
namespace {

std::string encoderShapeText(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// Both limits are inclusive. copyFrame relies on this before narrowing 64-bit values to the int
// arguments of scopy.
bool fitsBlasInt(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<korvello::MLMultiArray> encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : hiddenSize_(expectedHiddenSize), array_(std::move(encoderOutput)) {
  // The shape is read through array_ because encoderOutput has already been moved from. The array
  // must not be null.
  const std::vector<std::int64_t>& shape = array_->shape();
  if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + encoderShapeText(shape));
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
  // Axis 1 first: a square [1, H, H] output reads as [1, H, T].
  if (shape[1] == expectedHiddenSize) {
    hiddenAxis_ = 1;
    timeAxis_ = 2;
  } else if (shape[2] == expectedHiddenSize) {
    hiddenAxis_ = 2;
    timeAxis_ = 1;
  } else {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + encoderShapeText(shape) + ", expected " +
                                     std::to_string(expectedHiddenSize));
  }
  timeStride_ = array_->strides()[static_cast<std::size_t>(timeAxis_)];
  hiddenStride_ = array_->strides()[static_cast<std::size_t>(hiddenAxis_)];
  // Frames past the valid length are left out: with 188 time steps and a valid length of 120 the
  // count is 120, while a valid length of 300 gives 188. A zero or negative valid length ends in
  // the error below.
  count_ = std::min(shape[static_cast<std::size_t>(timeAxis_)], validLength);
  if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
  if (array_->dataType() != korvello::MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Unsupported encoder output type: " +
                                     std::string(korvello::dataTypeName(array_->dataType())));
  }
  // The cast relies on the float32 check just above.
  basePointer_ = static_cast<const float*>(array_->dataPointer());
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
  if (index < 0 || index >= count_) {
    throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
  }
  // Strides count floats, not bytes. In a packed [1, T, 1024] array frame 3 starts at 3072 with
  // hidden stride 1; in a packed [1, 1024, T] array it starts at 3 and its values lie T apart.
  const float* source = basePointer_ + index * timeStride_ + timeBaseOffset();
  // A zero stride would repeat one value across the whole frame. These checks all run before the
  // first write.
  if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  if (!fitsBlasInt(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
  if (!fitsBlasInt(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
  if (!fitsBlasInt(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
  if (hiddenStride_ == 1 && destinationStride == 1) {
    // A frame copied onto itself needs no work, and memmove allows for partly overlapping ranges.
    if (destination != source) {
      std::memmove(destination, source, static_cast<std::size_t>(hiddenSize_) * sizeof(float));
    }
    return;
  }
  korvello::accelerate::scopy(static_cast<int>(hiddenSize_), source, static_cast<int>(hiddenStride_), destination,
                              static_cast<int>(destinationStride));
}

}  // namespace sondrel
