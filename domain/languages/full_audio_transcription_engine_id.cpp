#include "domain/languages/full_audio_transcription_engine_id.h"

namespace korvello {
namespace {
constexpr std::array<FullAudioTranscriptionEngineID, 2> kAll = {FullAudioTranscriptionEngineID::whisperCppSondrel,
                                                                FullAudioTranscriptionEngineID::lomarindTessivane};
constexpr std::array<std::string_view, 2> kRaw = {"whisperCppSondrel", "lomarindTessivane"};
}  // namespace

const std::array<FullAudioTranscriptionEngineID, 2>& allFullAudioTranscriptionEngineIDs() { return kAll; }
std::string_view rawValue(FullAudioTranscriptionEngineID engine) { return kRaw[static_cast<std::size_t>(engine)]; }

std::optional<FullAudioTranscriptionEngineID> fullAudioTranscriptionEngineIDFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kRaw.size(); ++i)
    if (kRaw[i] == text) return kAll[i];
  return std::nullopt;
}

}  // namespace korvello
