/*
 * Does the arithmetic and the checks behind the sliding-window settings and builds the
 * recognizer's errors. Durations stay in seconds and become sample counts through
 * slidingWindowSamples, which windowSamples and validate share. The presets and custom do not
 * check their values; validate does, and has to run before the sample counts are relied on.
 * asrConfig then carries the settings over to the underlying recognizer.
 */
#include "libs/sondrel/asr/streaming/sliding_window_asr_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {

namespace {

constexpr std::int64_t kSlidingWindowSampleRate = 16000;
constexpr std::int64_t kSlidingWindowModelSamples = 240000;
constexpr std::int64_t kSlidingWindowFrameSamples = 1280;

// A sum overflows only when both operands have the same sign, so the sign of b alone tells which
// end to clamp to.
std::int64_t slidingSaturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

std::int64_t slidingWindowSamples(double seconds) {
  const double product = seconds * static_cast<double>(kSlidingWindowSampleRate);
  // NaN compares false with both limits and would reach the cast, which is undefined for it.
  if (std::isnan(product)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double limit = 9223372036854775808.0;
  // Casting a double outside the int64 range is undefined, so both ends are dealt with before the
  // cast.
  if (product >= limit) return std::numeric_limits<std::int64_t>::max();
  if (product <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(product);
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
  static const SlidingWindowAsrConfig config;
  return config;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
  // A local static is initialised once, even with concurrent first calls; the lambda lets the
  // object be const and still be set field by field.
  static const SlidingWindowAsrConfig config = [] {
    SlidingWindowAsrConfig c;
    c.hypothesisChunkSeconds = 1.0;
    c.confirmationThreshold = 0.8;
    return c;
  }();
  return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
  SlidingWindowAsrConfig config;
  config.chunkSeconds = chunkDuration;
  const double half = chunkDuration * 0.5;
  // std::min(NaN, 1.0) would return NaN, so NaN is handled first. A 4 s chunk gives min(2.0, 1.0)
  // = 1 s, a 1.5 s chunk 0.75 s.
  config.hypothesisChunkSeconds = std::isnan(half) ? 1.0 : std::min(half, 1.0);
  config.leftContextSeconds = 2.0;
  config.rightContextSeconds = 2.0;
  config.minContextForConfirmation = 10.0;
  config.confirmationThreshold = confirmationThreshold;
  return config;
}

// Works on a copy, so a shared preset can be the starting point and calls can be chained.
SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig settings) const {
  SlidingWindowAsrConfig copy = *this;
  copy.tdtConfig = std::move(settings);
  return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const {
  SlidingWindowAsrConfig copy = *this;
  // An empty hint also overwrites, and so removes, a language set earlier.
  copy.language = hint;
  return copy;
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
  // Each duration is truncated by itself and then added. The defaults give 32000 + 176000 + 32000
  // = 240000 samples, exactly the most that validate accepts.
  return slidingSaturatingSum(slidingSaturatingSum(slidingWindowSamples(leftContextSeconds), slidingWindowSamples(chunkSeconds)),
                       slidingWindowSamples(rightContextSeconds));
}

void SlidingWindowAsrConfig::validate() const {
  // Durations that cannot become sample counts come first; then a chunk
  // that would never advance the window; then the model's input limit.
  const std::pair<const char*, double> durations[] = {
      {"leftContextSeconds", leftContextSeconds}, {"chunkSeconds", chunkSeconds}, {"rightContextSeconds", rightContextSeconds}};
  for (const auto& [field, value] : durations) {
    // Zero passes, so either context may be switched off; a zero chunk is caught by the next
    // check.
    if (!std::isfinite(value) || value < 0) {
      throw SlidingWindowAsrError::invalidConfiguration(std::string(field) + " = " + shortestDoubleText(value) +
                                                        "s is not a finite, non-negative duration");
    }
  }
  const std::int64_t chunk = slidingWindowSamples(chunkSeconds);
  // 0.05 s is 800 samples and is refused; 0.08 s is 1280 and passes.
  if (chunk < kSlidingWindowFrameSamples) {
    throw SlidingWindowAsrError::invalidConfiguration(
        "chunkSeconds = " + shortestDoubleText(chunkSeconds) + "s (" + std::to_string(chunk) +
        " samples) is shorter than one encoder frame (1280 samples at 16 kHz)");
  }
  const std::int64_t samples = windowSamples();
  // Huge durations have saturated at the int64 maximum and still compare as too large; a wrapped
  // sum could be negative and pass.
  if (samples > kSlidingWindowModelSamples) {
    const double sum = (leftContextSeconds + chunkSeconds) + rightContextSeconds;
    throw SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " + shortestDoubleText(sum) + "s (" +
        std::to_string(samples) + " samples) exceeds the model's maximum input of " + shortestDoubleText(15.0) +
        "s (" + std::to_string(kSlidingWindowModelSamples) + " samples at 16 kHz)");
  }
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
  const ASRConfig& standard = ASRConfig::defaultConfig();
  // An unset tdtConfig means the default decoder settings. Apart from these and the sample rate,
  // the values are those of the default ASRConfig.
  return ASRConfig(kSlidingWindowSampleRate, tdtConfig.value_or(TdtConfig::defaultConfig()),
                   standard.encoderHiddenSize(), standard.parallelChunkConcurrency(), standard.streamingEnabled(),
                   standard.streamingThreshold(), standard.melChunkContext(), standard.dualDecodeArbitration(),
                   standard.seamGapRepair(), standard.seamGapRepairMinGapSeconds());
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
  std::vector<std::string> pieces;
  pieces.reserve(tokenTimings.size());
  // Taken from the timings, so the count follows tokenTimings rather than tokenIds.
  for (const auto& timing : tokenTimings) pieces.push_back(timing.token);
  return pieces;
}

SlidingWindowAsrError::SlidingWindowAsrError(Case c, std::string description, std::exception_ptr underlying)
    : Error("SlidingWindowAsrError", static_cast<int>(c), std::move(description)), case_(c),
      underlying_(std::move(underlying)) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
  return {Case::streamAlreadyExists, "A stream already exists for source: " + std::string(caseName(source))};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
  // The cause is described in the text and also kept, so a caller can rethrow underlying().
  return {Case::audioBufferProcessingFailed, "Audio buffer processing failed: " + korvello::describe(underlying),
          underlying};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
  return {Case::audioConversionFailed, "Audio conversion failed: " + korvello::describe(underlying), underlying};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
  return {Case::modelProcessingFailed, "Model processing failed: " + korvello::describe(underlying), underlying};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
  return {Case::invalidConfiguration, "Invalid configuration: " + message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
  return {Case::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
  return {Case::bufferOverflow, "Audio buffer overflow occurred"};
}

}  // namespace sondrel
