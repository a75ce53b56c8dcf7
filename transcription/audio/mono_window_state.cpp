/*
 * Turns decoded PCM buffers into consecutive windows of averaged mono samples.
 * `decodeSampleBuffer` checks a buffer and sums its channels frame by frame; `nextWindow` pulls
 * such results through `readNext`, has `accept` check them against the timeline, and adds them
 * into a zeroed window that `finish` scales and cuts to length. `MonoWindowState` carries the
 * buffer not yet used up and the window position between calls, so each decode needs a fresh state
 * and its buffers in time order.
 */
#include "transcription/audio/mono_window_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transcription/audio/post_recording_mono_audio_normalizer_error.h"

namespace korvello {

using NormalizerError = PostRecordingMonoAudioNormalizerError;

// A duration of 1.5 s gives 24000 + 16000 = 40000. The 1e12 bound keeps the product far inside 64
// bits; without a result, `accept` applies no latest start.
std::optional<std::int64_t> latestBufferStartFor(std::optional<double> durationSeconds) {
  if (!durationSeconds || !std::isfinite(*durationSeconds) || *durationSeconds < 0 || *durationSeconds > 1e12) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::ceil(*durationSeconds * 16000.0)) + 16000;
}

void accumulateChannels(const std::vector<AudioBuffer>& list, std::int64_t trackIndex, std::int64_t frames,
                        std::vector<float>& sums, std::int64_t& channelsSeen) {
  for (const AudioBuffer& buffer : list) {
    if (buffer.numberChannels == 0 || buffer.data == nullptr) {
      throw NormalizerError::invalidDecodedFormat(trackIndex, "Decoded buffer has no channel data");
    }
    std::uint64_t channels = buffer.numberChannels;
    // Four bytes per Float32 sample; the check keeps the loops below from reading past the data.
    if (static_cast<std::uint64_t>(buffer.dataByteSize) < static_cast<std::uint64_t>(frames) * channels * 4) {
      throw NormalizerError::invalidDecodedFormat(trackIndex, "Decoded buffer is shorter than its sample count");
    }
    const float* samples = static_cast<const float*>(buffer.data);
    for (std::uint64_t c = 0; c < channels; ++c) {
      for (std::int64_t f = 0; f < frames; ++f) {
        // Channels within one buffer are interleaved: with two, frame 3 of channel 1 is at 3 * 2 +
        // 1 = 7. Separate buffers per channel add into the same frames.
        float sample = samples[static_cast<std::uint64_t>(f) * channels + c];
        // A NaN would pass through the clamp in `finish` unchanged.
        if (!std::isfinite(sample)) {
          throw NormalizerError::invalidDecodedFormat(trackIndex, "Decoded buffer contains a non-finite sample");
        }
        sums[static_cast<std::size_t>(f)] += sample;
      }
    }
    channelsSeen += static_cast<std::int64_t>(channels);
  }
}

