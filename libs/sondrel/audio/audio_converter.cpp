/*
 * Brings audio of differing rates, layouts and containers down to one mono float stream, and
 * encodes such a stream as WAV bytes. Sample arrays, decoded sample buffers and files are first
 * placed in an AudioPCMBuffer; convertBuffer then chooses between the filtering resampler and,
 * above two channels, the interpolation in manualResample. Paths that find the rates already equal
 * can return before reaching it. The methods are const and carry nothing from one call to the
 * next: a conversion builds its own resampler and drains it before returning, so a continuous
 * signal should be joined first and converted in one call.
 */
#include "libs/sondrel/audio/audio_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "libs/sondrel/audio/mono_mixdown.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/number_text.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_error.h"

namespace sondrel {

using korvello::AudioCommonFormat;
using korvello::AudioFormat;
using korvello::AudioPCMBuffer;

namespace {

// Step size for emptying the resampler. The drain loop compares the returned count with this same
// value, so both uses must stay equal.
constexpr std::uint32_t kDrainFrames = 4096;

// Rejects NaN, infinities, zero and negative rates, which would otherwise reach the divisions that
// derive ratios and frame counts.
bool usableRate(double rate) { return std::isfinite(rate) && rate > 0; }

}  // namespace

// The enum value doubles as the numeric code handed to the base Error, so renumbering Case changes
// the codes callers see.
AudioConverterError::AudioConverterError(Case c, std::string description)
    : Error("AudioConverterError", static_cast<int>(c), std::move(description)), case_(c) {}

// The description is built from the exception before the pointer is moved into the error; moving
// first would leave nothing to describe.
AudioConverterError AudioConverterError::conversionFailed(std::exception_ptr underlying) {
  AudioConverterError e(Case::conversionFailed, "Audio conversion failed: " + errorDescription(underlying));
  e.underlying_ = std::move(underlying);
  return e;
}

// Keeps the status both in the text and as a field, so callers can test it without parsing the
// message.
AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
  AudioConverterError e(Case::sampleBufferCopyFailed,
                        fmt::format("Failed to copy samples from CMSampleBuffer (status: {})", status));
  e.status_ = status;
  return e;
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
  return AudioConverterError(Case::failedToCreateConverter, "Failed to create audio converter");
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
  return AudioConverterError(Case::failedToCreateBuffer, "Failed to create conversion buffer");
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
  return AudioConverterError(Case::sampleBufferFormatMissing,
                             "Sample buffer is missing a valid audio format description.");
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
  return AudioConverterError(Case::failedToCreateSourceFormat,
                             "Failed to create a source audio format description for CMSampleBuffer.");
}

AudioFormat AudioConverter::defaultTargetFormat() { return AudioFormat::float32NonInterleaved(16000, 1); }

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(defaultTargetFormat())), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(AudioFormat::float32NonInterleaved(sampleRate, 1)), debug_(debug) {}

// All four properties must agree, and the rates are compared exactly. An interleaved 16000 Hz mono
// float buffer therefore does not match the default target and goes through conversion.
bool AudioConverter::matchesTargetFormat(const AudioFormat& format) const {
  return format.sampleRate == targetFormat_.sampleRate && format.channelCount == targetFormat_.channelCount &&
         format.commonFormat == targetFormat_.commonFormat && format.interleaved == targetFormat_.interleaved;
}

// A null channel table means the buffer has no float samples to hand out, which gives an empty
// result instead of an error.
std::vector<float> AudioConverter::extractFloatArray(const AudioPCMBuffer& buffer) const {
  const float* const* channels = buffer.floatChannelData();
  if (channels == nullptr || buffer.frameLength() == 0) return {};
  const std::uint32_t frames = buffer.frameLength();
  if (!buffer.format().interleaved) return std::vector<float>(channels[0], channels[0] + frames);
  std::vector<float> out(frames);
  const std::uint32_t step = buffer.format().channelCount;
  // Interleaved channels share plane 0, so channel 0 recurs every channelCount values: for stereo,
  // frames 0, 1, 2 sit at offsets 0, 2, 4. The index is widened before multiplying because frames
  // times channels can exceed 32 bits.
  for (std::uint32_t i = 0; i < frames; ++i) out[i] = channels[0][static_cast<std::size_t>(i) * step];
  return out;
}

// A buffer already in the target format is copied out without touching the resampler; anything
// else is converted.
std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const {
  if (matchesTargetFormat(buffer.format())) return extractFloatArray(buffer);
  return convertBuffer(buffer, targetFormat_);
}

