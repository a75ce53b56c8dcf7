// `BoundedMonoAudioReader`: reads recorded audio as 16 kHz mono windows or
// clips without ever holding the whole file: the file is decoded in chunks
// of at most 8192 frames, each chunk is mixed down to one channel
// (sum / sqrt(channels), clipped to [-1, 1]) and resampled by one converter
// per sequence whose filter state runs on from chunk to chunk, and only the
// samples the next window still needs are kept.
//
// Thread rule: a value; both members may be called from any task. Each
// window sequence is an actor of its own, so the calls of one next-window
// function run one at a time. Ownership rule: `onSourceRead` is copied into
// every sequence and must own what it uses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/support/mono_audio_reading.h"

namespace korvello {

class BoundedMonoAudioReader final : public MonoAudioReading {
public:
  BoundedMonoAudioReader() = default;
  explicit BoundedMonoAudioReader(std::function<void()> onSourceRead) : onSourceRead(std::move(onSourceRead)) {}

  MonoAudioWindowSequence windows(std::string path, double windowDuration, double overlap) const override;
  Task<std::vector<float>> readInterval(std::string path, double start, double end) const override;

  // Called by a window sequence before every chunk it reads from the file
  // (on the sequence's actor), so that the owner can observe reading
  // activity; the bounded clip does not call it.
  std::function<void()> onSourceRead;
};

}  // namespace korvello
