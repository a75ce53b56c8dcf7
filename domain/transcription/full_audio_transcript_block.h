// One piece of recognized speech as an engine returns it: text, optional
// start and end in seconds from the start of the recording, optional speaker
// label. Stored as JSON in fragment results and checkpoints. Plain value.
#pragma once

#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace korvello {

struct FullAudioTranscriptBlock {
  std::string text;
  std::optional<double> startTime;
  std::optional<double> endTime;
  std::optional<std::string> speaker;

  friend bool operator==(const FullAudioTranscriptBlock&, const FullAudioTranscriptBlock&) = default;
};

// {"text", "startTime", "endTime", "speaker"} in this order; absent values are
// left out, never written as null.
OrderedJson toJson(const FullAudioTranscriptBlock& block);
// Requires "text"; the other keys may be absent or null. Throws JsonError.
FullAudioTranscriptBlock decodeFullAudioTranscriptBlock(const Json& json);

}  // namespace korvello
