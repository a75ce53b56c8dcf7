// `AudioRecordingFailure`: a plain failure of recording audio whose
// user-facing description is exactly its message. Two failures are equal
// when their messages are. Immutable value.
#pragma once

#include <string>

#include "core/error.h"

namespace korvello {

class AudioRecordingFailure : public Error {
public:
  explicit AudioRecordingFailure(std::string message) : Error("AudioRecordingFailure", 0, std::move(message)) {}

  friend bool operator==(const AudioRecordingFailure& a, const AudioRecordingFailure& b) {
    return a.message() == b.message();
  }
};

}  // namespace korvello
