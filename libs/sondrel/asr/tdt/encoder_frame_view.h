// A checked, strided view of the encoder's output through which the TDT
// decoders read one frame at a time. The layout ([1, H, T] or [1, T, H], any
// non-negative strides, float32) is checked once at creation; a frame copy
// then allocates nothing and moves a contiguous frame into a contiguous
// destination as one block.
//
//   EncoderFrameView view(encoderOutput, encoderLength, 1024);
//   view.copyFrame(t, stepInput, 1);
//
// Every failure is ASRError::processingFailed. Thread rule: a plain value of
// one decoding pass; nobody may write the array while the view reads it.
// Ownership rule: the view keeps the array (and so its memory) alive.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

class EncoderFrameView {
public:
  // The hidden axis is 1 when shape[1] is the expected size, else 2 when
  // shape[2] is; `count` is min(time length, valid length).
  EncoderFrameView(std::shared_ptr<korvello::MLMultiArray> encoderOutput, std::int64_t validLength,
                   std::int64_t expectedHiddenSize);

  // Writes `hiddenSize` floats of frame `index` to destination[j · stride].
  // On failure the destination is untouched.
  void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;

  std::int64_t hiddenSize() const { return hiddenSize_; }
  std::int64_t count() const { return count_; }
  const std::shared_ptr<korvello::MLMultiArray>& array() const { return array_; }
  int timeAxis() const { return timeAxis_; }
  int hiddenAxis() const { return hiddenAxis_; }
  std::int64_t timeStride() const { return timeStride_; }
  std::int64_t hiddenStride() const { return hiddenStride_; }
  // Our arrays have no negative strides, so frames start at the base.
  std::int64_t timeBaseOffset() const { return 0; }
  const float* basePointer() const { return basePointer_; }

private:
  std::int64_t hiddenSize_;
  std::int64_t count_ = 0;
  std::shared_ptr<korvello::MLMultiArray> array_;
  int timeAxis_ = 2;
  int hiddenAxis_ = 1;
  std::int64_t timeStride_ = 0;
  std::int64_t hiddenStride_ = 0;
  const float* basePointer_ = nullptr;
};

}  // namespace sondrel
