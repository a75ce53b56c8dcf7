// `TessivaneError`: the diarization library's one error type. Domain
// "TessivaneError"; codes in the order of the cases; the message is the
// carried text. Errors of the model runtime, the hub client and task
// cancellation pass through the library unchanged. Immutable; any thread.
#pragma once

#include <string>

#include "core/error.h"

namespace tessivane {

class TessivaneError : public korvello::Error {
public:
  enum class Code {
    modelUnavailable = 0,      // models missing or not loaded
    invalidConfiguration = 1,  // the configuration cannot be used
    invalidModelOutput = 2,    // a model returned something unusable
    generic = 3,               // any other failure
  };

  static TessivaneError modelUnavailable(std::string message) {
    return TessivaneError(Code::modelUnavailable, std::move(message));
  }
  static TessivaneError invalidConfiguration(std::string message) {
    return TessivaneError(Code::invalidConfiguration, std::move(message));
  }
  static TessivaneError invalidModelOutput(std::string message) {
    return TessivaneError(Code::invalidModelOutput, std::move(message));
  }
  static TessivaneError generic(std::string message) { return TessivaneError(Code::generic, std::move(message)); }

  Code errorCode() const noexcept { return code_; }
  const std::string& errorDescription() const noexcept { return message(); }

private:
  TessivaneError(Code code, std::string message)
      : Error("TessivaneError", static_cast<int>(code), std::move(message)), code_(code) {}

  Code code_;
};

}  // namespace tessivane
