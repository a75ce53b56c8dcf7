/*
 * Builds the attention caches, feeds them to the models and swaps in what the models return. A
 * prefill starts from empty tensors or a voice snapshot, then runs any voice prompt and text
 * through either a one-token model or a windowed one. Each call turns the state into inputs and
 * replaces it from the outputs, so calls on one state must follow one another. An engaged vCaches
 * marks the split layout and decides which input names are sent. Caches, positions and, when
 * split, vCaches share one layer index, so their lengths must stay equal.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_kv_cache.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesizer_context.h"

namespace sondrel::PocketTtsSynthesizer {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr std::int64_t kvRows = PocketTtsConstants::kvCacheMaxLen;
// Must equal the 16 × 64 in the shapes below, because makeKVCache treats a cache as flat rows, row
// r starting at float r × kvWidth. At a width of 1024, row 3 starts at float 3072.
constexpr std::int64_t kvWidth = PocketTtsConstants::transformerDim;

const std::vector<std::int64_t>& splitCacheShape() {
  static const std::vector<std::int64_t> shape = {1, kvRows, 16, 64};
  return shape;
}

// The leading 2 separates the halves: index 0 holds the keys and index 1 the values, as
// makeKVCache fills them.
const std::vector<std::int64_t>& stackedCacheShape() {
  static const std::vector<std::int64_t> shape = {2, 1, kvRows, 16, 64};
  return shape;
}

// Serves both the layers' positions and the valid_len of runCondPrefill, which are passed as one
// float32 element rather than an integer.
Tensor kvPositionTensor(float value) {
  Tensor tensor = makeZeroTensor({1});
  static_cast<float*>(tensor->dataPointer())[0] = value;
  return tensor;
}

Tensor kvDeepCopy(const MLMultiArray& source) {
  Tensor copy = MLMultiArray::make(source.shape(), source.dataType());
  const std::size_t size = korvello::elementSize(source.dataType());
  auto* target = static_cast<std::uint8_t*>(copy->dataPointer());
  const auto* from = static_cast<const std::uint8_t*>(source.dataPointer());
  if (source.isContiguous()) {
    std::memcpy(target, from, static_cast<std::size_t>(source.count()) * size);
  } else {
    // With gaps between elements a single memcpy would copy the wrong bytes, so byteOffset(i)
    // locates each source element while the target is written densely. With 4-byte elements,
    // element 5 lands at byte 20.
    for (std::int64_t i = 0; i < source.count(); ++i) {
      std::memcpy(target + static_cast<std::size_t>(i) * size, from + source.byteOffset(i), size);
    }
  }
  return copy;
}

// Throws instead of returning null, so updateKVCache never stores an empty pointer that
// copyKVCache would later dereference.
Tensor kvRequiredOutput(const korvello::MLFeatureProvider& outputs, const std::string& name, std::string_view modelName,
                      std::string_view kind) {
  std::optional<korvello::MLFeatureValue> value = outputs.featureValue(name);
  if (!value || !value->multiArrayValue()) {
    throw PocketTTSError::processingFailed(fmt::format("Missing {} {} output: {}", modelName, kind, name));
  }
  return value->multiArrayValue();
}

// Advances the state by one conditioning call. `token` should hold kvWidth floats, since a shorter
// one leaves the rest of the tensor unfilled, and its storage must live until the await ends.
korvello::Task<void> runCondStep(std::span<const float> token, KVCacheState& state, const korvello::MLModel& model,
                                 const PocketTtsLayerKeys& keys) {
  PocketTtsInputs inputs;
  inputs.emplace("conditioning", korvello::MLFeatureValue::multiArray(makeConditioningTensor(token, 0, kvWidth)));
  addKVCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
  auto outputs = co_await predictPocketTts("cond_step", model, std::move(inputs));
  updateKVCache(state, *outputs, keys, "cond_step");
}

// "nan" and values beyond the integer range are logged as fmt writes them.
std::string kvPositionText(float position) {
  // The bound lies just under 2^63, about 9.22e18; casting a float beyond the int64 range, or a
  // NaN, is undefined behaviour. A position of 125.0 prints as "125".
  if (std::isfinite(position) && std::fabs(position) < 9.2e18f) {
    return fmt::format("{}", static_cast<std::int64_t>(position));
  }
  return fmt::format("{}", position);
}

void checkPrefillRequest(const KVCachePrefill& request) {
  if (request.condLayerKeys == nullptr || request.condLayerKeys->cacheKeys.empty()) {
    throw PocketTTSError::processingFailed("layer count 0");
  }
  // A snapshot replaces the audio prompt, which is then not read, so its length is not checked.
  const bool snapshot = request.voiceLayers != nullptr && !request.voiceLayers->empty();
  if (!snapshot && request.promptLength >= 1) {
    // At 1024 floats per token, a promptLength of 125 needs 128000 floats. A longer prompt passes
    // and its surplus is ignored.
    const std::int64_t expected = request.promptLength * PocketTtsConstants::embeddingDim;
    if (static_cast<std::int64_t>(request.audioPrompt.size()) < expected) {
      throw PocketTTSError::processingFailed(
          fmt::format("voice prompt holds {} floats, expected {}", request.audioPrompt.size(), expected));
    }
  }
  // Both text paths later take the first kvWidth floats of each embedding without a test of their
  // own, so a short one has to be caught here. Longer ones pass.
  for (std::size_t k = 0; k < request.textEmbeddings.size(); ++k) {
    if (static_cast<std::int64_t>(request.textEmbeddings[k].size()) < PocketTtsConstants::embeddingDim) {
      throw PocketTTSError::processingFailed(fmt::format("text embedding {} has {} floats, expected {}", k,
                                                         request.textEmbeddings[k].size(),
                                                         PocketTtsConstants::embeddingDim));
    }
  }
}

}  // namespace

Tensor makeZeroTensor(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}

Tensor makeConditioningTensor(std::span<const float> values, std::int64_t offset, std::int64_t count) {
  Tensor tensor = makeZeroTensor({1, 1, count});
  // Limits the copy to what remains after `offset`. With 1500 values, offset 1024 and count 1024,
  // 476 floats are copied and the tail keeps its start values. A negative offset, or one at or
  // past the end, copies nothing.
  const std::int64_t available = static_cast<std::int64_t>(values.size()) - offset;
  if (offset >= 0 && available > 0 && count > 0) {
    std::copy_n(values.begin() + offset, std::min(count, available), static_cast<float*>(tensor->dataPointer()));
  }
  return tensor;
}

KVCacheState makeEmptyKVCache(std::int64_t layerCount, bool splitKV) {
  KVCacheState state;
  // Engaged before the loop because push_back dereferences it, and because its presence alone
  // tells addKVCacheInputs which layout to send.
  if (splitKV) state.vCaches.emplace();
  for (std::int64_t i = 0; i < layerCount; ++i) {
    state.caches.push_back(makeZeroTensor(splitKV ? splitCacheShape() : stackedCacheShape()));
    if (splitKV) state.vCaches->push_back(makeZeroTensor(splitCacheShape()));
    state.positions.push_back(kvPositionTensor(0.0f));
  }
  return state;
}

KVCacheState makeKVCache(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                         std::int64_t cacheSeqLen, std::int64_t layerCount, bool splitKV) {
  // Layers are matched to the model by index alone, so a differing count could not be lined up.
  if (static_cast<std::int64_t>(layers.size()) != layerCount) {
    throw PocketTTSError::processingFailed(
        fmt::format("voice snapshot layer count {} != model layer count {}", layers.size(), layerCount));
  }
  // Keeps the copies below inside their tensors, as each half has room for kvRows rows.
  if (cacheSeqLen > kvRows) {
    throw PocketTTSError::processingFailed(
        fmt::format("voice snapshot seqLen {} exceeds model capacity {}", cacheSeqLen, kvRows));
  }
  KVCacheState state;
  if (splitKV) state.vCaches.emplace();
  // Floats in the keys of one layer; the values follow with as many. A cacheSeqLen of 100 gives
  // 102400, so the layer must hold 204800. A negative length gives a negative total, which no
  // layer's size can equal.
  const std::int64_t half = cacheSeqLen * kvWidth;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& layer = layers[i];
    if (static_cast<std::int64_t>(layer.cache.size()) != 2 * half) {
      throw PocketTTSError::processingFailed(fmt::format("voice snapshot layer {} has {} floats, expected {}", i,
                                                         layer.cache.size(), 2 * half));
    }
    // The offset is where the model writes next: outside the cache it would
    // write past the rows it holds.
    if (layer.offset < 0 || layer.offset > kvRows) {
      throw PocketTTSError::processingFailed(
          fmt::format("voice snapshot layer {} offset {} outside [0, {}]", i, layer.offset, kvRows));
    }
    const auto keys = layer.cache.begin();
    const auto values = keys + static_cast<std::ptrdiff_t>(half);
    if (splitKV) {
      Tensor keyCache = makeZeroTensor(splitCacheShape());
      Tensor valueCache = makeZeroTensor(splitCacheShape());
      std::copy(keys, values, static_cast<float*>(keyCache->dataPointer()));
      std::copy(values, layer.cache.end(), static_cast<float*>(valueCache->dataPointer()));
      state.caches.push_back(std::move(keyCache));
      state.vCaches->push_back(std::move(valueCache));
    } else {
      Tensor cache = makeZeroTensor(stackedCacheShape());
      auto* data = static_cast<float*>(cache->dataPointer());
      std::copy(keys, values, data);
      // The values start after the full capacity of the key half, not after the rows in use. With
      // 512 rows of 1024 that is float 524288, even when the snapshot fills only 100 rows.
      std::copy(values, layer.cache.end(), data + kvRows * kvWidth);
      state.caches.push_back(std::move(cache));
    }
    state.positions.push_back(kvPositionTensor(static_cast<float>(layer.offset)));
  }
  return state;
}

// Plain assignment would copy the shared pointers and leave both states on the same tensors. An
// engaged vCaches stays engaged, so the copy keeps its layout. Every tensor must be non-null.
KVCacheState copyKVCache(const KVCacheState& state) {
  KVCacheState copy;
  for (const Tensor& cache : state.caches) copy.caches.push_back(kvDeepCopy(*cache));
  if (state.vCaches) {
    copy.vCaches.emplace();
    for (const Tensor& cache : *state.vCaches) copy.vCaches->push_back(kvDeepCopy(*cache));
  }
  for (const Tensor& position : state.positions) copy.positions.push_back(kvDeepCopy(*position));
  return copy;
}

// Layer i supplies the inputs numbered i. The at() calls throw std::out_of_range if the state has
// fewer layers than `layerCount`, and an input already present under a name is replaced.
void addKVCacheInputs(PocketTtsInputs& inputs, const KVCacheState& state, std::int64_t layerCount) {
  for (std::int64_t i = 0; i < layerCount; ++i) {
    const auto layer = static_cast<std::size_t>(i);
    if (state.vCaches) {
      inputs.insert_or_assign(fmt::format("k_cache{}", i), korvello::MLFeatureValue::multiArray(state.caches.at(layer)));
      inputs.insert_or_assign(fmt::format("v_cache{}", i),
                              korvello::MLFeatureValue::multiArray(state.vCaches->at(layer)));
    } else {
      inputs.insert_or_assign(fmt::format("cache{}", i), korvello::MLFeatureValue::multiArray(state.caches.at(layer)));
    }
    inputs.insert_or_assign(fmt::format("position{}", i),
                            korvello::MLFeatureValue::multiArray(state.positions.at(layer)));
  }
}

void updateKVCache(KVCacheState& state, const korvello::MLFeatureProvider& outputs, const PocketTtsLayerKeys& keys,
                   std::string_view modelName) {
  for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
    // Cache and position are both fetched before either is stored, so a missing position output
    // cannot leave new rows paired with the old write position.
    Tensor cache = kvRequiredOutput(outputs, keys.cacheKeys[i], modelName, "cache");
    Tensor position = kvRequiredOutput(outputs, keys.positionKeys.at(i), modelName, "position");
    state.caches.at(i) = std::move(cache);
    state.positions.at(i) = std::move(position);
    if (keys.vCacheKeys) {
      Tensor valueCache = kvRequiredOutput(outputs, keys.vCacheKeys->at(i), modelName, "v-cache");
      // The keys decide whether the output is required, the state whether it is kept: a stacked
      // state has no place for it.
      if (state.vCaches) state.vCaches->at(i) = std::move(valueCache);
    }
  }
}

korvello::Task<void> runCondPrefill(std::span<const float> embeddings, std::int64_t tokenCount, KVCacheState& state,
                                    const korvello::MLModel& model, const PocketTtsLayerKeys& keys) {
  constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
  const auto available = static_cast<std::int64_t>(embeddings.size());
  for (std::int64_t offset = 0; offset < tokenCount;) {
    // Splits the tokens into full windows and a shorter last one: 300 tokens with a window of 256
    // give widths 256 and 44. A tokenCount of zero makes no model call.
    const std::int64_t width = std::min(tokenCount - offset, window);
    // The shape stays at the full window even for a short last one, and valid_len tells how many
    // rows count. A new tensor each time keeps rows of the previous window out of the padding.
    Tensor conditioning = makeZeroTensor({1, window, kvWidth});
    // Guards against embeddings shorter than tokenCount × kvWidth: only the floats present are
    // copied, and a result of zero or less skips the copy.
    const std::int64_t copied = std::min(available - offset * kvWidth, width * kvWidth);
    if (copied > 0) {
      std::copy_n(embeddings.begin() + offset * kvWidth, copied, static_cast<float*>(conditioning->dataPointer()));
    }
    PocketTtsInputs inputs;
    inputs.emplace("conditioning", korvello::MLFeatureValue::multiArray(std::move(conditioning)));
    inputs.emplace("valid_len", korvello::MLFeatureValue::multiArray(kvPositionTensor(static_cast<float>(width))));
    // Has to be rebuilt for each window, because updateKVCache replaces the tensors and the next
    // window must continue from the new positions.
    addKVCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
    auto outputs = co_await predictPocketTts("cond_prefill", model, std::move(inputs));
    updateKVCache(state, *outputs, keys, "cond_prefill");
    offset += width;
  }
}

korvello::Task<KVCacheState> prefillKVCache(const KVCachePrefill& request) {
  checkPrefillRequest(request);
  const PocketTtsLayerKeys& condKeys = *request.condLayerKeys;
  const auto layerCount = static_cast<std::int64_t>(condKeys.cacheKeys.size());
  const bool splitKV = condKeys.vCacheKeys.has_value();
  // Needs the flag, the keys and the model together; if one is absent, the same tokens go through
  // cond_step one at a time.
  const bool windowed =
      request.useCondPrefill && request.condPrefillLayerKeys != nullptr && request.condPrefillModel != nullptr;

  KVCacheState state;
  // A non-empty snapshot wins over an audio prompt, and the bos vector is then not needed either.
  if (request.voiceLayers != nullptr && !request.voiceLayers->empty()) {
    state = makeKVCache(*request.voiceLayers, request.cacheSeqLen, layerCount, splitKV);
  } else {
    state = makeEmptyKVCache(layerCount, splitKV);
    if (request.promptLength >= 1) {
      if (!request.bosBeforeVoice) {
        throw PocketTTSError::processingFailed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
            "to get constants_bin/bos_before_voice.bin (added in the Sondrel #592 fix).");
      }
      const std::span<const float> bos = *request.bosBeforeVoice;
      // The size must match exactly: in the joined buffer below, a surplus or missing float would
      // shift every prompt token after it.
      if (static_cast<std::int64_t>(bos.size()) != kvWidth) {
        throw PocketTTSError::processingFailed(
            fmt::format("bos_before_voice has {} floats, expected {}", bos.size(), kvWidth));
      }
      const std::span<const float> prompt = request.audioPrompt.first(static_cast<std::size_t>(request.promptLength * kvWidth));
      if (windowed) {
        // Puts the bos vector in front as one more token, hence promptLength + 1 in the call: 125
        // prompt tokens make 126 rows. The buffer is a local of this coroutine, so it outlives the
        // awaited prefill.
        std::vector<float> voice(bos.begin(), bos.end());
        voice.insert(voice.end(), prompt.begin(), prompt.end());
        co_await runCondPrefill(voice, request.promptLength + 1, state, *request.condPrefillModel,
                                *request.condPrefillLayerKeys);
      } else {
        // Same order as the windowed path: the bos vector goes in first, then the prompt tokens,
        // each call moving the state on for the next.
        co_await runCondStep(bos, state, *request.condModel, condKeys);
        for (std::int64_t k = 0; k < request.promptLength; ++k) {
          co_await runCondStep(prompt.subspan(static_cast<std::size_t>(k * kvWidth), kvWidth), state,
                               *request.condModel, condKeys);
        }
      }
    }
  }

  const auto textCount = static_cast<std::int64_t>(request.textEmbeddings.size());
  // Text comes after the voice in the same state, so its rows continue from the voice's positions.
  // Without text, the other branch loops zero times and the state stays as the voice left it.
  if (windowed && textCount > 0) {
    std::vector<float> text;
    text.reserve(static_cast<std::size_t>(textCount * kvWidth));
    for (const auto& embedding : request.textEmbeddings) {
      // Trims each embedding to kvWidth while joining, so token k starts at float k × kvWidth, as
      // runCondPrefill expects.
      text.insert(text.end(), embedding.begin(), embedding.begin() + kvWidth);
    }
    co_await runCondPrefill(text, textCount, state, *request.condPrefillModel, *request.condPrefillLayerKeys);
  } else {
    for (const auto& embedding : request.textEmbeddings) {
      co_await runCondStep(std::span<const float>(embedding).first(kvWidth), state, *request.condModel, condKeys);
    }
  }

  // Reports the first layer only. front() is valid because checkPrefillRequest refuses a request
  // with no layers.
  logger().info("KV cache prefilled to position " + kvPositionText(state.positions.front()->floatValue(0)));
  co_return state;
}

}  // namespace sondrel::PocketTtsSynthesizer
