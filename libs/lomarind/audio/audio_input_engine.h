// `AudioInputEngine`: one live capture of one microphone on the sound
// server's capture unit, the audio engine behind `AudioProcessor`'s capture.
//
// Set-up runs the unit's steps in order, recording from the given device
// (the device layer's default input when none is given; a device that cannot
// be selected is logged and the default input is used). The server's thread
// only renders each slice into a slot of a preallocated pool and pushes it
// onto a fixed ring; a serial capture queue, woken by a coalescing signal,
// gathers the first channel into tap buffers of `minBufferLength` frames
// scaled to the device rate (0.1 s with the default 1,600), takes each
// through one resampler to 16 kHz that runs on across buffers, and hands it
// to the tap handler.
//
//   auto engine = AudioInputEngine::setUp(unit, devices, std::nullopt, 1600,
//                                         [](std::vector<float> samples) { ... });
//   engine->pause();    // the stream is corked, the unit kept
//   engine->restart();
//   engine->stop();     // no tap buffer is handed on once this returns
//
// Thread rule: set-up, pause, restart and stop on the owner's thread, one at
// a time; stop may also come from the tap handler on the capture queue (it
// then does not wait for itself). The tap handler runs on the capture queue,
// one buffer at a time. Ownership rule: owns the unit's set-up and the queue;
// destroy it off its capture queue (`isOnCaptureQueue`), because its
// destruction waits for the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "libs/lomarind/audio/audio_processing.h"
#include "platform/media/audio_format.h"

namespace korvello {
class AudioDeviceBackend;
class DirectCaptureBackend;
}  // namespace korvello

namespace lomarind {

class AudioInputEngine {
public:
  // The 16 kHz mono samples of one tap buffer, on the capture queue.
  using TapHandler = std::function<void(std::vector<float>& samples)>;

  // A started engine. A failing step of the unit (the default input's read
  // included) throws WhisperError microphoneUnavailable naming the step and
  // status, a resampler that cannot be made audioProcessingFailed ("Failed
  // to create audio converter"); either way the unit is taken down again.
  static std::unique_ptr<AudioInputEngine> setUp(std::shared_ptr<korvello::DirectCaptureBackend> unit,
                                                 std::shared_ptr<korvello::AudioDeviceBackend> devices,
                                                 std::optional<AudioDeviceID> inputDeviceID,
                                                 std::int64_t minBufferLength, TapHandler tapHandler);
  ~AudioInputEngine();
  AudioInputEngine(const AudioInputEngine&) = delete;
  AudioInputEngine& operator=(const AudioInputEngine&) = delete;

  // The unit's input format: the format captured buffers arrive in.
  const korvello::AudioFormat& nodeFormat() const;
  std::int64_t tapFrames() const;

  void pause();
  // Starts the paused unit again; throws WhisperError microphoneUnavailable.
  void restart();
  // Stops, uninitializes and disposes the unit and drops queued slices.
  void stop();
  bool isOnCaptureQueue() const;

  struct Impl;

private:
  explicit AudioInputEngine(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace lomarind
