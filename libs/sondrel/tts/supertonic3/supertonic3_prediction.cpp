/*
 * Runs one model prediction on the awaiting task and turns a stage's model failure into the
 * engine's own error. The stage function owns the inputs and awaits the plain function, which
 * forwards to the model, so errors rise through both.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_prediction.h"

#include <exception>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel {

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> runSupertonic3Prediction(
    const korvello::MLModel& model, const korvello::MLFeatureProvider& input) {
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = model.cancellablePrediction(input);
  co_return co_await std::move(predicting);
}

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predictSupertonic3Stage(std::string stage,
                                                                                     const korvello::MLModel& model,
                                                                                     Supertonic3Inputs inputs) {
  // Lives in the coroutine frame, because the prediction refers to it until the await ends.
  const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
  std::string failure;
  try {
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting = runSupertonic3Prediction(model, provider);
    co_return co_await std::move(predicting);
  } catch (const korvello::CancellationError&) {
    // Caught ahead of the general handler, so that a cancellation is not reported as a failed
    // inference.
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  throw Supertonic3Error::inferenceFailed(stage, failure);
}

}  // namespace sondrel
