// The tokenizer: text to token ids and back, assembled entirely from a model
// repository's "tokenizer_config.json" (the configuration) and
// "tokenizer.json" (the data), both given as `Config` values. Added tokens
// are cut out of the text first; every other section is normalized, the
// added tokens marked "normalized" are cut out of it, and the rest is cut
// into words and tokenized by the model; decode maps ids
// to tokens, runs the decoder, joins and optionally cleans up spaces.
//
//   auto tokenizer = makeTokenizer(config, data, /*strict=*/true);
//   std::vector<std::int64_t> ids = tokenizer->encode("Hello world");
//   std::string text = tokenizer->decode(ids, /*skipSpecialTokens=*/true);
//
// Construction throws TokenizerError, or BrintholmCoreError for a component
// or model section it cannot build. Encode throws TokenizerError::malformedVocab
// for a token without id (a model without unknown token); decode never fails.
//
// Thread rule: a built tokenizer is immutable; any number of threads may
// call one instance at once. Ownership: the tokenizer owns its model and
// components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/decoder.h"
#include "libs/brintholm_core/tokenizers/normalizer.h"
#include "libs/brintholm_core/tokenizers/post_processor.h"
#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"
#include "libs/brintholm_core/tokenizers/tokenizing_model.h"

namespace brintholm {

class AddedTokenMatcher;

class Tokenizer {
public:
  virtual ~Tokenizer() = default;

  virtual std::vector<std::string> tokenize(const std::string& text) const = 0;
  std::vector<std::int64_t> encode(const std::string& text) const { return encode(text, true); }
  virtual std::vector<std::int64_t> encode(const std::string& text, bool addSpecialTokens) const = 0;
  std::string decode(const std::vector<std::int64_t>& tokens) const { return decode(tokens, false); }
  virtual std::string decode(const std::vector<std::int64_t>& tokens, bool skipSpecialTokens) const = 0;

  virtual std::optional<std::int64_t> convertTokenToId(const std::string& token) const = 0;
  std::vector<std::optional<std::int64_t>> convertTokensToIds(const std::vector<std::string>& tokens) const;
  virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
  std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<std::int64_t>& ids) const;

  virtual std::optional<std::string> bosToken() const = 0;
  virtual std::optional<std::int64_t> bosTokenId() const = 0;
  virtual std::optional<std::string> eosToken() const = 0;
  virtual std::optional<std::int64_t> eosTokenId() const = 0;
  virtual std::optional<std::string> unknownToken() const = 0;
  virtual std::optional<std::int64_t> unknownTokenId() const = 0;
};

class PreTrainedTokenizer : public Tokenizer {
public:
  // A tokenizer class the model registry does not list is built as the
  // data's model section names it; when that names no model, `strict`
  // refuses the class, and without it the class is built as byte-pair
  // encoding, with a warning line on standard output.
  PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict);
  ~PreTrainedTokenizer() override;

  std::vector<std::string> tokenize(const std::string& text) const override;
  std::vector<std::int64_t> encode(const std::string& text, bool addSpecialTokens) const override;
  std::string decode(const std::vector<std::int64_t>& tokens, bool skipSpecialTokens) const override;
  using Tokenizer::decode;
  using Tokenizer::encode;

  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;

  std::optional<std::string> bosToken() const override { return model_->bosToken(); }
  std::optional<std::int64_t> bosTokenId() const override { return model_->bosTokenId(); }
  std::optional<std::string> eosToken() const override { return model_->eosToken(); }
  std::optional<std::int64_t> eosTokenId() const override { return model_->eosTokenId(); }
  std::optional<std::string> unknownToken() const override { return model_->unknownToken(); }
  std::optional<std::int64_t> unknownTokenId() const override { return model_->unknownTokenId(); }
  bool fuseUnknownTokens() const { return model_->fuseUnknownTokens(); }

  const TokenizingModel& model() const { return *model_; }
  const std::unordered_set<std::string>& addedTokens() const { return addedTokens_; }
  const std::unordered_map<std::string, std::int64_t>& specialTokens() const { return specialTokens_; }
  bool cleanUpTokenizationSpaces() const { return cleanUpTokenizationSpaces_; }

