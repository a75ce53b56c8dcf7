/*
 * Offers each prediction to the installed observer first and, when that gives no answer, hands the
 * same inputs to `compatPrediction`, with the state if there is one. The observer sits in a slot
 * as a shared pointer to a const function. A running call holds its own reference, so replacing or
 * clearing the slot leaves that call's observer alive.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_prediction.h"

#include <mutex>

#include "libs/sondrel/runtime/ml_model_utilities.h"

namespace sondrel {

namespace {

std::mutex& pocketObserverMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by pocketObserverMutex().
std::shared_ptr<const PocketTtsPredictionObserver>& pocketObserverSlot() {
  static std::shared_ptr<const PocketTtsPredictionObserver> slot;
  return slot;
}

std::shared_ptr<const PocketTtsPredictionObserver> installedPocketObserver() {
  const std::scoped_lock lock(pocketObserverMutex());
  return pocketObserverSlot();
}

}  // namespace

void TEST_setPocketTtsPredictionObserver(PocketTtsPredictionObserver observer) {
  // An empty function becomes a null pointer, so `predictPocketTts` needs just one pointer test to
  // tell whether an observer is installed.
  auto replacement = observer ? std::make_shared<const PocketTtsPredictionObserver>(std::move(observer)) : nullptr;
  const std::scoped_lock lock(pocketObserverMutex());
  pocketObserverSlot() = std::move(replacement);
}

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predictPocketTts(std::string role,
                                                                              const korvello::MLModel& model,
                                                                              PocketTtsInputs inputs,
                                                                              korvello::MLState* state) {
  // The provider lives in the coroutine frame, so the observer's reference to it stays valid
  // across the await.
  const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
  if (auto observer = installedPocketObserver()) {
    std::unique_ptr<korvello::MLFeatureProvider> answer = co_await (*observer)({role, model, provider, state});
    if (answer) co_return answer;
  }
  if (state != nullptr) co_return co_await compatPrediction(model, provider, *state);
  co_return co_await compatPrediction(model, provider);
}

}  // namespace sondrel
