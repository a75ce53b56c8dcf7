// `BpeTokenizer`: the byte-pair encoding of the CTC keyword models, read from
// the "tokenizer.json" beside them (only "model" of type "BPE" with its
// "vocab" and string "merges", and the root "added_tokens"). Encoding runs a
// fixed pipeline: root-locale lower-casing, NFKC, "▁" for every U+0020, an
// optional leading "▁", graphemes as symbols, then merging by rank.
//
//   auto tokenizer = BpeTokenizer::load(folder);
//   std::vector<int64_t> ids = tokenizer->encodeNormalized("Hello World", true);
//
// Immutable after loading; encoding may run on any number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"

namespace sondrel {

class BpeTokenizer {
public:
  // Domain "BpeTokenizer.Error", codes in declaration order.
  class Error : public korvello::Error {
  public:
    enum class Case { fileNotFound = 0, invalidJSON = 1, missingField = 2, unsupportedTokenizerType = 3 };
    // "tokenizer.json not found at <path>".
    static Error fileNotFound(const std::filesystem::path& file);
    // "Invalid JSON: <text>".
    static Error invalidJSON(const std::string& text);
    // "Missing required field: <field>".
    static Error missingField(const std::string& field);
    // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
    static Error unsupportedTokenizerType(const std::string& type);

    Case errorCase() const { return case_; }
    const std::string& payload() const { return payload_; }

  private:
    Error(Case c, std::string description, std::string payload);
    Case case_;
    std::string payload_;
  };

  // Reads "tokenizer.json" of the folder. Throws Error, FileError (read) or
  // JsonError (syntax).
  static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

  BpeTokenizer(std::map<std::string, std::int64_t, std::less<>> vocab,
               std::vector<std::pair<std::string, std::string>> merges,
               std::map<std::string, std::int64_t, std::less<>> addedTokens);

  const std::map<std::string, std::int64_t, std::less<>>& vocab() const { return vocab_; }
  const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
  const std::map<std::string, std::int64_t, std::less<>>& addedTokens() const { return addedTokens_; }

  // `encodeNormalized(text, prependWordBoundary)`; the first flag does nothing.
  std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens, bool prependWordBoundary) const;
  std::vector<std::int64_t> encodeNormalized(std::string_view text, bool withBoundary) const;

private:
  std::int64_t idOf(const std::string& symbol) const;

  std::map<std::string, std::int64_t, std::less<>> vocab_;
  std::vector<std::pair<std::string, std::string>> merges_;
  std::map<std::string, std::int64_t, std::less<>> addedTokens_;
  struct PairOrder {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::tie(a.first, a.second) < std::tie(b.first, b.second);
    }
  };
  // Pair to its first position in `merges_`.
  std::map<std::pair<std::string, std::string>, std::size_t, PairOrder> ranks_;
};

}  // namespace sondrel
