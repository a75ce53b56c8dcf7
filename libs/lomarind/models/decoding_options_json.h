// The JSON forms of `DecodingOptions`, `DecodingTask` and `ChunkingStrategy`.
// Options are written with their field names as keys in field order, absent
// optional fields left out; reading needs the 17 plain keys, leaves a missing
// or null optional key absent, ignores other keys and derives nothing. A
// task is {"transcribe":{}} or {"translate":{}}; a strategy its raw text.
// Reading fails with korvello::JsonError naming the key; writing a
// non-finite float fails with korvello::JsonEncodingError.
#pragma once

#include "core/json_fwd.h"
#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/decoding_task.h"

namespace lomarind {

korvello::OrderedJson toJson(DecodingTask task);
// Exactly one member of the two names ("Invalid number of keys found,
// expected one." otherwise), whose value is an object.
DecodingTask decodingTaskFromJson(const korvello::Json& json);

korvello::OrderedJson toJson(ChunkingStrategy strategy);
ChunkingStrategy chunkingStrategyFromJson(const korvello::Json& json);

korvello::OrderedJson toJson(const DecodingOptions& options);
DecodingOptions decodingOptionsFromJson(const korvello::Json& json);

}  // namespace lomarind
