// `RecordingAudioLevelMeter`: the live input level of a running recording.
// Each captured buffer is measured as the latest energy of its source; a
// level query combines the sources its input mode includes, fading out a
// source not measured for `inactivityTimeout` seconds. Closed at the end of
// a recording, after which it reports 0 and ignores buffers.
//
// Thread rule: actor: members run on its executor. Ownership rule: the clock
// must outlive the meter.
#pragma once

#include <map>

#include "platform/audio/captured_audio_buffer.h"
#include "audio/capture/microphone_device.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "domain/settings/audio_input_source.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

class RecordingAudioLevelMeter final : public Actor {
public:
  static constexpr double defaultInactivityTimeout = 0.4;

  explicit RecordingAudioLevelMeter(const MonotonicClock& clock, double inactivityTimeout = defaultInactivityTimeout);

  Task<void> record(CapturedAudioBuffer buffer, AudioInputSource source);
  Task<void> clearLevel(AudioInputSource source);
  Task<void> close();
  // In [0, 1]: the root of the summed energies of the counting sources, each
  // weighted by (1 - age / timeout) squared.
  Task<double> level(RecordingInputMode inputMode);

  // Mean square of the first channel, or of the first two with
  // `twoChannels`, each sample clamped to [-1, 1]; non-finite samples count
  // as silence. Touches no meter state.
  static double meanSquareEnergy(const AudioPCMBuffer& buffer, bool twoChannels);

private:
  struct SourceLevel {
    double energy = 0;
    double lastUpdate = 0;
  };

  double nowSeconds() const;

  const MonotonicClock& clock_;
  const double inactivityTimeout_;
  // actor: touched only on executor()
  std::map<AudioInputSource, SourceLevel> levels_;
  bool isClosed_ = false;
};

}  // namespace korvello
