// The payload check of each engine, run by fragment-result validation. The
// whisper.cpp engine's check lives in this area; the Lomarind-Tessivane engine's check
// belongs to that engine, which sits above this area, so the composition root
// installs it here once at start-up. Until one is installed, every payload of
// "lomarindTessivane" is refused with `invalidState`: an unchecked payload
// never enters a checkpoint or an engine.
//
// Thread-safe: installation and checks may happen on any thread; a check runs
// the validator that was installed when it began.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "transcription/core/full_audio_transcription_engine_id.h"

namespace korvello {

// Throws what the engine's check throws (a decoding error or
// FullAudioProgressiveRecognitionError::invalidState); returns when valid.
using NativePayloadValidator =
    std::function<void(std::string_view payload, std::int64_t startFrame, std::int64_t endFrame)>;

// Installs the Lomarind-Tessivane engine's `validateNativePayload`; an empty function
// uninstalls it. Returns the validator installed before.
NativePayloadValidator installLomarindTessivaneNativePayloadValidator(NativePayloadValidator validator);

// Runs the check of the engine named by `engineID` on the payload.
void validateNativePayload(FullAudioTranscriptionEngineID engineID, std::string_view payload, std::int64_t startFrame,
                           std::int64_t endFrame);

}  // namespace korvello
