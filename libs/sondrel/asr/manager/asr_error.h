// The recognition error of the library, as far as its callers here raise it.
// Domain "ASRError", code the case's position.
#pragma once

#include <string>

#include "core/error.h"

namespace sondrel {

class ASRError : public korvello::Error {
public:
  enum class Case { processingFailed = 0 };

  // "ASR processing failed: <message>".
  static ASRError processingFailed(const std::string& message) {
    return ASRError(Case::processingFailed, "ASR processing failed: " + message);
  }

  Case errorCase() const { return case_; }

private:
  ASRError(Case c, std::string description)
      : Error("ASRError", static_cast<int>(c), std::move(description)), case_(c) {}
  Case case_;
};

}  // namespace sondrel
