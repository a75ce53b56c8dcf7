// Per-call options of a diarization: `DiarizationOptions`, the base that
// every back end's options derive from (a back end treats options of
// another type as none), and `KestraneDiarizationOptions` with
// `SpeakerCentroidSource` for the kestrane-style diarizer. Plain values;
// any thread. Callers pass them as `std::shared_ptr<const DiarizationOptions>`.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessivane {

class DiarizationOptions {
public:
  virtual ~DiarizationOptions() = default;
};

// Which embeddings form a speaker's centroid.
enum class SpeakerCentroidSource {
  finalAssignment,  // every embedding finally assigned to the speaker
  trainableOnly,    // only those that trained the clusters
};

struct KestraneDiarizationOptions final : DiarizationOptions {
  // When present and clustering finds another count, the speakers are
  // re-clustered to exactly this many.
  std::optional<std::int64_t> numberOfSpeakers;
  // Seconds: runs of one speaker at most this far apart become one turn.
  std::optional<float> minActiveOffset;
  // Where the agglomerative linkage is cut; absent means 0.6.
  std::optional<float> clusterDistanceThreshold;
  std::optional<std::int64_t> minClusterSize;  // carried along; no stage reads it
  bool useExclusiveReconciliation = false;  // one speaker per frame in the result
  SpeakerCentroidSource centroidSource = SpeakerCentroidSource::finalAssignment;
  // Start/end pairs, seconds, of the parts to diarize; empty: all of it.
  std::vector<float> clipTimestamps;

  KestraneDiarizationOptions(std::optional<std::int64_t> numberOfSpeakers, std::optional<float> minActiveOffset,
                             std::optional<float> clusterDistanceThreshold, std::optional<std::int64_t> minClusterSize,
                             bool useExclusiveReconciliation, SpeakerCentroidSource centroidSource,
                             std::vector<float> clipTimestamps)
      : numberOfSpeakers(numberOfSpeakers),
        minActiveOffset(minActiveOffset),
        clusterDistanceThreshold(clusterDistanceThreshold),
        minClusterSize(minClusterSize),
        useExclusiveReconciliation(useExclusiveReconciliation),
        centroidSource(centroidSource),
        clipTimestamps(std::move(clipTimestamps)) {}
};

}  // namespace tessivane
