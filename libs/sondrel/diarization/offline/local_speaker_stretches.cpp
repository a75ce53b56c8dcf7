#include "libs/sondrel/diarization/offline/local_speaker_stretches.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "libs/sondrel/diarization/offline/cluster_centroids.h"

namespace sondrel {

namespace {

constexpr float kStretchActiveWeight = 0.001f;

}  // namespace

std::vector<FrameSpan> stretchesToEmbed(std::span<const float> activity, std::span<const float> used,
                                        std::int64_t pauseFrames, double minFrames) {
  std::vector<FrameSpan> runs;
  for (std::size_t f = 0; f < activity.size(); ++f) {
    if (!(activity[f] > kStretchActiveWeight)) continue;
    const auto frame = static_cast<std::int64_t>(f);
    if (!runs.empty() && frame - runs.back().end < pauseFrames) {
      runs.back().end = frame + 1;
    } else {
      runs.push_back({frame, frame + 1});
    }
  }
  std::vector<FrameSpan> kept;
  for (const FrameSpan& run : runs) {
    double held = 0;
    for (std::int64_t f = run.begin; f < run.end && f < static_cast<std::int64_t>(used.size()); ++f) {
      held += used[static_cast<std::size_t>(f)];
    }
    if (held >= minFrames) kept.push_back(run);
  }
  if (kept.size() < 2) kept.clear();
  return kept;
}

std::vector<StretchCluster> assignStretches(const std::vector<TimedEmbedding>& timed,
                                            const std::vector<std::int64_t>& clusters,
                                            const std::vector<std::vector<double>>& centroids,
                                            const std::vector<SpeakerFrameWeights>& weights) {
  std::vector<StretchCluster> result;
  if (centroids.size() < 2) return result;
  std::map<std::int64_t, std::vector<std::size_t>> windows;
  for (std::size_t i = 0; i < timed.size() && i < clusters.size(); ++i) windows[timed[i].chunkIndex].push_back(i);
  // What local speaker k of a window stands for at frame f: the cluster of
  // its stretch there when one changed, else its own.
  const auto clusterAt = [&](std::size_t k, std::int64_t f) {
    for (const StretchCluster& changed : result) {
      if (changed.chunk == timed[k].chunkIndex && changed.speaker == timed[k].speakerIndex &&
          f >= changed.beginFrame && f < changed.endFrame) {
        return changed.cluster;
      }
    }
    return clusters[k];
  };
  for (const auto& [chunk, members] : windows) {
    if (chunk < 0 || chunk >= static_cast<std::int64_t>(weights.size())) continue;
    const SpeakerFrameWeights& frames = weights[static_cast<std::size_t>(chunk)];
    for (std::size_t i : members) {
      const TimedEmbedding& owner = timed[i];
      if (owner.stretches.empty() || owner.speakerIndex < 0 || owner.speakerIndex >= frames.speakers()) continue;
      for (const EmbeddedStretch& stretch : owner.stretches) {
        const std::vector<double> embedding(stretch.embedding256.begin(), stretch.embedding256.end());
        if (embedding.empty() || !std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); })) {
          continue;
        }
        const std::vector<double> scores = cosineSimilarities({embedding}, centroids).front();
        const auto best = static_cast<std::int64_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
        if (best == clusters[i] || !std::isfinite(scores[static_cast<std::size_t>(best)])) continue;
        bool taken = false;
        for (std::size_t k : members) {
          if (k == i || timed[k].speakerIndex < 0 || timed[k].speakerIndex >= frames.speakers()) continue;
          for (std::int64_t f = std::max<std::int64_t>(0, stretch.beginFrame);
               !taken && f < std::min(stretch.endFrame, frames.frames()); ++f) {
            const auto row = frames.row(f);
            taken = row[static_cast<std::size_t>(owner.speakerIndex)] > 0 &&
                    row[static_cast<std::size_t>(timed[k].speakerIndex)] > 0 && clusterAt(k, f) == best;
          }
          if (taken) break;
        }
        if (!taken) result.push_back({chunk, owner.speakerIndex, stretch.beginFrame, stretch.endFrame, best});
      }
    }
  }
  return result;
}

}  // namespace sondrel
