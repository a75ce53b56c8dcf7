/*
 * Runs the prefill and generate models over one shared model state that holds the key and value
 * caches of every layer as 16-bit floats. The write position lives outside that state, in
 * `position_`, and is sent with each prediction, so caches and position must always change
 * together. A caller sets both with `restore` or `reset`, feeds conditioning rows through
 * `prefill`, then calls `generate` once per latent; `snapshot` copies both out again for a later
 * `restore`. `makeFp16Snapshot` turns a voice's float caches into that same form. The coroutines
 * hop to the engine's executor before they touch its state.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_state_engine.h"

#include <cstring>
#include <fmt/format.h>

#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "libs/sondrel/tts/pocket/pocket_tts_prediction.h"
#include "platform/accelerate/half.h"

namespace sondrel {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// The most rows one prefill call takes, and also the fixed row count of its input tensor, however
// few rows are real.
constexpr std::int64_t kStateWindow = PocketTtsConstants::condPrefillMaxTokens;
// Floats per conditioning row; `makeFp16Snapshot` also uses it as the floats per position in each
// half of a cached layer.
constexpr std::int64_t kStateWidth = PocketTtsConstants::embeddingDim;

// Gives `readFloatOutput` the error to raise when an output cannot be read, so such failures
// arrive as `processingFailed`.
PocketTTSError stateReadFailure(const std::string& message) { return PocketTTSError::processingFailed(message); }

// Copies only as many floats as both sides hold, so a longer span is cut to the shape and a
// shorter one is not read past its end.
std::shared_ptr<MLMultiArray> pocketStateInput(std::vector<std::int64_t> shape, std::span<const float> values) {
  auto tensor = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(tensor->count()));
  std::copy_n(values.begin(), count, static_cast<float*>(tensor->dataPointer()));
  return tensor;
}

// Guards the raw 16-bit copies below. `expected` counts elements, not bytes. A tensor with gaps
// between its elements is accepted only with four dimensions, because the strided loops index
// exactly four axes.
void checkPocketStateTensor(const MLMultiArray& tensor, std::string_view name, std::int64_t expected) {
  if (tensor.dataType() != MLMultiArrayDataType::float16) {
    throw PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string(name));
  }
  if (tensor.count() != expected) {
    throw PocketTtsStateEngine::StateError::stateBufferMismatch(std::string(name), expected, tensor.count());
  }
  if (!tensor.isContiguous() && tensor.shape().size() != 4) {
    throw PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string(name));
  }
}

// Kind and layer are joined without a separator: "k_cache" and 3 give "k_cache3". The names must
// match those in the model state.
std::string pocketStateTensorName(std::string_view kind, std::int64_t layer) { return fmt::format("{}{}", kind, layer); }

}  // namespace

PocketTtsStateEngine::StateError::StateError(Case errorCase, std::string name, std::string message)
    : korvello::Error("PocketTtsStateEngine.StateError", static_cast<int>(errorCase), std::move(message)),
      case_(errorCase),
      name_(std::move(name)) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                     std::int64_t expected,
                                                                                     std::int64_t actual) {
  // The text is formatted first because the next line moves `name` into the error.
  std::string message = fmt::format("stateBufferMismatch(\"{}\", expected: {}, actual: {})", name, expected, actual);
  return {Case::stateBufferMismatch, std::move(name), std::move(message)};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
  std::string message = fmt::format("unsupportedStateLayout(\"{}\")", name);
  return {Case::unsupportedStateLayout, std::move(name), std::move(message)};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
  std::string message = fmt::format("missingOutput(\"{}\")", name);
  return {Case::missingOutput, std::move(name), std::move(message)};
}

// The check runs before the first write, so a wrong type, size or layout throws and leaves the
// tensor untouched. Once it passes, the buffer has exactly one value for each element.
void writePocketStateTensor(MLMultiArray& tensor, std::string_view name, std::span<const std::uint16_t> buffer) {
  checkPocketStateTensor(tensor, name, static_cast<std::int64_t>(buffer.size()));
  auto* base = static_cast<std::uint16_t*>(tensor.dataPointer());
  if (tensor.isContiguous()) {
    std::memcpy(base, buffer.data(), buffer.size() * sizeof(std::uint16_t));
    return;
  }
  // The buffer is packed with the last axis running fastest, while the tensor may have padding.
  // Strides count elements, since `base` is a 16-bit pointer. With shape {1, 1, 2, 3} and strides
  // {8, 8, 4, 1}, buffer[3] belongs to c = 1, d = 0 and lands in base[4]; base[3] is padding and
  // is skipped.
  const auto& shape = tensor.shape();
  const auto& strides = tensor.strides();
  std::size_t n = 0;
  for (std::int64_t a = 0; a < shape[0]; ++a) {
    for (std::int64_t b = 0; b < shape[1]; ++b) {
      for (std::int64_t c = 0; c < shape[2]; ++c) {
        for (std::int64_t d = 0; d < shape[3]; ++d) {
          base[a * strides[0] + b * strides[1] + c * strides[2] + d * strides[3]] = buffer[n++];
        }
      }
    }
  }
}

// Passes the tensor's own count as the expected one, so only type and layout can fail here. The
// result is packed in the order `writePocketStateTensor` reads, so the two are exact inverses
// whatever the strides.
std::vector<std::uint16_t> readPocketStateTensor(const MLMultiArray& tensor, std::string_view name) {
  checkPocketStateTensor(tensor, name, tensor.count());
  std::vector<std::uint16_t> buffer(static_cast<std::size_t>(tensor.count()));
  const auto* base = static_cast<const std::uint16_t*>(tensor.dataPointer());
  if (tensor.isContiguous()) {
    std::memcpy(buffer.data(), base, buffer.size() * sizeof(std::uint16_t));
    return buffer;
  }
  // The same walk as in the writer, with source and target swapped; a change of axis order in one
  // must be made in the other.
  const auto& shape = tensor.shape();
  const auto& strides = tensor.strides();
  std::size_t n = 0;
  for (std::int64_t a = 0; a < shape[0]; ++a) {
    for (std::int64_t b = 0; b < shape[1]; ++b) {
      for (std::int64_t c = 0; c < shape[2]; ++c) {
        for (std::int64_t d = 0; d < shape[3]; ++d) {
          buffer[n++] = base[a * strides[0] + b * strides[1] + c * strides[2] + d * strides[3]];
        }
      }
    }
  }
  return buffer;
}

// The state is made by the generate model but also passed to the prefill model, which is how
// generation sees the prefilled rows. It is built from `models_`, as the parameter has been moved
// from by then, so `models_` must stay declared before `mlState_`.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)), layers_(layers), mlState_(models_.generate->makeState()) {}

korvello::Task<void> PocketTtsStateEngine::restore(Fp16Snapshot snapshot) {
  co_await korvello::hopTo(executor());
  const auto layers = static_cast<std::size_t>(layers_);
  // Tested before any write, so a snapshot with too few layers leaves the engine as it was.
  // Surplus layers are ignored.
  if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers) {
    throw PocketTTSError::processingFailed(fmt::format("state snapshot holds {} key and {} value layers, expected {}",
                                                       snapshot.kBuffers.size(), snapshot.vBuffers.size(), layers_));
  }
  for (std::int64_t i = 0; i < layers_; ++i) {
    const auto layer = static_cast<std::size_t>(i);
    const std::string key = pocketStateTensorName("k_cache", i);
    writePocketStateTensor(*mlState_->multiArray(key), key, snapshot.kBuffers[layer]);
    const std::string value = pocketStateTensorName("v_cache", i);
    writePocketStateTensor(*mlState_->multiArray(value), value, snapshot.vBuffers[layer]);
  }
  // Set last, so the position changes only once all layers are in place.
  position_ = snapshot.position;
}

korvello::Task<void> PocketTtsStateEngine::reset() {
  co_await korvello::hopTo(executor());
  // One zero buffer serves all the tensors. Its size must equal each tensor's element count, or
  // the write throws.
  const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(stateTensorCount), 0);
  for (std::int64_t i = 0; i < layers_; ++i) {
    for (const char* kind : {"k_cache", "v_cache"}) {
      const std::string name = pocketStateTensorName(kind, i);
      writePocketStateTensor(*mlState_->multiArray(name), name, zeros);
    }
  }
  // Back to the start, so the next prefill writes from the first row of the cleared caches.
  position_ = 0.0f;
}

korvello::Task<PocketTtsStateEngine::Fp16Snapshot> PocketTtsStateEngine::snapshot() {
  co_await korvello::hopTo(executor());
  Fp16Snapshot snapshot;
  // All arrays are taken in one call and then looked up by name, so the layers come from the same
  // moment.
  const korvello::MLState::Snapshot arrays = mlState_->snapshot();
  for (std::int64_t i = 0; i < layers_; ++i) {
    for (const char* kind : {"k_cache", "v_cache"}) {
      const std::string name = pocketStateTensorName(kind, i);
      const auto found = arrays.arrays.find(name);
      if (found == arrays.arrays.end()) throw StateError::missingOutput(name);
      // Appending in layer order makes the index in each list the layer number, which `restore`
      // relies on.
      auto buffer = readPocketStateTensor(*found->second, name);
      (kind[0] == 'k' ? snapshot.kBuffers : snapshot.vBuffers).push_back(std::move(buffer));
    }
  }
  snapshot.position = position_;
  co_return snapshot;
}

// Feeds `count` rows, laid end to end in `rows`, in blocks of at most one window. With a window of
// 100, say, 250 rows would go as 100, 100 and 50. A count of zero runs no prediction and leaves
// the position alone.
korvello::Task<void> PocketTtsStateEngine::prefill(std::vector<float> rows, std::int64_t count) {
  co_await korvello::hopTo(executor());
  for (std::int64_t offset = 0; offset < count;) {
    const std::int64_t block = std::min(count - offset, kStateWindow);
    // Both values are clamped to the floats present, so the subspan stays inside `rows` even when
    // `count` claims more rows than were passed.
    const auto start = std::min(rows.size(), static_cast<std::size_t>(offset * kStateWidth));
    const auto length = std::min(rows.size() - start, static_cast<std::size_t>(block * kStateWidth));
    PocketTtsInputs inputs;
    inputs.emplace("conditioning", korvello::MLFeatureValue::multiArray(pocketStateInput(
                                       {1, kStateWindow, kStateWidth}, std::span(rows).subspan(start, length))));
    // The input tensor keeps its full window size for a short last block, so this number tells the
    // model how many of the rows count.
    const float validLength = static_cast<float>(block);
    inputs.emplace("valid_len", korvello::MLFeatureValue::multiArray(pocketStateInput({1}, std::span(&validLength, 1))));
    // Read anew for each block: it holds the position the previous block ended on, which is why
    // the blocks must run one after another.
    inputs.emplace("position", korvello::MLFeatureValue::multiArray(pocketStateInput({1}, std::span(&position_, 1))));
    auto outputs = co_await predictPocketTts("prefill", *models_.prefill, std::move(inputs), mlState_.get());
    const std::optional<korvello::MLFeatureValue> next = outputs->featureValue("new_position");
    // The model's own new position wins when it returns one. Otherwise the position advances by
    // the block's real rows, not by the window: from 126, a block of 50 leads to 176.
    if (next && next->multiArrayValue()) {
      position_ = readFloatOutput(*next->multiArrayValue(), "new_position", 1, stateReadFailure).front();
    } else {
      position_ += validLength;
    }
    offset += block;
  }
}

// Makes one latent of 32 floats from the previous `sequence` input and the starting `latentInit`,
// and uses up one position.
korvello::Task<PocketTtsStateEngine::GenerateResult> PocketTtsStateEngine::generate(std::vector<float> sequence,
                                                                                    std::vector<float> latentInit) {
  co_await korvello::hopTo(executor());
  PocketTtsInputs inputs;
  inputs.emplace("sequence", korvello::MLFeatureValue::multiArray(pocketStateInput({1, 1, 32}, sequence)));
  inputs.emplace("latent_init", korvello::MLFeatureValue::multiArray(pocketStateInput({1, 32}, latentInit)));
  inputs.emplace("position", korvello::MLFeatureValue::multiArray(pocketStateInput({1}, std::span(&position_, 1))));
  auto outputs = co_await predictPocketTts("generate", *models_.generate, std::move(inputs), mlState_.get());
  const std::optional<korvello::MLFeatureValue> latent = outputs->featureValue("latent_final");
  // Both outputs are checked and read before the position moves, so a missing one throws with the
  // position unchanged.
  if (!latent || !latent->multiArrayValue()) throw StateError::missingOutput("latent_final");
  const std::optional<korvello::MLFeatureValue> eos = outputs->featureValue("is_eos");
  if (!eos || !eos->multiArrayValue()) throw StateError::missingOutput("is_eos");
  // The end signal is returned as the raw float; deciding what value means the end is left to the
  // caller.
  GenerateResult result{readFloatOutput(*latent->multiArrayValue(), "latent_final", 32, stateReadFailure),
                        readFloatOutput(*eos->multiArrayValue(), "is_eos", 1, stateReadFailure).front()};
  position_ += 1.0f;
  co_return result;
}

// Hops first because the other methods change the position on the executor; reading it from
// elsewhere would race with them.
korvello::Task<float> PocketTtsStateEngine::position() {
  co_await korvello::hopTo(executor());
  co_return position_;
}

// Converts a voice's caches into what `restore` takes. It uses no state of the engine, so it needs
// no hop, and it throws on the first layer or number that does not fit.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::makeFp16Snapshot(
    const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers, std::int64_t seqLen, std::int64_t modelLayers) {
  constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
  if (static_cast<std::int64_t>(layers.size()) != modelLayers) {
    throw PocketTTSError::processingFailed(
        fmt::format("voice snapshot layer count {} != model layer count {}", layers.size(), modelLayers));
  }
  if (seqLen > capacity) {
    throw PocketTTSError::processingFailed(fmt::format("voice snapshot seqLen {} exceeds capacity {}", seqLen, capacity));
  }
  Fp16Snapshot snapshot;
  // Each layer's cache holds all its keys first and then all its values, and this is the float
  // count of one part. A `seqLen` of 3 gives 3 * `kStateWidth` keys followed by as many values.
  const auto half = static_cast<std::size_t>(seqLen * kStateWidth);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& cache = layers[i].cache;
    // The size must match exactly, since the value half is found by adding `half` to the data
    // pointer.
    if (cache.size() != 2 * half) {
      throw PocketTTSError::processingFailed(
          fmt::format("voice snapshot layer {} has {} floats, expected {}", i, cache.size(), 2 * half));
    }
    // Allocated at the full tensor size, because `restore` rejects a buffer of any other length.
    // The positions after `seqLen` keep their zeros.
    std::vector<std::uint16_t> keys(static_cast<std::size_t>(stateTensorCount), 0);
    std::vector<std::uint16_t> values(static_cast<std::size_t>(stateTensorCount), 0);
    korvello::accelerate::convertFloatToHalf(cache.data(), keys.data(), half);
    korvello::accelerate::convertFloatToHalf(cache.data() + half, values.data(), half);
    snapshot.kBuffers.push_back(std::move(keys));
    snapshot.vBuffers.push_back(std::move(values));
  }
  // The offset becomes the engine's write position: outside the cache it
  // would point the model past the rows it holds.
  const std::int64_t offset = layers.empty() ? 0 : layers.front().offset;
  // Layer 0 speaks for all layers, as the engine keeps a single position. Both ends of the range
  // are accepted, so a completely full cache still passes.
  if (offset < 0 || offset > capacity) {
    throw PocketTTSError::processingFailed(
        fmt::format("voice snapshot layer 0 offset {} outside [0, {}]", offset, capacity));
  }
  snapshot.position = static_cast<float>(offset);
  return snapshot;
}

}  // namespace sondrel
