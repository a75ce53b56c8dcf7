// The encoder weight precision of the unified Parakeet recognizer, stored by
// its raw value. Plain value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sondrel {

enum class UnifiedEncoderPrecision { int8, fp16 };

const std::array<UnifiedEncoderPrecision, 2>& allUnifiedEncoderPrecisions();
std::string_view rawValue(UnifiedEncoderPrecision precision);
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text);

}  // namespace sondrel
