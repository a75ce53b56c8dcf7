// The two full-audio transcription engines, stored by their raw values
// ("whisperCppSondrel", "lomarindTessivane"). Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvello {

enum class FullAudioTranscriptionEngineID { whisperCppSondrel, lomarindTessivane };

const std::array<FullAudioTranscriptionEngineID, 2>& allFullAudioTranscriptionEngineIDs();
std::string_view rawValue(FullAudioTranscriptionEngineID engine);
std::optional<FullAudioTranscriptionEngineID> fullAudioTranscriptionEngineIDFromRawValue(std::string_view text);

}  // namespace korvello
