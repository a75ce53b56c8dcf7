// `BertTokenizer`: the WordPiece model of BERT-style tokenizers. One piece of
// text becomes vocabulary tokens in three steps: Chinese characters are set
// apart with spaces; the basic tokenizer folds accents, splits at spaces,
// tabs and punctuation and lower-cases; the word-piece tokenizer cuts each
// word into the longest vocabulary pieces ("##" marks a continuation) or
// replaces the whole word by "[UNK]". As in the reference, data with a
// pre-tokenizer leaves the first two steps to its normalizer and
// pre-tokenizer (only the word-piece step runs), and data with a normalizer
// leaves the folding, lower-casing and Chinese spacing to it.
//
//   BertTokenizer model(tokenizerConfig, tokenizerData, addedTokens);
//   model.tokenize("unaffable");   // "un", "##aff", "##able"
//
// Vocabulary keys compare byte for byte and lengths count code points, as
// the reference library's WordPiece model has them: after the accents are
// folded away a word stays decomposed, and the vocabulary holds its
// decomposed pieces. Immutable after construction; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/tokenizing_model.h"

namespace brintholm {

// Token text to id, keys compared byte for byte.
class WordPieceVocabulary {
public:
  // A text's hash taken a byte at a time, so that a word's every prefix has
  // its hash on the way to the next.
  class Hash {
  public:
    void add(std::string_view bytes) {
      for (unsigned char c : bytes) state_ = (state_ ^ c) * 0x100000001B3ull;
    }
    std::uint64_t value() const {
      std::uint64_t h = state_;
      h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
      h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
      return h ^ (h >> 33);
    }

  private:
    std::uint64_t state_ = 0xCBF29CE484222325ull;
  };

  void assign(const std::string& token, std::int64_t id);
  std::optional<std::int64_t> find(std::string_view token) const { return find(token, hashOf(token)); }
  // `hash` is that of `token`.
  std::optional<std::int64_t> find(std::string_view token, std::uint64_t hash) const;
  // False when no entry is the text of that hash; true may be wrong.
  bool mayHold(std::uint64_t hash) const {
    if (present_.empty()) return false;
    const std::size_t bit = hash & (64 * present_.size() - 1);
    return (present_[bit / 64] >> (bit % 64) & 1) != 0;
  }
  // False when no entry begins with the text of that hash; true may be wrong.
  bool mayBegin(std::uint64_t hash) const {
    if (beginnings_.empty()) return false;
    const std::size_t bit = hash >> beginningShift_;
    return (beginnings_[bit / 64] >> (bit % 64) & 1) != 0;
  }
  // Exact answers for a piece of one or two bytes (after the "##" of a
  // continuation), from dense tables that the first steps of every cut read:
  // whether some entry begins with it, and the entry's id.
  static std::size_t shortKey(bool continuation, std::string_view piece) {
    const auto first = static_cast<unsigned char>(piece[0]);
    const std::size_t key = piece.size() == 1 ? first : 256 + (first << 8 | static_cast<unsigned char>(piece[1]));
    return continuation ? kShortKeys + key : key;
  }
  bool beginsShort(std::size_t key) const {
    return !shortBegins_.empty() && (shortBegins_[key / 64] >> (key % 64) & 1) != 0;
  }
  bool holdsShort(std::size_t key) const { return !shortIds_.empty() && shortIds_[key] != kNoShortId; }
  // `text` is the entry's whole text and `hash` its hash, for an id that the table cannot hold.
  std::optional<std::int64_t> findShort(std::size_t key, std::string_view text, std::uint64_t hash) const {
    if (!holdsShort(key)) return std::nullopt;
    if (shortIds_[key] == kLongShortId) return find(text, hash);
    return shortIds_[key];
  }
  // Each id to its text; of several texts sharing an id the smallest remains.
  std::unordered_map<std::int64_t, std::string> inverse() const;

  static std::uint64_t hashOf(std::string_view text) {
    Hash hash;
    hash.add(text);
    return hash.value();
  }

private:
  std::string_view text(std::uint32_t entry) const {
    return std::string_view(bytes_).substr(begins_[entry], begins_[entry + 1] - begins_[entry]);
  }
  // The slot holding that text, else the empty slot where it would go.
  std::size_t slotOf(std::string_view token, std::uint64_t hash) const;
  void grow();
  void markPresent(std::uint64_t hash);
  void markBeginnings(std::string_view token);
  void markShort(std::string_view token, std::int64_t id);

