// The tensor routines of the English Nemotron streaming recognizer: its mel
// front end's output as a [1, bins, frames] array, the encoder input that
// opens with the previous chunk's last mel frames, the next such cache, one
// encoder frame, a decoder output's first step, and the load-time probe that
// tells an encoder giving only zeros.
//
//   auto mel = NemotronMelExtractor(front, 128, 160).extract(samples);
//   auto input = nemotronEncoderInput(config, melCache, *mel);
//   auto cache = nemotronNextMelCache(config, *mel);
//
// Arrays are read through their strides as floats, whatever their element
// type; each routine allocates a fresh array. An array with fewer than three
// axes fails with ASRError.processingFailed "Unexpected shape of `<name>`:
// <shape>". Any thread, one caller per array at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "libs/sondrel/streaming/nemotron_streaming_config.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class NemotronMelExtractor {
public:
  NemotronMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, std::int64_t nMels, std::int64_t hopLength)
      : mel_(std::move(mel)), nMels_(nMels), hopLength_(hopLength) {}

  // Float32 [1, nMels, frames], center padding, 0 as the preceding sample.
  std::shared_ptr<korvello::MLMultiArray> extract(std::span<const float> samples) const;

  std::int64_t nMels() const { return nMels_; }
  std::int64_t hopLength() const { return hopLength_; }

private:
  std::shared_ptr<AudioMelSpectrogram> mel_;
  std::int64_t nMels_;
  std::int64_t hopLength_;
};

// [1, melFeatures, totalMelFrames]: the cache (null on the first chunk) from
// frame 0, the chunk from `preEncodeCache`, zeros elsewhere. A cache offset
// beyond the input clamps the copies.
std::shared_ptr<korvello::MLMultiArray> nemotronEncoderInput(const NemotronStreamingConfig& config,
                                                             const std::shared_ptr<korvello::MLMultiArray>& melCache,
                                                             const korvello::MLMultiArray& mel);
// The chunk's own last min(F, preEncodeCache) frames.
std::shared_ptr<korvello::MLMultiArray> nemotronNextMelCache(const NemotronStreamingConfig& config,
                                                             const korvello::MLMultiArray& mel);
// Axis 2 of "encoded" [1, D, T].
std::int64_t nemotronFrameCount(const korvello::MLMultiArray& encoded);
// Frame t of "encoded" [1, D, T] as [1, D, 1].
std::shared_ptr<korvello::MLMultiArray> nemotronEncoderFrame(const korvello::MLMultiArray& encoded, std::int64_t t);
// Step 0 of "decoder_out" [1, H, U] as [1, H, 1].
std::shared_ptr<korvello::MLMultiArray> nemotronFirstDecoderFrame(const korvello::MLMultiArray& decoderOut);

struct NemotronEncoderCaches {
  std::shared_ptr<korvello::MLMultiArray> channel;
  std::shared_ptr<korvello::MLMultiArray> time;
  std::shared_ptr<korvello::MLMultiArray> len;
};

// Runs the encoder once on a fixed ramp over the current caches, storing
// nothing; true when some element of "encoded" is not 0 (a NaN counts).
// Throws ASRError.notInitialized without the encoder or a cache,
// ASRError.processingFailed "Encoder probe produced no `encoded` output",
// and the encoder's own errors.
bool nemotronProbeEncoder(const NemotronStreamingConfig& config, const korvello::MLModel* encoder,
                          const NemotronEncoderCaches& caches);

}  // namespace sondrel
