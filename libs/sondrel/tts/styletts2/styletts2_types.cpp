/*
 * Builds the StyleTTS2 errors. Each factory pairs a case with a detail string and a finished
 * message, formatted on the spot. The arguments are copied into both, so the views passed in need
 * to live only for the call. The synthesizer tests compare several of these messages word for
 * word, so a change of wording must be made there as well.
 */
#include "libs/sondrel/tts/styletts2/styletts2_types.h"

#include <fmt/format.h>

namespace sondrel {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string_view name) {
  return {Case::modelFileNotFound, std::string(name), fmt::format("StyleTTS2 model file not found: {}", name)};
}

// Just the name becomes the detail; the underlying cause appears in the message alone.
StyleTTS2Error StyleTTS2Error::corruptedModel(std::string_view name, std::string_view underlying) {
  return {Case::corruptedModel, std::string(name),
          fmt::format("StyleTTS2 model appears corrupted: {} ({})", name, underlying)};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string_view text) {
  return {Case::downloadFailed, std::string(text), fmt::format("StyleTTS2 download failed: {}", text)};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string_view text) {
  return {Case::unsupportedReferenceAudio, std::string(text),
          fmt::format("StyleTTS2 reference audio could not be loaded: {}", text)};
}

// The caller supplies the limit, whereas `noBucketAvailable` reads it from the constants.
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
  return {Case::textTooLong, {},
          fmt::format("Text produced {} tokens; StyleTTS2 max bucket holds {}.", tokenCount, maxLength)};
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
  const auto& buckets = StyleTTS2Constants::bucketTokenSizes;
  // Takes the maximum, so the table need not be sorted. An empty table reports 0, because
  // `max_element` would return the end iterator, which must not be dereferenced.
  const int largest = buckets.empty() ? 0 : *std::max_element(buckets.begin(), buckets.end());
  return {Case::noBucketAvailable, {},
          fmt::format("No StyleTTS2 token-axis bucket fits {} tokens (max bucket = {}).", tokenCount, largest)};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string_view text) {
  return {Case::phonemizationFailed, std::string(text), fmt::format("StyleTTS2 phonemization failed: {}", text)};
}

// The detail is the stage, so a caller can tell which model failed without parsing the message.
StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string_view stage, std::string_view underlying) {
  return {Case::inferenceFailed, std::string(stage), fmt::format("StyleTTS2 {} inference failed: {}", stage, underlying)};
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string_view stage, std::string_view expected,
                                                  std::string_view got) {
  return {Case::invalidTensorShape, std::string(stage),
          fmt::format("StyleTTS2 {} tensor shape mismatch: expected {}, got {}", stage, expected, got)};
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
  return {Case::notInitialized, {}, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace sondrel
