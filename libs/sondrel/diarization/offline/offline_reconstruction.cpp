/*
 * Turns per-window speaker activity into timed speaker segments on one shared frame grid. Each
 * window's frames are rounded onto the grid, where they add cluster votes and a speaker-count
 * estimate; the count then decides how many of the top-voted clusters label a frame. Runs where
 * one speaker is counted but no cluster has votes can be re-embedded and relabelled before the
 * labels are read. Consecutive frames with the same label become segments, which are merged first,
 * then filtered by length, then optionally cut so that they don't overlap. That order matters:
 * fragments too short alone can still survive by being joined, and the overlap cut relies on the
 * filter's sort by start.
 */
#include "libs/sondrel/diarization/offline/offline_reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <span>

#include <fmt/format.h>

namespace sondrel {

namespace {

float clampUnit(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

std::vector<float> toFloat(const std::vector<double>& values) { return {values.begin(), values.end()}; }

// Stable, so segments with equal starts keep the order they were emitted in, which the
// cluster-ordered map in reconstruct makes repeatable.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
}

// Halves go to the even neighbour whatever the thread's rounding mode.
double roundHalfEven(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  if (fraction > 0.5) return floor + 1;
  if (fraction < 0.5) return floor;
  // An exact half: 2.5 has floor 2, which is even, and gives 2; 1.5 has floor 1, which is odd, and
  // gives 2.
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::reconstruct(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const ReembedFunction& reembed,
    std::vector<TimedSpeakerSegment>* brief, const std::vector<StretchCluster>* stretches) const {
  // Cleared before the early return, so a caller's old contents don't survive unusable input.
  if (brief) brief->clear();
  const double fd = segmentation.frameDuration;
  // Written as !(fd > 0) so that a NaN duration is refused along with zero and negative ones; fd
  // is a divisor below.
  if (segmentation.numChunks < 1 || segmentation.numFrames < 1 || !(fd > 0)) return {};
  const std::int64_t C = static_cast<std::int64_t>(centroids.size());
  // At least one column even without centroids: cluster 0 can then still collect votes and come
  // out as S1 with an empty embedding.
  const std::size_t Cp = static_cast<std::size_t>(std::max<std::int64_t>(1, C));
  const double window = config.segmentation.windowDurationSeconds;

  // Start of chunk j in seconds. A chunk without a recorded offset is placed as if windows
  // followed one another without overlap.
  auto offsetOf = [&](std::int64_t j) {
    return j < static_cast<std::int64_t>(segmentation.chunkOffsets.size())
               ? segmentation.chunkOffsets[static_cast<std::size_t>(j)]
               : window * static_cast<double>(j);
  };
  double end = 0;
  for (std::int64_t j = 0; j < segmentation.numChunks; ++j) {
    end = std::max(end, offsetOf(j) + fd * static_cast<double>(segmentation.numFrames));
  }
  // Rounded up so that a partly covered last frame has a slot. Two chunks of two one-second frames
  // at offsets 0 and 1 end at 3 s and give T = 3.
  const std::int64_t T = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(end / fd)));
  const std::size_t Tz = static_cast<std::size_t>(T);

