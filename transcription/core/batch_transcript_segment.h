// One segment recognized by whisper.cpp: start and end in seconds and text.
// Inside a fragment's native payload the times count from the start of the
// recording. Plain value.
#pragma once

#include <string>

#include "core/json_fwd.h"

namespace korvello {

struct BatchTranscriptSegment {
  double startTime = 0;
  double endTime = 0;
  std::string text;

  friend bool operator==(const BatchTranscriptSegment&, const BatchTranscriptSegment&) = default;
};

// {"startTime", "endTime", "text"} in this order.
OrderedJson toJson(const BatchTranscriptSegment& segment);
// All three keys required, others ignored. Throws JsonError.
BatchTranscriptSegment decodeBatchTranscriptSegment(const Json& json);

}  // namespace korvello
