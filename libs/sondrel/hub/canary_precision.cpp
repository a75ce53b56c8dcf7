/*
 * Maps each precision to its stored name and back. Parsing walks the list of precisions and
 * compares `rawValue` of each with the text, so a new precision must join both; unknown text or
 * another letter case gives nullopt.
 */
#include "libs/sondrel/hub/canary_precision.h"

namespace sondrel {

const std::array<CanaryPrecision, 3>& allCanaryPrecisions() {
  static constexpr std::array<CanaryPrecision, 3> all = {CanaryPrecision::int4, CanaryPrecision::fp16,
                                                         CanaryPrecision::int8};
  return all;
}

std::string_view rawValue(CanaryPrecision precision) {
  switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
  }
  return "int4";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) {
  for (auto p : allCanaryPrecisions()) {
    if (rawValue(p) == text) return p;
  }
  return std::nullopt;
}

}  // namespace sondrel
