// One segment recognized by whisper.cpp: start and end in seconds and text,
// and, when the recognizer timed them, its words. Inside a fragment's native
// payload the times count from the start of the recording. Plain value.
#pragma once

#include <string>
#include <vector>

#include "core/json_fwd.h"

namespace korvello {

// A word of a segment: its text as recognized (a leading space included)
// and where it was heard, in the segment's seconds.
struct BatchTranscriptWord {
  std::string text;
  double startTime = 0;
  double endTime = 0;

  friend bool operator==(const BatchTranscriptWord&, const BatchTranscriptWord&) = default;
};

struct BatchTranscriptSegment {
  double startTime = 0;
  double endTime = 0;
  std::string text;
  // Empty when the recognizer gave no word times (and in older payloads).
  std::vector<BatchTranscriptWord> words = {};

  friend bool operator==(const BatchTranscriptSegment&, const BatchTranscriptSegment&) = default;
};

// {"startTime", "endTime", "text"} in this order, then "words" (a list of
// {"text", "startTime", "endTime"}) when there are any.
OrderedJson toJson(const BatchTranscriptSegment& segment);
// The three segment keys required, "words" optional, others ignored. Throws JsonError.
BatchTranscriptSegment decodeBatchTranscriptSegment(const Json& json);

}  // namespace korvello
