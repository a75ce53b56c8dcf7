// Small operations of the recognition pipeline that the audio input and the
// window loop share: clip timestamps as sample ranges (`clipRanges`) and
// appending one PCM buffer to another (`appendFrames`).
//
//   for (auto [start, end] : clipRanges(options, samples.size())) ...
//   appendFrames(output, converted, 0, converted.frameLength());
//
// Stateless; any thread (a buffer is used by one thread at a time).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "libs/lomarind/models/decoding_options.h"
#include "platform/media/audio_pcm_buffer.h"

namespace lomarind {

// A (start, end) pair of sample positions at 16,000 samples per second.
using SeekClip = std::pair<std::int64_t, std::int64_t>;

// Each clip timestamp times 16,000 in single precision, rounded half away
// from zero; no timestamps give the single position 0, an odd count gets
// `sampleCount` appended, and positions pair up in order. Positions are
// neither sorted nor clamped, so a clip may be empty, reversed or reach past
// the content. A timestamp whose position is not finite or does not fit a
// 64-bit integer is dropped.
std::vector<SeekClip> clipRanges(const DecodingOptions& options, std::int64_t sampleCount);

// Copies `frameCount` frames of the source's first channel from
// `startFrame` behind the destination's frames and raises its frame length;
// true when frames were appended. False, with a log line, when the formats
// differ ("Format mismatch", debug), the source holds fewer than
// `startFrame` + `frameCount` frames ("Insufficient audio in buffer",
// error) or either buffer has no float data ("Failed to access float
// channel data", error). A destination without room for all of them takes
// what fits ("Insufficient space in buffer, reducing frame count to fit",
// debug).
bool appendFrames(korvello::AudioPCMBuffer& destination, const korvello::AudioPCMBuffer& source,
                  std::int64_t startFrame, std::uint32_t frameCount);

}  // namespace lomarind
