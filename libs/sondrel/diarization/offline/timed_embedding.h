// One qualified (window, local speaker) pair of the offline embedding stage:
// where its mask lies in the window and in time, the embedding and its PLDA
// vector. A plain value.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel {

struct TimedEmbedding {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;  // first frame of the used mask above 0.001; 0 when none
  std::int64_t endFrame = 0;    // last such frame, inclusive; startFrame when none
  std::vector<float> frameWeights;  // the used mask, one weight per segmentation frame
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
  friend bool operator==(const TimedEmbedding&, const TimedEmbedding&) = default;
};

}  // namespace sondrel
