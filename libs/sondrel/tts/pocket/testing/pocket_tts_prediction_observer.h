// Test support: installs an observer of the Pocket synthesizer's model
// calls for the guard's lifetime, and a provider for answers made by hand.
//
//   ScopedPocketTtsPredictionObserver observer([&](const PocketTtsPredictionCall& call) -> Task<...> {
//     roles.emplace_back(call.role);
//     co_return nullptr;  // let the model run
//   });
//
// One guard at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "libs/sondrel/tts/pocket/pocket_tts_prediction.h"

namespace sondrel::testing {

class ScopedPocketTtsPredictionObserver {
public:
  explicit ScopedPocketTtsPredictionObserver(PocketTtsPredictionObserver observer);
  ~ScopedPocketTtsPredictionObserver();
  ScopedPocketTtsPredictionObserver(const ScopedPocketTtsPredictionObserver&) = delete;
  ScopedPocketTtsPredictionObserver& operator=(const ScopedPocketTtsPredictionObserver&) = delete;
};

// An answer holding exactly these outputs.
std::unique_ptr<korvello::MLFeatureProvider> pocketAnswer(PocketTtsInputs outputs);

}  // namespace sondrel::testing
