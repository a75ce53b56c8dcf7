/*
 * Turns the asset names and the checked folder into one error whose message lists both, and keeps
 * the two values for comparison and for the accessors.
 */
#include "transcription/whisper/sondrel_speaker_diarizer_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvello {

SondrelSpeakerDiarizerError::SondrelSpeakerDiarizerError(std::vector<std::string> names, FileURL directory,
                                                         std::string message)
    : Error("SondrelSpeakerDiarizerError", static_cast<int>(Case::missingModelAssets), std::move(message)),
      names_(std::move(names)),
      directory_(std::move(directory)) {}

SondrelSpeakerDiarizerError SondrelSpeakerDiarizerError::missingModelAssets(std::vector<std::string> names,
                                                                            FileURL directory) {
  // Formatted before the return below, which moves from both `names` and `directory`. The names
  // keep their order, so "a" and "b" read "a, b".
  std::string message =
      fmt::format("Missing diarization model assets: {}. Directory: {}", fmt::join(names, ", "), directory.fileSystemPath());
  return SondrelSpeakerDiarizerError(std::move(names), std::move(directory), std::move(message));
}

}  // namespace korvello
