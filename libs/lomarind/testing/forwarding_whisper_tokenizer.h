// A Whisper tokenizer over another, with a few answers changed for tests:
// token texts it claims not to know, extra language tokens (and the text a
// lone one decodes to), and a count of the reads of the language-token set.
//
//   ForwardingWhisperTokenizer words(base, {"<|translate|>"}, {{300, "<|qq|>"}});
//   words.convertTokenToId("<|translate|>");  // nothing
//   words.decode({300});                      // "<|qq|>"
//
// Immutable but for the counter (atomic); any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "libs/lomarind/models/whisper_tokenizer.h"

namespace lomarind::testing {

class ForwardingWhisperTokenizer final : public WhisperTokenizer {
public:
  ForwardingWhisperTokenizer(std::shared_ptr<const WhisperTokenizer> base, std::set<std::string> unknownTokens = {},
                             std::map<std::int64_t, std::string> extraLanguageTokens = {});

  std::vector<std::int64_t> encode(const std::string& text) const override { return base_->encode(text); }
  std::string decode(const std::vector<std::int64_t>& tokens) const override;
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override { return base_->convertIdToToken(id); }
  const SpecialTokens& specialTokens() const override { return base_->specialTokens(); }
  const std::set<std::int64_t>& allLanguageTokens() const override;
  WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override {
    return base_->splitToWordTokens(tokenIds);
  }

  int languageTokenReads() const { return languageTokenReads_.load(); }

private:
  std::shared_ptr<const WhisperTokenizer> base_;
  std::set<std::string> unknownTokens_;
  std::map<std::int64_t, std::string> extraLanguageTokens_;
  std::set<std::int64_t> languageTokens_;
  mutable std::atomic<int> languageTokenReads_{0};
};

}  // namespace lomarind::testing
