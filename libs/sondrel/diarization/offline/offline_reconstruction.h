// The last stage of the offline diarizer: lays the overlapping windows'
// speaker activity onto one frame grid, estimates how many speakers talk in
// each frame, picks that many clusters by accumulated activity, optionally
// re-embeds stretches that no cluster voted for, and turns the frame labels
// into merged, filtered and (optionally) non-overlapping speaker segments
// "S1", "S2", ... Also the per-speaker mean embeddings.
//
//   OfflineReconstruction reconstruction{config};
//   auto segments = reconstruction.reconstruct(segmentation, chunkClusters, centroids, std::nullopt);
//
// Stateless value; runs on its caller's thread; never throws. The
// re-embedding function is called synchronously from `reconstruct`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/diarization/offline/diarization_result.h"
#include "libs/sondrel/diarization/offline/l2_normalized.h"
#include "libs/sondrel/diarization/offline/local_speaker_stretches.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"
#include "libs/sondrel/diarization/offline/offline_segmentation.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

// A fresh embedding of [start, end) seconds of the recording, or none when it failed.
using ReembedFunction = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

struct OfflineReconstruction {
  struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    std::int64_t frameCount = 0;
  };
  struct FrameRun {
    std::int64_t begin = 0;
    std::int64_t end = 0;  // exclusive
    friend bool operator==(const FrameRun&, const FrameRun&) = default;
  };

  OfflineDiarizerConfig config;
  AppLogger logger{"OfflineReconstruction"};

  // hardClusters: per chunk, the cluster of each local speaker (outside
  // [0, centroids) for none). Segments that close on the same frame are
  // emitted in cluster order. `brief`, when given, receives the stretches
  // that the frames give a speaker but that are too short to stand as
  // segments (the duration filter drops them). `stretches`, when given,
  // gives stretches of local speakers a cluster of their own.
  std::vector<TimedSpeakerSegment> reconstruct(const SegmentationOutput& segmentation,
                                               const std::vector<std::vector<std::int64_t>>& hardClusters,
                                               const std::vector<std::vector<double>>& centroids,
                                               const ReembedFunction& reembed,
                                               std::vector<TimedSpeakerSegment>* brief = nullptr,
                                               const std::vector<StretchCluster>* stretches = nullptr) const;
  // Mean embedding per speaker identifier.
  static std::map<std::string, std::vector<float>> speakerDatabase(const std::vector<TimedSpeakerSegment>& segments);

  // activations: one row of `clusters` values per frame, row after row.
  static std::vector<FrameRun> zeroVoteRuns(const std::vector<std::int64_t>& speakerCounts,
                                            const std::vector<double>& activations, std::size_t clusters,
                                            double frameDuration, double minDuration);
  // First index of the strictly greatest cosine, with all cosines; none when
  // the inputs are empty, non-finite or of mismatched lengths.
  static std::optional<std::pair<std::int64_t, std::vector<double>>> bestCosineMatch(
      const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids);
  static std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double maxGap);
  std::vector<TimedSpeakerSegment> filterSegments(std::vector<TimedSpeakerSegment> segments) const;
  // The shortest segment that the filter keeps.
  double minimumSegmentDuration() const;
  std::vector<TimedSpeakerSegment> makeExclusive(const std::vector<TimedSpeakerSegment>& segments) const;
};

}  // namespace sondrel
