// The whisper.cpp engine's native fragment payload: the compact JSON array of
// the fragment's `BatchTranscriptSegment`s exactly as the transcriber returned
// them (blank and untrimmed texts included, words kept, invalid UTF-8 replaced by U+FFFD;
// "[]" without speech). The same
// form is the legacy engine state of a checkpoint's legacy prefix.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transcription/core/batch_transcript_segment.h"

namespace korvello {

std::string encodeWhisperCppSondrelNativePayload(const std::vector<BatchTranscriptSegment>& segments);
// Throws JsonError for bytes that are not a JSON array of segment objects.
std::vector<BatchTranscriptSegment> decodeWhisperCppSondrelNativePayload(std::string_view payload);

// The engine's type-level `validateNativePayload`: decodes the payload (its
// JsonError passes unchanged) and requires every segment's times to be finite
// and startFrame/16000 <= start <= end <= endFrame/16000, compared exactly;
// else FullAudioProgressiveRecognitionError::invalidState.
void validateWhisperCppSondrelNativePayload(std::string_view payload, std::int64_t startFrame, std::int64_t endFrame);

}  // namespace korvello