DecodedMonoSamples decodeSampleBuffer(const AudioSampleBuffer& buffer, std::int64_t trackIndex,
                                      std::int64_t expectedChannelCount) {
  std::optional<std::int64_t> start = buffer.presentationTimeStamp.rescaled(16000);
  std::int64_t count = buffer.numSamples;
  // Keeps start plus count, computed later as the buffer's end, from overflowing.
  if (!start || (count > 0 && *start > std::numeric_limits<std::int64_t>::max() - count)) {
    throw NormalizerError::invalidPresentationTimestamp(trackIndex);
  }
  if (!buffer.formatDescription || !buffer.formatDescription->streamDescription) {
    throw NormalizerError::invalidDecodedFormat(trackIndex, "Missing stream description");
  }
  const AudioStreamBasicDescription& basic = *buffer.formatDescription->streamDescription;
  if (basic.formatID != kAudioFormatLinearPCM || basic.sampleRate != 16000.0 || basic.bitsPerChannel != 32 ||
      (basic.formatFlags & kAudioFormatFlagIsFloat) == 0 ||
      static_cast<std::int64_t>(basic.channelsPerFrame) != expectedChannelCount) {
    throw NormalizerError::invalidDecodedFormat(
        trackIndex, "Expected Float32 PCM at 16 kHz with " + std::to_string(expectedChannelCount) + " channels");
  }
  DecodedMonoSamples decoded;
  decoded.start = *start;
  std::int64_t channelsSeen = 0;
  try {
    decoded.sums.assign(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    accumulateChannels(buffer.audioBufferList(), trackIndex, count, decoded.sums, channelsSeen);
  } catch (const NormalizerError&) {
    throw;
  } catch (const std::exception& error) {
    throw NormalizerError::invalidDecodedFormat(trackIndex, error.what());
  }
  if (channelsSeen != expectedChannelCount) {
    throw NormalizerError::invalidDecodedFormat(trackIndex, "Decoded " + std::to_string(channelsSeen) +
                                                                " channels instead of " +
                                                                std::to_string(expectedChannelCount));
  }
  return decoded;
}

namespace {

// The checks come before the first write to the state. With a previous end of 100, a start of 100
// passes, 99 overlaps, and 260 leaves 160 samples of silence. A first buffer may start below 0;
// `nextWindow` skips that part.
void accept(MonoWindowState& state, DecodedMonoSamples decoded) {
  std::int64_t start = decoded.start;
  // Silence is written for every gap: refuse stamps that would make it absurd.
  std::int64_t silenceBefore = state.isFirstBuffer ? start : start - state.previousEnd;
  bool overlaps = !state.isFirstBuffer && start < state.previousEnd;
  bool beyondDuration = state.latestBufferStart && start > *state.latestBufferStart;
  if (overlaps || beyondDuration || silenceBefore > MonoWindowState::maximumGap) {
    throw NormalizerError::invalidTrackTimeline(0);
  }
  std::int64_t length = static_cast<std::int64_t>(decoded.sums.size());
  state.pendingBufferStart = start;
  state.previousEnd = start + length;
  state.pendingBufferSamples = std::move(decoded.sums);
  state.isFirstBuffer = false;
}

// A full window keeps its length; a tail is cut where the decoded audio ends, so 20000 samples
// leave 20000 - 16384 = 3616 for the third window. The window start moves on by the length handed
// out.
std::optional<std::vector<float>> finish(MonoWindowState& state, std::vector<float>& window, bool tail) {
  std::int64_t length = state.windowLength;
  if (tail) {
    length = std::min(state.windowLength, state.maxEnd - state.windowStart);
    if (length <= 0) return std::nullopt;
  }
  const float scale = 1.0f / static_cast<float>(state.channelCount);
  window.resize(static_cast<std::size_t>(length));
  for (float& sample : window) sample = std::clamp(sample * scale, -1.0f, 1.0f);
  state.windowStart += length;
  return std::move(window);
}

}  // namespace

std::optional<std::vector<float>> nextWindow(MonoWindowState& state,
                                             const std::function<std::optional<DecodedMonoSamples>()>& readNext) {
  // A buffer left from the last call goes first; once `readNext` has given none, it is not called
  // again.
  if (!state.pendingBufferSamples && !state.reachedEnd) {
    std::optional<DecodedMonoSamples> decoded = readNext();
    if (!decoded) {
      state.reachedEnd = true;
    } else {
      accept(state, std::move(*decoded));
    }
  }
  std::vector<float> window(static_cast<std::size_t>(state.windowLength), 0.0f);
  if (!state.pendingBufferSamples) {
    if (state.windowStart >= state.maxEnd) return std::nullopt;
    return finish(state, window, true);
  }
  const std::int64_t end = state.windowStart + state.windowLength;
  for (;;) {
    bool reachedEndAtStart = state.reachedEnd;
    const std::vector<float>& sums = *state.pendingBufferSamples;
    std::int64_t s = state.pendingBufferStart;
    std::int64_t e = s + static_cast<std::int64_t>(sums.size());
    state.maxEnd = std::max(state.maxEnd, e);
    bool consumed = false;
    if (e <= state.windowStart) {
      consumed = true;
    } else if (s >= end) {
      // The buffer stays pending and the rest of this window is silence: a first buffer at 20000
      // yields two silent windows, then begins at index 3616 of the third.
      return finish(state, window, false);
    } else {
      // For a buffer from -50 to 50, `from` is 0 and reading starts at `sums[50]`.
      std::int64_t from = std::max(s, state.windowStart);
      std::int64_t to = std::min(e, end);
      for (std::int64_t t = from; t < to; ++t) {
        window[static_cast<std::size_t>(t - state.windowStart)] += sums[static_cast<std::size_t>(t - s)];
      }
      // The remainder belongs to the next window, so the buffer stays pending.
      if (e > end) return finish(state, window, false);
      consumed = true;
    }
    if (consumed) {
      state.pendingBufferSamples.reset();
      if (reachedEndAtStart) return finish(state, window, true);
      // Short buffers can share a window, so reading goes on until the window is full or the
      // decode ends.
      std::optional<DecodedMonoSamples> decoded = readNext();
      if (!decoded) {
        state.reachedEnd = true;
        return finish(state, window, true);
      }
      accept(state, std::move(*decoded));
    }
  }
}

}  // namespace korvello
