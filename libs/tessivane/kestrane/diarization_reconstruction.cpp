/*
 * Turns clustered window embeddings into a matrix of zeros and ones, one row per speaker and one
 * column per frame, and then into a result with turns. A first pass adds up the votes of the
 * windows and counts how many windows cover a frame. A second pass divides the votes by that
 * count, decides how many speakers the frame has and marks the strongest ones. Nothing is kept
 * between calls.
 */
#include "libs/tessivane/kestrane/diarization_reconstruction.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "libs/brintholm_core/logging.h"
#include "libs/tessivane/facade/tessivane_error.h"

namespace tessivane {
namespace {

using brintholm::Logging;

// Reads the wall clock, so a clock change during the run distorts the figure. It goes into log
// lines and nothing else.
double reconstructionMillisecondsSince(std::chrono::system_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - start).count();
}

}  // namespace

DiarizationResult buildDiarizationResult(const SpeakerSegmenterModel& segmenter,
                                         const std::vector<SpeakerEmbedding>& embeddings,
                                         const DiarizationResult::CentroidMap& centroids, std::int64_t audioLength,
                                         bool useExclusiveReconciliation) {
  const auto start = std::chrono::system_clock::now();
  // The local shared pointer keeps the model object alive for the whole call, even if its other
  // owners let go of it.
  const std::shared_ptr<korvello::MLModel> model = segmenter.model();
  const float windowSeconds = segmenter.secondsPerWindow();
  // Without a window length there is no grid; an empty result would pass
  // the lost work off as silence.
  if (!model || !(windowSeconds > 0)) {
    // The negated comparison refuses NaN as well as zero and negative lengths, since a comparison
    // with NaN is false.
    throw TessivaneError::modelUnavailable("Speaker segmenter model is unavailable");
  }
  // For example, 500 frames over a 10 s window give 50 frames per second.
  const float frameRate = SpeakerSegmenterModel::framesPerWindow(model.get()) / windowSeconds;

  if (embeddings.empty()) {
    DiarizationResult empty(DiarizationResult::BinaryMatrix{}, frameRate, {});
    empty.updateSegments(0);
    Logging::debug(fmt::format("[Tessivane] Post processing time: {:.2f} ms", reconstructionMillisecondsSince(start)));
    return empty;
  }

  std::int64_t largestCluster = -1;
  for (const SpeakerEmbedding& embedding : embeddings) largestCluster = std::max(largestCluster, embedding.clusterId);
  // Ids index the rows directly, so gaps count too: ids 0 and 3 give four speakers, two of them
  // with empty rows. If no embedding has a cluster the count is 0.
  const std::int64_t speakerCount = largestCluster + 1;
  const std::int64_t maxChunks = segmenter.numberOfChunks(audioLength);
  const auto framesPerWindow = static_cast<std::int64_t>(embeddings.front().activeFrames.size());
  const auto windowsPerChunk = static_cast<std::int64_t>(30.0f / windowSeconds);
  // With 500 frames per window, 10 s windows and two chunks this is 500 * 3 * 2 = 3000 frames. The
  // window count is truncated: a 7 s window gives 4 per chunk, not 4.29.
  const std::int64_t totalFrames = framesPerWindow * windowsPerChunk * maxChunks;
  Logging::debug(fmt::format("[KestraneDiarizer] Speakers: {}, maxChunks: {}, framesPerWindow {}", speakerCount,
                             maxChunks, framesPerWindow));

  const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(totalFrames, 0));
  const auto speakers = static_cast<std::size_t>(speakerCount);
  std::vector<std::vector<float>> activity(speakers, std::vector<float>(frames, 0.0f));
  std::vector<float> frameCounter(frames, 0.0f);
  // One window can yield several embeddings, one for each speaker heard in it. The start frame
  // identifies the window, so its coverage is counted once however many embeddings share it.
  std::set<std::int64_t> countedStarts;
  const float framesPerSecond = static_cast<float>(framesPerWindow) / windowSeconds;
  for (const SpeakerEmbedding& embedding : embeddings) {
    // The window index counts seconds: at 50 frames per second, index 2 starts at frame 100.
    const auto startFrame = static_cast<std::int64_t>(framesPerSecond * static_cast<float>(embedding.windowIndex));
    if (embedding.clusterId < 0 || embedding.clusterId >= speakerCount) {
      Logging::error(fmt::format("[KestraneDiarizer] Invalid clusterId: {}, speakerCount: {}", embedding.clusterId,
                                 speakerCount));
      continue;
    }
    const bool counted = countedStarts.contains(startFrame);
    for (std::size_t k = 0; k < embedding.activeFrames.size(); ++k) {
      const std::int64_t f = startFrame + static_cast<std::int64_t>(k);
      if (f < 0 || f >= totalFrames) {
        Logging::error(fmt::format(
            "Frame counter index out of range: {} not in [0, {}), startOffset: {}, index: {}, windowIndex: {}", f,
            totalFrames, startFrame, k, embedding.windowIndex));
        continue;
      }
      const auto frame = static_cast<std::size_t>(f);
      if (embedding.activeFrames[k] != 0) activity[static_cast<std::size_t>(embedding.clusterId)][frame] += 1;
      if (!counted) frameCounter[frame] += 1;
    }
    countedStarts.insert(startFrame);
  }

  DiarizationResult::BinaryMatrix binary(speakers, std::vector<std::int64_t>(frames, 0));
  std::vector<std::pair<std::size_t, float>> candidates(speakers);
  for (std::size_t f = 0; f < frames; ++f) {
    // A frame that no window covers stays zero in every row, and the division below does not see a
    // zero divisor.
    if (!(frameCounter[f] > 0)) continue;
    // Each speaker's activity rounded, then added: two speakers at 0.5 make
    // two, 0.67 and 0.33 make one.
    float total = 0;
    for (std::size_t s = 0; s < speakers; ++s) {
      activity[s][f] /= frameCounter[f];
      total += std::round(activity[s][f]);
    }
    auto count = static_cast<std::size_t>(std::max(0.0f, total));
    if (useExclusiveReconciliation) count = std::min<std::size_t>(count, 1);
    for (std::size_t s = 0; s < speakers; ++s) candidates[s] = {s, activity[s][f]};
    // The stable sort keeps the lower cluster id first on a tie. With activities 0.5 and 0.5 the
    // count is 2, exclusive reconciliation cuts it to 1, and speaker 0 gets the frame.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < std::min(count, speakers); ++i) binary[candidates[i].first][f] = 1;
  }

  DiarizationResult result(std::move(binary), frameRate, centroids);
  result.updateSegments(0);
  Logging::debug(fmt::format("[Tessivane] Post processing time: {:.2f} ms", reconstructionMillisecondsSince(start)));
  return result;
}

}  // namespace tessivane
