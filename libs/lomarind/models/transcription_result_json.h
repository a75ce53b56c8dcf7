// The JSON forms of the result records: `TranscriptionTimings` (33 numbers,
// all required), `WordTiming`, `TranscriptionSegment` ("words" left out when
// absent; "tokenLogProbs" as objects keyed by decimal token ids) and the
// result in its two forms: `TranscriptionResult` writes "seekTime": null and
// needs the key to read, `TranscriptionResultStruct` leaves it out and reads
// it as optional. Keys in field order; other keys are ignored on reading.
// Reading fails with korvello::JsonError naming the first missing or
// mistyped key; writing a non-finite float fails with
// korvello::JsonEncodingError.
#pragma once

#include <memory>

#include "core/json_fwd.h"
#include "libs/lomarind/models/transcription_result.h"
#include "libs/lomarind/models/transcription_timings.h"

namespace lomarind {

korvello::OrderedJson toJson(const TranscriptionTimings& timings);
TranscriptionTimings transcriptionTimingsFromJson(const korvello::Json& json);

korvello::OrderedJson toJson(const WordTiming& word);
WordTiming wordTimingFromJson(const korvello::Json& json);

korvello::OrderedJson toJson(const TranscriptionSegment& segment);
TranscriptionSegment transcriptionSegmentFromJson(const korvello::Json& json);

// Each property is read once, under its own lock.
korvello::OrderedJson toJson(const TranscriptionResult& result);
std::shared_ptr<TranscriptionResult> transcriptionResultFromJson(const korvello::Json& json);

korvello::OrderedJson toJson(const TranscriptionResultStruct& result);
TranscriptionResultStruct transcriptionResultStructFromJson(const korvello::Json& json);

}  // namespace lomarind
