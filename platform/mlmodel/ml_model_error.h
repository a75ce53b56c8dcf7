// The typed error of the model runtime: a missing or unreadable model, an
// array that cannot be made, an input that does not match the model's
// description, and a prediction the runtime refused.
#pragma once

#include <string>

#include "core/error.h"

namespace korvello {

enum class MLModelErrorCode {
  modelNotFound = 0,
  invalidModel = 1,
  invalidMultiArray = 2,
  missingFeature = 3,
  dataTypeMismatch = 4,
  shapeMismatch = 5,
  predictionFailed = 6,
};

class MLModelError : public Error {
public:
  MLModelError(MLModelErrorCode code, std::string message)
      : Error("MLModelError", static_cast<int>(code), std::move(message)), errorCode_(code) {}

  MLModelErrorCode errorCode() const noexcept { return errorCode_; }

private:
  MLModelErrorCode errorCode_;
};

}  // namespace korvello