  // A slot holds what a lookup compares, so that a text of up to 8 bytes is
  // found without reading the buffer of texts.
  struct Slot {
    std::uint64_t head = 0;  // the text's first 8 bytes, zeros after a shorter one
    std::uint32_t tag = 0;   // 24 bits of the hash and the length up to 255
    std::uint32_t entry = kNoEntry;
    std::int64_t id = 0;
  };
  static std::uint64_t headOf(std::string_view text) {
    std::uint64_t head = 0;
    std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), 8));
    return head;
  }
  static std::uint32_t tagOf(std::uint64_t hash, std::size_t size) {
    return static_cast<std::uint32_t>(hash >> 40) << 8 | static_cast<std::uint32_t>(std::min<std::size_t>(size, 255));
  }
  static constexpr std::uint32_t kNoEntry = UINT32_MAX;
  // Every text one after another in one buffer, indexed by an open-
  // addressing table: cutting a word asks for a text at every length, and a
  // node-based map costs several cache misses for each.
  std::string bytes_;
  std::vector<std::size_t> begins_{0};
  std::vector<std::int64_t> ids_;
  std::vector<Slot> slots_;
  // One bit per hash value modulo its size, set for every entry's: the
  // greedy longest match asks for many texts that are no entry, and the
  // bit, at least 32 of them per entry, turns nearly all away without
  // reading the table.
  std::vector<std::uint64_t> present_;
  // The same for every prefix of every entry (at least 8 bits per prefix
  // byte), indexed by the hash's top bits: a word's scan for its longest
  // piece stops at the first prefix that no entry has.
  std::vector<std::uint64_t> beginnings_;
  unsigned beginningShift_ = 64;
  std::size_t prefixBytes_ = 0;
  static constexpr std::size_t kShortKeys = 256 + 65536;
  static constexpr std::int32_t kNoShortId = -1;
  static constexpr std::int32_t kLongShortId = -2;  // an id that 31 bits do not hold
  std::vector<std::uint64_t> shortBegins_;
  std::vector<std::int32_t> shortIds_;
};

class BasicTokenizer {
public:
  explicit BasicTokenizer(bool doLowerCase) : doLowerCase_(doLowerCase) {}

  // Accents folded (with lower-casing on: decomposed, nonspacing marks
  // dropped), split at space separators and tabs (line breaks stay inside
  // words), punctuation set apart.
  std::vector<std::string> tokenize(const std::string& text) const;
  // One word to tokens: a never-split text unchanged, else lower-cased (with
  // lower-casing on) and cut at every punctuation character.
  std::vector<std::string> splitAtPunctuation(const std::string& word) const;

  bool doLowerCase() const { return doLowerCase_; }
  static const std::vector<std::string>& neverSplit();

private:
  bool doLowerCase_;
};

class WordpieceTokenizer {
public:
  static constexpr std::size_t kMaxInputCharsPerWord = 100;

  // `vocab` must outlive the tokenizer.
  explicit WordpieceTokenizer(const WordPieceVocabulary& vocab) : vocab_(&vocab) {}

  // The longest pieces from the left; "[UNK]" alone when some position has
  // none, or when the word has more than 100 characters.
  std::vector<std::string> tokenize(const std::string& word) const;
  // The ids of those pieces appended; false, with nothing appended, when
  // the word is unknown.
  bool appendIds(std::string_view word, std::vector<std::int64_t>& ids) const;
  const std::string& unkToken() const { return unkToken_; }

private:
  // Calls `piece(text, id)` for each piece of the word; false when unknown.
  template <class Piece>
  bool cut(std::string_view word, Piece piece) const;
  const WordPieceVocabulary* vocab_;
  std::string unkToken_ = "[UNK]";
};

class BertTokenizer : public TokenizingModel {
public:
  // The longest input the model was trained for; nothing here reads it.
  static constexpr std::int64_t kMaxLen = 512;

  // Throws TokenizerError::missingVocab when "model" has no vocabulary object.
  BertTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenTable& addedTokens);
  BertTokenizer(const BertTokenizer&) = delete;
  BertTokenizer& operator=(const BertTokenizer&) = delete;

  std::vector<std::string> tokenize(const std::string& text) const override;
  void appendTokenIds(std::string_view text, std::vector<std::int64_t>& ids) const override;
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;

  std::optional<std::string> bosToken() const override { return bosToken_; }
  std::optional<std::int64_t> bosTokenId() const override { return bosTokenId_; }
  std::optional<std::string> eosToken() const override { return eosToken_; }
  std::optional<std::int64_t> eosTokenId() const override { return eosTokenId_; }
  // Always "[UNK]", whatever the configuration says.
  std::optional<std::string> unknownToken() const override { return wordpieceTokenizer_.unkToken(); }
  std::optional<std::int64_t> unknownTokenId() const override { return unknownTokenId_; }
  bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

  bool tokenizeChineseChars() const { return tokenizeChineseChars_; }
  const BasicTokenizer& basicTokenizer() const { return basicTokenizer_; }
  const WordpieceTokenizer& wordpieceTokenizer() const { return wordpieceTokenizer_; }

  // Every character whose first scalar is a CJK ideograph framed by spaces.
  static std::string padChineseCharacters(const std::string& text);

private:
  void appendWordIds(std::string_view word, std::vector<std::int64_t>& ids) const;

  WordPieceVocabulary vocab_;
  std::optional<std::int64_t> unknownTokenId_;
  std::unordered_map<std::int64_t, std::string> idsToTokens_;
  BasicTokenizer basicTokenizer_;
  WordpieceTokenizer wordpieceTokenizer_;
  bool splitsWords_ = true;  // false when the data has a pre-tokenizer
  bool tokenizeChineseChars_ = true;
  std::optional<std::string> bosToken_;
  std::optional<std::int64_t> bosTokenId_;
  std::optional<std::string> eosToken_;
  std::optional<std::int64_t> eosTokenId_;
  bool fuseUnknownTokens_ = false;
};

}  // namespace brintholm
