// What an engine recognized in one fragment: the fragment's range, the blocks
// (times in seconds from the start of the recording), the engine's own
// payload, the engine and the payload version (always 1). `validate()` is the
// gate through which results enter a checkpoint or an engine. Plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "domain/transcription/full_audio_transcript_block.h"
#include "transcription/core/full_audio_transcription_engine_id.h"
#include "domain/transcription/recognition_audio_range.h"

namespace korvello {

struct RecognitionFragmentResult {
  RecognitionAudioRange range;
  std::vector<FullAudioTranscriptBlock> blocks;
  std::string nativePayload;  // bytes
  FullAudioTranscriptionEngineID engineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  std::int64_t payloadVersion = 1;

  // The largest fragment: 30 seconds of 16 kHz frames.
  static constexpr std::int64_t maximumFrames = 480000;

  // Throws FullAudioProgressiveRecognitionError::invalidState for a wrong
  // version, a range outside 1..480000 frames from frame 0 on, a negative
  // ordinal or blocks outside the range; then runs the engine's payload check
  // (native_payload_validator.h), whose error passes unchanged.
  void validate() const;

  // Makes every block's text and speaker label valid UTF-8, each invalid
  // sequence becoming U+FFFD. Recognizers emit tokens of bytes and can split
  // a character between two of them; text that is not UTF-8 could be neither
  // stored nor shown, so results are repaired where they are accepted.
  void replaceInvalidText();

  // True when every block has both times, finite, with
  // startFrame/16000 <= start <= end <= endFrame/16000 (exact comparisons).
  static bool blocksFitRange(const std::vector<FullAudioTranscriptBlock>& blocks, std::int64_t startFrame,
                             std::int64_t endFrame);

  friend bool operator==(const RecognitionFragmentResult&, const RecognitionFragmentResult&) = default;
};

// {"range", "blocks", "nativePayload" (Base64), "engineID", "payloadVersion"}.
OrderedJson toJson(const RecognitionFragmentResult& result);
// All five keys required; does not validate. Throws JsonError.
RecognitionFragmentResult decodeRecognitionFragmentResult(const Json& json);

}  // namespace korvello
