// The steps of the chunked diarizer that need no model: the chunk plan with
// its refusals, the solo-speech masks, the speakers' activities, the segment
// builder and its quality score. Internal to the diarizer and its tests.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/sondrel/diarization/offline/diarization_result.h"
#include "libs/sondrel/diarization/offline/diarizer_config.h"

namespace sondrel::diarizer_chunk {

// Samples the segmentation model reads, whatever the chunk length.
constexpr std::int64_t kModelSamples = 160000;
// Seconds of one segmentation frame (270 samples at 16 kHz).
constexpr double kFrameSeconds = 0.016875;
constexpr std::size_t kLocalSpeakers = 3;

using FrameActivity = std::vector<std::vector<float>>;  // [frame][local speaker]

struct ChunkPlan {
  std::int64_t chunkSamples = 0;
  std::int64_t overlapSamples = 0;
  std::int64_t stepSamples = 0;
};

// Chunk length and overlap from the configuration's durations, rounded to
// whole seconds. Throws DiarizerError::processingFailed for a rate other
// than 16000, a non-finite duration, a chunk outside 1...160000 samples or
// an overlap outside 0..<chunk.
ChunkPlan planChunks(const DiarizerConfig& config, std::int64_t sampleRate);
// The chunk starts for `sampleCount` samples.
std::vector<std::int64_t> chunkStarts(const ChunkPlan& plan, std::int64_t sampleCount);

// Per local speaker, its activity in frames where the activities sum below 2.
std::vector<std::vector<float>> soloMasks(const FrameActivity& activity);
// Per local speaker, the frames it is active in, alone or not.
std::array<float, kLocalSpeakers> speakerActivities(const FrameActivity& activity);
// (activity ÷ run frames) × min(‖embedding‖ ÷ 10, 1).
float qualityScore(float activity, std::int64_t startFrame, std::int64_t endFrame, const std::vector<float>& embedding);

// The chunk's segments, sorted stably by start time. `identifiers` holds
// the empty text for a local speaker without one.
std::vector<TimedSpeakerSegment> buildChunkSegments(const FrameActivity& activity,
                                                    const std::vector<std::vector<float>>& embeddings,
                                                    const std::vector<std::string>& identifiers,
                                                    const std::array<float, kLocalSpeakers>& activities,
                                                    double chunkOffset, const DiarizerConfig& config);

}  // namespace sondrel::diarizer_chunk
