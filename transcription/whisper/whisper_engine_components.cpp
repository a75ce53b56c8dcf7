/*
 * Builds the diarizer's missing-assets error: a static factory composes the message from the names
 * and the directory, then hands all three to the private constructor, which keeps the lists for
 * comparison.
 */
#include "transcription/whisper/whisper_engine_components.h"

namespace korvello {

SondrelSpeakerDiarizerError::SondrelSpeakerDiarizerError(std::vector<std::string> names, FileURL directory,
                                                         std::string description)
    : Error("SondrelSpeakerDiarizerError", 0, std::move(description)),
      names_(std::move(names)),
      directory_(std::move(directory)) {}

SondrelSpeakerDiarizerError SondrelSpeakerDiarizerError::missingModelAssets(std::vector<std::string> names,
                                                                            FileURL directory) {
  std::string description = "Missing diarization model assets: ";
  // The separator precedes each name but the first, so {"a", "b"} reads "a, b"; names must stay
  // intact until this loop ends.
  for (std::size_t i = 0; i < names.size(); ++i) description += (i ? ", " : "") + names[i];
  description += ". Directory: " + directory.path;
  return SondrelSpeakerDiarizerError(std::move(names), std::move(directory), std::move(description));
}

}  // namespace korvello
