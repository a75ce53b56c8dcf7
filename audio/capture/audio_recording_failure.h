// `AudioRecordingFailure`: a plain failure of recording audio whose
// user-facing description is exactly its message. A failure to write the
// recording's audio file says so, and whether the disk was full: the writer
// has then kept what it wrote before. Two failures are equal when their
// messages are. Immutable value.
#pragma once

#include <string>

#include "core/error.h"
#include "core/out_of_space.h"

namespace korvello {

class AudioRecordingFailure : public Error, public OutOfSpaceCause {
public:
  explicit AudioRecordingFailure(std::string message) : Error("AudioRecordingFailure", 0, std::move(message)) {}
  static AudioRecordingFailure audioFileWriteFailed(std::string message, bool outOfSpace) {
    AudioRecordingFailure failure(std::move(message));
    failure.audioFileWriteFailed_ = true;
    failure.outOfSpace_ = outOfSpace;
    return failure;
  }

  bool isAudioFileWriteFailure() const { return audioFileWriteFailed_; }
  bool isOutOfSpace() const noexcept override { return outOfSpace_; }

  friend bool operator==(const AudioRecordingFailure& a, const AudioRecordingFailure& b) {
    return a.message() == b.message();
  }

private:
  bool audioFileWriteFailed_ = false;
  bool outOfSpace_ = false;
};

}  // namespace korvello
