/*
 * Turns token and frame counts into a frame budget, a time grid and a map from frames to tokens.
 * Counts pass from generatedFrames through featuresLength into tokensIndex; anchorEulerUpdate
 * moves a state between two neighbouring times from timeSteps.
 */
#include "libs/sondrel/tts/luxtts/luxtts_solver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/sondrel/tts/luxtts/luxtts_types.h"

namespace sondrel::LuxTtsSolver {

namespace {

constexpr std::int64_t luxTtsFrameLimit = std::numeric_limits<std::int32_t>::max();

// NaN, such as 0 frames over 0 tokens, becomes the upper limit. The clamp comes before the cast
// because casting an out-of-range double is undefined.
std::int64_t luxTtsSaturated(double value) {
  if (std::isnan(value)) return luxTtsFrameLimit;
  return static_cast<std::int64_t>(std::clamp(value, -static_cast<double>(luxTtsFrameLimit),
                                              static_cast<double>(luxTtsFrameLimit)));
}

}  // namespace

std::int64_t generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                             double speed) {
  const double estimate = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                          static_cast<double>(textTokenCount) / speed;
  return luxTtsSaturated(std::ceil(estimate));
}

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
  return std::min(luxTtsFrameLimit,
                  promptFrames + generatedFrames(promptFrames, promptTokenCount, textTokenCount, speed));
}

std::vector<double> timeSteps(int numSteps, double tShift) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(numSteps) + 1);
  for (int i = 0; i <= numSteps; ++i) {
    const double u = static_cast<double>(i) / numSteps;
    // A tShift below 1 pulls the inner times towards 0 and leaves both ends fixed: with 0.5, u =
    // 0.25 gives 0.125 / 0.875 = 1/7.
    times.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
  }
  return times;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
  const std::int64_t perToken = featuresLength / tokensCount;
  if (perToken < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
  std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength));
  for (std::int64_t f = 0; f < featuresLength; ++f) {
    // The remainder of the division goes to the pad slot: 10 frames for 3 tokens give 3 each, and
    // frame 9 maps to 3.
    index[static_cast<std::size_t>(f)] = f < tokensCount * perToken ? f / perToken : tokensCount;
  }
  return index;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                      double tNext, bool isLast) {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double x1 = x[i] + (1.0 - tCur) * v[i];
    // Mixing both ends of the line equals x + (tNext - tCur) * v.
    out[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
  }
  return out;
}

std::string speedText(float speed) {
  std::string text = fmt::format("{}", speed);
  // A float such as 1e+20 already has an exponent, and "inf" or "nan" must stay bare.
  if (std::isfinite(speed) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace sondrel::LuxTtsSolver
