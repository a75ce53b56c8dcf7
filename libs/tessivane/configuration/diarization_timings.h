// Timing reports of a diarization: `DiarizationTimings`, what every
// back end's report offers (a one-line and a multi-line text), and
// `KestraneDiarizationTimings`, the counters and durations of one run of the
// kestrane-style diarizer (durations in milliseconds; all 0 before a run).
//
// Plain values; any thread. A result shares its report as
// `std::shared_ptr<const DiarizationTimings>`.
#pragma once

#include <cstdint>
#include <string>

namespace tessivane {

class DiarizationTimings {
public:
  virtual ~DiarizationTimings() = default;
  virtual std::string description() const = 0;
  virtual std::string debugDescription() const = 0;
};

struct KestraneDiarizationTimings final : DiarizationTimings {
  double inputAudioSeconds = 0;  // seconds of audio diarized, over all clips
  std::int64_t numberOfChunks = 0;
  std::int64_t numberOfEmbeddings = 0;
  std::int64_t numberOfSpeakers = 0;
  std::int64_t numberOfSegmenterWorkers = 0;
  std::int64_t numberOfEmbedderWorkers = 0;
  double pipelineStart = 0;  // wall-clock seconds of the run's start
  double modelLoading = 0;
  double segmenterTime = 0;
  double embedderTime = 0;
  double clusteringTime = 0;
  double fullPipeline = 0;

  // "DiarizationTimings({input_length: 90.0, num_chunks: 3, ...})": eleven
  // entries, always in this order, durations with two decimals.
  std::string description() const override;
  // The multi-line report the pipeline logs at the end of a run; averages
  // per chunk are 0 without chunks.
  std::string debugDescription() const override;
};

}  // namespace tessivane
