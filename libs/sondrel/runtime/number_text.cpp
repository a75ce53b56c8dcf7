/*
 * Prints a double in fmt's shortest round-trip form, then marks whole numbers as floating point.
 */
#include "libs/sondrel/runtime/number_text.h"

#include <cmath>

#include <fmt/format.h>

namespace sondrel {

std::string shortestDoubleText(double value) {
  std::string text = fmt::format("{}", value);
  // 44100 becomes 44100.0; 1e+16 already has its "e", and inf and nan stay bare.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace sondrel
