/*
 * Turns a fragment's samples into the ones an engine will recognize and records the numbers behind
 * the change. The path through prepare is fixed: check the input, measure it, filter it if the
 * profile asks, measure again, derive one gain for the whole fragment, scale, then measure and
 * validate the result. The remaining functions write those metrics as JSON, read them back and log
 * them. No state survives a call except the logger, which is created once.
 */
#include "transcription/core/recognition_audio_preparation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {
namespace {

using Profile = RecognitionAudioPreparation::Profile;

// Indexed by the enum's numeric value in both directions, so the order here must match the
// declaration of Profile. The strings are stored in metrics, so changing one makes older records
// unreadable.
constexpr std::array<std::string_view, 4> kProfileRaw = {"original-v1", "gain-v1", "highpass-200-v1", "highpass-400-v1"};
constexpr double kSampleRate = 16000;
// A millionth above peakHeadroom, so rounding in a peak-limited sample cannot make validate()
// refuse it.
constexpr double kLargestAcceptedOutputPeak = 0.950001;
constexpr double kGainTolerance = 1e-6;

// Linear amplitudes, not decibels; the peak is the largest absolute sample value.
struct Level {
  double rms = 0;
  double peak = 0;
};

// Squares added in sample order, in double precision.
Level measure(std::span<const float> samples) {
  double sum = 0;
  double peak = 0;
  for (float sample : samples) {
    double x = static_cast<double>(sample);
    sum += x * x;
    peak = std::max(peak, std::fabs(x));
  }
  // An empty span would give 0 / 0, hence NaN; prepare rejects empty fragments before it measures
  // anything.
  return {std::sqrt(sum / static_cast<double>(samples.size())), peak};
}

// True for an empty span, which is why an empty context is allowed while an empty fragment needs
// its own check.
bool allFinite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

// The cookbook's second-order Butterworth high-pass (Q = 1/sqrt 2) at 16 kHz.
// The context only settles the state; each fragment sample gives one output,
// rounded to float while the state keeps the unrounded value. The expression
// order is fixed so every platform computes the same results.
std::vector<float> highPass(double cutoff, std::span<const float> context, std::span<const float> samples) {
  double w = cutoff * 6.283185307179586 / kSampleRate;
  double s = std::sin(w);
  double c = std::cos(w);
  double alpha = s / 1.4142135623730951;
  double a0 = alpha + 1;
  // All coefficients are already divided by a0. b0 + b1 + b2 is zero up to rounding, so a constant
  // offset in the signal fades out of the output.
  double b0 = (c + 1) / (a0 + a0);
  double b1 = -(c + 1) / a0;
  double b2 = b0;
  double a1 = (c * -2) / a0;
  double a2 = (1 - alpha) / a0;

  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  auto step = [&](float sample) {
    double x = static_cast<double>(sample);
    double y = (b2 * x2 + (b1 * x1 + b0 * x)) - a1 * y1 - a2 * y2;
    // The older values must move first; assigning x1 or y1 before copying it would lose one sample
    // of history.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  };
  for (float sample : context) step(sample);
  std::vector<float> out;
  out.reserve(samples.size());
  for (float sample : samples) out.push_back(static_cast<float>(step(sample)));
  return out;
}

// Takes the smallest of the gain that reaches the target RMS, the +24 dB cap and the gain that
// puts the peak at the headroom. With RMS 0.01 and peak 0.5 these are 6.3, 15.8 and 1.9, so the
// result is 1.9. Loud input gives a gain below 1.
double gainFor(const Level& working) {
  // Silence has no level to normalise, and dividing by its RMS would give infinity.
  if (working.rms == 0) return 1;
  double capped = std::min(RecognitionAudioPreparation::targetRMS / working.rms, RecognitionAudioPreparation::maximumGain);
  if (working.peak > 0) return std::min(RecognitionAudioPreparation::peakHeadroom / working.peak, capped);
  return std::min(capped, 1.0);
}

// Compares energies as squared RMS values, which works because both cover the same number of
// samples. RMS falling from 0.2 to 0.1 gives 1 - 0.01 / 0.04 = 0.75. If filtering raised the
// energy the result is 0, keeping it in the range validate() demands.
double removedFraction(double inputRMS, double workingRMS) {
  if (!(inputRMS > 0)) return 0;
  double fraction = std::min(1 - (workingRMS * workingRMS) / (inputRMS * inputRMS), 1.0);
  if (std::isnan(fraction) || fraction < 0) return 0;
  return fraction;
}

// Negative zero passes, because it does not compare less than zero.
bool isMeasure(double value) { return std::isfinite(value) && !(value < 0); }

Profile decodeProfile(const Json& json) {
  std::string raw = requireString(json, "profile");
  auto profile = recognitionAudioPreparationProfileFromRawValue(raw);
  // An unknown name is an error rather than a fallback to some profile, so a record is never read
  // as something it did not say.
  if (!profile) throw JsonError(JsonError::Kind::invalidValue, "Unknown preparation profile \"" + raw + "\"");
  return *profile;
}

}  // namespace

std::string_view rawValue(Profile profile) { return kProfileRaw[static_cast<std::size_t>(profile)]; }

std::optional<Profile> recognitionAudioPreparationProfileFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kProfileRaw.size(); ++i)
    if (kProfileRaw[i] == text) return static_cast<Profile>(i);
  return std::nullopt;
}