protected:
  virtual std::string cleanUp(const std::string& text) const;
  virtual std::vector<std::string> fuseUnknown(const std::vector<std::string>& tokens) const;
  // For a class whose `tokenize` does more than the assembly's: encode
  // then converts the tokens it gives.
  void encodeThroughTokens() { encodesThroughTokens_ = true; }

private:
  // The post-processor's wrapping as ids, when the tokens between keep their
  // ids: encode then asks the model for the ids of each word and never
  // makes the tokens' texts.
  struct IdWrapping {
    std::vector<std::int64_t> front;
    std::vector<std::int64_t> back;
    std::function<bool(std::string_view)> mayRewriteWithin;
  };
  void cutSections(const std::string& input, const std::function<void(const std::string& token)>& addedToken,
                   const std::function<void(const PreTokenizedWords& words)>& words) const;
  void prepareIdWrappings();
  std::vector<std::int64_t> encodeIds(const std::string& input, const IdWrapping& wrapping) const;
  // Encode without the thread's remembered encodings.
  std::vector<std::int64_t> encodeAnew(const std::string& input, bool addSpecialTokens) const;
  struct RememberedEncodings;
  std::int64_t idOfToken(const std::string& token) const;

  std::optional<IdWrapping> idWrappings_[2];  // without and with special tokens
  bool encodesThroughTokens_ = false;
  // Tells this tokenizer's remembered encodings from those of one that once
  // lived at the same address.
  std::uint64_t generation_;
  std::unique_ptr<TokenizingModel> model_;
  std::unordered_set<std::string> addedTokens_;
  std::unordered_map<std::string, std::int64_t> specialTokens_;
  std::unique_ptr<AddedTokenMatcher> addedTokensMatcher_;  // tokens matched in the text as given
  std::unique_ptr<AddedTokenMatcher> normalizedTokensMatcher_;  // and those matched after normalizing
  std::vector<std::string> normalizedTokenContents_;  // the latter's contents, by index
  std::unordered_map<std::int64_t, std::string> normalizedSpellings_;  // ids of those the normalizer respells
  std::unique_ptr<PreTokenizer> preTokenizer_;
  std::unique_ptr<Normalizer> normalizer_;
  std::unique_ptr<PostProcessor> postProcessor_;
  std::unique_ptr<Decoder> decoder_;
  Config tokenizerConfig_;
  bool cleanUpTokenizationSpaces_ = true;
};

// The tokenizer class the configuration's "tokenizer_class" names ("Fast"
// removed wherever it stands), built with the three arguments.
std::unique_ptr<Tokenizer> makeTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict);
// The model the configuration's tokenizer class names, built from the data;
// without a class, with one the registry does not list, or with a generic
// one ("PreTrainedTokenizer", "TokenizersBackend", also with "Fast"), the
// model the data's "model" section names by its "type" or, lacking one, by
// its fields ("merges": BPE; else a "vocab" object: WordPiece, an array:
// Unigram). A generic class over data that names none is byte-pair encoding.
std::unique_ptr<TokenizingModel> makeTokenizingModel(const Config& tokenizerConfig, const Config& tokenizerData,
                                                     const AddedTokenTable& addedTokens, bool strict);

// Whether the data's "model" section names a model that
// `makeTokenizingModel` builds without a tokenizer class.
bool namesTokenizingModel(const Config& tokenizerData);

// The model registry: tokenizer class name to model factory, exact and
// case-sensitive, 17 rows.
const std::unordered_map<std::string, PreTrainedTokenizerModelFactory>& tokenizerModelClasses();

using TokenizerClassFactory =
    std::function<std::unique_ptr<Tokenizer>(const Config& tokenizerConfig, const Config& tokenizerData, bool strict)>;
// The class registry: class names built by a tokenizer class of their own
// ("LlamaTokenizer"); every other name is a `PreTrainedTokenizer`. Built
// once, on first use.
const std::unordered_map<std::string, TokenizerClassFactory>& tokenizerClassOverrides();

}  // namespace brintholm
