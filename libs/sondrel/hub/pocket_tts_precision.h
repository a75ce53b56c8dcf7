// The Pocket synthesizer's weight precision and model placement, which
// choose its model files. The placement has a text form; the precision has
// none, only its case name for log lines.
#pragma once

#include <optional>
#include <string_view>

namespace sondrel {

enum class PocketTtsPrecision { fp16, int8 };

enum class PocketTtsModelPlacement { gpu, ane, aneState };

// "fp16" or "int8".
std::string_view caseName(PocketTtsPrecision precision);

// "gpu", "ane", "ane-state".
std::string_view rawValue(PocketTtsModelPlacement placement);
// Exactly one of the three texts; anything else gives none.
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw);

}  // namespace sondrel
