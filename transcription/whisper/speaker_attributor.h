// `SpeakerAttributor` turns the recognized segments of a recording and, when
// diarization succeeded, the diarized speaker segments into the engine's
// result: plain text, transcript blocks with speaker labels and the
// attribution outcome.
//
// Each word of a segment goes first to the speaker whose diarized segments
// cover more than half of it; when two cover it equally, to the one who
// covers more of the second around it. A word that no speaker covers for
// most of its length is labelled "Неизвестный спикер". Then, since the
// recognizer writes one stream through an overlap, each sentence (the words
// up to a closing mark or a long pause; a segment that ends without a mark
// goes on into the next if that starts in lower case) is one speaker's: the
// speaker of its words heard clearly, farther from any other speaker's time
// than word times are uncertain, takes its words in overlaps and near
// changes of speaker; a change inside a sentence stands only over more than
// a short run of words of another speaker's turns, some of them clearly
// theirs. A sentence
// without a clear word goes to the speaker who covers most of it (of
// several who cover it about as much, the one whose short turn it is), and
// a short one that no turn holds to the speaker heard most in it, counting
// the diarizer's brief stretches (too short for a turn; they number no
// speaker and take no clear word, but a word in one is heard). The rest of
// a sentence that the previous segment left unfinished, without a clear
// word, stays with that sentence's speaker unless a turn holds most of it.
// A segment is split into blocks where the speaker of its words changes; a
// block runs from its first word's start to its last word's end. A segment
// without word times is a sentence of its own, judged as a whole.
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
