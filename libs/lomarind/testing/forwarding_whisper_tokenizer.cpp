/*
 * Passes tokenizer calls on to a base tokenizer and overrides a few answers from tables fixed at
 * construction. The language-token set is merged once, so reading it costs no more than a counter
 * increment and a reference.
 */
#include "libs/lomarind/testing/forwarding_whisper_tokenizer.h"

namespace lomarind::testing {

ForwardingWhisperTokenizer::ForwardingWhisperTokenizer(std::shared_ptr<const WhisperTokenizer> base,
                                                       std::set<std::string> unknownTokens,
                                                       std::map<std::int64_t, std::string> extraLanguageTokens)
    : base_(std::move(base)),
      unknownTokens_(std::move(unknownTokens)),
      extraLanguageTokens_(std::move(extraLanguageTokens)),
      languageTokens_(base_->allLanguageTokens()) {
  // `base_` must not be null, and must stay declared before `languageTokens_`, whose initialiser
  // already reads through it.
  for (const auto& [id, text] : extraLanguageTokens_) languageTokens_.insert(id);
}

std::string ForwardingWhisperTokenizer::decode(const std::vector<std::int64_t>& tokens) const {
  // Just a lone extra token is replaced; a longer list goes to the base whole, extra ids included.
  if (tokens.size() == 1) {
    const auto extra = extraLanguageTokens_.find(tokens.front());
    if (extra != extraLanguageTokens_.end()) return extra->second;
  }
  return base_->decode(tokens);
}

std::optional<std::int64_t> ForwardingWhisperTokenizer::convertTokenToId(const std::string& token) const {
  // Hides the text-to-id direction alone: encode and convertIdToToken still answer from the base.
  if (unknownTokens_.contains(token)) return std::nullopt;
  return base_->convertTokenToId(token);
}

const std::set<std::int64_t>& ForwardingWhisperTokenizer::allLanguageTokens() const {
  languageTokenReads_.fetch_add(1);
  return languageTokens_;
}

}  // namespace lomarind::testing
