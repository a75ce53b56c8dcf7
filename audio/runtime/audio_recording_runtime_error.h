// The errors the recording runtimes raise besides `AudioRecordingFailure`:
// a stop that overtook a start, and a source that failed during an input
// change. Immutable values.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/error.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

class AudioRecordingStartInterruption : public Error {
public:
  enum class Case { stoppedBeforeCapture = 0 };
  AudioRecordingStartInterruption();
  Case errorCase() const { return Case::stoppedBeforeCapture; }
  friend bool operator==(const AudioRecordingStartInterruption&, const AudioRecordingStartInterruption&) {
    return true;
  }
};

// Its description is the preceding error's description, a line feed, then
// the underlying error's; without a preceding error the underlying one alone,
// so neither failure of one input change is lost.
class AudioRecordingSourceFailure : public Error {
public:
  AudioRecordingSourceFailure(AudioInputSource source, std::exception_ptr underlyingError,
                              std::exception_ptr precedingError = nullptr);

  AudioInputSource source() const { return source_; }
  const std::exception_ptr& underlyingError() const { return underlyingError_; }
  const std::exception_ptr& precedingError() const { return precedingError_; }
  // The same failure with an earlier failure of the same change in front.
  AudioRecordingSourceFailure withPrecedingError(std::exception_ptr preceding) const {
    return AudioRecordingSourceFailure(source_, underlyingError_, std::move(preceding));
  }

private:
  AudioInputSource source_;
  std::exception_ptr underlyingError_;
  std::exception_ptr precedingError_;
};

// The user-facing description of any captured error: `what()` of a standard
// exception, a fixed text for anything else.
std::string localizedDescription(const std::exception_ptr& error);

}  // namespace korvello
