// The engine of a record: which full-audio transcription engine recognizes
// it. The value type lives with the other stored choices in domain/languages;
// this header adds its JSON form as checkpoints and fragment results store it.
#pragma once

#include "domain/languages/full_audio_transcription_engine_id.h"
#include "core/json_fwd.h"

namespace korvello {

// JSON form: the raw value as a string; any other value throws JsonError.
FullAudioTranscriptionEngineID decodeFullAudioTranscriptionEngineID(const Json& json);

}  // namespace korvello
