/*
 * Builds the texts of the runtime errors. A source failure's text is composed once, while its base
 * `Error` is constructed, and `localizedDescription` obtains each part by rethrowing the captured
 * exception.
 */
#include "audio/runtime/audio_recording_runtime_error.h"

namespace korvello {

AudioRecordingStartInterruption::AudioRecordingStartInterruption()
    : Error("AudioRecordingStartInterruption", 0, "The recording was stopped before capture began.") {}

namespace {

std::string describe(AudioInputSource, const std::exception_ptr& underlying, const std::exception_ptr& preceding) {
  std::string text;
  if (preceding) text = localizedDescription(preceding) + "\n";
  return text + localizedDescription(underlying);
}

}  // namespace

// The base is initialised before the members, so `describe` reads both pointers before they are
// moved from.
AudioRecordingSourceFailure::AudioRecordingSourceFailure(AudioInputSource source, std::exception_ptr underlyingError,
                                                         std::exception_ptr precedingError)
    : Error("AudioRecordingSourceFailure", 0, describe(source, underlyingError, precedingError)),
      source_(source),
      underlyingError_(std::move(underlyingError)),
      precedingError_(std::move(precedingError)) {}

std::string localizedDescription(const std::exception_ptr& error) {
  // Rethrowing a null pointer is undefined behaviour, so an absent error yields empty text
  // instead.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "The operation could not be completed.";
  }
}

}  // namespace korvello
