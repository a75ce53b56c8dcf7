// `LomarindCheckedSegmentSeeker`: the segment seeker the Lomarind + Tessivane
// engine installs on the recognizer for one transcription. It forwards to
// the library's own seeker, counts the decoded windows and the decoding
// attempts they took, and refuses a window whose decoding still called for
// a temperature fallback after its last attempt: that window gives no
// segments, its reason is kept (the first one wins) and every later request
// for word timestamps fails with it.
//
//   auto seeker = std::make_shared<LomarindCheckedSegmentSeeker>();
//   facade.segmentSeeker = seeker;
//   ... transcribe ...
//   if (auto failure = seeker->rejection()) throw *failure;
//
// Thread rule: called from the recognizer's workers at once; a lock guards
// the counters and the rejection, and the wrapped seeker runs outside it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "domain/transcription/recognition_fragment_failure.h"
#include "libs/lomarind/pipeline/segment_seeker.h"

namespace korvello {

class LomarindCheckedSegmentSeeker : public lomarind::SegmentSeeking {
public:
  struct Metrics {
    std::int64_t windows = 0;
    std::int64_t decodeAttempts = 0;  // the first attempt and each fallback; saturates
    friend bool operator==(const Metrics&, const Metrics&) = default;
  };

  LomarindCheckedSegmentSeeker() = default;

  lomarind::SeekPointAndSegments findSeekPointAndSegments(const lomarind::DecodingResult& decodingResult,
                                                          const lomarind::DecodingOptions& options,
                                                          std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                          std::int64_t segmentSize, std::int64_t sampleRate,
                                                          std::int64_t timeToken, std::int64_t specialToken,
                                                          const lomarind::WhisperTokenizer& tokenizer) const override;

  // Fails with the kept rejection once a window was refused.
  std::optional<std::vector<lomarind::TranscriptionSegment>> addWordTimestamps(
      const std::vector<lomarind::TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
      const lomarind::WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
      std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
      const lomarind::DecodingOptions& options, const lomarind::TranscriptionTimings& timings) const override;

  Metrics metrics() const;
  std::optional<RecognitionFragmentFailure> rejection() const;

  // The fallbacks a window's temperature stands for: the nearest whole
  // number of increments above the start temperature; a quotient that is
  // not finite or not a 64-bit integer counts none.
  static std::int64_t fallbackSteps(const lomarind::DecodingResult& decodingResult,
                                    const lomarind::DecodingOptions& options);

private:
  const lomarind::SegmentSeeker base_{};
  mutable std::mutex lock_;
  mutable Metrics counters_;
  mutable std::optional<RecognitionFragmentFailure> rejection_;
};

}  // namespace korvello
