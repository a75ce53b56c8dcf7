// `MonoAudioReading`: what the speech detector and the batch transcriber need
// of the recording reader: a sequence of overlapping windows over a file, and
// the samples of one time range, both as 16 kHz mono 32-bit floats.
//
// Thread rule: members may be called from any task; a window sequence is
// iterated by one task at a time. Ownership rule: holders share the reader;
// a sequence owns its open file until it is destroyed.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"

namespace korvello {

struct MonoAudioWindow {
  double startTime = 0;  // seconds from the start of the file
  std::vector<float> samples;
  double sampleRate = 16000;
};

class MonoAudioWindowSequence {
public:
  virtual ~MonoAudioWindowSequence() = default;
  // The next window, or none after the file's last sample; throws reading
  // and conversion errors.
  virtual Task<std::optional<MonoAudioWindow>> next() = 0;
};

class MonoAudioReading {
public:
  virtual ~MonoAudioReading() = default;
  // Windows of at most `windowDuration` seconds, consecutive ones overlapping
  // by `overlap` seconds.
  virtual std::unique_ptr<MonoAudioWindowSequence> windows(FileURL audioURL, double windowDuration,
                                                           double overlap) = 0;
  // The samples of [startTime, endTime): fewer at the end of the file. Throws
  // for a range that is not finite, starts below 0, is empty or longer than
  // 30.001 s, and for a file that cannot be opened or converted; checks task
  // cancellation while reading.
  virtual Task<std::vector<float>> readSamples(FileURL audioURL, double startTime, double endTime) = 0;
};

}  // namespace korvello
