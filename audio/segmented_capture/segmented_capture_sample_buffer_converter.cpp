/*
 * Turns a captured sample buffer into a PCM buffer that owns its samples, with a sample time where
 * one can be derived. `convert` checks readiness, format, frame count and plane sizes in that
 * order, and allocates and copies only after all of them hold. Each refusal is thrown as a
 * conversion error with its own case, whereas an unusable timestamp merely leaves the time empty.
 */
#include "audio/segmented_capture/segmented_capture_sample_buffer_converter.h"

#include <cmath>
#include <cstring>

namespace korvello {
namespace {

using Case = SegmentedCaptureSampleBufferConversionError::Case;

std::string diagnosticText(Case c, std::int32_t status) {
  switch (c) {
    case Case::copyFailed: return "PCM copy failed with OSStatus " + std::to_string(status);
    case Case::dataNotReady: return "PCM data is not ready";
    case Case::missingFormat: return "PCM format description is missing";
    case Case::invalidFormat: return "PCM format is invalid";
    case Case::invalidFrameCount: return "PCM frame count is invalid";
    case Case::bufferAllocationFailed: return "PCM buffer allocation failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return {};
}

// The in-memory format a description stands for; none for anything our
// sample buffers cannot hold (they carry 32-bit float planes).
std::optional<AudioFormat> formatOf(const AudioStreamBasicDescription& description) {
  if (description.formatID != kAudioFormatLinearPCM || (description.formatFlags & kAudioFormatFlagIsFloat) == 0 ||
      description.bitsPerChannel != 32) {
    return std::nullopt;
  }
  const bool interleaved = (description.formatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
  return AudioFormat{AudioCommonFormat::float32, description.sampleRate, description.channelsPerFrame, interleaved};
}

std::optional<AudioTime> timeOf(const MediaTime& time, double sampleRate) {
  if (!time.numeric || time.timescale <= 0) return std::nullopt;
  const double seconds = static_cast<double>(time.value) / static_cast<double>(time.timescale);
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double samples = seconds * sampleRate;
  // The bound is 2 to the power 63. Casting a double that large to int64 is undefined behaviour,
  // so it is refused first; the negated comparison turns away NaN as well.
  if (!(samples < 9223372036854775808.0)) return std::nullopt;
  AudioTimeStamp stamp;
  stamp.sampleTime = static_cast<double>(static_cast<std::int64_t>(samples));
  stamp.flags = AudioTimeStamp::sampleTimeValid;
  return AudioTime{stamp, sampleRate};
}

}  // namespace

// `status_` keeps a status only for `copyFailed`; for other cases it is 0, whatever was passed.
SegmentedCaptureSampleBufferConversionError::SegmentedCaptureSampleBufferConversionError(Case errorCase,
                                                                                         std::int32_t status)
    : Error("SegmentedCaptureSampleBufferConverter.ConversionError", static_cast<int>(errorCase),
            diagnosticText(errorCase, status)),
      case_(errorCase),
      status_(errorCase == Case::copyFailed ? status : 0) {}

CapturedAudioBuffer SegmentedCaptureSampleBufferConverter::convert(const AudioSampleBuffer& sampleBuffer) {
  using Error = SegmentedCaptureSampleBufferConversionError;
  if (!sampleBuffer.dataIsReady) throw Error(Case::dataNotReady);
  if (!sampleBuffer.formatDescription || !sampleBuffer.formatDescription->streamDescription) {
    throw Error(Case::missingFormat);
  }
  const auto format = formatOf(*sampleBuffer.formatDescription->streamDescription);
  if (!format || format->channelCount == 0 || !std::isfinite(format->sampleRate) || format->sampleRate <= 0) {
    throw Error(Case::invalidFormat);
  }
  const std::int64_t frames = sampleBuffer.numSamples;
  // The upper limit also guarantees that the later casts to uint32 lose nothing.
  if (frames < 1 || frames > 2147483647) throw Error(Case::invalidFrameCount);
  // The claimed frame count is believed only once the planes hold that many
  // samples: a buffer is never sized and cleared from a count alone.
  const std::uint32_t planes = format->planeCount();
  // 480 stereo frames need 960 floats in an interleaved plane, but 480 in each separate one.
  // Widening to size_t before multiplying avoids 32-bit overflow where size_t is 64 bits wide.
  const std::size_t floatsPerPlane = static_cast<std::size_t>(frames) * (format->interleaved ? format->channelCount : 1);
  if (sampleBuffer.planes.size() < planes) throw Error(Case::copyFailed, kCopyParameterError);
  for (std::uint32_t p = 0; p < planes; ++p) {
    // Longer planes are accepted; the copy below takes just their first `floatsPerPlane` samples.
    if (sampleBuffer.planes[p].size() < floatsPerPlane) throw Error(Case::copyFailed, kCopyParameterError);
  }
  auto created = AudioPCMBuffer::create(*format, static_cast<std::uint32_t>(frames));
  if (!created) throw Error(Case::bufferAllocationFailed);
  auto buffer = std::make_shared<AudioPCMBuffer>(std::move(*created));
  buffer->setFrameLength(static_cast<std::uint32_t>(frames));

  for (std::uint32_t p = 0; p < planes; ++p) {
    std::memcpy(buffer->planeData(p), sampleBuffer.planes[p].data(), floatsPerPlane * sizeof(float));
  }
  return CapturedAudioBuffer(std::move(buffer), timeOf(sampleBuffer.presentationTimeStamp, format->sampleRate),
                             std::nullopt);
}

}  // namespace korvello
