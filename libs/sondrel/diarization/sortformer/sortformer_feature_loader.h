// `SortformerFeatureLoader`: the log-mel features of a whole 16 kHz
// recording, cut into model chunks (core plus left and right context, in mel
// frames) one `next()` at a time. Only chunks whose full right context is
// present come out; the diarizer pads the tail itself.
//
// Plain value, one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libs/sondrel/hub/sortformer_config.h"

namespace sondrel {

class AudioMelSpectrogram;

struct SortformerFeatureLoader {
  struct Chunk {
    std::vector<float> chunkFeatures;  // frame-major, melFeatures per frame
    std::int64_t chunkLength = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
  };

  std::int64_t numChunks = 0;
  std::int64_t lc = 0;
  std::int64_t rc = 0;
  std::int64_t chunkLen = 0;
  std::int64_t melFeatures = 0;
  std::vector<float> featSeq;
  std::int64_t featLength = 0;
  std::int64_t featSeqLength = 0;
  std::int64_t startFeat = 0;
  std::int64_t endFeat = 0;

  // An empty recording has no frames (`featLength` 0).
  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

  std::optional<Chunk> next();

  // The front end every Sortformer path uses: 16 kHz, FFT 512, hop 160,
  // symmetric Hann window of 400, 128 bands, pre-emphasis 0.97, log floor
  // 2^-24 added before the logarithm.
  static AudioMelSpectrogram makeMelSpectrogram();
};

}  // namespace sondrel
