// `NeuTtsBpeTokenizer`: the byte-level BPE tokenizer of the NeuTTS language
// model, read from its "tokenizer.json". Text is split by the file's
// pre-tokenization pattern (the usual byte-level default when it names
// none), each piece's UTF-8 bytes become one character each and adjacent
// symbols are merged by rank; the symbols' vocabulary ids are the result.
//
//   NeuTtsBpeTokenizer tokenizer(repoDir / "tokenizer.json");
//   std::vector<std::int32_t> ids = tokenizer.encode("Hello there.");
//   std::optional<std::int32_t> end = tokenizer.tokenId("<|SPEECH_GENERATION_END|>");
//
// Text is NFKC-normalized by the caller (the prompt builder); invalid UTF-8
// in the input is read as U+FFFD. The split pattern comes from a file, so it
// runs under a time limit: a search that runs out of time counts as no
// further match and is logged once per tokenizer.
//
// Immutable after construction and shareable between threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/text/regex.h"

namespace sondrel {

class NeuTtsBpeTokenizer {
public:
  class TokenizerError : public korvello::Error {
  public:
    enum class Case : int { malformedTokenizerJson = 0 };
    // "Malformed tokenizer.json: <detail>"
    static TokenizerError malformedTokenizerJson(std::string_view detail);
    Case errorCase() const { return Case::malformedTokenizerJson; }
    const std::string& detail() const { return detail_; }

  private:
    TokenizerError(std::string detail, std::string message);
    std::string detail_;
  };

  // The pattern used when the file names no Split pre-tokenizer.
  static constexpr std::string_view defaultSplitPattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
  // ICU match-time units per search; stops a runaway pattern within a
  // fraction of a second.
  static constexpr std::int32_t splitTimeLimit = 1000;

  // Reads a "tokenizer.json". File and JSON syntax errors pass through
  // (`korvello::PosixError`, `korvello::JsonError`); a wrong structure gives
  // `TokenizerError`; a split pattern that does not compile gives
  // `std::invalid_argument`.
  explicit NeuTtsBpeTokenizer(const std::filesystem::path& contentsOf);
  ~NeuTtsBpeTokenizer();
  NeuTtsBpeTokenizer(NeuTtsBpeTokenizer&&) noexcept;
  NeuTtsBpeTokenizer& operator=(NeuTtsBpeTokenizer&&) noexcept;

  // The ids of the text; symbols the vocabulary lacks are dropped, and
  // special-token text is encoded as ordinary characters.
  std::vector<std::int32_t> encode(std::string_view text) const;
  // The id of a token: added tokens first, then the vocabulary.
  std::optional<std::int32_t> tokenId(std::string_view token) const;

  const std::unordered_map<std::string, std::int32_t>& vocab() const { return vocab_; }
  const std::unordered_map<std::string, std::int32_t>& addedTokens() const { return addedTokens_; }
  // "<left> <right>" to the merge's rank (its position in the merge list).
  const std::unordered_map<std::string, std::int32_t>& mergeRank() const { return mergeRank_; }
  const korvello::text::Regex& splitRegex() const { return *splitRegex_; }
  const std::string& splitPattern() const { return splitPattern_; }
  // The UTF-8 text of the character that stands for each byte value.
  const std::array<std::string, 256>& byteChars() const { return byteChars_; }

private:
  void encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const;
  void reportTimeout() const;

  std::unordered_map<std::string, std::int32_t> vocab_;
  std::unordered_map<std::string, std::int32_t> addedTokens_;
  std::unordered_map<std::string, std::int32_t> mergeRank_;
  std::string splitPattern_;
  std::unique_ptr<korvello::text::Regex> splitRegex_;
  std::array<std::string, 256> byteChars_;
  // Set by the first search that runs out of time; provides its own
  // synchronization.
  std::unique_ptr<std::atomic<bool>> timeoutReported_;
};

}  // namespace sondrel
