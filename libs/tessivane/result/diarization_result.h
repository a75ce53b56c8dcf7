// `DiarizationResult`: what one diarization hands back: which speaker is
// active in which frame (`binaryMatrix`, one row per speaker, 1 where the
// speaker speaks), the speaker turns built from it, the run's timing report
// and one centroid embedding per speaker. Its operations are pure
// computations on the value:
//
//   result.updateSegments(0.25f);   // turns; runs of a speaker ≤ 0.25 s apart merged
//   auto attributed = result.addSpeakerInfo(transcriptions, SpeakerInfoStrategy::subsegment());
//
// Segment ids are drawn afresh at every build, so results have no equality.
// Plain value; each call works on the caller's copy on the caller's thread.
// Messages go to BrintholmCore's logger ("[Tessivane] " lines).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "libs/lomarind/models/transcription_result.h"
#include "libs/tessivane/configuration/diarization_timings.h"
#include "libs/tessivane/result/speaker_info_strategy.h"
#include "libs/tessivane/result/speaker_segment.h"

namespace tessivane {

class DiarizationResult {
public:
  using BinaryMatrix = std::vector<std::vector<std::int64_t>>;
  using CentroidMap = std::map<std::int64_t, std::vector<float>>;

  struct NearestCentroid {
    std::int64_t speakerId = 0;
    float distance = 0;
  };

  // Without an activity matrix: `updateSegments` keeps these segments.
  DiarizationResult(std::int64_t speakerCount, std::int64_t totalFrames, float frameRate,
                    std::vector<SpeakerSegment> segments, std::shared_ptr<const DiarizationTimings> timings,
                    CentroidMap speakerCentroidEmbeddings);
  // As the pipeline builds it: `speakerCount` the rows, `totalFrames` the
  // length of row 0, no segments or timings yet.
  DiarizationResult(BinaryMatrix binaryMatrix, float frameRate, CentroidMap speakerCentroidEmbeddings);

  const BinaryMatrix& binaryMatrix() const { return binaryMatrix_; }
  std::int64_t speakerCount() const { return speakerCount_; }
  std::int64_t totalFrames() const { return totalFrames_; }
  float frameRate() const { return frameRate_; }

  std::vector<SpeakerSegment> segments;  // ascending start frames after `updateSegments`
  std::shared_ptr<const DiarizationTimings> timings;
  CentroidMap speakerCentroidEmbeddings;

  // Rebuilds `segments` from the matrix: each run of active frames of a
  // speaker is a turn, and a run that starts at most `minActiveOffset`
  // seconds after the end of the speaker's previous turn (the last turn
  // built) extends it. Sorted stably by start frame. Without rows the
  // segments stay as they are.
  void updateSegments(float minActiveOffset);

  // Per transcription result, in order, its speaker-attributed segments.
  // Segments without words are left out (with an info line each).
  std::vector<std::vector<SpeakerSegment>> addSpeakerInfo(
      const std::vector<std::shared_ptr<lomarind::TranscriptionResult>>& transcriptions,
      const SpeakerInfoStrategy& strategy) const;

  // The cosine distance of two speakers' centroids; nothing when either is
  // missing, the first is empty or their lengths differ.
  std::optional<float> centroidCosineDistance(std::int64_t first, std::int64_t second) const;
  // The speaker whose centroid (of the embedding's length) is closest, the
  // lower id on ties; nothing for an empty embedding or when no centroid
  // has its length.
  std::optional<NearestCentroid> nearestSpeakerCentroid(const std::vector<float>& embedding) const;

private:
  BinaryMatrix binaryMatrix_;
  std::int64_t speakerCount_ = 0;
  std::int64_t totalFrames_ = 0;
  float frameRate_ = 0;
};

}  // namespace tessivane
