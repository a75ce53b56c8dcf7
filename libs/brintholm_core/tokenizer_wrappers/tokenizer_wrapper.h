// The tokenizer as the recognition library loads it: `AutoTokenizerWrapper`
// builds one from a model repository on the hub or from a local model
// folder, and `TokenizerWrapper` hands it on without naming the tokenizer
// classes.
//
//   TokenizerWrapper tokenizer = co_await AutoTokenizerWrapper::fromPretrained("owner/name", hubApi, true);
//   std::vector<std::int64_t> ids = tokenizer.encode("Hello");   // special tokens added
//
// Both entries read the files through `LanguageModelConfigurationFromHub`
// (a repository at revision "main"; its errors pass unchanged). Without a
// tokenizer configuration the class comes from the model configuration's
// model type, and without that the tokenizer data's model section decides
// alone; when it names no model either, they fail with
// TokenizerError::missingConfig before any other part of the data is used.
// A repository builds the class its configuration names ("LlamaTokenizer",
// also with "Fast", is the Llama variant); a folder always builds a plain
// `PreTrainedTokenizer`. With `strict` an unregistered tokenizer class
// fails; without it the model falls back to byte-pair encoding with a
// warning line on standard output.
//
// Thread rule: the entries hold no shared state and may be awaited from any
// task; a wrapper's operations run on the caller's thread and are as
// thread-safe as the tokenizer (immutable: any number of threads).
// Ownership rule: copies of a wrapper share one tokenizer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/hub_api_wrapper.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"

namespace brintholm {

struct TokenizerWrapper {
  std::shared_ptr<const Tokenizer> impl;

  std::vector<std::string> tokenize(const std::string& text) const { return impl->tokenize(text); }
  std::vector<std::int64_t> encode(const std::string& text) const { return impl->encode(text); }
  std::vector<std::int64_t> encode(const std::string& text, bool addSpecialTokens) const {
    return impl->encode(text, addSpecialTokens);
  }
  std::string decode(const std::vector<std::int64_t>& tokens) const { return impl->decode(tokens); }
  std::string decode(const std::vector<std::int64_t>& tokens, bool skipSpecialTokens) const {
    return impl->decode(tokens, skipSpecialTokens);
  }
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const { return impl->convertTokenToId(token); }
  std::vector<std::optional<std::int64_t>> convertTokensToIds(const std::vector<std::string>& tokens) const {
    return impl->convertTokensToIds(tokens);
  }
  std::optional<std::string> convertIdToToken(std::int64_t id) const { return impl->convertIdToToken(id); }
  std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<std::int64_t>& ids) const {
    return impl->convertIdsToTokens(ids);
  }
  std::optional<std::string> bosToken() const { return impl->bosToken(); }
  std::optional<std::int64_t> bosTokenId() const { return impl->bosTokenId(); }
  std::optional<std::string> eosToken() const { return impl->eosToken(); }
  std::optional<std::int64_t> eosTokenId() const { return impl->eosTokenId(); }
  std::optional<std::string> unknownToken() const { return impl->unknownToken(); }
  std::optional<std::int64_t> unknownTokenId() const { return impl->unknownTokenId(); }
};

struct AutoTokenizerWrapper {
  AutoTokenizerWrapper() = delete;

  // `repository` is owner/name.
  static korvello::Task<TokenizerWrapper> fromPretrained(std::string repository, HubApiWrapper hubApi, bool strict);
  static korvello::Task<TokenizerWrapper> fromModelFolder(std::filesystem::path modelFolder, HubApiWrapper hubApi,
                                                         bool strict);
};

}  // namespace brintholm
