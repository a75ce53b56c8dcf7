// `BPETokenizer`: the byte-pair-encoding model. It merges the characters of
// one pre-tokenized word by the ranked merges of "tokenizer.json", keeps the
// parts the vocabulary holds and turns every other part into byte tokens
// ("<0xC3>"). Also the process-wide byte tables of byte-level tokenizers:
// each of the 256 bytes as one printable character and back.
//
//   BPETokenizer model(tokenizerConfig, tokenizerData, addedTokens);
//   model.tokenize("\u0120world");   // the merged parts, e.g. "\u0120world"
//
// Merge members compare canonically (a precomposed and a decomposed accented
// letter are one pair); vocabulary tokens compare byte for byte (they are two
// tokens). Immutable after construction; any thread. The byte tables are
// built once, on first use from any thread, and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/tokenizing_model.h"

namespace brintholm {

// One merge: its left and right member. Equal when both members are
// canonically equivalent.
struct BytePair {
  std::string a;
  std::string b;
  friend bool operator==(const BytePair& x, const BytePair& y);
};

struct BytePairHash {
  std::size_t operator()(const BytePair& pair) const;
};

class BPETokenizer : public TokenizingModel {
public:
  // Throws BrintholmCoreError (no merge list: "BPETokenizer requires merges")
  // or TokenizerError::missingVocab (no vocabulary object).
  BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenTable& addedTokens);

  std::vector<std::string> tokenize(const std::string& text) const override;
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;

  std::optional<std::string> bosToken() const override { return bosToken_; }
  std::optional<std::int64_t> bosTokenId() const override { return bosTokenId_; }
  std::optional<std::string> eosToken() const override { return eosToken_; }
  std::optional<std::int64_t> eosTokenId() const override { return eosTokenId_; }
  std::optional<std::string> unknownToken() const override { return unknownToken_; }
  std::optional<std::int64_t> unknownTokenId() const override { return unknownTokenId_; }
  bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

  // The merged parts of one piece joined by single spaces.
  std::string applyMerges(const std::string& piece) const;
  // The rank of a merge, lowest first; nothing when it is not a merge.
  std::optional<std::int64_t> rank(const BytePair& pair) const;

  // Merge entries of a list: a string split at every space (empty parts
  // kept), an array's strings; other elements give no entry.
  static std::optional<std::vector<std::vector<std::string>>> mergeList(const Config& merges);
  static std::unordered_set<BytePair, BytePairHash> adjacentPairs(const std::vector<std::string>& word);
  // Every UTF-8 byte of the text as a token "<0xHH>".
  static std::vector<std::string> byteFallbackTokens(const std::string& text);

private:
  struct Part;
  std::vector<Part> mergedParts(const std::string& piece) const;

  // Keyed by the canonical (NFC) members joined by a byte that UTF-8 never holds.
  std::unordered_map<std::string, std::int64_t> bpeRanks_;
  std::unordered_map<std::string, std::int64_t> tokensToIds_;
  std::unordered_map<std::int64_t, std::string> idsToTokens_;
  std::optional<std::string> bosToken_;
  std::optional<std::int64_t> bosTokenId_;
  std::optional<std::string> eosToken_;
  std::optional<std::int64_t> eosTokenId_;
  std::optional<std::string> unknownToken_;
  std::optional<std::int64_t> unknownTokenId_;
  bool fuseUnknownTokens_ = false;
};

// Byte to its one-character text (UTF-8): printable bytes stand for
// themselves, the other 68 take U+0100 onwards in byte order.
const std::array<std::string, 256>& byteToCharacter();
// The inverse: one-character text to byte.
const std::unordered_map<std::string, std::uint8_t>& characterToByte();
// The byte a code point of the table stands for; nothing outside the table.
std::optional<std::uint8_t> byteOfCharacter(char32_t c);

}  // namespace brintholm
