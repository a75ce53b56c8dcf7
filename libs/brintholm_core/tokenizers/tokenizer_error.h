// `TokenizerError`: why a tokenizer could not be assembled or could not turn
// a token into an id. Seven cases; the code is the case's position. The
// description is the English text of the case.
// Immutable value; any thread.
#pragma once

#include <string>

#include "core/error.h"

namespace brintholm {

class TokenizerError : public korvello::Error {
public:
  enum class Code {
    unsupportedTokenizer = 0,
    tooLong,
    mismatchedConfig,
    missingConfig,
    missingTokenizerClassInConfig,
    missingVocab,
    malformedVocab,
  };

  static TokenizerError unsupportedTokenizer(const std::string& name) {
    return {Code::unsupportedTokenizer, "The tokenizer type '" + name + "' is not supported."};
  }
  static TokenizerError tooLong(const std::string& text) { return {Code::tooLong, "Input is too long: " + text}; }
  static TokenizerError mismatchedConfig(const std::string& text) {
    return {Code::mismatchedConfig, "Tokenizer configuration mismatch: " + text};
  }
  static TokenizerError missingConfig() { return {Code::missingConfig, "Tokenizer configuration is missing."}; }
  static TokenizerError missingTokenizerClassInConfig() {
    return {Code::missingTokenizerClassInConfig, "The tokenizer class is not specified in the configuration."};
  }
  static TokenizerError missingVocab() {
    return {Code::missingVocab, "Vocabulary file is missing from the tokenizer configuration."};
  }
  static TokenizerError malformedVocab() {
    return {Code::malformedVocab, "The vocabulary file is malformed or corrupted."};
  }

  Code errorCode() const noexcept { return code_; }
  const std::string& localizedDescription() const noexcept { return message(); }

private:
  TokenizerError(Code code, std::string message)
      : Error("TokenizerError", static_cast<int>(code), std::move(message)), code_(code) {}

  Code code_;
};

}  // namespace brintholm
