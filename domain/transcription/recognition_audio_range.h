// The position of a fragment without its audio. Plain value; no range rule
// is applied when decoding (see RecognitionFragmentResult::validate).
#pragma once

#include <cstdint>

#include "core/json_fwd.h"

namespace korvello {

struct RecognitionAudioRange {
  std::int64_t ordinal = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;

  friend bool operator==(const RecognitionAudioRange&, const RecognitionAudioRange&) = default;
};

// {"ordinal", "startFrame", "endFrame"}, integers, in this order.
OrderedJson toJson(const RecognitionAudioRange& range);
RecognitionAudioRange decodeRecognitionAudioRange(const Json& json);  // throws JsonError

}  // namespace korvello
