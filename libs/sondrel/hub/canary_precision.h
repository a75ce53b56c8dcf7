// The weight precision of the Canary recognizer's encoder and decoder,
// stored by its raw value. Plain value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sondrel {

enum class CanaryPrecision { int4, fp16, int8 };

const std::array<CanaryPrecision, 3>& allCanaryPrecisions();
std::string_view rawValue(CanaryPrecision precision);
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text);

}  // namespace sondrel
