/*
 * Builds the values of `LuxTtsError`, one factory per case. Each pairs a case number with a
 * finished English message and also keeps the raw inputs, so that a handler can read a path, stage
 * or reason without cutting it out of the message. The string views are copied into the error, so
 * they need to live only until the factory returns.
 */
#include "libs/sondrel/tts/luxtts/luxtts_types.h"

#include <fmt/format.h>

namespace sondrel {

LuxTtsError LuxTtsError::downloadFailed(std::string_view text) {
  return {Case::downloadFailed, fmt::format("LuxTTS model download failed: {}", text), std::string(text)};
}

LuxTtsError LuxTtsError::modelFileNotFound(std::string_view path) {
  return {Case::modelFileNotFound, fmt::format("LuxTTS model file not found: {}", path), std::string(path)};
}

// Path and reason stay apart here: `text()` gives the path and `reason()` the cause, while the
// message joins them.
LuxTtsError LuxTtsError::corruptedModel(std::string_view path, std::string_view reason) {
  return {Case::corruptedModel, fmt::format("LuxTTS model {} failed to load: {}", path, reason), std::string(path),
          std::string(reason)};
}

LuxTtsError LuxTtsError::tokenizerFailed(std::string_view text) {
  return {Case::tokenizerFailed, fmt::format("LuxTTS tokenizer failure: {}", text), std::string(text)};
}

LuxTtsError LuxTtsError::invalidPromptAudio(std::string_view text) {
  return {Case::invalidPromptAudio, fmt::format("LuxTTS prompt audio invalid: {}", text), std::string(text)};
}

LuxTtsError LuxTtsError::inputTooLong(std::string_view text) {
  return {Case::inputTooLong, fmt::format("LuxTTS input exceeds the fixed model shape bucket: {}", text),
          std::string(text)};
}

// Does not compare the two numbers; the caller throws this once it has found the length below the
// count. The two empty strings stand for text and reason, so that the numbers reach their own
// parameters.
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokenCount) {
  return {Case::degenerateDuration,
          fmt::format("LuxTTS duration estimate is degenerate: features length {} < token count {} yields < 1 frame "
                      "per token, which would collapse every frame onto the pad slot (prompt too short or too many "
                      "tokens)",
                      featuresLength, tokenCount),
          {},
          {},
          featuresLength,
          tokenCount};
}

LuxTtsError LuxTtsError::inferenceFailed(std::string_view stage, std::string_view reason) {
  return {Case::inferenceFailed, fmt::format("LuxTTS inference failed at {}: {}", stage, reason), std::string(stage),
          std::string(reason)};
}

LuxTtsError LuxTtsError::notInitialized() {
  return {Case::notInitialized, "LuxTTS is not initialized. Call initialize() first."};
}

}  // namespace sondrel
