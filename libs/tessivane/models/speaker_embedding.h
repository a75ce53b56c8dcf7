// The values the embedding stage passes on: `SpeakerEmbedderContext`, what
// the embedder needs of one chunk's segmentation (its arrays shared, not
// copied), and `SpeakerEmbedding`, one embedding of one local speaker in one
// window, which the clustering consumes. Plain values; any thread (the
// arrays inside are shared: the worker that made them uses them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace tessivane {

struct SpeakerEmbedderContext {
  std::shared_ptr<korvello::MLMultiArray> speakerActivity;            // "speaker_activity", 2 dimensions
  std::shared_ptr<korvello::MLMultiArray> speakerIds;                 // [window, frame, local speaker]
  std::shared_ptr<korvello::MLMultiArray> overlappedSpeakerActivity;  // [window, frame]
  std::int64_t windowsCount = 0;
  float secondsPerWindow = 0;
  float secondsPerChunk = 30;
  std::int64_t chunkStride = 0;
  float waveformLength = 0;

  // Dimension 1 of `speakerIds`, and L, dimension 1 of `speakerActivity`.
  std::int64_t framesPerWindow() const;
  std::int64_t localSpeakers() const;
  // Int(secondsPerChunk × framesPerWindow / secondsPerWindow), in float.
  std::int64_t framesPerChunk() const;
  // Seconds between window starts; 0 with fewer than two windows.
  float windowStep() const;
  // Per window, its frames on the chunk's frame grid: `framesPerWindow`
  // consecutive numbers from Int(stepFrames × h). At most `windowsCount`
  // lists; with a step of 0 every list starts at frame 0.
  std::vector<std::vector<std::int64_t>> windowFrameIndices() const;
  // The local speakers active for more than two frames of window w.
  std::vector<std::int64_t> activeSpeakers(std::int64_t window) const;
  // Frames where the speaker is active and nobody overlaps, over the
  // window's frames.
  float nonOverlappedFrameRatio(std::int64_t window, std::int64_t speaker) const;
};

struct SpeakerEmbedding {
  std::vector<float> embedding;
  std::optional<std::vector<float>> pldaEmbedding;  // absent without a projection
  std::vector<float> activeFrames;                  // this speaker's "speaker_ids" values, one per frame
  std::int64_t windowIndex = 0;                     // on the whole recording
  std::int64_t speakerIndex = 0;                    // in the third dimension of "speaker_ids"
  std::int64_t clusterId = -1;                      // until clustering assigns one
  // Frames where this speaker is active and nobody overlaps, over the
  // window's frames; 0 for a window without frames.
  float nonOverlappedFrameRatio = 0;

  friend bool operator==(const SpeakerEmbedding&, const SpeakerEmbedding&) = default;
};

}  // namespace tessivane
