// `BrintholmCoreError`: the library's own error, raised for a configuration
// that cannot work. Its description is the complete message it carries.
// Immutable value; any thread.
#pragma once

#include <string>

#include "core/error.h"

namespace brintholm {

class BrintholmCoreError : public korvello::Error {
public:
  enum class Code { invalidConfiguration = 0 };

  static BrintholmCoreError invalidConfiguration(std::string message) {
    return BrintholmCoreError(Code::invalidConfiguration, std::move(message));
  }

  Code errorCode() const noexcept { return code_; }
  const std::string& localizedDescription() const noexcept { return message(); }

private:
  BrintholmCoreError(Code code, std::string message)
      : Error("BrintholmCoreError", static_cast<int>(code), std::move(message)), code_(code) {}

  Code code_;
};

}  // namespace brintholm
