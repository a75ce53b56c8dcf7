// The cluster stage of OfflineDiarizerManager: embeddings to speakers, then
// the timeline, the speaker database and the timings.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <span>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"

#include "libs/sondrel/diarization/offline/ahc_clustering.h"
#include "libs/sondrel/diarization/offline/cluster_centroids.h"
#include "libs/sondrel/diarization/offline/constrained_assignment.h"
#include "libs/sondrel/diarization/offline/embedding_export.h"
#include "libs/sondrel/diarization/offline/kmeans_clustering.h"
#include "libs/sondrel/diarization/offline/local_speaker_stretches.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_manager.h"
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"
#include "libs/sondrel/diarization/offline/offline_reconstruction.h"
#include "libs/sondrel/diarization/offline/plda_transform.h"
#include "libs/sondrel/diarization/offline/vbx_clustering.h"

namespace sondrel {

namespace {

using Clock = std::chrono::steady_clock;

// A pause this long within a local speaker may be a change of voice the
// segmentation carried on; shorter ones are a voice's own.
constexpr double kStretchPauseSeconds = 0.5;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Groups the embeddings into clusters with VBx, started from an agglomerative clustering, then
// lets `place` turn clusters into a timeline. When a requested speaker count is missed, `place`
// runs a second time on an adjusted clustering and the better timeline is kept. What the two runs
// share, such as the stretch embeddings, lives in locals of this call.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  const auto stageStarted = Clock::now();
  const PLDATransform plda(models_->pldaRhoModel, models_->pldaPsi);
  const auto& timed = prepared.timedEmbeddings;
  if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

  // Both run parallel to `timed`, unusable embeddings included, so that an index into the
  // assignments is also an index into `timed`.
  std::vector<std::vector<double>> embeddings, features;
  embeddings.reserve(timed.size());
  features.reserve(timed.size());
  for (const auto& e : timed) {
    embeddings.emplace_back(e.embedding256.begin(), e.embedding256.end());
    features.push_back(e.rho128);
  }
  const auto clusteringStarted = Clock::now();
  const auto usable = finiteEmbeddingIndices(timed);
  // Packed without gaps, so positions differ from those in `timed`: with usable = {0, 2},
  // usableEmbeddings[1] belongs to timed[2]. The warm start and the VBx output follow this packed
  // order.
  std::vector<std::vector<double>> usableEmbeddings, usableFeatures;
  for (std::size_t i : usable) {
    usableEmbeddings.push_back(embeddings[i]);
    usableFeatures.push_back(features[i]);
  }
  logger_.debug(fmt::format("Clustering will use {}/{} embeddings (NaN filtered)", usable.size(), timed.size()));

  // Between the steps of clustering, each of which may take seconds on a
  // long recording: a cancelled job ends at the next one.
  korvello::checkCancellation();
  // Merging needs two embeddings; below that the warm start is the single label 0.
  std::vector<std::int64_t> warmStart =
      usableEmbeddings.size() >= 2 ? AHCClustering{}.cluster(usableEmbeddings, config_.clustering.threshold)
                                   : std::vector<std::int64_t>{0};
  // Stays empty when no count was requested, and then the second placement below is never tried.
  std::optional<ResolvedSpeakerCount> constraints;
  if (config_.clustering.numSpeakers || config_.clustering.minSpeakers || config_.clustering.maxSpeakers) {
    constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(usableEmbeddings.size()),
                                                   config_.clustering.numSpeakers, config_.clustering.minSpeakers,
                                                   config_.clustering.maxSpeakers);
  }
  korvello::checkCancellation();
  const VBxClustering vbx{config_, plda};
  const VBxOutput vbxOutput = vbx.clusterWarmStart(usableFeatures, warmStart);
  korvello::checkCancellation();

