// The attention caches of the Pocket step pipeline: the value that carries
// them between model calls, its creation (empty or from a voice snapshot),
// deep copies, the model inputs it feeds and the outputs that replace it,
// and the conditioning prefill that writes a voice and a chunk's text into
// it before the flow-LM generates frames.
//
//   auto state = co_await PocketTtsSynthesizer::prefillKVCache(request);
//
// Two layouts: split ("k_cache<i>", "v_cache<i>", [1, 512, 16, 64] each) when
// the layer keys carry `vCacheKeys`, else stacked ("cache<i>",
// [2, 1, 512, 16, 64]); "position<i>" is [1] in both. Thread rule: plain
// values on the caller's task; tensors are shared by reference and a deep
// copy shares nothing. Failures are PocketTTSError (processingFailed);
// model errors pass unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_keys.h"
#include "libs/sondrel/tts/pocket/pocket_tts_prediction.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel::PocketTtsSynthesizer {

using Tensor = std::shared_ptr<korvello::MLMultiArray>;

struct KVCacheState {
  std::vector<Tensor> caches;                 // per layer: keys (split) or keys and values (stacked)
  std::optional<std::vector<Tensor>> vCaches;  // split layout only
  std::vector<Tensor> positions;              // per layer, [1]: the next row to write
};

KVCacheState makeEmptyKVCache(std::int64_t layerCount, bool splitKV);
// Checks the layer count, cacheSeqLen ≤ 512, each layer's size and that its
// offset lies in [0, 512]; positions take the offsets.
KVCacheState makeKVCache(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                         std::int64_t cacheSeqLen, std::int64_t layerCount, bool splitKV);
KVCacheState copyKVCache(const KVCacheState& state);
void addKVCacheInputs(PocketTtsInputs& inputs, const KVCacheState& state, std::int64_t layerCount);
// Layers before a missing output stay updated.
void updateKVCache(KVCacheState& state, const korvello::MLFeatureProvider& outputs, const PocketTtsLayerKeys& keys,
                   std::string_view modelName);

// [1, 1, count] holding values[offset, offset + count).
Tensor makeConditioningTensor(std::span<const float> values, std::int64_t offset, std::int64_t count);
Tensor makeZeroTensor(std::vector<std::int64_t> shape);

// "cond_prefill" in windows of at most 256 tokens.
korvello::Task<void> runCondPrefill(std::span<const float> embeddings, std::int64_t tokenCount, KVCacheState& state,
                                    const korvello::MLModel& model, const PocketTtsLayerKeys& keys);

struct KVCachePrefill {
  std::span<const float> audioPrompt;  // promptLength × 1024
  std::int64_t promptLength = 0;
  const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>* voiceLayers = nullptr;  // a snapshot voice
  std::int64_t cacheSeqLen = 0;
  std::span<const std::vector<float>> textEmbeddings;  // 1024 per token
  std::optional<std::span<const float>> bosBeforeVoice;
  const korvello::MLModel* condModel = nullptr;
  const PocketTtsLayerKeys* condLayerKeys = nullptr;
  const korvello::MLModel* condPrefillModel = nullptr;  // read only on the windowed paths
  const PocketTtsLayerKeys* condPrefillLayerKeys = nullptr;
  bool useCondPrefill = false;
};

// The voice (snapshot, or prompt after the bos-before-voice vector), then
// the text tokens. Caller errors are refused before any model call. The
// request and what it points to must outlive the await.
korvello::Task<KVCacheState> prefillKVCache(const KVCachePrefill& request);

}  // namespace sondrel::PocketTtsSynthesizer
