// `MonoAudioReading`: recorded audio as 16 kHz mono samples, either as a
// sequence of fixed-length, overlapping windows over a whole file or as one
// bounded clip. The batch transcription and speech-detection engines hold
// one; `BoundedMonoAudioReader` is the implementation.
//
//   auto next = reader.windows(path, 30.0, 0.1);
//   while (auto window = co_await next()) consume(*window);
//
// Thread rule: both members may be called from any task. The next-window
// function serializes its own calls. Ownership rule: the next-window
// function owns its sequence's state; copies share it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/support/mono_audio_window.h"
#include "core/concurrency/task.h"

namespace korvello {

// Returns the next window, or none once the sequence has ended. Throws
// `BoundedMonoAudioReaderError` or `CancellationError`; either ends the
// sequence.
using MonoAudioWindowSequence = std::function<Task<std::optional<MonoAudioWindow>>()>;

class MonoAudioReading {
public:
  virtual ~MonoAudioReading() = default;

  // Opens nothing: all work happens in the calls of the returned function.
  virtual MonoAudioWindowSequence windows(std::string path, double windowDuration, double overlap) const = 0;

  // The samples between `start` and `end` seconds (at most 30.001 s); fewer
  // when the file ends early, none for an empty or unusable range. Runs off
  // the caller's actor. Throws `BoundedMonoAudioReaderError` or
  // `CancellationError`.
  virtual Task<std::vector<float>> readInterval(std::string path, double start, double end) const = 0;
};

}  // namespace korvello
