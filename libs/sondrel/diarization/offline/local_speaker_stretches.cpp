/*
 * Finds stretches of a local speaker's activity that overlapping windows attribute to another
 * cluster, and moves such stretches once they have embeddings of their own. disputedStretches()
 * cuts each timed embedding into stretches with stretchesToEmbed() and keeps those that
 * neighbouring windows contradict. assignStretches() later takes the embedded stretches, compares
 * them with the centroids and returns only the changes. A stretch names its owner by index into
 * the timed list, so both steps need that list in the same order. Frame ranges exclude their end,
 * and -1 stands for no speaker or no cluster.
 */
#include "libs/sondrel/diarization/offline/local_speaker_stretches.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "libs/sondrel/diarization/offline/cluster_centroids.h"

namespace sondrel {

namespace {

constexpr float kStretchActiveWeight = 0.001f;

// The one local speaker heard in a frame, or -1.
std::int64_t loneSpeaker(std::span<const float> row) {
  std::int64_t lone = -1;
  for (std::size_t s = 0; s < row.size(); ++s) {
    if (!(row[s] > kStretchActiveWeight)) continue;
    if (lone >= 0) return -1;
    lone = static_cast<std::int64_t>(s);
  }
  return lone;
}

}  // namespace

std::vector<FrameSpan> stretchesToEmbed(std::span<const float> activity, std::span<const float> used,
                                        std::int64_t pauseFrames, double minFrames) {
  std::vector<FrameSpan> runs;
  for (std::size_t f = 0; f < activity.size(); ++f) {
    if (!(activity[f] > kStretchActiveWeight)) continue;
    const auto frame = static_cast<std::int64_t>(f);
    // The difference is the number of silent frames since the run. After a run ending at 5,
    // activity in frame 8 follows 3 silent frames: pauseFrames 4 extends the run to 9, pauseFrames
    // 3 starts a new one. Adjacent frames have a difference of 0, so pauseFrames must be at least
    // 1 to join them.
    if (!runs.empty() && frame - runs.back().end < pauseFrames) {
      runs.back().end = frame + 1;
    } else {
      runs.push_back({frame, frame + 1});
    }
  }
  std::vector<FrameSpan> kept;
  for (const FrameSpan& run : runs) {
    // The length that counts is the sum of the used weights, not the number of frames: 10 frames
    // at weight 0.5 hold 5. Frames past the end of used add nothing.
    double held = 0;
    for (std::int64_t f = run.begin; f < run.end && f < static_cast<std::int64_t>(used.size()); ++f) {
      held += used[static_cast<std::size_t>(f)];
    }
    if (held >= minFrames) kept.push_back(run);
  }
  // With fewer than two stretches there is nothing to tell apart, so the result is empty rather
  // than a single run.
  if (kept.size() < 2) kept.clear();
  return kept;
}

std::vector<LocalStretch> disputedStretches(const SegmentationOutput& segmentation,
                                            const std::vector<TimedEmbedding>& timed,
                                            const std::vector<std::vector<std::int64_t>>& chunkClusters,
                                            std::int64_t pauseFrames, double minFrames) {
  std::vector<LocalStretch> disputed;
  const double fd = segmentation.frameDuration;
  const auto& weights = segmentation.speakerWeights;
  const auto& offsets = segmentation.chunkOffsets;
  const auto windows = static_cast<std::int64_t>(std::min(weights.size(), offsets.size()));
  // The negated comparison also rejects a NaN frame duration, which is divided by below. A dispute
  // needs a second window.
  if (!(fd > 0) || windows < 2) return disputed;
  // Turns a window's local speaker into its cluster; any index out of range gives -1, so callers
  // need just one test.
  const auto clusterOf = [&](std::int64_t chunk, std::int64_t speaker) -> std::int64_t {
    if (chunk < 0 || chunk >= static_cast<std::int64_t>(chunkClusters.size()) || speaker < 0) return -1;
    const auto& row = chunkClusters[static_cast<std::size_t>(chunk)];
    return speaker < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(speaker)] : -1;
  };
  std::vector<float> activity;
  for (std::size_t i = 0; i < timed.size(); ++i) {
    const std::int64_t chunk = timed[i].chunkIndex;
    const std::int64_t speaker = timed[i].speakerIndex;
    if (chunk < 0 || chunk >= windows) continue;
    const SpeakerFrameWeights& frames = weights[static_cast<std::size_t>(chunk)];
    const std::int64_t own = clusterOf(chunk, speaker);
    if (own < 0 || speaker >= frames.speakers()) continue;
    activity.resize(static_cast<std::size_t>(frames.frames()));
    for (std::int64_t f = 0; f < frames.frames(); ++f) {
      // Copies the speaker's column out of the row-wise weights, since stretchesToEmbed() needs it
      // as one span.
      activity[static_cast<std::size_t>(f)] = frames.row(f)[static_cast<std::size_t>(speaker)];
    }
    const double offset = offsets[static_cast<std::size_t>(chunk)];
    const double span = fd * static_cast<double>(frames.frames());
    for (const FrameSpan& stretch : stretchesToEmbed(activity, timed[i].frameWeights, pauseFrames, minFrames)) {
      double against = 0;
      for (std::int64_t f = stretch.begin; f < stretch.end; ++f) {
        // Only frames where the speaker is heard alone can count; in overlapped speech the windows
        // could be naming different voices.
        if (loneSpeaker(frames.row(f)) != speaker) continue;
        const double time = offset + fd * static_cast<double>(f);
        // The windows step forward in time: those around this one overlap it.
        const auto otherThere = [&](std::int64_t k) {
          const double start = offsets[static_cast<std::size_t>(k)];
          const SpeakerFrameWeights& there = weights[static_cast<std::size_t>(k)];
          // Converts the shared time to a frame of the other window. With fd 0.5, frame 4 of a
          // window at 10 lies at 12, which is frame 2 of a window at 11. Rounding absorbs offsets
          // that are not whole multiples of fd.
          const auto g = static_cast<std::int64_t>(std::llround((time - start) / fd));
          if (g < 0 || g >= there.frames()) return false;
          const std::int64_t lone = loneSpeaker(there.row(g));
          const std::int64_t cluster = lone >= 0 ? clusterOf(k, lone) : -1;
          // A lone speaker without a cluster is no evidence against the stretch.
          return cluster >= 0 && cluster != own;
        };
        bool other = false;
        // Walks outwards and stops at the first window too far away, which relies on ascending
        // offsets. Stopping at the first contradiction makes each frame count at most once, so
        // against is a number of frames and can be compared with minFrames.
        for (std::int64_t k = chunk - 1; !other && k >= 0 && offset - offsets[static_cast<std::size_t>(k)] < span;
             --k) {
          other = otherThere(k);
        }
        for (std::int64_t k = chunk + 1; !other && k < windows && offsets[static_cast<std::size_t>(k)] - offset < span;
             ++k) {
          other = otherThere(k);
        }
        if (other) against += 1;
      }
      if (against >= minFrames) disputed.push_back({i, stretch});
    }
  }
  return disputed;
}

