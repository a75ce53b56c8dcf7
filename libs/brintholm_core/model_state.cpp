/*
 * Maps each life-cycle phase to its display text and tells the phases under way from the settled
 * ones.
 */
#include "libs/brintholm_core/model_state.h"

namespace brintholm {

std::string_view description(ModelState state) {
  switch (state) {
    case ModelState::unloading: return "Unloading";
    case ModelState::unloaded: return "Unloaded";
    case ModelState::loading: return "Loading";
    case ModelState::loaded: return "Loaded";
    case ModelState::prewarming: return "Specializing";
    case ModelState::prewarmed: return "Specialized";
    case ModelState::downloading: return "Downloading";
    case ModelState::downloaded: return "Downloaded";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

bool isBusy(ModelState state) {
  switch (state) {
    case ModelState::unloading:
    case ModelState::loading:
    case ModelState::prewarming:
    case ModelState::downloading: return true;
    // A newly added phase counts as not busy until it is listed above.
    default: return false;
  }
}

}  // namespace brintholm