// Only the target's sample rate is used here; the result is mono float whatever else the target
// says.
std::vector<float> AudioConverter::convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& target) const {
  const AudioFormat& source = buffer.format();
  if (source.channelCount > 2) return manualResample(buffer, target);

  // Held in an optional so that construction has its own try block: a rejected rate pair is
  // reported as failedToCreateConverter, while a later failure in the same object becomes
  // conversionFailed.
  std::optional<audio_internal::MonoResampler> resampler;
  try {
    resampler.emplace(source.sampleRate, target.sampleRate);
  } catch (const korvello::MediaError&) {
    throw AudioConverterError::failedToCreateConverter();
  }
  const double ratio = target.sampleRate / source.sampleRate;
  // Rounded up so that a fractional last frame still has room: 1001 frames from 32000 to 16000 Hz
  // give 500.5, hence 501.
  const double wanted = std::ceil(ratio * static_cast<double>(buffer.frameLength()));
  // Written as a negated comparison so that NaN is refused along with values too large; the cast
  // below is then in range.
  if (!(wanted <= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  const auto capacity = static_cast<std::int64_t>(wanted);
  std::vector<float> result;
  try {
    // Inside the try block because a huge reservation can throw bad_alloc, which is reported as
    // failedToCreateBuffer.
    result.reserve(static_cast<std::size_t>(capacity));
    const std::vector<float> mono = audio_internal::mixToMono(buffer);
    resampler->convert(mono.data(), static_cast<std::int64_t>(mono.size()), capacity, result);
    // Drain what the filter still holds, at least once.
    while (resampler->flush(kDrainFrames, result) == kDrainFrames) {
    }
  } catch (const korvello::MediaError&) {
    throw AudioConverterError::conversionFailed(std::current_exception());
  } catch (const std::bad_alloc&) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  if (debug_) {
    const double measured = static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength());
    logger_.debug(fmt::format("Audio conversion: {} samples \u2192 {} samples, ratio: {}", buffer.frameLength(),
                              result.size(), shortestDoubleText(measured)));
  }
  return result;
}

// Mixes to mono first, then reads the mono signal at evenly spaced fractional positions. With
// equal rates the mix is already the answer.
std::vector<float> AudioConverter::manualResample(const AudioPCMBuffer& buffer, const AudioFormat& target) const {
  if (buffer.floatChannelData() == nullptr) throw AudioConverterError::failedToCreateBuffer();
  const std::uint32_t channels = buffer.format().channelCount;
  const std::uint32_t frames = buffer.frameLength();
  const std::vector<float> mono = audio_internal::mixToMono(buffer);
  const double sourceRate = buffer.format().sampleRate;
  const double targetRate = target.sampleRate;
  if (sourceRate == targetRate) return mono;

  // Source frames advanced per output frame. From 48000 to 16000 Hz it is 3, so 10 source frames
  // give 10 / 3, truncated to 3 outputs, read at positions 0, 3 and 6.
  const double step = sourceRate / targetRate;
  const auto outputCount = static_cast<std::int64_t>(static_cast<double>(frames) / step);
  std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(outputCount, 0)));
  const auto n = static_cast<std::int64_t>(frames);
  for (std::int64_t i = 0; i < outputCount; ++i) {
    // Computed from i each time instead of by repeated addition, so rounding errors do not build
    // up over a long buffer.
    const double position = step * static_cast<double>(i);
    const auto index = static_cast<std::int64_t>(position);
    // Weight of the following sample. From 44100 to 16000 Hz, output 1 lies at 2.75625: about
    // 0.244 of sample 2 plus 0.756 of sample 3.
    const auto fraction = static_cast<float>(position - static_cast<double>(index));
    const auto at = static_cast<std::size_t>(i);
    if (index < n - 1) {
      out[at] = (1 - fraction) * mono[static_cast<std::size_t>(index)] + mono[static_cast<std::size_t>(index + 1)] * fraction;
    } else if (index < n) {
      out[at] = mono[static_cast<std::size_t>(index)];
    } else {
      out[at] = 0;
    }
  }
  if (debug_) {
    logger_.debug(fmt::format("Manual resampling: {} channels \u2192 mono, {}Hz \u2192 {}Hz", channels,
                              shortestDoubleText(sourceRate), shortestDoubleText(targetRate)));
  }
  return out;
}

