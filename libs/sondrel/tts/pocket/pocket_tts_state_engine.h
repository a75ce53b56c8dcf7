// The state pipeline of the Pocket synthesizer: one multifunction model
// whose "prefill" and "generate" functions share a key-value cache held in
// a model state (made by "generate"). The engine prefills the cache with
// embedding rows, generates one latent per frame, and saves and restores
// the whole cache as half-precision buffers, so that a session returns to
// the voice-conditioned cache at the start of every chunk.
//
//   PocketTtsStateEngine engine(models, 6);
//   co_await engine.restore(voiceSnapshot);
//   co_await engine.prefill(textRows, rowCount);
//   auto [latent, eos] = co_await engine.generate(previous, noise);
//
// The state holds "k_cache<i>" and "v_cache<i>" per layer, float16 with
// 512 × 1024 elements each. Thread rule: an actor; its single user issues
// one operation at a time and awaits it. Snapshots are plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_state.h"

namespace sondrel {

struct PocketTtsStateModels {
  std::shared_ptr<korvello::MLModel> prefill;
  std::shared_ptr<korvello::MLModel> generate;
};

class PocketTtsStateEngine : public korvello::Actor {
public:
  static constexpr std::int64_t stateTensorCount = 524288;  // 512 positions × 1024

  struct Fp16Snapshot {
    std::vector<std::vector<std::uint16_t>> kBuffers;  // per layer, row-major float16
    std::vector<std::vector<std::uint16_t>> vBuffers;
    float position = 0.0f;
    friend bool operator==(const Fp16Snapshot&, const Fp16Snapshot&) = default;
  };

  // `what()` is the case with its payload, e.g. unsupportedStateLayout("k_cache0").
  class StateError : public korvello::Error {
  public:
    enum class Case : int { stateBufferMismatch = 0, unsupportedStateLayout = 1, missingOutput = 2 };
    static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
    static StateError unsupportedStateLayout(std::string name);
    static StateError missingOutput(std::string name);
    Case errorCase() const { return case_; }
    const std::string& name() const { return name_; }

  private:
    StateError(Case errorCase, std::string name, std::string message);
    Case case_;
    std::string name_;
  };

  struct GenerateResult {
    std::vector<float> latent;  // 32 values
    float eos = 0.0f;
  };

  // The state is made by the "generate" function.
  PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers);

  // Layers are written in order; a failure leaves the position unchanged.
  // A snapshot with fewer layers than the engine is refused before any write.
  korvello::Task<void> restore(Fp16Snapshot snapshot);
  korvello::Task<void> reset();
  korvello::Task<Fp16Snapshot> snapshot();
  // `count` rows of 1024, in blocks of at most 256.
  korvello::Task<void> prefill(std::vector<float> rows, std::int64_t count);
  korvello::Task<GenerateResult> generate(std::vector<float> sequence, std::vector<float> latentInit);
  korvello::Task<float> position();

  // A voice's float cache as half-precision buffers, touching no state.
  static Fp16Snapshot makeFp16Snapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                       std::int64_t seqLen, std::int64_t modelLayers);

private:
  const PocketTtsStateModels models_;
  const std::int64_t layers_;
  // Actor state.
  std::shared_ptr<korvello::MLState> mlState_;
  float position_ = 0.0f;
};

// One float16 state tensor from a row-major buffer: one block copy when the
// tensor is contiguous, else through the strides of a four-dimensional one.
// Throws StateError for another element type or layout, or another size.
void writePocketStateTensor(korvello::MLMultiArray& tensor, std::string_view name,
                            std::span<const std::uint16_t> buffer);
std::vector<std::uint16_t> readPocketStateTensor(const korvello::MLMultiArray& tensor, std::string_view name);

}  // namespace sondrel
