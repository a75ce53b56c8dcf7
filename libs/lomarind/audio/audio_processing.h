// `AudioProcessing`: the audio processor as the recognition facade, the
// transcription task, the stream transcriber and a recognition configuration
// (which may carry a replacement) see it: the live capture side (sample and
// energy histories, start, pause, resume, stop) and model windows. The
// loading operations of the standard processor are static members of
// `AudioProcessor` (C++ has no static interface members).
//
// Thread rule: an implementation says where its members run. Ownership rule:
// processors are shared references (`std::shared_ptr`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libs/lomarind/audio/async_throwing_stream.h"
#include "libs/lomarind/models/stage_output_types.h"

namespace lomarind {

// An audio input device's identifier.
using AudioDeviceID = std::uint32_t;
// Receives the 16 kHz mono samples of each captured buffer, on the capture thread.
using AudioBufferCallback = std::function<void(const std::vector<float>& samples)>;
// The captured buffers as a stream, with the producer handle that ends it.
using LiveAudioStream = AsyncThrowingStream<std::vector<float>>::MadeStream;

class AudioProcessing {
public:
  virtual ~AudioProcessing() = default;

  // Every 16 kHz mono sample captured since the last start, oldest first.
  virtual std::vector<float> audioSamples() const = 0;
  // Keeps only the newest `keepingLast` samples; nothing when there are no more.
  virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
  // The relative energy of each captured buffer, oldest first.
  virtual std::vector<float> relativeEnergy() const = 0;
  virtual std::int64_t relativeEnergyWindow() const = 0;
  virtual void setRelativeEnergyWindow(std::int64_t window) = 0;

  // Starts capturing from the device (the default input when absent). Throws WhisperError.
  virtual void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) = 0;
  // The captured buffers as a stream; a failed start ends it with the error.
  virtual LiveAudioStream startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID) = 0;
  virtual void pauseRecording() = 0;
  virtual void stopRecording() = 0;
  // Throws WhisperError.
  virtual void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) = 0;

  // A window of `toLength` samples from `startAt`, zero-padded; nothing when
  // the start lies outside the samples.
  virtual std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> array, std::int64_t startAt,
                                                              std::int64_t toLength) = 0;
};

}  // namespace lomarind
