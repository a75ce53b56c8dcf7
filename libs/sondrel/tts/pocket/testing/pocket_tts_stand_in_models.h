// Test support: computed stand-ins of the Pocket step models with the
// pack's names, shapes and types, whose answers can be checked by hand:
//
// - conditioning: writes its valid rows into rows position… of every key
//   plane (rows past 511 dropped) and gives positions + valid rows;
//   stacked outputs "new_cache_<2i+1>_out" / "new_position_<i>" (their text
//   order differs from their numeric order) plus a [1, 1, 1024] output to
//   ignore; split outputs the fixed names;
// - flow-LM step: s = sequence with NaN taken from "bos_emb"; transformer
//   values 0–31 = s + 1; is_eos = position0 − 200; caches pass through,
//   positions + 1;
// - flow decoder: latent = transformer values 0–31 + latent_init;
// - Mimi decoder: audio 0–31 = latent, 32 = attn0_offset, 33–64 =
//   conv0_prev; next attn0_offset + 1, next conv0_prev = latent;
//   "conv0_first" passes straight through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/concurrency/task.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"
#include "libs/sondrel/tts/pocket/pocket_tts_state_engine.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel::testing {

struct PocketConditioningStandIn {
  std::int64_t layers = 6;
  bool split = false;
  std::int64_t window = 1;  // 1: "cond_step"; 256: "cond_prefill" with "valid_len"
};
std::shared_ptr<korvello::MLModel> pocketConditioningModel(const PocketConditioningStandIn& options);

std::shared_ptr<korvello::MLModel> pocketFlowLMModel(std::int64_t layers, bool split);

struct PocketFlowDecoderStandIn {
  std::string outputName = "latent_final";
  bool float16Output = false;
};
std::shared_ptr<korvello::MLModel> pocketFlowDecoderModel(const PocketFlowDecoderStandIn& options = {});

// Audio output "audio_out", states out as "offset_next" and "prev_next".
std::shared_ptr<korvello::MLModel> pocketMimiDecoderModel(bool float16Audio = false);

// The two functions of "pocket_state" over float16 states "k_cache<i>",
// "v_cache<i>" [1, 512, 16, 64]: prefill writes its valid rows into rows
// position… of the key states and gives "new_position" = position +
// valid_len (when `newPosition`); generate gives latent_final = sequence
// + 1 + latent_init and is_eos = position − 200, and writes the sequence
// into row `position` of every value state (rows past 511 dropped).
struct PocketStateStandIn {
  std::int64_t layers = 2;
  bool newPosition = true;
  bool float32States = false;
};
PocketTtsStateModels pocketStateModels(const PocketStateStandIn& options = {});

// Replaces a loaded store's models with the stand-ins of the same roles (six
// layers): the state models on `aneState`, else the step models, with or
// without the conditioning prefill.
korvello::Task<void> usePocketStandIns(std::shared_ptr<PocketTtsModelStore> store, bool keepPrefill = true);

}  // namespace sondrel::testing
