/*
 * Computes the log-mel features of the whole recording once, in the constructor, then hands them
 * out as windows that overlap by their context. Each successful next() copies one window and moves
 * startFeat to the end of its core, so the loader is a single forward pass with no rewind.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_feature_loader.h"

#include <algorithm>

#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "platform/accelerate/blas.h"

namespace sondrel {

AudioMelSpectrogram SortformerFeatureLoader::makeMelSpectrogram() {
  // The filter bank products are small: BLAS worker threads only spin
  // against the diarizer's own threads (and each other) on a busy machine.
  korvello::accelerate::useSingleThreadedBlas();
  return AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f, AudioMelSpectrogram::LogFloorMode::additive,
                             false);
}

// The config's lengths are multiplied by the subsampling factor so that the later arithmetic is
// all in mel frames.
SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(config.chunkLeftContext * SortformerConfig::subsamplingFactor),
      rc(config.chunkRightContext * SortformerConfig::subsamplingFactor),
      chunkLen(config.chunkLen * SortformerConfig::subsamplingFactor),
      melFeatures(SortformerConfig::melFeatures) {
  AudioMelSpectrogram mel = makeMelSpectrogram();
  AudioMelSpectrogram::FlatResult result =
      mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  // The front end's placeholder frame of an empty input is no frame.
  featLength = result.melLength;
  featSeqLength = result.melLength;
  result.mel.resize(static_cast<std::size_t>(featLength * melFeatures));
  featSeq = std::move(result.mel);
  // With 200 frames, rc 56 and chunkLen 48 this gives (200 - 56) / 48 = 3; a fourth core would end
  // at 192 and need 248 frames.
  numChunks = std::max<std::int64_t>(0, (featLength - rc) / chunkLen);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
  endFeat = std::min(featLength, startFeat + chunkLen);
  // startFeat stays put on this return, so further calls give nullopt too.
  if (startFeat >= endFeat || featLength < endFeat + rc) return std::nullopt;
  Chunk chunk;
  // The first window starts at frame 0 and has no left context; with lc 8 and startFeat 48 it gets
  // all 8 frames.
  chunk.leftOffset = std::min(lc, startFeat);
  chunk.rightOffset = rc;
  const std::int64_t first = startFeat - chunk.leftOffset;
  const std::int64_t last = endFeat + rc;
  chunk.chunkFeatures.assign(featSeq.begin() + first * melFeatures, featSeq.begin() + last * melFeatures);
  chunk.chunkLength = std::max<std::int64_t>(0, std::min(last - first, featSeqLength - startFeat + chunk.leftOffset));
  startFeat = endFeat;
  return chunk;
}

}  // namespace sondrel