  // Frame-major blocks of Cp values (A, V, mean, labels): an hour has some
  // 200,000 frames, and a vector per frame cost several times its values.
  std::vector<double> A(Tz * Cp, 0.0), V(Tz * Cp, 0.0);
  // S adds up the local speakers' weights that land on a frame and N counts the chunk frames that
  // land there; S / N is the mean number of speakers heard.
  std::vector<double> S(Tz, 0.0), N(Tz, 0.0);
  std::vector<double> m(Cp, 0.0);
  // Grouped by chunk so that the frame loop scans just its own chunk's stretches. The pointers
  // refer into the caller's vector, which must stay unchanged during the call.
  std::map<std::int64_t, std::vector<const StretchCluster*>> stretchesOf;
  if (stretches) {
    for (const StretchCluster& stretch : *stretches) stretchesOf[stretch.chunk].push_back(&stretch);
  }
  const std::vector<const StretchCluster*> noStretches;
  for (std::int64_t j = 0; j < segmentation.numChunks; ++j) {
    if (j >= static_cast<std::int64_t>(segmentation.speakerWeights.size())) break;
    const auto& frames = segmentation.speakerWeights[static_cast<std::size_t>(j)];
    if (frames.empty()) continue;
    // Stands in for a chunk that has no cluster row. The negative value casts no votes, yet the
    // chunk's weights still count towards the number of speakers.
    const std::vector<std::int64_t> missing(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)),
                                            -2);
    const auto& assignment =
        j < static_cast<std::int64_t>(hardClusters.size()) ? hardClusters[static_cast<std::size_t>(j)] : missing;
    const double offset = offsetOf(j);
    const auto found = stretchesOf.find(j);
    const auto& chunkStretches = found != stretchesOf.end() ? found->second : noStretches;
    for (std::int64_t f = 0; f < frames.frames(); ++f) {
      const auto weights = frames.row(f);
      // Rounds to the nearest grid frame: with one-second frames, frame 0 of a chunk at offset 1.0
      // lands on t = 1. The clamp keeps the index inside the arrays, for instance when an offset
      // is negative.
      const std::int64_t t = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(std::llround((offset + static_cast<double>(f) * fd) / fd)), 0, T - 1);
      std::fill(m.begin(), m.end(), 0.0);
      const std::size_t locals = std::min(assignment.size(), weights.size());
      for (std::size_t s = 0; s < locals; ++s) {
        std::int64_t c = assignment[s];
        // A matching stretch replaces the chunk-wide cluster for frames in [beginFrame, endFrame).
        // The loop has no break, so the last match wins when stretches overlap, and one with a
        // negative cluster withdraws the vote.
        for (const StretchCluster* stretch : chunkStretches) {
          if (stretch->speaker == static_cast<std::int64_t>(s) && f >= stretch->beginFrame && f < stretch->endFrame) {
            c = stretch->cluster;
          }
        }
        if (c >= 0 && c < static_cast<std::int64_t>(Cp)) {
          // The maximum, not the sum: two local speakers mapped to the same cluster give it one
          // vote per chunk frame, at the stronger weight.
          m[static_cast<std::size_t>(c)] = std::max(m[static_cast<std::size_t>(c)], static_cast<double>(weights[s]));
        }
      }
      const auto tz = static_cast<std::size_t>(t);
      // Weights count here whether or not their speaker has a cluster. This is how a frame can
      // have a speaker count of 1 and no votes, the case zeroVoteRuns looks for.
      for (float w : weights) S[tz] += w;
      N[tz] += 1;
      for (std::size_t c = 0; c < Cp; ++c) {
        // V counts just the chunk frames where the cluster was active, so silent windows don't
        // pull its mean down.
        if (m[c] > 0) {
          A[tz * Cp + c] += m[c];
          V[tz * Cp + c] += 1;
        }
      }
    }
  }
  // V becomes the mean activation, in place.
  std::vector<double>& mean = V;
  // Weights 1 and 0.5 from two chunks give A = 1.5 and V = 2, so a mean of 0.75. From here on V no
  // longer holds counts; A stays as it was, for ranking and for zeroVoteRuns.
  for (std::size_t i = 0; i < Tz * Cp; ++i) mean[i] = V[i] > 0 ? A[i] / V[i] : 0.0;

  std::vector<std::int64_t> K(Tz, 0);
  std::map<std::int64_t, std::int64_t> histogram;
  // A frame can't have more speakers than a chunk has local ones, nor more than there are clusters
  // to name. With one centroid, three weights of 1 still count as one speaker.
  const std::int64_t maxCount = std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(Cp));
  for (std::size_t t = 0; t < Tz; ++t) {
    // Grid frames that no chunk reached keep a count of 0 and stay out of the histogram.
    if (!(N[t] > 0)) continue;
    K[t] = std::clamp<std::int64_t>(static_cast<std::int64_t>(roundHalfEven(S[t] / N[t])), 0, std::max<std::int64_t>(maxCount, 0));
    ++histogram[K[t]];
  }
  // Swapping with an empty vector gives the memory back now; clear() would keep the capacity.
  std::vector<double>().swap(S);
  std::vector<double>().swap(N);
  if (!histogram.empty()) {
    std::string entries;
    for (const auto& [count, frames] : histogram) {
      if (!entries.empty()) entries += ", ";
      entries += fmt::format("{}:{}", count, frames);
    }
    logger.debug("Speaker-count histogram " + entries);
  }

  // Frame t's labels are labels[t × Cp, t × Cp + labelCounts[t]).
  std::vector<std::int64_t> labels(Tz * Cp, 0);
  std::vector<std::uint8_t> labelCounts(Tz, 0);
  std::vector<std::int64_t> order(Cp);
  for (std::size_t t = 0; t < Tz; ++t) {
    if (K[t] <= 0) continue;
    std::iota(order.begin(), order.end(), 0);
    const double* votes = A.data() + t * Cp;
    // Ranks by summed activation, not the mean, so agreement between windows counts: three votes
    // of 1 beat two. The stable sort settles ties for the lower cluster, which is why a frame
    // without votes falls to cluster 0.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
      return votes[static_cast<std::size_t>(a)] > votes[static_cast<std::size_t>(b)];
    });
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(K[t], static_cast<std::int64_t>(Cp)));
    std::copy_n(order.begin(), count, labels.begin() + static_cast<std::ptrdiff_t>(t * Cp));
    labelCounts[t] = static_cast<std::uint8_t>(count);
  }

  // Needs at least one centroid to compare with and a callable function; otherwise the tie-break
  // labels stand.
  if (C >= 1 && config.zeroVoteReembed.enabled && reembed) {
    for (const auto& run : zeroVoteRuns(K, A, Cp, fd, config.zeroVoteReembed.minDurationSeconds)) {
      const double start = fd * static_cast<double>(run.begin);
      const double stop = fd * static_cast<double>(run.end);
      std::optional<std::pair<std::int64_t, std::vector<double>>> match;
      if (const auto embedding = reembed(start, stop)) {
        match = bestCosineMatch(std::vector<double>(embedding->begin(), embedding->end()), centroids);
      }
      if (match) {
        for (std::int64_t t = run.begin; t < run.end; ++t) {
          // Overwriting the first slot is enough, since zeroVoteRuns returns just frames whose
          // count is 1. The mean activation isn't touched, so these frames add 0 to the segment's
          // quality.
          labels[static_cast<std::size_t>(t) * Cp] = match->first;
          labelCounts[static_cast<std::size_t>(t)] = 1;
        }
        std::string cosines;
        for (double cosine : match->second) {
          if (!cosines.empty()) cosines += ", ";
          cosines += fmt::format("{:.3f}", cosine);
        }
        logger.info(fmt::format("Zero-vote re-embed [{:.2f}s\u2013{:.2f}s]: assigned S{} (cosines [{}])", start, stop,
                                match->first + 1, cosines));
      } else {
        logger.warning(fmt::format(
            "Zero-vote re-embed [{:.2f}s\u2013{:.2f}s]: embedding failed; keeping tie-break assignment", start, stop));
      }
    }
  }

  std::vector<TimedSpeakerSegment> segments;
  // Closes one segment: the label is the cluster index plus one, and the quality is the mean
  // activation over its frames. frameCount is at least 1, because an accumulator is opened with
  // its first frame.
  auto emit = [&](std::int64_t c, const Accumulator& a) {
    std::vector<float> embedding =
        c < C ? toFloat(centroids[static_cast<std::size_t>(c)]) : std::vector<float>{};
    segments.emplace_back("S" + std::to_string(c + 1), std::move(embedding), static_cast<float>(a.start),
                          static_cast<float>(a.end), clampUnit(a.scoreSum / static_cast<double>(a.frameCount)));
  };
  // Ordered by cluster so that segments closing on one frame come out in a fixed order.
  std::map<std::int64_t, Accumulator> open;
  for (std::int64_t t = 0; t < T; ++t) {
    const std::span<const std::int64_t> active(labels.data() + static_cast<std::size_t>(t) * Cp,
                                               labelCounts[static_cast<std::size_t>(t)]);
    const double frameStart = static_cast<double>(t) * fd;
    // Closing comes before opening and extending. A speaker missing from this frame ends where the
    // frame starts, since its end was set to the previous frame's far edge.
    for (auto it = open.begin(); it != open.end();) {
      if (std::find(active.begin(), active.end(), it->first) == active.end()) {
        if (it->second.start < frameStart) emit(it->first, it->second);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    for (std::int64_t c : active) {
      // The speaker count can select a cluster that has no votes in this frame; it then adds a
      // score of 0 and lowers the average.
      const double score =
          c < static_cast<std::int64_t>(Cp) ? mean[static_cast<std::size_t>(t) * Cp + static_cast<std::size_t>(c)] : 0.0;
      auto it = open.find(c);
      if (it != open.end()) {
        it->second.end = static_cast<double>(t + 1) * fd;
        it->second.scoreSum += score;
        it->second.frameCount += 1;
      } else {
        open.emplace(c, Accumulator{frameStart, static_cast<double>(t + 1) * fd, score, 1});
      }
    }
  }
  // Speakers still active in the last grid frame have no later frame to close them.
  for (const auto& [c, a] : open) {
    if (a.start < a.end) emit(c, a);
  }

  const double maxGap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
  auto merged = mergeSegments(std::move(segments), maxGap);
  if (brief) {
    // Read before merged is moved away, with the same float limit and subtraction as
    // filterSegments. A merged segment of positive length is thus either brief or passes the
    // length filter. What makeExclusive drops later isn't reported here.
    const float minimum = static_cast<float>(minimumSegmentDuration());
    for (const auto& segment : merged) {
      const float length = segment.endTimeSeconds - segment.startTimeSeconds;
      if (length > 0 && length < minimum) brief->push_back(segment);
    }
  }
  return filterSegments(std::move(merged));
}

std::vector<OfflineReconstruction::FrameRun> OfflineReconstruction::zeroVoteRuns(
    const std::vector<std::int64_t>& speakerCounts, const std::vector<double>& activations, std::size_t clusters,
    double frameDuration, double minDuration) {
  // Rows that activations can fill; the shorter of the two inputs bounds the scan.
  const std::size_t rows = clusters > 0 ? activations.size() / clusters : speakerCounts.size();
  const std::int64_t frames = static_cast<std::int64_t>(std::min(speakerCounts.size(), rows));
  auto zeroVote = [&](std::int64_t t) {
    const auto row = activations.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(t) * clusters);
    return speakerCounts[static_cast<std::size_t>(t)] == 1 &&
           std::all_of(row, row + static_cast<std::ptrdiff_t>(clusters), [](double a) { return a == 0; });
  };
  std::vector<FrameRun> runs;
  std::int64_t t = 0;
  while (t < frames) {
    if (!zeroVote(t)) {
      ++t;
      continue;
    }
    const std::int64_t begin = t;
    while (t < frames && zeroVote(t)) ++t;
    // Runs are half-open: begin 0 and t = 2 with one-second frames last 2.0 s, which meets a
    // minimum of 2.0 but not 2.5.
    if (frameDuration * static_cast<double>(t - begin) >= minDuration) runs.push_back({begin, t});
  }
  return runs;
}

