/*
 * Encodes chosen recognizer answers as raw audio samples. makeParakeetCodedStream draws a seeded
 * token sequence, writes one frame code per token, pads with trailing frames and finally sounds
 * every frame. The tone starts after a frame's code samples, so it leaves the codes intact.
 */
#include "libs/sondrel/testing/parakeet_coded_audio.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sondrel::testing {
namespace {

constexpr std::int64_t kCodedFrameSamples = 1280;
constexpr std::int64_t kCodedSamplesPerFrame = 12;
constexpr std::int64_t kTrailingFrames = 5;

// A quiet 440 Hz tone on the free samples of a frame.
void soundFreeSamples(std::vector<float>& samples, std::int64_t frame) {
  const std::int64_t start = frame * kCodedFrameSamples;
  for (std::int64_t i = kCodedSamplesPerFrame; i < kCodedFrameSamples; ++i) {
    // Time counts from the start of the stream at 16 kHz, so the tone keeps its phase from frame
    // to frame.
    const double t = static_cast<double>(start + i) / 16000.0;
    samples[static_cast<std::size_t>(start + i)] = static_cast<float>(0.1 * std::sin(2 * M_PI * 440 * t));
  }
}

}  // namespace

void writeParakeetFrameCode(std::vector<float>& samples, std::int64_t frame, const ParakeetFrameCode& code) {
  const std::size_t end = static_cast<std::size_t>((frame + 1) * kCodedFrameSamples);
  // Added samples are zero, so frames skipped on the way read as token 0. Frame 3 needs 4 · 1280 =
  // 5120 samples.
  if (samples.size() < end) samples.resize(end, 0.0f);
  float* at = samples.data() + frame * kCodedFrameSamples;
  at[0] = static_cast<float>(code.token);
  at[1] = static_cast<float>(code.durationIndex);
  at[2] = code.probability;
  at[3] = code.once ? 1.0f : 0.0f;
  for (std::size_t k = 0; k < 4; ++k) {
    at[4 + k] = static_cast<float>(code.topKIds[k]);
    at[8 + k] = code.topKLogits[k];
  }
}

ParakeetCodedStream makeParakeetCodedStream(std::uint64_t seed, std::int64_t tokenCount, std::int64_t blankId) {
  ParakeetCodedStream stream;
  std::mt19937_64 random(seed);
  // A blankId of 1024 gives (100 - 1) / 2 = 49 choices, ids 2 to 98; a blankId of 10 gives 4, ids
  // 2 to 8.
  const std::int64_t choices = (std::min<std::int64_t>(blankId, 100) - 1) / 2;  // ids 2, 4, … below the bound
  // At least two choices are kept, or the redraw below could never find a token that differs from
  // the last. The distribution's algorithm is up to the standard library, so a seed repeats its
  // tokens only with the same one.
  std::uniform_int_distribution<std::int64_t> pick(1, std::max<std::int64_t>(choices, 2));
  for (std::int64_t i = 0; i < tokenCount; ++i) {
    std::int64_t token = 0;
    do {
      token = 2 * pick(random);
    } while (!stream.tokens.empty() && token == stream.tokens.back());
    const std::int64_t frame = 3 * i;
    ParakeetFrameCode code;
    code.token = token;
    code.durationIndex = 1;
    code.probability = 0.9f;
    code.once = true;
    code.topKIds = {token, 0, 0, 0};
    code.topKLogits = {4, 0, 0, 0};
    writeParakeetFrameCode(stream.samples, frame, code);
    stream.tokens.push_back(token);
    stream.tokenFrames.push_back(frame);
  }
  // With no tokens the -1 leaves just the five trailing frames; with 4 tokens the last sits at
  // frame 9 and the stream has 15 frames.
  const std::int64_t lastTokenFrame = tokenCount > 0 ? stream.tokenFrames.back() : -1;
  const std::int64_t frames = lastTokenFrame + 1 + kTrailingFrames;
  stream.samples.resize(static_cast<std::size_t>(frames * kCodedFrameSamples), 0.0f);
  for (std::int64_t frame = 0; frame < frames; ++frame) soundFreeSamples(stream.samples, frame);
  return stream;
}

}  // namespace sondrel::testing
