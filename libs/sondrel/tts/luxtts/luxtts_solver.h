// The duration and time-schedule arithmetic of the LuxTTS flow-matching
// decoder.
//
//   std::int64_t frames = LuxTtsSolver::featuresLength(100, 50, 25, 1.0);   // 150
//   std::vector<double> t = LuxTtsSolver::timeSteps(4, 0.5);                 // 0, 1/7, 1/3, 3/5, 1
//
// Pure functions. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sondrel::LuxTtsSolver {

// Frames estimated for the new speech: ceil(promptFrames / promptTokenCount
// × textTokenCount / speed) in double, saturated at 2^31 − 1 so that a tiny
// speed ends in the frame-limit check rather than an overflow.
std::int64_t generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                             double speed);
// promptFrames + generatedFrames(…), saturated the same way.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);
// numSteps + 1 times from 0 to 1; numSteps ≥ 1.
std::vector<double> timeSteps(int numSteps, double tShift);
// Feature frame → token position; the frames past tokensCount × a go to the
// pad slot tokensCount. Throws `LuxTtsError::degenerateDuration` when a
// token would get less than one frame. tokensCount ≥ 1.
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);
// One step of the anchored Euler update; x and v have equal lengths.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                      double tNext, bool isLast);

// The shortest round-trip text of a float, with ".0" on integral values.
std::string speedText(float speed);

}  // namespace sondrel::LuxTtsSolver