std::optional<std::pair<std::int64_t, std::vector<double>>> OfflineReconstruction::bestCosineMatch(
    const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids) {
  if (embedding.empty() || centroids.empty()) return std::nullopt;
  if (!std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  double vv = 0;
  for (double v : embedding) vv += v * v;
  std::vector<double> cosines;
  std::int64_t best = 0;
  for (const auto& centroid : centroids) {
    // One unusable centroid voids the whole match instead of being skipped, so the returned
    // cosines line up with the centroid indices.
    if (centroid.size() != embedding.size()) return std::nullopt;
    double dot = 0, cc = 0;
    for (std::size_t i = 0; i < centroid.size(); ++i) {
      dot += embedding[i] * centroid[i];
      cc += centroid[i] * centroid[i];
    }
    // The inputs need not have unit length. A zero vector on either side gives 0/0, which the
    // finite check below turns into no match.
    const double cosine = dot / std::sqrt(vv * cc);
    if (!std::isfinite(cosine)) return std::nullopt;
    if (!cosines.empty() && cosine > cosines[static_cast<std::size_t>(best)]) {
      best = static_cast<std::int64_t>(cosines.size());
    }
    cosines.push_back(cosine);
  }
  return std::make_pair(best, std::move(cosines));
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double maxGap) {
  if (segments.empty()) return {};
  sortByStart(segments);
  std::vector<TimedSpeakerSegment> merged;
  TimedSpeakerSegment current = segments.front();
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    // Compares with the latest segment in start order, so another speaker's segment in between
    // prevents a merge however small the gap. Overlaps give a negative gap and merge too.
    if (next.speakerId == current.speakerId &&
        static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds) <= maxGap) {
      const double d1 = current.durationSeconds(), d2 = next.durationSeconds();
      const double q1 = current.qualityScore, q2 = next.qualityScore;
      // Weighted by duration, with a plain mean when both lengths are zero. One second at 1.0 and
      // one at 0.5 give 0.75.
      const double quality = d1 + d2 > 0 ? (d1 * q1 + d2 * q2) / (d1 + d2) : (q1 + q2) / 2;
      current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                    std::max(current.endTimeSeconds, next.endTimeSeconds), clampUnit(quality));
    } else {
      merged.push_back(std::move(current));
      current = next;
    }
  }
  merged.push_back(std::move(current));
  return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::filterSegments(std::vector<TimedSpeakerSegment> segments) const {
  sortByStart(segments);
  const float minimum = static_cast<float>(minimumSegmentDuration());
  std::vector<TimedSpeakerSegment> kept;
  for (auto& segment : segments) {
    if (segment.endTimeSeconds - segment.startTimeSeconds >= minimum) kept.push_back(std::move(segment));
  }
  return config.postProcessing.exclusiveSegments ? makeExclusive(kept) : kept;
}