void RecognitionAudioPreparation::Metrics::validate() const {
  // The three policy constants are compared exactly, so a record made with other values is refused
  // even when the difference is tiny. The original profile is exempt from the peak limit because
  // its samples pass through unscaled and may reach 1.0 or more.
  bool valid = version == 1 && targetRMS == RecognitionAudioPreparation::targetRMS &&
               maximumGain == RecognitionAudioPreparation::maximumGain &&
               peakHeadroom == RecognitionAudioPreparation::peakHeadroom && frames >= 1 &&
               frames <= RecognitionAudioPreparation::maximumFrames && contextFrames >= 0 &&
               contextFrames <= RecognitionAudioPreparation::maximumContextFrames && isMeasure(inputRMS) &&
               isMeasure(inputPeak) && isMeasure(outputRMS) && isMeasure(outputPeak) && isMeasure(gain) &&
               std::isfinite(removedLowFrequencyEnergyFraction) && removedLowFrequencyEnergyFraction >= 0 &&
               removedLowFrequencyEnergyFraction <= 1 &&
               gain <= RecognitionAudioPreparation::maximumGain + kGainTolerance &&
               (profile == Profile::original || outputPeak <= kLargestAcceptedOutputPeak);
  if (!valid) throw FullAudioProgressiveRecognitionError::invalidState();
}

RecognitionAudioPreparation::Output RecognitionAudioPreparation::prepare(const RecognitionAudioFragment& fragment,
                                                                          const std::vector<float>& context) const {
  const std::vector<float>& input = fragment.samples;
  // Context is checked for every profile, including those that ignore it, so whether a call is
  // accepted does not depend on the profile.
  if (input.empty() || static_cast<std::int64_t>(input.size()) > maximumFrames ||
      static_cast<std::int64_t>(context.size()) > maximumContextFrames || !allFinite(input) || !allFinite(context)) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  Level inputLevel = measure(input);

  Output output;
  output.fragment.ordinal = fragment.ordinal;
  output.fragment.startFrame = fragment.startFrame;
  output.fragment.endFrame = fragment.endFrame;
  Metrics& metrics = output.metrics;
  metrics.profile = profile;
  metrics.frames = static_cast<std::int64_t>(input.size());
  metrics.inputRMS = inputLevel.rms;
  metrics.inputPeak = inputLevel.peak;

  if (profile == Profile::original) {
    output.fragment.samples = input;
    metrics.gain = 1;
  } else {
    // Declared outside the filter branch because working may refer to it until the scaling loop
    // ends.
    std::vector<float> filtered;
    bool filters = profile == Profile::highPass200 || profile == Profile::highPass400;
    if (filters) filtered = highPass(profile == Profile::highPass200 ? 200 : 400, context, input);
    const std::vector<float>& working = filters ? filtered : input;
    // Measured after filtering, so speech left under a removed hum is lifted by its own level and
    // not by that of the hum.
    Level workingLevel = measure(working);
    double gain = gainFor(workingLevel);
    std::vector<float>& prepared = output.fragment.samples;
    prepared.reserve(working.size());
    for (float sample : working) prepared.push_back(static_cast<float>(static_cast<double>(sample) * gain));
    metrics.gain = gain;
    if (filters) {
      metrics.contextFrames = static_cast<std::int64_t>(context.size());
      // Uses the level before the gain; the scaled output would hide how much energy the filter
      // took away.
      metrics.removedLowFrequencyEnergyFraction = removedFraction(inputLevel.rms, workingLevel.rms);
    }
  }

  const std::vector<float>& prepared = output.fragment.samples;
  // Finite input does not guarantee finite output, since very large samples can overflow float
  // after filtering.
  if (prepared.size() != input.size() || !allFinite(prepared)) throw FullAudioProgressiveRecognitionError::invalidState();
  Level outputLevel = measure(prepared);
  metrics.outputRMS = outputLevel.rms;
  metrics.outputPeak = outputLevel.peak;
  metrics.validate();
  return output;
}

