/*
 * Derives from one chunk's segmentation arrays where its windows lie on the chunk's frame grid and
 * who speaks in them. The frame count per window comes from the speaker ids and feeds the chunk's
 * frame count, the window starts and both per-speaker measures. A null array, or one with too few
 * dimensions, counts as zero in that dimension; without frames the lists are empty and the ratio
 * is 0. The window and speaker arguments are used unchecked, so the caller keeps them in range.
 */
#include "libs/tessivane/models/speaker_embedding.h"

#include <algorithm>
#include <cmath>

namespace tessivane {
namespace {

std::int64_t contextDimension(const std::shared_ptr<korvello::MLMultiArray>& array, std::size_t position) {
  if (!array || array->shape().size() <= position) return 0;
  return array->shape()[position];
}

}  // namespace

std::int64_t SpeakerEmbedderContext::framesPerWindow() const { return contextDimension(speakerIds, 1); }

std::int64_t SpeakerEmbedderContext::localSpeakers() const { return contextDimension(speakerActivity, 1); }

std::int64_t SpeakerEmbedderContext::framesPerChunk() const {
  // The negated comparison also turns away NaN. With 625 frames in 10 s the result is 30 × 625 /
  // 10 = 1875.
  if (!(secondsPerWindow > 0)) return 0;
  return static_cast<std::int64_t>(secondsPerChunk * static_cast<float>(framesPerWindow()) / secondsPerWindow);
}

float SpeakerEmbedderContext::windowStep() const {
  if (windowsCount < 2) return 0;
  return (secondsPerChunk - secondsPerWindow) / static_cast<float>(windowsCount - 1);
}

std::vector<std::vector<std::int64_t>> SpeakerEmbedderContext::windowFrameIndices() const {
  const std::int64_t frames = framesPerWindow();
  if (!(secondsPerWindow > 0) || frames < 1 || windowsCount < 1) return {};
  // 625 frames in 10 s and a step of 1 s make 62.5 frames per step.
  const float stepFrames = static_cast<float>(frames) / secondsPerWindow * windowStep();
  std::int64_t count = windowsCount;
  if (stepFrames > 0) {
    // (1875 − 625) / 62.5 + 1 = 21 windows fit the chunk.
    const float n = static_cast<float>(framesPerChunk() - frames) / stepFrames + 1;
    if (!(n > 0)) return {};
    // Lists beyond the chunk's windows are never read.
    count = std::min<std::int64_t>(windowsCount, static_cast<std::int64_t>(std::ceil(n)));
  }
  std::vector<std::vector<std::int64_t>> lists;
  lists.reserve(static_cast<std::size_t>(count));
  for (std::int64_t h = 0; h < count; ++h) {
    // Each start is cut from the full product, so the cuts do not add up: window 1 starts at 62,
    // window 2 at 125.
    const auto start = static_cast<std::int64_t>(stepFrames * static_cast<float>(h));
    std::vector<std::int64_t> list(static_cast<std::size_t>(frames));
    for (std::int64_t j = 0; j < frames; ++j) list[static_cast<std::size_t>(j)] = start + j;
    lists.push_back(std::move(list));
  }
  return lists;
}

std::vector<std::int64_t> SpeakerEmbedderContext::activeSpeakers(std::int64_t window) const {
  const std::int64_t frames = framesPerWindow();
  const std::int64_t speakers = localSpeakers();
  std::vector<std::int64_t> active;
  if (frames < 1) return active;
  const float frameSeconds = secondsPerWindow / static_cast<float>(frames);
  for (std::int64_t s = 0; s < speakers; ++s) {
    const float activity = speakerActivity->floatValue(window * speakers + s);
    // Amounts to more than two frames: a sum of 2 is not active, 3 is.
    if (activity * frameSeconds > 2 * frameSeconds) active.push_back(s);
  }
  return active;
}

float SpeakerEmbedderContext::nonOverlappedFrameRatio(std::int64_t window, std::int64_t speaker) const {
  const std::int64_t frames = framesPerWindow();
  if (frames < 1) return 0;
  const std::int64_t speakers = contextDimension(speakerIds, 2);
  // Overlap rows are indexed by their own length, but must hold at least framesPerWindow() frames.
  const std::int64_t overlapFrames = contextDimension(overlappedSpeakerActivity, 1);
  std::int64_t clean = 0;
  for (std::int64_t j = 0; j < frames; ++j) {
    const bool active = speakerIds->floatValue((window * frames + j) * speakers + speaker) != 0;
    if (active && overlappedSpeakerActivity->floatValue(window * overlapFrames + j) == 0) ++clean;
  }
  return static_cast<float>(clean) / static_cast<float>(frames);
}

}  // namespace tessivane
