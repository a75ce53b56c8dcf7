// `CtcTokenizer`: a vocabulary term's token ids under the CTC keyword
// models, through the BPE tokenizer read from the models' folder.
//
//   auto tokenizer = co_await CtcTokenizer::load(folder);
//   std::vector<std::vector<int64_t>> forms = tokenizer->encodeVariants("Kubernetes");
//
// Immutable after loading; encoding may run on any number of threads.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/sondrel/vocabulary/bpe_tokenizer.h"

namespace sondrel {

class CtcTokenizer {
public:
  // Domain "CtcTokenizer.Error", codes in declaration order.
  class Error : public korvello::Error {
  public:
    enum class Case { tokenizerNotFound = 0, missingFile = 1, initializationFailed = 2, applicationSupportNotFound = 3 };
    // "tokenizer.json not found at <folder>".
    static Error tokenizerNotFound(const std::filesystem::path& folder);
    // "Missing required file '<name>' in <folder>".
    static Error missingFile(const std::string& name, const std::filesystem::path& folder);
    // "Failed to initialize ModelHub tokenizer: <underlying description>".
    static Error initializationFailed(std::exception_ptr underlying);
    // "Application Support directory not found".
    static Error applicationSupportNotFound();

    Case errorCase() const { return case_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::exception_ptr& underlying() const { return underlying_; }

  private:
    Error(Case c, std::string description);
    Case case_;
    std::filesystem::path folder_;
    std::exception_ptr underlying_;
  };

  explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

  // <Application Support>/Sondrel/Models/parakeet-ctc-110m-coreml.
  static std::filesystem::path defaultModelDirectory();
  static korvello::Task<std::shared_ptr<const CtcTokenizer>> load();
  static korvello::Task<std::shared_ptr<const CtcTokenizer>> load(std::filesystem::path folder);

  const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

  std::vector<std::int64_t> encode(std::string_view text) const;
  std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
  // [with boundary] when both forms agree, else [with boundary, without].
  std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

private:
  std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace sondrel
