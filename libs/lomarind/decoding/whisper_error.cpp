/*
 * Passes the case to the base error as its integer position and keeps the typed value alongside
 * for comparisons.
 */
#include "libs/lomarind/decoding/whisper_error.h"

#include "libs/brintholm_core/logging.h"

namespace lomarind {

WhisperError::WhisperError(Code code, std::string message)
    : korvello::Error("WhisperError", static_cast<int>(code), std::move(message)), code_(code) {}

std::string WhisperError::errorDescription() const {
  brintholm::Logging::error(message());
  return message();
}

}  // namespace lomarind
