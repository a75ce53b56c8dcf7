// `PostRecordingAudioNormalizing`: turns a recorded audio file into the mono
// file recognition reads. The segmented capture validates its audio through
// it and the post-recording processor prepares its input with it; the
// normalizer itself belongs to transcription, above this layer.
//
// Thread rule: an async member, callable from any task.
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
