// One update of the progressive transcript: `reset` carries every block so
// far, `append` only the blocks since the previous update. Plain value.
#pragma once

#include <cstdint>
#include <vector>

#include "domain/languages/transcript_format.h"
#include "domain/transcription/full_audio_transcript_block.h"

namespace korvello {

struct ProgressiveTranscriptUpdate {
  enum class Kind { reset, append };

  Kind kind = Kind::reset;
  std::int64_t revision = 0;
  std::vector<FullAudioTranscriptBlock> blocks;
  TranscriptFormat format = TranscriptFormat::frequentTimecodes;  // the record's format

  static ProgressiveTranscriptUpdate reset(std::int64_t revision, std::vector<FullAudioTranscriptBlock> blocks,
                                           TranscriptFormat format) {
    return {Kind::reset, revision, std::move(blocks), format};
  }
  static ProgressiveTranscriptUpdate append(std::int64_t revision, std::vector<FullAudioTranscriptBlock> blocks,
                                            TranscriptFormat format) {
    return {Kind::append, revision, std::move(blocks), format};
  }

  friend bool operator==(const ProgressiveTranscriptUpdate&, const ProgressiveTranscriptUpdate&) = default;
};

}  // namespace korvello
