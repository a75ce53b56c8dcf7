// `BrintholmOSSLomarindTessivaneNativeResultRebaser`: moves the recognizer's
// results for one progressive fragment (timed from the fragment's start)
// onto the recording's time line, drops what starts beyond the fragment's
// audio, rebuilds the texts of shortened segments and makes the fragment's
// transcript blocks; and checks a stored payload of rebased results against
// its fragment before it is trusted again.
//
//   auto rebased = BrintholmOSSLomarindTessivaneNativeResultRebaser::rebase(results, samples, start, end);
//   BrintholmOSSLomarindTessivaneNativeResultRebaser::validate(payload, start, end);
//
// Frames are 16 kHz frames of the recording. The rebase fails as a whole
// with FullAudioProgressiveRecognitionError(invalidTimeRange), the
// validation with invalidState (or the JSON reader's own error). Pure
// functions; the inputs are never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "domain/transcription/full_audio_transcript_block.h"
#include "libs/lomarind/models/transcription_result.h"

namespace korvello {

class BrintholmOSSLomarindTessivaneNativeResultRebaser {
public:
  struct Rebased {
    std::vector<std::shared_ptr<lomarind::TranscriptionResult>> results;
    std::vector<FullAudioTranscriptBlock> blocks;
  };

  // Only the number of `samples` is read (at most 480,000).
  static Rebased rebase(const std::vector<std::shared_ptr<lomarind::TranscriptionResult>>& results,
                        std::span<const float> samples, std::int64_t startFrame, std::int64_t endFrame);

  // `payload`: a JSON list of results in the result's own JSON form.
  static void validate(std::string_view payload, std::int64_t startFrame, std::int64_t endFrame);
};

}  // namespace korvello
