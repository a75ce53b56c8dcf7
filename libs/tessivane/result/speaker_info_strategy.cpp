/*
 * Reads a strategy from its name in either letter case, and hashes strategies by case and
 * threshold.
 */
#include "libs/tessivane/result/speaker_info_strategy.h"

#include <string>

namespace tessivane {

std::optional<SpeakerInfoStrategy> SpeakerInfoStrategy::fromText(std::string_view text) {
  std::string lowered(text);
  // Changes only A to Z, so the result does not depend on the locale.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "segment") return segment();
  if (lowered == "subsegment") return subsegment();
  return std::nullopt;
}

}  // namespace tessivane

std::size_t std::hash<tessivane::SpeakerInfoStrategy>::operator()(
    const tessivane::SpeakerInfoStrategy& strategy) const noexcept {
  // The xor keeps a threshold that hashes to 0 apart from `Segment`.
  if (const auto* pieces = std::get_if<tessivane::SpeakerInfoStrategy::Subsegment>(&strategy.value())) {
    return std::hash<float>{}(pieces->betweenWordThreshold) ^ 0x5bd1e995u;
  }
  return 0;
}