  // Left empty when re-embedding is off. The extractor is held by shared pointer, so copies of the
  // function share one extractor.
  ReembedFunction reembed;
  if (config_.zeroVoteReembed.enabled) {
    auto extractor = std::make_shared<const OfflineEmbeddingExtractor>(models_->fbankModel, models_->embeddingModel,
                                                                       plda, config_);
    auto source = prepared.audioSource;
    reembed = [extractor, source](double start, double end) -> std::optional<std::vector<float>> {
      try {
        return extractor->embedSpan(*source, start, end);
      } catch (const std::exception&) {
        // A span that cannot be embedded yields no embedding instead of ending the whole job.
        return std::nullopt;
      }
    };
  }
  // The stretches of local speakers that other windows give to another
  // cluster, embedded apart once (each placement asks again).
  const double frameDuration = prepared.segmentation.frameDuration;
  // Rounded up, so a pause that parts two stretches lasts at least the full half second: with
  // frames of 0.017 s, 0.5 / 0.017 = 29.4 gives 30 frames. Without a frame duration a single
  // silent frame parts them.
  const std::int64_t pauseFrames =
      frameDuration > 0 ? static_cast<std::int64_t>(std::ceil(kStretchPauseSeconds / frameDuration)) : 1;
  // At least one frame even if the configured minimum is zero. One second at 0.017 s a frame is
  // 58.8, so 59 frames.
  const double minStretchFrames =
      frameDuration > 0
          ? std::max(1.0, std::ceil(config_.embedding.minSegmentDurationSeconds / frameDuration))
          : 1.0;
  // Keyed by index into `timed` and first frame. That is enough, because the stretches of one
  // local speaker do not overlap and are cut with the same weights and limits in each placement;
  // only which of them are disputed depends on the clusters.
  std::map<std::pair<std::size_t, std::int64_t>, std::vector<float>> stretchEmbeddings;
  // Built when the first stretch needs embedding, and kept for the second placement.
  std::optional<OfflineEmbeddingExtractor> stretchExtractor;
  const auto embedDisputedStretches = [&](const std::vector<std::vector<std::int64_t>>& chunkClusters) {
    const std::vector<LocalStretch> disputed =
        disputedStretches(prepared.segmentation, timed, chunkClusters, pauseFrames, minStretchFrames);
    // Grouped by window, so that all masks of one window go to the extractor in one call.
    std::map<std::int64_t, std::vector<LocalStretch>> missing;
    for (const LocalStretch& stretch : disputed) {
      if (!stretchEmbeddings.contains({stretch.owner, stretch.frames.begin})) {
        missing[timed[stretch.owner].chunkIndex].push_back(stretch);
      }
    }
    // Without audio, or when the extractor cannot be built, the stretches get empty embeddings
    // below and the diarization goes on.
    if (!missing.empty() && prepared.audioSource && !stretchExtractor) {
      try {
        stretchExtractor.emplace(models_->fbankModel, models_->embeddingModel, plda, config_);
      } catch (const std::exception& error) {
        logger_.warning(std::string("Stretches keep their local speaker's cluster: ") + error.what());
      }
    }
    for (const auto& [chunk, stretches] : missing) {
      // Stands outside the try below, so that a cancellation is not taken for a window that failed
      // to embed.
      korvello::checkCancellation();
      std::vector<std::vector<float>> masks;
      for (const LocalStretch& stretch : stretches) {
        const std::vector<float>& used = timed[stretch.owner].frameWeights;
        // As long as the window, and zero outside the stretch: for the stretch [2, 5) only entries
        // 2 to 4 are copied. They keep the local speaker's own weights, so frames already left out
        // of its mask stay out.
        std::vector<float> mask(used.size(), 0.0f);
        const auto begin = std::clamp<std::int64_t>(stretch.frames.begin, 0, static_cast<std::int64_t>(used.size()));
        // Its lower limit is `begin`, not 0, so the copied range can be empty but never reversed.
        const auto end = std::clamp<std::int64_t>(stretch.frames.end, begin, static_cast<std::int64_t>(used.size()));
        std::copy(used.begin() + begin, used.begin() + end, mask.begin() + begin);
        masks.push_back(std::move(mask));
      }
      std::vector<std::vector<float>> embedded;
      const auto& offsets = prepared.segmentation.chunkOffsets;
      if (stretchExtractor && chunk >= 0 && chunk < static_cast<std::int64_t>(offsets.size())) {
        try {
          embedded =
              stretchExtractor->embedMasks(*prepared.audioSource, offsets[static_cast<std::size_t>(chunk)], masks);
        } catch (const std::exception& error) {
          logger_.warning(
              fmt::format("Stretches of window {} keep their local speaker's cluster: {}", chunk, error.what()));
        }
      }
      // After a failure this fills the window's stretches with empty embeddings. They are stored
      // like the others, so a second placement does not try them again, and assignStretches leaves
      // such a stretch with its local speaker's cluster.
      embedded.resize(stretches.size());
      for (std::size_t k = 0; k < stretches.size(); ++k) {
        stretchEmbeddings[{stretches[k].owner, stretches[k].frames.begin}] = std::move(embedded[k]);
      }
    }
    std::vector<EmbeddedStretch> result;
    for (const LocalStretch& stretch : disputed) {
      // Copied, not moved, since a second placement may ask for the same stretch.
      result.push_back({stretch, stretchEmbeddings[{stretch.owner, stretch.frames.begin}]});
    }
    logger_.debug(fmt::format("{} stretches of local speakers disputed by other windows ({} embedded in all)",
                              result.size(), stretchEmbeddings.size()));
    return result;
  };
  // One complete answer, so that two can be compared and the loser dropped whole. `assignments`
  // has one cluster for each entry of `timed`.
  struct Placement {
    std::vector<std::int64_t> assignments;
    std::vector<TimedSpeakerSegment> segments, brief;
    std::int64_t speakers = 0;  // distinct speakers on the timeline
  };
  // Summed over both placements, and taken off the clustering time at the end.
  double reconstructionSeconds = 0;  // post-processing, not clustering
  // Centroids come from the usable embeddings only, but every embedding is then assigned to one.
  // Whole local speakers are placed first, because a stretch is disputed only by comparing their
  // clusters across windows.
  const auto place = [&](const VBxOutput& output) {
    auto centroids = computeVBxCentroids(usableEmbeddings, output, warmStart).first;
    // When VBx yields no centroid, the global one stands in. That may be empty too, which is why
    // re-embedding is withheld below in that case.
    if (centroids.empty()) centroids = computeGlobalCentroid(embeddings);
    Placement placement;
    // With a single centroid there is nothing to choose between, so that case takes the
    // nearest-centroid path, as does an adjusted clustering.
    if (config_.clustering.constrainedAssignment && !output.wasAdjusted && centroids.size() >= 2) {
      std::vector<std::int64_t> chunkIndices;
      chunkIndices.reserve(timed.size());
      for (const auto& e : timed) chunkIndices.push_back(e.chunkIndex);
      const auto& weights = prepared.segmentation.speakerWeights;
      // Expects two entries of the same window, as it looks up only the window of `i`. One frame
      // with both weights above zero is enough: local speakers 0 and 2 meet in a frame of {1, 0,
      // 1}. A window without weights, or a speaker index beyond the frame's row, counts as heard
      // together; a negative index becomes a huge one in the cast and ends up there too.
      const auto heardTogether = [&](std::size_t i, std::size_t k) {
        const auto chunk = static_cast<std::size_t>(timed[i].chunkIndex);
        if (chunk >= weights.size()) return true;
        const auto a = static_cast<std::size_t>(timed[i].speakerIndex);
        const auto b = static_cast<std::size_t>(timed[k].speakerIndex);
        const SpeakerFrameWeights& frames = weights[chunk];
        for (std::int64_t f = 0; f < frames.frames(); ++f) {
          const std::span<const float> frame = frames.row(f);
          if (a >= frame.size() || b >= frame.size() || (frame[a] > 0 && frame[b] > 0)) return true;
        }
        return false;
      };
      placement.assignments = assignWithinChunks(cosineSimilarities(embeddings, centroids), chunkIndices, heardTogether);
    } else {
      placement.assignments = assignToNearestCentroid(embeddings, centroids);
    }
    const auto chunkClusters = buildChunkSpeakerAssignments(prepared.segmentation, timed, placement.assignments,
                                                            static_cast<std::int64_t>(centroids.size()));
    // Holds only the stretches that leave their local speaker's cluster. `chunkClusters` itself is
    // not changed, and the reconstruction receives both.
    const std::vector<StretchCluster> stretches =
        assignStretches(timed, placement.assignments, embedDisputedStretches(chunkClusters), centroids,
                        prepared.segmentation.speakerWeights);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::int64_t a : placement.assignments) ++histogram[a];
    std::string entries;
    for (const auto& [value, count] : histogram) {
      if (!entries.empty()) entries += ", ";
      entries += fmt::format("{}: {}", value, count);
    }
    logger_.debug(fmt::format("Clustering completed in {}s with {} centroids (assignment histogram: [{}])",
                              secondsSince(clusteringStarted), centroids.size(), entries));
    korvello::checkCancellation();
    const auto reconstructionStarted = Clock::now();
    const OfflineReconstruction reconstruction{config_};
    placement.segments = reconstruction.reconstruct(prepared.segmentation, chunkClusters, centroids,
                                                    centroids.empty() ? ReembedFunction{} : reembed, &placement.brief,
                                                    &stretches);
    reconstructionSeconds += secondsSince(reconstructionStarted);
    // Counts distinct speakers among the regular segments only: three segments of two speakers
    // give 2, and a speaker found only in `brief` adds nothing.
    std::set<std::string> speakers;
    for (const auto& segment : placement.segments) speakers.insert(segment.speakerId);
    placement.speakers = static_cast<std::int64_t>(speakers.size());
    return placement;
  };
  Placement placed = place(vbxOutput);
  // A requested count is judged by the speakers the timeline holds, not by
  // VBx's clusters (a cluster of a few stray embeddings wins no frame), and
  // the re-clustered answer replaces the plain one only when it comes nearer
  // to the request: a right answer is never traded for a worse one.
  if (constraints) {
    // How far a count lies outside the bounds: for 2 to 4 speakers, 1 misses by 1, 6 by 2, and 3
    // by 0.
    const auto miss = [&](std::int64_t count) {
      return std::max<std::int64_t>({0, constraints->minSpeakers - count, count - constraints->maxSpeakers});
    };
    if (miss(placed.speakers) > 0) {
      // Receives the number of speakers on the timeline, which can be lower than the number of
      // clusters in `vbxOutput`.
      const VBxOutput adjusted = vbx.withinBounds(vbxOutput, usableEmbeddings, *constraints, placed.speakers);
      Placement other = place(adjusted);
      // A tie keeps the first answer: if 3 were requested, 5 found and re-clustering gives 1, both
      // miss by 2 and the 5 stay.
      if (miss(other.speakers) < miss(placed.speakers)) {
        placed = std::move(other);
      } else {
        logger_.info(fmt::format("Re-clustering left {} speakers on the timeline; keeping the {} found",
                                 other.speakers, placed.speakers));
      }
    }
  }
  // Covers both placements, including the embedding of stretches, but not reconstruction.
  const double clusteringSeconds = std::max(0.0, secondsSince(clusteringStarted) - reconstructionSeconds);
  // Still valid after the next line, which moves only the segments out of `placed`.
  const auto& assignments = placed.assignments;
  auto segments = std::move(placed.segments);
  // Built before the segments are moved into the result.
  auto database = OfflineReconstruction::speakerDatabase(segments);
  // Who spoke when, for checking a diarization against what was said.
  std::string spans;
  for (const auto& segment : segments) {
    spans += fmt::format("{}{} {:.2f}-{:.2f}", spans.empty() ? "" : ", ", segment.speakerId, segment.startTimeSeconds,
                         segment.endTimeSeconds);
  }
  logger_.debug(fmt::format("Speaker segments: {}", spans));

  // The export and the chunk embeddings below use one cluster per local speaker; a stretch that
  // changed cluster shows only in the segments.
  if (config_.exportSettings.embeddingsPath) {
    (void)exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath, logger_);
  }
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  if (config_.exposeChunkEmbeddings) chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);

  const double stageSeconds = secondsSince(stageStarted);
  // What remains of the wall time once the measured steps are taken off: 20 s of preparation and
  // 10 s here, less 8, 9 and 7 s, leave 6 s.
  double postProcessing = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                          prepared.embeddingExtractionSeconds - clusteringSeconds;
  // Written as a negation so that a NaN becomes zero as well as a negative remainder.
  if (!(postProcessing >= 0)) postProcessing = 0;
  DiarizationResult result;
  result.segments = std::move(segments);
  result.briefSegments = std::move(placed.brief);
  result.speakerDatabase = std::move(database);
  result.chunkEmbeddings = std::move(chunkEmbeddings);
  result.timings = PipelineTimings(models_->compilationDuration, prepared.audioLoadingSeconds,
                                   prepared.segmentationSeconds, prepared.embeddingExtractionSeconds,
                                   clusteringSeconds, postProcessing);
  return result;
}

}  // namespace sondrel
