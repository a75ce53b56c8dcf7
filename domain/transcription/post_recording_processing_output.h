// The result of processing one recording: the transcript Markdown in the
// record's format, the speaker turns, the speakers that the transcript names
// and the attribution status. Built from an engine result by `make`. Plain
// value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/languages/transcript_format.h"
#include "domain/transcription/attributed_speaker.h"
#include "domain/transcription/attributed_transcript_turn.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "domain/transcription/full_audio_transcription_result.h"
#include "domain/transcription/recognition_audio_range.h"
#include "domain/transcription/record_speaker_attribution_reason.h"
#include "domain/transcription/record_speaker_attribution_status.h"

namespace korvello {

struct PostRecordingProcessingOutput {
  std::vector<RecognitionAudioRange> unresolvedRanges;
  std::string transcript;
  std::vector<AttributedTranscriptTurn> turns;
  // With attribution only: each label of the transcript's blocks but the
  // unknown speaker's, in the order of its first block in time.
  std::vector<AttributedSpeaker> speakers;
  RecordSpeakerAttributionStatus attributionStatus = RecordSpeakerAttributionStatus::unavailable;
  std::optional<RecordSpeakerAttributionReason> attributionReason;
  std::optional<FullAudioTranscriptionEngineError> attributionEngineError;

  // Renders the transcript (assembleTranscript), makes one turn per labelled
  // block with text, lists the speakers, and maps the attribution outcome. Throws
  // LocalPostRecordingProcessorError::invalidTranscriptTimecodes.
  static PostRecordingProcessingOutput make(const FullAudioTranscriptionResult& result, TranscriptFormat format);

  friend bool operator==(const PostRecordingProcessingOutput&, const PostRecordingProcessingOutput&) = default;
};

}  // namespace korvello
