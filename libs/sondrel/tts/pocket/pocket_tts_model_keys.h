// The output names of the Pocket transformer models and of the streaming
// Mimi decoder, found from a model's description (declared names and
// shapes) without running it, or, for the ANE models, one fixed scheme.
//
//   PocketTtsLayerKeys keys = PocketTtsLayerKeys::discover(model, true, 6, "flowlm_step");
//   PocketTtsMimiKeys mimi = PocketTtsMimiKeys::discover(decoder);
//
// Thread rule: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_description.h"

namespace sondrel {

struct PocketTtsLayerKeys {
  // Per layer: the updated cache (keys and values together when
  // discovered, the key cache for the fixed names).
  std::vector<std::string> cacheKeys;
  std::optional<std::vector<std::string>> vCacheKeys;  // fixed names only
  std::vector<std::string> positionKeys;
  std::optional<std::string> transformerOut;  // flow-LM models only
  std::optional<std::string> eosLogit;        // flow-LM models only
  friend bool operator==(const PocketTtsLayerKeys&, const PocketTtsLayerKeys&) = default;

  class DiscoveryError : public korvello::Error {
  public:
    enum class Case : int { shapeMismatch = 0, positionMismatch = 1, missingFlowLMOutputs = 2 };
    static DiscoveryError shapeMismatch(std::string modelName, std::int64_t expectedLayers, std::int64_t actualCaches);
    static DiscoveryError positionMismatch(std::string modelName, std::int64_t cacheCount,
                                           std::int64_t positionCount);
    static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos);
    Case errorCase() const { return case_; }

  private:
    DiscoveryError(Case errorCase, std::string message);
    Case case_;
  };

  // Outputs in ascending name order; with equal shapes the greatest name
  // becomes the transformer output or logit.
  static PocketTtsLayerKeys discover(const korvello::MLModelDescription& description, bool expectsFlowLMOutputs,
                                     std::int64_t expectedLayers, std::string_view modelName);
  static PocketTtsLayerKeys discover(const korvello::MLModel& model, bool expectsFlowLMOutputs,
                                     std::int64_t expectedLayers, std::string_view modelName);
  // new_k_cache<i>, new_v_cache<i>, new_position<i>; "transformer_out" and "is_eos".
  static PocketTtsLayerKeys fixedNames(std::int64_t layerCount, bool includeFlowLMOutputs);
};

struct PocketTtsMimiKeys {
  std::string audioOutput;                                      // [1, 1, 1920]
  std::vector<std::pair<std::string, std::string>> stateMapping;  // (input, output) in state-table order
  std::map<std::string, std::vector<std::int64_t>, std::less<>> stateShapes;  // every input but "latent"
  friend bool operator==(const PocketTtsMimiKeys&, const PocketTtsMimiKeys&) = default;

  class DiscoveryError : public korvello::Error {
  public:
    enum class Case : int { unmatchedStateInput = 0, missingAudioOutput = 1 };
    static DiscoveryError unmatchedStateInput(std::string name, const std::vector<std::int64_t>& shape);
    static DiscoveryError missingAudioOutput();
    Case errorCase() const { return case_; }

  private:
    DiscoveryError(Case errorCase, std::string message);
    Case case_;
  };

  // The audio output is the first [1, 1, 1920] output in ascending name order.
  static PocketTtsMimiKeys discover(const korvello::MLModelDescription& description);
  static PocketTtsMimiKeys discover(const korvello::MLModel& model);
};

// An optional sign and ASCII decimal digits within 64 bits; anything else,
// or a value past 64 bits, gives nothing.
std::optional<std::int64_t> pocketDecimalInteger(std::string_view text);

// Sort keys of the discovery, exposed for their tests.
namespace PocketTtsKeyOrdering {
// "new_cache_<N>_…" gives (N − 1) / 2, truncated toward zero.
std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
// The trailing run of number characters as a decimal integer.
std::optional<std::int64_t> trailingNumber(std::string_view name);
}  // namespace PocketTtsKeyOrdering

}  // namespace sondrel
