/*
 * Lists the two encoder precisions and converts them to and from their raw text.
 */
#include "libs/sondrel/hub/unified_encoder_precision.h"

namespace sondrel {

const std::array<UnifiedEncoderPrecision, 2>& allUnifiedEncoderPrecisions() {
  static constexpr std::array<UnifiedEncoderPrecision, 2> all = {UnifiedEncoderPrecision::int8,
                                                                 UnifiedEncoderPrecision::fp16};
  return all;
}

std::string_view rawValue(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::fp16 ? "fp16" : "int8";
}

// Compares against `rawValue`, so what that function writes is read back unchanged; other text,
// including "INT8", gives `nullopt`.
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) {
  for (auto p : allUnifiedEncoderPrecisions()) {
    if (rawValue(p) == text) return p;
  }
  return std::nullopt;
}

}  // namespace sondrel
