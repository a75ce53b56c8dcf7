// Test support: stand-in diarization models with chosen weights, written
// with the ONNX model writer into "<folder>/model.onnx".
//
// The segmenter takes "waveform" [N] and answers with zeros of the declared
// shapes, except "speaker_activity" [K, speakers], which holds the chunk's
// first K × speakers samples, so a test sees which samples each chunk got.
// The failing variant refuses (the runtime fails the prediction) every chunk
// whose first sample equals the marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessivane::testing {

struct SegmenterStandIn {
  std::int64_t inputLength = 480000;   // N, dimension 0 of "waveform"
  std::int64_t windows = 21;           // K, dimension 0 of "sliding_window_waveform"
  std::int64_t windowLength = 160000;  // W, its dimension 2
  std::int64_t framesPerWindow = 625;  // dimension 1 of "speaker_ids"
  std::int64_t localSpeakers = 3;
  bool twoDimensionalSpeakerIds = false;
  std::optional<float> failureMarker;
};

void writeSegmenterStandIn(const std::filesystem::path& folder, const SegmenterStandIn& spec = {});
// "waveforms" [1, waveformSize] in, "preprocessor_output_1" [1, 10] out.
void writePreEmbedderStandIn(const std::filesystem::path& folder, std::int64_t waveformSize = 480000);

}  // namespace tessivane::testing