OrderedJson toJson(const RecognitionAudioPreparation::Metrics& metrics) {
  OrderedJson json = OrderedJson::object();
  json["version"] = metrics.version;
  json["profile"] = rawValue(metrics.profile);
  json["targetRMS"] = metrics.targetRMS;
  json["maximumGain"] = metrics.maximumGain;
  json["peakHeadroom"] = metrics.peakHeadroom;
  json["frames"] = metrics.frames;
  json["contextFrames"] = metrics.contextFrames;
  json["inputRMS"] = metrics.inputRMS;
  json["inputPeak"] = metrics.inputPeak;
  json["outputRMS"] = metrics.outputRMS;
  json["outputPeak"] = metrics.outputPeak;
  json["gain"] = metrics.gain;
  json["removedLowFrequencyEnergyFraction"] = metrics.removedLowFrequencyEnergyFraction;
  return json;
}

// Checks only that the fields can be read and the profile is known. The stored policy constants
// replace the defaults, so a caller must still run validate() to compare them with the current
// ones.
RecognitionAudioPreparation::Metrics decodeRecognitionAudioPreparationMetrics(const Json& json) {
  RecognitionAudioPreparation::Metrics metrics;
  metrics.version = requireInt64(json, "version");
  metrics.profile = decodeProfile(json);
  metrics.targetRMS = requireDouble(json, "targetRMS");
  metrics.maximumGain = requireDouble(json, "maximumGain");
  metrics.peakHeadroom = requireDouble(json, "peakHeadroom");
  metrics.frames = requireInt64(json, "frames");
  metrics.contextFrames = requireInt64(json, "contextFrames");
  metrics.inputRMS = requireDouble(json, "inputRMS");
  metrics.inputPeak = requireDouble(json, "inputPeak");
  metrics.outputRMS = requireDouble(json, "outputRMS");
  metrics.outputPeak = requireDouble(json, "outputPeak");
  metrics.gain = requireDouble(json, "gain");
  metrics.removedLowFrequencyEnergyFraction = requireDouble(json, "removedLowFrequencyEnergyFraction");
  return metrics;
}

void logRecognitionAttempt(RecognitionAttemptPhase phase, FullAudioTranscriptionEngineID engineID,
                           const RecognitionAudioPreparation::Metrics& metrics) {
  static const Logger log("com.korvello.Transcription", "RecognitionAttempt");
  // The policy value is the metrics version and peak is the output peak; no audio samples are
  // written.
  log.info("Recognition attempt phase={} engine={} profile={} policy={} frames={} inputRMS={:.6f} outputRMS={:.6f} "
           "peak={:.6f} gain={:.6f} lowFrequencyFraction={:.6f}",
           rawValue(phase), rawValue(engineID), rawValue(metrics.profile), metrics.version, metrics.frames,
           metrics.inputRMS, metrics.outputRMS, metrics.outputPeak, metrics.gain,
           metrics.removedLowFrequencyEnergyFraction);
}

}  // namespace korvello