// Wraps the array in a one-channel float buffer, so convertBuffer always takes the filtering path
// here, never manualResample.
std::vector<float> AudioConverter::resampleSamples(const std::vector<float>& samples, double sourceRate,
                                                   double targetRate) const {
  if (!usableRate(sourceRate) || !usableRate(targetRate)) throw AudioConverterError::failedToCreateSourceFormat();
  // Frame counts in a buffer are 32-bit; a longer array is refused rather than cut short by the
  // cast.
  if (samples.size() > std::numeric_limits<std::uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
  const auto frames = static_cast<std::uint32_t>(samples.size());
  std::optional<AudioPCMBuffer> buffer = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(sourceRate, 1), frames);
  if (!buffer) throw AudioConverterError::failedToCreateBuffer();
  buffer->setFrameLength(frames);
  // Skipped for an empty array, whose data pointer may be null.
  if (frames > 0) std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
  return convertBuffer(*buffer, AudioFormat::float32NonInterleaved(targetRate, 1));
}

std::vector<float> AudioConverter::resample(const std::vector<float>& samples, double sampleRate) const {
  // Tested before the rate, so an empty array gives an empty result even with an unusable rate.
  if (samples.empty()) return {};
  if (sampleRate == targetFormat_.sampleRate) return samples;
  return resampleSamples(samples, sampleRate, targetFormat_.sampleRate);
}

// Changes the channel count and sample format but not the rate. Mono planar float needs no mixing
// and is copied directly.
std::vector<float> AudioConverter::convertChunkToMono(const AudioPCMBuffer& buffer) const {
  if (buffer.frameLength() == 0) return {};
  const AudioFormat& format = buffer.format();
  if (format.channelCount == 1 && format.commonFormat == AudioCommonFormat::float32 && !format.interleaved) {
    return extractFloatArray(buffer);
  }
  return audio_internal::mixToMono(buffer);
}

// Blocks are mixed separately but resampled together, because a new resampler per block would
// restart the filter at every seam. Since the joined samples are mono, files of more than two
// channels also use the filtering resampler, not manualResample.
std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& file) const {
  std::unique_ptr<korvello::AudioFileReader> reader = korvello::AudioFileReader::open(file.string());
  const AudioFormat format = reader->processingFormat();
  const double sourceRate = format.sampleRate;
  std::vector<float> collected;
  // Mixing leaves one sample per frame, so the file's frame count is the size needed. A negative
  // length is treated as zero.
  collected.reserve(static_cast<std::size_t>(std::max<std::int64_t>(reader->length(), 0)));
  const std::int64_t blockFrames = std::max<std::int64_t>(4096, static_cast<std::int64_t>(sourceRate));
  while (reader->framePosition() < reader->length()) {
    // The last block is cut to what remains: 100000 frames at 44100 Hz are read as 44100, 44100
    // and 11800.
    const auto frames = static_cast<std::uint32_t>(std::min(reader->length() - reader->framePosition(), blockFrames));
    std::optional<AudioPCMBuffer> block = AudioPCMBuffer::create(format, frames);
    if (!block) throw AudioConverterError::failedToCreateBuffer();
    try {
      reader->read(*block, frames);
    } catch (const korvello::MediaError&) {
      // Once samples were collected, a failing read ends the file there.
      if (collected.empty()) throw;
      break;
    }
    // A read that delivers nothing ends the loop, which could otherwise repeat forever with the
    // position short of the length.
    if (block->frameLength() == 0) break;
    const std::vector<float> mono = convertChunkToMono(*block);
    collected.insert(collected.end(), mono.begin(), mono.end());
  }
  if (collected.empty()) return {};
  if (sourceRate != targetFormat_.sampleRate) return resampleSamples(collected, sourceRate, targetFormat_.sampleRate);
  return collected;
}

