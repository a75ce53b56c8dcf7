/*
 * Builds the reader's errors through one factory per case. A factory composes the readable message
 * and fills the payload its case has, leaving the other fields at an empty string or 0. Those
 * neutral values count, because equality compares the case and all payload fields but not the
 * message.
 */
#include "audio/support/bounded_mono_audio_reader_error.h"

#include <fmt/format.h>

namespace korvello {

// The message and the case number go to the base class; the payload is stored here for the
// accessors and for comparison.
BoundedMonoAudioReaderError::BoundedMonoAudioReaderError(Case c, std::string path, std::string reason, double seconds,
                                                         std::string message)
    : Error("BoundedMonoAudioReaderError", static_cast<int>(c), std::move(message)),
      case_(c),
      path_(std::move(path)),
      reason_(std::move(reason)),
      seconds_(seconds) {}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::invalidAudioFormat(std::string path) {
  // Composed before the return statement, which moves `path` away. The factories below that move a
  // path or reason keep the same order.
  std::string message = "The audio file has no usable sample rate: " + path;
  return {Case::invalidAudioFormat, std::move(path), "", 0, std::move(message)};
}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::audioOpenFailed(std::string path, std::string reason) {
  std::string message = fmt::format("Could not open the audio file {}: {}", path, reason);
  return {Case::audioOpenFailed, std::move(path), std::move(reason), 0, std::move(message)};
}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::audioReadFailed(std::string path, std::string reason) {
  std::string message = fmt::format("Could not read the audio file {}: {}", path, reason);
  return {Case::audioReadFailed, std::move(path), std::move(reason), 0, std::move(message)};
}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::conversionFailed(std::string reason) {
  std::string message = "Audio conversion failed: " + reason;
  // The path stays empty, since the conversion steps report a reason without naming the file.
  return {Case::conversionFailed, "", std::move(reason), 0, std::move(message)};
}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::intervalTooLong(double seconds) {
  // `seconds` holds the requested length, such as 30.5 for a clip from 10 to 40.5.
  return {Case::intervalTooLong, "", "", seconds,
          fmt::format("The requested audio interval of {} seconds is longer than 30.001 seconds", seconds)};
}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::invalidWindowConfiguration() {
  return {Case::invalidWindowConfiguration, "", "", 0, "Invalid audio window duration or overlap"};
}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::converterCreationFailed() {
  return {Case::converterCreationFailed, "", "", 0, "Could not create the mono audio converter"};
}

BoundedMonoAudioReaderError BoundedMonoAudioReaderError::bufferCreationFailed() {
  return {Case::bufferCreationFailed, "", "", 0, "Could not allocate an audio buffer"};
}

}  // namespace korvello
