// `KokoroAneSynthesizer`: phoneme token ids and two style vectors of a voice
// pack to 24 kHz mono audio, through the seven stage models of a loaded
// store, one after another.
//
//   auto result = co_await KokoroAneSynthesizer::synthesize(ids, styles.styleS, styles.styleTimbre, 1.0F, store);
//
// Stateless: any task, several at once. Models are fetched on the store's
// actor; predictions run on the calling task, outside it, and end early when
// the task is cancelled (CancellationError).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_store.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel::KokoroAneSynthesizer {

// Throws `invalidVoicePack` for styles not of 128 values, `modelNotLoaded`,
// `predictionFailed`, `unexpectedOutputShape`, `nonFiniteModelOutput`,
// `acousticFramesExceedCap` and CancellationError.
korvello::Task<KokoroAneSynthesisResult> synthesize(std::vector<std::int32_t> inputIds, std::vector<float> styleS,
                                                    std::vector<float> styleTimbre, float speed,
                                                    std::shared_ptr<KokoroAneModelStore> store);

// Row-major strides on every dimension larger than 1 (sizes 0 and 1 unchecked).
bool isDenselyPacked(const korvello::MLMultiArray& array);
// A fresh row-major array of `type` (float16 or float32) with the source's shape and values.
std::shared_ptr<korvello::MLMultiArray> compactCopy(const korvello::MLMultiArray& source,
                                                    korvello::MLMultiArrayDataType type);
// The values as 32-bit floats.
std::vector<float> floatValues(const korvello::MLMultiArray& array);

}  // namespace sondrel::KokoroAneSynthesizer
