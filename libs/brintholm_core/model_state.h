// `ModelState`: the life-cycle phase of one set of models, kept by the model
// manager and reported by the model downloader. Plain value.
#pragma once

#include <string_view>

namespace brintholm {

enum class ModelState { unloading, unloaded, loading, loaded, prewarming, prewarmed, downloading, downloaded };

// The text form: the case name capitalised, except the two prewarm states,
// which read "Specializing" and "Specialized".
std::string_view description(ModelState state);
// True while a phase is under way (unloading, loading, prewarming, downloading).
bool isBusy(ModelState state);

}  // namespace brintholm
