// `TokenizingModel`: what the tokenizer assembly asks of a model (byte-pair
// encoding, and the other kinds as they arrive): split one pre-tokenized word
// into tokens, convert between tokens and ids, and name its begin, end and
// unknown tokens. Tokens are UTF-8 texts compared byte for byte; ids are
// signed 64-bit.
//
// Models are immutable after construction: any number of threads may call
// one at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/brintholm_core/config.h"

namespace brintholm {

// Added-token contents to ids, as the assembly collects them.
using AddedTokenTable = std::unordered_map<std::string, std::int64_t>;

class TokenizingModel {
public:
  virtual ~TokenizingModel() = default;

  virtual std::vector<std::string> tokenize(const std::string& text) const = 0;
  std::vector<std::string> operator()(const std::string& text) const { return tokenize(text); }
  // The ids `convertTokenToId` gives the tokens of `tokenize(text)`, appended
  // to `ids`; throws TokenizerError::malformedVocab for a token without id.
  // A model that knows its tokens' ids as it finds them answers without
  // making their texts.
  virtual void appendTokenIds(std::string_view text, std::vector<std::int64_t>& ids) const;

  // The id of a token; a model may answer its unknown id for a token it lacks.
  virtual std::optional<std::int64_t> convertTokenToId(const std::string& token) const = 0;
  // Nothing for an id outside the vocabulary.
  virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;

  virtual std::optional<std::string> bosToken() const = 0;
  virtual std::optional<std::int64_t> bosTokenId() const = 0;
  virtual std::optional<std::string> eosToken() const = 0;
  virtual std::optional<std::int64_t> eosTokenId() const = 0;
  virtual std::optional<std::string> unknownToken() const = 0;
  virtual std::optional<std::int64_t> unknownTokenId() const = 0;
  virtual bool fuseUnknownTokens() const = 0;
};

// How the model registry builds a model: from the tokenizer configuration,
// the tokenizer data and the added-token table. May throw the model's errors.
using PreTrainedTokenizerModelFactory = std::function<std::unique_ptr<TokenizingModel>(
    const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenTable& addedTokens)>;

// The string of a value, else the string under its "content" member.
std::optional<std::string> addedTokenString(const Config& value);
// The string under the configuration's "unkToken" then "content", else
// "unkToken" itself when it is a string.
std::optional<std::string> unknownTokenString(const Config& tokenizerConfig);

}  // namespace brintholm
