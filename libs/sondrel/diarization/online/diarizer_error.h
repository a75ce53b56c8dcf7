// The diarization error of the library, as far as the aligned-buffer helpers
// throw it. Domain "DiarizerError", code the case's position.
#pragma once

#include "core/error.h"

namespace sondrel {

class DiarizerError : public korvello::Error {
public:
  enum class Case { memoryAllocationFailed = 0, invalidArrayBounds = 1 };

  static DiarizerError memoryAllocationFailed() {
    return DiarizerError(Case::memoryAllocationFailed, "Failed to allocate ANE-aligned memory.");
  }
  static DiarizerError invalidArrayBounds() {
    return DiarizerError(Case::invalidArrayBounds, "Array bounds exceeded for zero-copy view.");
  }

  Case errorCase() const { return case_; }

private:
  DiarizerError(Case c, std::string message)
      : Error("DiarizerError", static_cast<int>(c), std::move(message)), case_(c) {}
  Case case_;
};

}  // namespace sondrel
