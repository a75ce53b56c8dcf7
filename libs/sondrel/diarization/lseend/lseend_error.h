// The error of the LS-EEND model, its feature pipeline and its diarizer.
// Domain "LSEENDError", code the case's position; the description is the
// case's text ("notInitialized" for the case without one).
#pragma once

#include <string>

#include "core/error.h"

namespace sondrel {

class LSEENDError : public korvello::Error {
public:
  enum class Case { initializationFailed = 0, inferenceFailed = 1, invalidInputSize = 2, notInitialized = 3 };

  static LSEENDError initializationFailed(std::string text) {
    return LSEENDError(Case::initializationFailed, std::move(text));
  }
  static LSEENDError inferenceFailed(std::string text) { return LSEENDError(Case::inferenceFailed, std::move(text)); }
  static LSEENDError invalidInputSize(std::string text) { return LSEENDError(Case::invalidInputSize, std::move(text)); }
  static LSEENDError notInitialized() { return LSEENDError(Case::notInitialized, "notInitialized"); }

  Case errorCase() const { return case_; }

private:
  LSEENDError(Case c, std::string text) : Error("LSEENDError", static_cast<int>(c), std::move(text)), case_(c) {}
  Case case_;
};

}  // namespace sondrel
