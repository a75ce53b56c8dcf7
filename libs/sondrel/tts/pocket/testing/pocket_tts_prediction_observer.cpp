/*
 * Installs the given observer on construction and puts an empty one in its place on destruction,
 * so an observer set earlier is not restored. Hand-made answers take over their outputs by move.
 */
#include "libs/sondrel/tts/pocket/testing/pocket_tts_prediction_observer.h"

namespace sondrel::testing {

ScopedPocketTtsPredictionObserver::ScopedPocketTtsPredictionObserver(PocketTtsPredictionObserver observer) {
  TEST_setPocketTtsPredictionObserver(std::move(observer));
}

ScopedPocketTtsPredictionObserver::~ScopedPocketTtsPredictionObserver() { TEST_setPocketTtsPredictionObserver({}); }

std::unique_ptr<korvello::MLFeatureProvider> pocketAnswer(PocketTtsInputs outputs) {
  return std::make_unique<korvello::MLDictionaryFeatureProvider>(std::move(outputs));
}

}  // namespace sondrel::testing
