/*
 * Answers the choices that depend on an utterance's length or on the encoder's precision. A frame
 * count maps to one of the fixed input lengths, and a precision maps to its stored text, its model
 * name and its compute units. Turning text back into a precision compares it with the same names
 * the forward mapping gives, so the two directions agree.
 */
#include "libs/sondrel/streaming/sense_voice_config.h"

namespace sondrel {

std::int64_t SenseVoiceConfig::pickBucket(std::int64_t frames) {
  for (const std::int64_t bucket : buckets) {
    // Ascending order makes the first fit the smallest: 300 gives 512, 128 stays at 128 and 129
    // moves up to 256.
    if (frames <= bucket) return bucket;
  }
  // Reached only above 1800, so the caller has to cut its frames to this length.
  return maxFrames;
}

const std::array<SenseVoiceEncoderPrecision, 3>& allSenseVoiceEncoderPrecisions() {
  static constexpr std::array<SenseVoiceEncoderPrecision, 3> all{
      SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32};
  return all;
}

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return "fp16";
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: return "fp32";
  }
  return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) {
  for (const auto precision : allSenseVoiceEncoderPrecisions()) {
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

std::string_view encoderModelName(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return "SenseVoiceSmall";
    case SenseVoiceEncoderPrecision::int8: return "SenseVoiceSmall_int8";
    case SenseVoiceEncoderPrecision::fp32: return "SenseVoiceSmall_fp32";
  }
  return "SenseVoiceSmall";
}

korvello::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) {
  return precision == SenseVoiceEncoderPrecision::fp32 ? korvello::MLComputeUnits::all
                                                       : korvello::MLComputeUnits::cpuAndNeuralAccelerator;
}

}  // namespace sondrel
