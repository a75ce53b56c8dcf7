// How the post-recording processor holds the mono audio normalizer.
#pragma once

#include <string>

#include "core/concurrency/task.h"

namespace korvello {

class PostRecordingAudioNormalizing {
public:
  virtual ~PostRecordingAudioNormalizing() = default;
  virtual Task<void> normalize(std::string source, std::string destination, bool isCapturedAudio) = 0;
};

}  // namespace korvello
