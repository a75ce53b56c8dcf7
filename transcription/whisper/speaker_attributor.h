// `SpeakerAttributor` turns the recognized segments of a recording and, when
// diarization succeeded, the diarized speaker segments into the engine's
// result: plain text, transcript blocks with speaker labels and the
// attribution outcome.
//
// Each word of a segment goes to the speaker whose diarized segments cover
// more than half of it; when two cover it equally, to the one who covers
// more of the second around it (a short backchannel does not take a word
// from the turn it falls in). A word that no speaker covers for most of its
// length is labelled "Неизвестный спикер". A segment is split into blocks
// where the speaker of its words changes; a block runs from its first word's
// start to its last word's end. A segment without word times is judged the
// same way as a whole. So a speaker with a turn of its own is named wherever
// words were heard in it.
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
