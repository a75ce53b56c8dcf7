/*
 * Converts the two transcription engines to and from their stored texts by position in two
 * parallel tables, whose order must match the enum.
 */
#include "domain/languages/full_audio_transcription_engine_id.h"

namespace korvello {
namespace {
constexpr std::array<FullAudioTranscriptionEngineID, 2> kAllEngines = {FullAudioTranscriptionEngineID::whisperCppSondrel,
                                                                FullAudioTranscriptionEngineID::lomarindTessivane};
constexpr std::array<std::string_view, 2> kRawEngines = {"whisperCppSondrel", "lomarindTessivane"};
}  // namespace

const std::array<FullAudioTranscriptionEngineID, 2>& allFullAudioTranscriptionEngineIDs() { return kAllEngines; }
std::string_view rawValue(FullAudioTranscriptionEngineID engine) { return kRawEngines[static_cast<std::size_t>(engine)]; }

std::optional<FullAudioTranscriptionEngineID> fullAudioTranscriptionEngineIDFromRawValue(std::string_view text) {
  // The match is exact and case-sensitive: "lomarindTessivane" is found at i = 1 and gives
  // kAllEngines[1].
  for (std::size_t i = 0; i < kRawEngines.size(); ++i)
    if (kRawEngines[i] == text) return kAllEngines[i];
  return std::nullopt;
}

}  // namespace korvello