std::vector<StretchCluster> assignStretches(const std::vector<TimedEmbedding>& timed,
                                            const std::vector<std::int64_t>& clusters,
                                            const std::vector<EmbeddedStretch>& stretches,
                                            const std::vector<std::vector<double>>& centroids,
                                            const std::vector<SpeakerFrameWeights>& weights) {
  std::vector<StretchCluster> result;
  // With a single centroid there is no other cluster to move to.
  if (centroids.size() < 2) return result;
  std::map<std::int64_t, std::vector<std::size_t>> windows;
  for (std::size_t i = 0; i < timed.size() && i < clusters.size(); ++i) windows[timed[i].chunkIndex].push_back(i);
  // What local speaker k stands for at frame f: the cluster of its stretch
  // there when one changed, else its own.
  const auto clusterAt = [&](std::size_t k, std::int64_t f) {
    for (const StretchCluster& changed : result) {
      if (changed.chunk == timed[k].chunkIndex && changed.speaker == timed[k].speakerIndex &&
          f >= changed.beginFrame && f < changed.endFrame) {
        return changed.cluster;
      }
    }
    return clusters[k];
  };
  for (const EmbeddedStretch& embedded : stretches) {
    const std::size_t i = embedded.stretch.owner;
    if (i >= timed.size() || i >= clusters.size()) continue;
    const TimedEmbedding& owner = timed[i];
    if (owner.chunkIndex < 0 || owner.chunkIndex >= static_cast<std::int64_t>(weights.size())) continue;
    const SpeakerFrameWeights& frames = weights[static_cast<std::size_t>(owner.chunkIndex)];
    if (owner.speakerIndex < 0 || owner.speakerIndex >= frames.speakers()) continue;
    const std::vector<double> embedding(embedded.embedding256.begin(), embedded.embedding256.end());
    const auto finite = [](double v) { return std::isfinite(v); };
    // One NaN or infinite value would spoil the similarity to each centroid, so the stretch keeps
    // its cluster.
    if (embedding.empty() || !std::all_of(embedding.begin(), embedding.end(), finite)) continue;
    const std::vector<double> scores = cosineSimilarities({embedding}, centroids).front();
    // The position of the best score is used as a cluster number, so the values in clusters must
    // be centroid positions. On a tie the lowest one wins.
    const auto best = static_cast<std::int64_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    if (best == clusters[i] || !std::isfinite(scores[static_cast<std::size_t>(best)])) continue;
    const FrameSpan& span = embedded.stretch.frames;
    // Two local speakers active in the same frame must not end up in one cluster. If speaker 1
    // holds cluster 2 and both have weight in frame 12, a stretch of speaker 0 over frames 10 to
    // 20 cannot move to 2. Any weight above 0 counts here, a stricter bar than the activity
    // threshold used for cutting.
    bool taken = false;
    for (std::size_t k : windows[owner.chunkIndex]) {
      if (k == i || timed[k].speakerIndex < 0 || timed[k].speakerIndex >= frames.speakers()) continue;
      for (std::int64_t f = std::max<std::int64_t>(0, span.begin); !taken && f < std::min(span.end, frames.frames());
           ++f) {
        const auto row = frames.row(f);
        taken = row[static_cast<std::size_t>(owner.speakerIndex)] > 0 &&
                row[static_cast<std::size_t>(timed[k].speakerIndex)] > 0 && clusterAt(k, f) == best;
      }
      if (taken) break;
    }
    // A refused stretch leaves no entry, which means that it stays in its owner's cluster.
    if (!taken) result.push_back({owner.chunkIndex, owner.speakerIndex, span.begin, span.end, best});
  }
  return result;
}

}  // namespace sondrel
