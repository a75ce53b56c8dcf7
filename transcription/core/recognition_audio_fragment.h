// The audio of one progressive recognition fragment: 16 kHz mono samples
// (one per frame) with its ordinal and frame range [startFrame, endFrame).
// Frame f lies at f / 16000 seconds. Plain value; never stored.
#pragma once

#include <cstdint>
#include <vector>

namespace korvello {

struct RecognitionAudioFragment {
  std::vector<float> samples;
  std::int64_t ordinal = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;

  friend bool operator==(const RecognitionAudioFragment&, const RecognitionAudioFragment&) = default;
};

}  // namespace korvello
