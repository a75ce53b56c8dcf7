// Token ids of a Whisper vocabulary: the special tokens (which depend on the
// vocabulary size), the languages, prompt tokenization and the non-speech
// tokens. Immutable after construction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvello::whisper {

class WhisperVocabulary {
public:
  WhisperVocabulary(const std::vector<std::string>& tokens, int32_t nVocab);

  bool multilingual() const { return multilingual_; }
  int32_t eot, sot, translate, transcribe, solm, prev, nosp, notimestamps, beg;
  int32_t languageCount() const { return languageCount_; }
  // The language token of a code such as "en"; -1 when unknown.
  int32_t languageToken(std::string_view code) const;
  std::string_view languageCode(int32_t token) const;

  const std::string& text(int32_t token) const { return tokens_[static_cast<size_t>(token)]; }
  bool isText(int32_t token) const { return token >= 0 && token < eot; }
  bool isTimestamp(int32_t token) const { return token >= beg; }
  // The token of a single space, -1 when the vocabulary has none.
  int32_t blank() const { return blank_; }
  const std::vector<int32_t>& nonSpeechTokens() const { return nonSpeech_; }

  // Splits text into words and each word greedily into the longest tokens.
  std::vector<int32_t> tokenize(std::string_view text) const;

private:
  std::vector<std::string> tokens_;
  std::unordered_map<std::string, int32_t> ids_;
  size_t longest_ = 1;
  bool multilingual_;
  int32_t languageCount_;
  int32_t blank_ = -1;
  std::vector<int32_t> nonSpeech_;
};

}  // namespace korvello::whisper
