// Tensor routines of the multilingual streaming recognizer: the encoder's
// mel input with its left-aligned cache, the next mel cache, one encoder or
// projected frame (copied into a step buffer or sliced into a new array),
// a decoder output's first step, the index of the largest score and the
// most likely token of one row of a batched joint's logits.
//
//   auto input = makeEncoderMelInput(melCache, *mel, 121, 128, 9);
//   copyEncoderFrame(*encoded, t, *encoderStepBuf);
//
// Sources are read through their shape and strides, whatever the element
// type; new arrays are contiguous Float32. A source of the wrong rank, a
// frame outside it or a buffer without room fails with
// ASRError.processingFailed "Unexpected shape of `<name>`: <shape>". Any
// thread, one caller per array at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_model.h"

namespace sondrel {

using MultilingualArray = std::shared_ptr<korvello::MLMultiArray>;

// [1, melFeatures, totalFrames]: the cache (may be null) from frame 0, the
// mel from `preEncodeCache` on, zeros elsewhere; copies clamp to the input.
MultilingualArray makeEncoderMelInput(const MultilingualArray& melCache, const korvello::MLMultiArray& mel,
                                      std::int64_t totalFrames, std::int64_t melFeatures, std::int64_t preEncodeCache);
// The mel's last min(frames, maxFrames) frames, [1, melFeatures, n].
MultilingualArray makeMelCacheTail(const korvello::MLMultiArray& mel, std::int64_t melFeatures, std::int64_t maxFrames);

// encoded[0, ·, t] into the buffer's first shape[1] elements.
void copyEncoderFrame(const korvello::MLMultiArray& encoded, std::int64_t t, korvello::MLMultiArray& buffer);
// encoderProj[0, t, ·] into the buffer's first shape[2] elements.
void copyProjectedFrame(const korvello::MLMultiArray& encoderProj, std::int64_t t, korvello::MLMultiArray& buffer);
// encoded[0, ·, t] as [1, D, 1].
MultilingualArray sliceEncoderFrame(const korvello::MLMultiArray& encoded, std::int64_t t);
// encoderProj[0, t, ·] as [1, 1, P].
MultilingualArray sliceProjectedFrame(const korvello::MLMultiArray& encoderProj, std::int64_t t);
// source[0, ·, 0] as [1, C, 1].
MultilingualArray sliceFirstFrame(const korvello::MLMultiArray& source);

// Row-major position of the largest element: the first of equal maxima,
// never a NaN; 0 for an empty array.
std::int64_t indexOfMaximum(const korvello::MLMultiArray& array);
// The most likely entry of logits[0, row, 0, ·] (four axes, any strides and
// element type): the first of equal maxima, never a NaN; `blankId` when no
// value beats the most negative finite float (so also for no entries).
std::int64_t speculativeRowArgmax(const korvello::MLMultiArray& logits, std::int64_t row, std::int64_t blankId);

// The named output of a prediction; null when it holds none.
MultilingualArray multilingualOutput(const korvello::MLFeatureProvider& output, std::string_view name);
// A contiguous Int32 array of the shape whose first element is `value`.
MultilingualArray makeInt32Value(std::vector<std::int64_t> shape, std::int32_t value);

// "Unexpected shape of `<name>`: [a, b, ...]" as ASRError.processingFailed.
[[noreturn]] void throwMultilingualShape(const std::string& name, const korvello::MLMultiArray& array);

}  // namespace sondrel
