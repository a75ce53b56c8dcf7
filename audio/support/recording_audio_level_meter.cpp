/*
 * Measures captured PCM buffers as one energy value per input source and, when asked, combines
 * those values into a single amplitude. `record` stores the newest measurement with its time;
 * `level` ages it, adds up what still counts and drops what has expired. The async members first
 * hop to the executor, so the map and the closed flag change one call at a time. Closing is final:
 * no member sets the flag back.
 */
#include "audio/support/recording_audio_level_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace korvello {

namespace {

// Scales by a power of two, so int16 -32768 becomes exactly -1 and 32767 just under 1.
// Floating-point input passes unscaled and may lie outside [-1, 1] or be NaN, which `accumulate`
// deals with.
template <typename Sample>
double sampleValue(Sample s) {
  if constexpr (std::is_same_v<Sample, std::int16_t>) {
    return static_cast<double>(s) * (1.0 / 32768.0);
  } else if constexpr (std::is_same_v<Sample, std::int32_t>) {
    return static_cast<double>(s) * (1.0 / 2147483648.0);
  } else {
    return static_cast<double>(s);
  }
}

// Adds the squares of `frames` samples, `stride` apart, to `sum`.
template <typename Sample>
void accumulate(const void* data, std::uint32_t frames, std::uint32_t stride, std::uint32_t offset, double& sum) {
  const auto* samples = static_cast<const Sample*>(data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The index is widened before multiplying, so a long buffer can't wrap 32 bits. With stride 3
    // and offset 1 this reads samples 1, 4, 7.
    const double value = sampleValue(samples[static_cast<std::size_t>(i) * stride + offset]);
    // Must come before the clamp, which lets NaN through; one NaN would spoil the whole sum.
    if (!std::isfinite(value)) continue;  // counted, adds nothing
    const double clamped = std::clamp(value, -1.0, 1.0);
    sum += clamped * clamped;
  }
}

// Needs at least one frame and one used channel, because it divides by their product;
// `meanSquareEnergy` ensures both.
template <typename Sample>
double meanSquare(const AudioPCMBuffer& buffer, std::uint32_t usedChannels) {
  const AudioFormat& format = buffer.format();
  const std::uint32_t frames = buffer.frameLength();
  double sum = 0;
  for (std::uint32_t channel = 0; channel < usedChannels; ++channel) {
    // Interleaved channels share plane 0 and differ only by offset.
    const std::uint32_t plane = format.interleaved ? 0 : channel;
    if (plane >= buffer.planeCount()) return 0;
    const void* data = buffer.planeData(plane);
    if (data == nullptr) return 0;
    if (format.interleaved) {
      accumulate<Sample>(data, frames, format.channelCount, channel, sum);
    } else {
      accumulate<Sample>(data, frames, 1, 0, sum);
    }
  }
  return sum / (static_cast<double>(frames) * usedChannels);
}

}  // namespace

RecordingAudioLevelMeter::RecordingAudioLevelMeter(const MonotonicClock& clock, double inactivityTimeout)
    : clock_(clock), inactivityTimeout_(inactivityTimeout) {}

double RecordingAudioLevelMeter::nowSeconds() const {
  return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

double RecordingAudioLevelMeter::meanSquareEnergy(const AudioPCMBuffer& buffer, bool twoChannels) {
  const std::uint32_t frames = buffer.frameLength();
  const std::uint32_t channels = buffer.format().channelCount;
  if (frames == 0 || channels == 0) return 0;
  const std::uint32_t used = twoChannels ? std::min<std::uint32_t>(channels, 2) : 1;
  double result = 0;
  switch (buffer.format().commonFormat) {
    case AudioCommonFormat::float32: result = meanSquare<float>(buffer, used); break;
    case AudioCommonFormat::float64: result = meanSquare<double>(buffer, used); break;
    case AudioCommonFormat::int16: result = meanSquare<std::int16_t>(buffer, used); break;
    case AudioCommonFormat::int32: result = meanSquare<std::int32_t>(buffer, used); break;
  }
  if (!std::isfinite(result)) return 0;
  return std::clamp(result, 0.0, 1.0);
}

Task<void> RecordingAudioLevelMeter::record(CapturedAudioBuffer buffer, AudioInputSource source) {
  co_await hopTo(executor());
  // Checked after the hop, so a buffer queued before `close` but run after it can't bring a level
  // back.
  if (isClosed_ || !buffer.buffer) co_return;
  const double energy = meanSquareEnergy(*buffer.buffer, source == AudioInputSource::systemAudio);
  levels_[source] = SourceLevel{energy, nowSeconds()};
}

Task<void> RecordingAudioLevelMeter::clearLevel(AudioInputSource source) {
  co_await hopTo(executor());
  levels_.erase(source);
}

Task<void> RecordingAudioLevelMeter::close() {
  co_await hopTo(executor());
  isClosed_ = true;
  levels_.clear();
}

Task<double> RecordingAudioLevelMeter::level(RecordingInputMode inputMode) {
  co_await hopTo(executor());
  if (isClosed_ || inputMode == RecordingInputMode::none) co_return 0.0;
  // Read once, so both sources are aged against the same instant.
  const double t = nowSeconds();
  double sum = 0;
  const bool microphoneCounts =
      inputMode == RecordingInputMode::microphoneAndSystemAudio || inputMode == RecordingInputMode::microphoneOnly;
  const bool systemCounts =
      inputMode == RecordingInputMode::microphoneAndSystemAudio || inputMode == RecordingInputMode::systemAudioOnly;
  for (auto [source, counts] : {std::pair{AudioInputSource::microphone, microphoneCounts},
                                std::pair{AudioInputSource::systemAudio, systemCounts}}) {
    if (!counts) continue;
    auto entry = levels_.find(source);
    if (entry == levels_.end()) continue;
    // A clock reading before the measurement counts as age 0; a negative age would push the weight
    // above 1.
    const double age = std::max(0.0, t - entry->second.lastUpdate);
    const double weight = 1.0 - age / inactivityTimeout_;
    if (weight > 0) {
      sum += entry->second.energy * weight * weight;
    } else {
      // The loop walks a fixed pair of sources, not the map, so erasing here doesn't disturb it.
      levels_.erase(entry);
    }
  }
  // Two full-scale sources sum to 2, whose root of about 1.41 is cut to 1.
  co_return std::clamp(std::sqrt(sum), 0.0, 1.0);
}

}  // namespace korvello
