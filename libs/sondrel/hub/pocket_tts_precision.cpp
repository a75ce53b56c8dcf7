/*
 * Maps precision and placement to their texts, and a placement text back by comparing it with
 * rawValue of each placement, so both directions share one spelling.
 */
#include "libs/sondrel/hub/pocket_tts_precision.h"

namespace sondrel {

std::string_view caseName(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

std::string_view rawValue(PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::ane: return "ane";
    case PocketTtsModelPlacement::aneState: return "ane-state";
  }
  // Reached only for a value outside the enumerators.
  return "gpu";
}

std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw) {
  for (PocketTtsModelPlacement placement :
       {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
    if (rawValue(placement) == raw) return placement;
  }
  return std::nullopt;
}

}  // namespace sondrel