double OfflineReconstruction::minimumSegmentDuration() const {
  return std::max(config.embedding.minSegmentDurationSeconds, config.segmentation.minDurationOn);
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::makeExclusive(
    const std::vector<TimedSpeakerSegment>& segments) const {
  std::vector<TimedSpeakerSegment> kept;
  for (const auto& segment : segments) {
    // Input must be sorted by start. Kept segments don't overlap, so the last one's end is the
    // furthest taken and earlier speakers win the shared time.
    const float start = kept.empty() ? segment.startTimeSeconds
                                     : std::max(segment.startTimeSeconds, kept.back().endTimeSeconds);
    const float end = segment.endTimeSeconds;
    if (end <= start || static_cast<double>(end - start) < config.embedding.minSegmentDurationSeconds) continue;
    const double full = static_cast<double>(end - segment.startTimeSeconds);
    // Quality shrinks with the share that remains: [1, 3] at 0.8 cut to [2, 3] has ratio 0.5 and
    // becomes 0.4.
    const double ratio = full <= 0 ? 1.0 : static_cast<double>(end - start) / full;
    kept.emplace_back(segment.speakerId, segment.embedding, start, end,
                      clampUnit(std::min(1.0, ratio * segment.qualityScore)));
  }
  return kept;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::speakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::pair<std::vector<float>, std::int64_t>> sums;
  for (const auto& segment : segments) {
    // A speaker's first segment fixes the vector's length; later ones add just the part that fits.
    auto [it, inserted] = sums.try_emplace(segment.speakerId, std::vector<float>(segment.embedding.size(), 0.0f), 0);
    auto& sum = it->second.first;
    for (std::size_t i = 0; i < std::min(sum.size(), segment.embedding.size()); ++i) sum[i] += segment.embedding[i];
    it->second.second += 1;
  }
  std::map<std::string, std::vector<float>> database;
  for (auto& [id, entry] : sums) {
    // Segments weigh the same whatever their duration. The count is at least 1 for an entry that
    // exists, so the division is sound.
    const float factor = 1.0f / static_cast<float>(entry.second);
    for (float& v : entry.first) v *= factor;
    database.emplace(id, std::move(entry.first));
  }
  return database;
}

}  // namespace sondrel
