// The recognition pipeline's view of its tokenizer: `WhisperTokenizer`, with
// the Whisper special tokens (`SpecialTokens`), the ids of the language
// tokens and the split of token sequences into words for word timings.
// `WhisperTokenizerWrapper` is its one implementation, over a loaded
// BrintholmCore tokenizer.
//
//   WhisperTokenizerWrapper tokenizer(std::move(loaded), folder);
//   auto [words, wordTokens] = tokenizer.splitToWordTokens(ids);
//
// Special tokens are resolved once by their texts: the vocabulary's id, else
// the model's unknown-token id, else a fixed Whisper id. Nothing here fails.
//
// Thread rule: immutable after construction; any number of threads may use
// one wrapper at once (the wrapped tokenizer is immutable too). Ownership
// rule: shares the tokenizer it wraps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brintholm {
class Tokenizer;
}

namespace lomarind {

struct SpecialTokens {
  std::int64_t endToken = 50257;
  std::int64_t englishToken = 50259;
  std::int64_t noSpeechToken = 50362;
  std::int64_t noTimestampsToken = 50363;
  // Every id from here up is special, timestamps included.
  std::int64_t specialTokenBegin = 50257;
  std::int64_t startOfPreviousToken = 50361;
  std::int64_t startOfTranscriptToken = 50258;
  std::int64_t timeTokenBegin = 50364;
  std::int64_t transcribeToken = 50359;
  std::int64_t translateToken = 50358;
  std::int64_t whitespaceToken = 220;

  friend bool operator==(const SpecialTokens&, const SpecialTokens&) = default;
};

// Words and, for each, its token ids: two lists of equal length.
struct WordTokens {
  std::vector<std::string> words;
  std::vector<std::vector<std::int64_t>> wordTokens;

  friend bool operator==(const WordTokens&, const WordTokens&) = default;
};

// "<", "|" and ">": trimmed off a language token's text to leave its code.
std::string_view specialTokenBracketCharacters();

class WhisperTokenizer {
public:
  virtual ~WhisperTokenizer() = default;
  // With the post-processor's special tokens.
  virtual std::vector<std::int64_t> encode(const std::string& text) const = 0;
  // Special and timestamp tokens come out as their texts.
  virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;
  virtual std::optional<std::int64_t> convertTokenToId(const std::string& token) const = 0;
  virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
  virtual const SpecialTokens& specialTokens() const = 0;
  virtual const std::set<std::int64_t>& allLanguageTokens() const = 0;
  // By characters for languages written without spaces (by the dominant
  // language of the text tokens), else at spaces.
  virtual WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const = 0;
};

class WhisperTokenizerWrapper : public WhisperTokenizer {
public:
  WhisperTokenizerWrapper(std::shared_ptr<const brintholm::Tokenizer> tokenizer,
                          std::optional<std::filesystem::path> tokenizerFolder);

  std::vector<std::int64_t> encode(const std::string& text) const override;
  std::string decode(const std::vector<std::int64_t>& tokens) const override;
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;
  const SpecialTokens& specialTokens() const override { return specialTokens_; }
  const std::set<std::int64_t>& allLanguageTokens() const override { return allLanguageTokens_; }
  WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override;

  // Groups tokens until their text holds no replacement character that the
  // whole text does not hold at the same place; a trailing incomplete group
  // belongs to no word.
  virtual WordTokens splitByCharacters(const std::vector<std::int64_t>& tokens) const;
  // Joins the character groups into words: a word starts at a special token,
  // a leading space, a lone punctuation mark, or the first group.
  virtual WordTokens splitBySpaces(const std::vector<std::int64_t>& tokens) const;

  const brintholm::Tokenizer& tokenizer() const { return *tokenizer_; }
  const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

private:
  std::shared_ptr<const brintholm::Tokenizer> tokenizer_;
  std::optional<std::filesystem::path> tokenizerFolder_;
  SpecialTokens specialTokens_;
  std::set<std::int64_t> allLanguageTokens_;
};

}  // namespace lomarind
