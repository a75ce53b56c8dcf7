// The result of a whole-file recognition and of the end of a progressive
// session. Plain value.
#pragma once

#include <string>
#include <vector>

#include "domain/transcription/full_audio_attribution_outcome.h"
#include "domain/transcription/full_audio_transcript_block.h"

namespace korvello {

struct FullAudioTranscriptionResult {
  std::string plainText;                          // the engine's own joining of its text
  std::vector<FullAudioTranscriptBlock> blocks;   // in the engine's order
  FullAudioAttributionOutcome attribution;

  friend bool operator==(const FullAudioTranscriptionResult&, const FullAudioTranscriptionResult&) = default;
};

}  // namespace korvello
