// `SpeakerAttributor` turns the recognized segments of a recording and, when
// diarization succeeded, the diarized speaker segments into the engine's
// result: plain text, transcript blocks with speaker labels and the
// attribution outcome.
//
// A segment gets a speaker only when exactly one distinct speaker overlaps
// it by more than zero; otherwise it is labelled "Неизвестный спикер".
// Speakers are numbered "Спикер 1", "Спикер 2", ... in the order of their
// first appearance in time.
//
// Thread rule: stateless; may be used from any thread. Ownership rule: a
// value without fields.
#pragma once

#include <string>
#include <vector>

#include "transcription/core/batch_transcript_segment.h"
#include "domain/transcription/attributed_speaker.h"
#include "domain/transcription/full_audio_attribution_outcome.h"
#include "domain/transcription/full_audio_transcription_result.h"
#include "transcription/whisper/diarized_speaker_segment.h"

namespace korvello {

class SpeakerAttributor {
public:
  static constexpr std::string_view speakerLabelPrefix = "Спикер ";
  static constexpr std::string_view unknownSpeakerLabel = kUnknownSpeakerLabel;

  // Blocks labelled with speakers; the outcome is `available`.
  FullAudioTranscriptionResult attribute(const std::vector<BatchTranscriptSegment>& segments,
                                         const std::vector<DiarizedSpeakerSegment>& speakerSegments) const;
  // Blocks without speakers, with the given outcome.
  FullAudioTranscriptionResult unattributed(const std::vector<BatchTranscriptSegment>& segments,
                                            FullAudioAttributionOutcome attribution) const;

  // The text split at Unicode whitespace and joined with single spaces;
  // empty for a text of whitespace only.
  static std::string collapsed(std::string_view text);
};

}  // namespace korvello
