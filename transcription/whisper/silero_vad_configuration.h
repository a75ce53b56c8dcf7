// `SileroVADConfiguration`: the speech detector's settings. The first six
// fields go one to one into whisper.cpp's voice-activity parameters; the last
// two size the reading windows of a whole-file scan. Plain value.
#pragma once

#include <cstdint>

namespace korvello {

struct SileroVADConfiguration {
  float threshold = 0.5f;
  std::int32_t minimumSpeechDurationMilliseconds = 250;
  std::int32_t minimumSilenceDurationMilliseconds = 100;
  float maximumSpeechDuration = 30.0f;  // seconds; also bounds the normalized intervals
  // Both scans hand on their intervals without the audio around them: the
  // soft start of a word after a pause ("s" of "still", "f" of "fewer")
  // needs more than 30 ms to be heard.
  std::int32_t speechPaddingMilliseconds = 100;
  float samplesOverlap = 0.1f;  // seconds
  double windowDuration = 30.0;
  double windowOverlap = 0.1;

  friend bool operator==(const SileroVADConfiguration&, const SileroVADConfiguration&) = default;

  // The scan of a whole recording.
  static SileroVADConfiguration wholeRecording() { return {}; }
  // The scan of one progressive fragment's buffer.
  static SileroVADConfiguration progressiveBuffer() {
    SileroVADConfiguration c;
    c.minimumSpeechDurationMilliseconds = 0;
    c.samplesOverlap = 0.0f;
    c.windowOverlap = 0.0;
    return c;
  }
};

}  // namespace korvello
