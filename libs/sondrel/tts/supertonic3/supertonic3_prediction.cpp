#include "libs/sondrel/tts/supertonic3/supertonic3_prediction.h"

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel {

std::unique_ptr<korvello::MLFeatureProvider> runSupertonic3Prediction(const korvello::MLModel& model,
                                                                      const korvello::MLFeatureProvider& input) {
  korvello::checkCancellation();
  auto output = model.prediction(input);
  korvello::checkCancellation();
  return output;
}

std::unique_ptr<korvello::MLFeatureProvider> predictSupertonic3Stage(std::string_view stage,
                                                                     const korvello::MLModel& model,
                                                                     Supertonic3Inputs inputs) {
  const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
  try {
    return runSupertonic3Prediction(model, provider);
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    throw Supertonic3Error::inferenceFailed(stage, error.what());
  }
}

}  // namespace sondrel
