// Test support: audio that the Parakeet stand-in models (made by
// libs/sondrel/asr/tools/make_parakeet_models.py) decode to chosen tokens.
// Samples 1280·t + 0…11 of a window code frame t: the token (0: none), the
// duration index, the probability, the "once" flag, four top-K ids and four
// top-K logits; the other samples of a frame are free and carry a quiet tone.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sondrel::testing {

struct ParakeetFrameCode {
  std::int64_t token = 0;  // 0: no token, the joint answers blank
  std::int64_t durationIndex = 0;
  float probability = 1;
  bool once = false;  // blank when the fed token equals this one
  std::array<std::int64_t, 4> topKIds{};
  std::array<float, 4> topKLogits{};
};

// Writes the code into samples 1280·frame + 0…11, growing the samples to
// cover the whole frame when they are shorter.
void writeParakeetFrameCode(std::vector<float>& samples, std::int64_t frame, const ParakeetFrameCode& code);

struct ParakeetCodedStream {
  std::vector<float> samples;
  std::vector<std::int64_t> tokens;       // in order
  std::vector<std::int64_t> tokenFrames;  // the frame of each token
};

// A seeded stream of `tokenCount` word-opening tokens ("▁w<id>": even ids
// from 2 below min(blankId, 100)), never two equal in a row, one every
// third frame from frame 0, duration index 1, "once" set; after the last
// token five token-less frames whose free samples sound.
ParakeetCodedStream makeParakeetCodedStream(std::uint64_t seed, std::int64_t tokenCount, std::int64_t blankId);

}  // namespace sondrel::testing