// Validates the description and sample count, allocates a matching buffer, then copies plane by
// plane. Only 32-bit float linear PCM is accepted; integer samples are refused, not converted.
AudioPCMBuffer AudioConverter::extractAudioPCMBuffer(const korvello::AudioSampleBuffer& sampleBuffer) const {
  if (!sampleBuffer.formatDescription || !sampleBuffer.formatDescription->streamDescription) {
    throw AudioConverterError::sampleBufferFormatMissing();
  }
  const korvello::AudioStreamBasicDescription& description = *sampleBuffer.formatDescription->streamDescription;
  const bool isFloat32 = (description.formatFlags & korvello::kAudioFormatFlagIsFloat) != 0 &&
                         description.bitsPerChannel == 32;
  if (description.formatID != korvello::kAudioFormatLinearPCM || !isFloat32 || description.channelsPerFrame == 0 ||
      !usableRate(description.sampleRate)) {
    throw AudioConverterError::failedToCreateSourceFormat();
  }
  AudioFormat format;
  format.commonFormat = AudioCommonFormat::float32;
  format.sampleRate = description.sampleRate;
  format.channelCount = description.channelsPerFrame;
  format.interleaved = (description.formatFlags & korvello::kAudioFormatFlagIsNonInterleaved) == 0;

  if (sampleBuffer.numSamples < 0 || sampleBuffer.numSamples > std::numeric_limits<std::uint32_t>::max()) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  const auto frames = static_cast<std::uint32_t>(sampleBuffer.numSamples);
  std::optional<AudioPCMBuffer> buffer = AudioPCMBuffer::create(format, frames);
  if (!buffer) throw AudioConverterError::failedToCreateBuffer();
  buffer->setFrameLength(frames);
  // Returns before the buffer list is examined, so a sample buffer without frames need not carry
  // one. The explicit move is needed because returning the optional's content would otherwise copy
  // it.
  if (frames == 0) return std::move(*buffer);

  const std::vector<korvello::AudioBuffer> list = sampleBuffer.audioBufferList();
  // Interleaved audio is one plane holding all channels, planar audio one plane per channel. For
  // 1024 stereo frames that is one plane of 8192 bytes or two of 4096.
  const std::uint32_t planes = format.interleaved ? 1 : format.channelCount;
  const std::uint32_t channelsPerPlane = format.interleaved ? format.channelCount : 1;
  // Calculated in 64 bits, since the product of frames, channels and sample size can overflow 32.
  const std::uint64_t bytesPerPlane = static_cast<std::uint64_t>(frames) * channelsPerPlane * sizeof(float);
  if (list.size() != planes) throw AudioConverterError::sampleBufferCopyFailed(kSampleBufferArrayTooSmall);
  for (std::uint32_t p = 0; p < planes; ++p) {
    // Each source plane must have the expected channel count and at least the needed bytes, or the
    // copy would read past its end. Surplus bytes are ignored.
    if (list[p].numberChannels != channelsPerPlane || list[p].data == nullptr || list[p].dataByteSize < bytesPerPlane) {
      throw AudioConverterError::sampleBufferCopyFailed(kSampleBufferArrayTooSmall);
    }
    std::memcpy(buffer->planeData(p), list[p].data, static_cast<std::size_t>(bytesPerPlane));
  }
  return std::move(*buffer);
}

// Goes straight to convertBuffer without the matching-format shortcut of resampleBuffer, so audio
// already at the target rate passes through the conversion too.
std::vector<float> AudioConverter::resampleSampleBuffer(const korvello::AudioSampleBuffer& sampleBuffer) const {
  const AudioPCMBuffer buffer = extractAudioPCMBuffer(sampleBuffer);
  return convertBuffer(buffer, targetFormat_);
}

namespace AudioWAV {
namespace {

// Lowest byte first, as RIFF requires, whatever the host's byte order: 2036 is written as F4 07 00
// 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The array size of 5 admits only literals of four characters plus the terminator, which is not
// written.
void putText(std::vector<std::uint8_t>& out, const char (&text)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

// Header fields cannot go outside 0...2^32 - 1; out-of-range values saturate.
std::uint32_t field(double value) {
  // The negated test also sends NaN to 0. Converting an out-of-range double to an integer is
  // undefined, so both ends are settled before the cast.
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate, bool normalize) {
  float peak = 0;
  // A NaN sample leaves the peak as it was, because the comparison inside max is then false.
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  const std::uint32_t dataSize = field(2.0 * static_cast<double>(samples.size()));
  std::vector<std::uint8_t> out;
  out.reserve(44 + samples.size() * 2);
  putText(out, "RIFF");
  // The RIFF size counts everything after this field: 36 header bytes plus the samples, so 1000
  // samples give 2000 and 2036. The test keeps the unsigned sum from wrapping to a small number.
  put32(out, dataSize > 4294967295u - 36 ? 4294967295u : 36 + dataSize);
  putText(out, "WAVE");
  putText(out, "fmt ");
  // The format chunk is 16 bytes long: PCM, one channel, sample rate, bytes per second, bytes per
  // frame, bits per sample. At 16000 Hz the byte rate is 32000. Field order and widths are fixed
  // by the WAV layout.
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, field(sampleRate));
  put32(out, field(sampleRate * 2));
  put16(out, 2);
  put16(out, 16);
  putText(out, "data");
  put32(out, dataSize);
  for (float s : samples) {
    // The peak test avoids dividing zero by zero in silent input. With a peak of 0.25, a sample of
    // -0.25 becomes -1.
    const float x = normalize && peak > 0 ? s / peak : s;
    // Clamps before scaling so that the integer cast stays in range: 0.5 gives 16383, and -1 or
    // less gives -32767, so -32768 is never produced. NaN fails the comparison and becomes 32767.
    const float scaled = x < 1 ? std::max(x, -1.0f) * 32767.0f : 32767.0f;
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
  }
  return out;
}

}  // namespace AudioWAV
}  // namespace sondrel
