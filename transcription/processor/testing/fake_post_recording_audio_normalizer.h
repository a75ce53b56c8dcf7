// A normalizer for the processor's tests: writes the given 16 kHz mono
// samples as a 32-bit float WAV file at the destination (so NaN survives),
// or fails on request. Calls may come from any thread; the log is guarded by
// `mutex_`. An actor, like the real one: the caller is free while it works.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "audio/support/post_recording_audio_normalizing.h"

namespace korvello::testing {

// Writes a 16 kHz mono IEEE-float WAV file; throws on I/O failure.
void writeFloatWav(const std::string& path, const std::vector<float>& samples);

class FakePostRecordingAudioNormalizer final : public Actor, public PostRecordingAudioNormalizing {
public:
  struct Call {
    std::string source;
    std::string destination;
    bool isCapturedAudio = false;
  };

  std::vector<float> samples;
  std::exception_ptr error;     // thrown after a partial file was written
  std::function<void()> during;  // runs before writing

  Task<void> normalize(std::string source, std::string destination, bool isCapturedAudio) override;
  std::vector<Call> calls() const;

private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_
};

}  // namespace korvello::testing
