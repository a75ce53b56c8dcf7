// `LlamaPreTrainedTokenizer`: the tokenizer class of "LlamaTokenizer". Before
// the ordinary assembly it rewrites the tokenizer data: without "legacy" set
// to false nothing changes but the post-processor; with it, the normalizer
// goes and a Metaspace pre-tokenizer ("▁", prefix on the first section)
// takes the pre-tokenizer's place. A post-processor that is not a template
// always becomes one that adds the configured begin and end tokens
// ("add_bos_token", "add_eos_token"). Tokenize then starts every
// non-legacy text with one word mark "▁" (U+2581), but never leaves a lone
// mark in front of a special token.
//
//   auto tokenizer = makeTokenizer(config, data, /*strict=*/true);   // "LlamaTokenizerFast"
//
// Construction throws what the base class throws, and
// TokenizerError::mismatchedConfig when a flag asks for a token the
// configuration does not name. Immutable; any thread.
#pragma once

#include <string>
#include <vector>

#include "libs/brintholm_core/tokenizers/tokenizer.h"

namespace brintholm {

class LlamaPreTrainedTokenizer : public PreTrainedTokenizer {
public:
  LlamaPreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict);

  std::vector<std::string> tokenize(const std::string& text) const override;
  using PreTrainedTokenizer::encode;
  using PreTrainedTokenizer::decode;

  bool isLegacy() const { return isLegacy_; }

  // The data the base assembly reads: the rewrite described above.
  static Config rewrittenData(const Config& tokenizerConfig, const Config& tokenizerData);

private:
  bool isLegacy_;
};

}  // namespace brintholm
