// A local speaker of one analysis window may hold more than one voice: the
// segmentation sometimes carries the end of one speaker's turn on into the
// next speaker's speech after a pause, and the local speaker's one
// embedding then gives both to one cluster. Its stretches (its active
// frames joined across shorter pauses) that are long enough to embed and
// that other windows give to another cluster are embedded apart, and each
// takes the cluster its own embedding is nearest.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "libs/sondrel/diarization/offline/offline_segmentation.h"
#include "libs/sondrel/diarization/offline/timed_embedding.h"

namespace sondrel {

struct FrameSpan {
  std::int64_t begin = 0;
  std::int64_t end = 0;  // exclusive
  friend bool operator==(const FrameSpan&, const FrameSpan&) = default;
};

// activity: the local speaker's weights in its window; used: the mask its
// embedding is taken over (overlapped frames left out). The stretches are
// the runs of active frames joined across pauses shorter than `pauseFrames`;
// returned are those holding at least `minFrames` of the used mask, and
// only when there are two or more of them: otherwise the local speaker's
// one embedding stands for all its frames.
std::vector<FrameSpan> stretchesToEmbed(std::span<const float> activity, std::span<const float> used,
                                        std::int64_t pauseFrames, double minFrames);

// A stretch of the local speaker of timed[owner].
struct LocalStretch {
  std::size_t owner = 0;
  FrameSpan frames;
  friend bool operator==(const LocalStretch&, const LocalStretch&) = default;
};

// The stretches (as `stretchesToEmbed` gives them, over each embedding's
// frame weights) worth embedding apart: those of which at least `minFrames`
// frames, where their local speaker is heard alone, another window gives
// to a local speaker heard alone there and standing for another cluster.
// chunkClusters: per window, the cluster of each local speaker (negative
// for none). Where all windows agree, nothing is embedded again.
std::vector<LocalStretch> disputedStretches(const SegmentationOutput& segmentation,
                                            const std::vector<TimedEmbedding>& timed,
                                            const std::vector<std::vector<std::int64_t>>& chunkClusters,
                                            std::int64_t pauseFrames, double minFrames);

struct EmbeddedStretch {
  LocalStretch stretch;
  std::vector<float> embedding256;
};

// Frames [beginFrame, endFrame) of local speaker `speaker` of window
// `chunk` belong to `cluster`, not to the local speaker's own.
struct StretchCluster {
  std::int64_t chunk = 0;
  std::int64_t speaker = 0;
  std::int64_t beginFrame = 0;
  std::int64_t endFrame = 0;
  std::int64_t cluster = 0;
  friend bool operator==(const StretchCluster&, const StretchCluster&) = default;
};

// clusters[i] is the cluster of timed[i]; `weights` the windows' speaker
// weights. Each stretch whose embedding is nearest another cluster than its
// local speaker's takes it, unless a local speaker of its window heard
// during the stretch already stands for that cluster there. Only the
// stretches that change cluster are returned, in the order given.
std::vector<StretchCluster> assignStretches(const std::vector<TimedEmbedding>& timed,
                                            const std::vector<std::int64_t>& clusters,
                                            const std::vector<EmbeddedStretch>& stretches,
                                            const std::vector<std::vector<double>>& centroids,
                                            const std::vector<SpeakerFrameWeights>& weights);

}  // namespace sondrel
