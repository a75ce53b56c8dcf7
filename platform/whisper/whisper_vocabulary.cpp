#include "platform/whisper/whisper_vocabulary.h"

#include <algorithm>
#include <array>

namespace korvello::whisper {

namespace {

// The languages in the order of their tokens.
constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// The non-speech tokens are those Whisper's own decoder suppresses: each of
// these texts, alone or after a space, where that text is one token; the
// first token of each musical sign, alone or after a space, whatever it is
// (often a byte of the sign); and the first tokens of " -" and " '".
constexpr std::string_view kNonSpeechTexts[] = {
    "\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_", "`", "{", "|",
    "}", "~", "「", "」", "『", "』", "<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((", "))",
    "(((", ")))", "[[", "]]", "{{", "}}", "♪♪", "♪♪♪"};
constexpr std::string_view kMusicalSigns[] = {"♩", "♪", "♫", "♬", "♭", "♮", "♯"};

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

WhisperVocabulary::WhisperVocabulary(const std::vector<std::string>& tokens, int32_t nVocab)
    : tokens_(tokens), multilingual_(nVocab >= 51865) {
  languageCount_ = nVocab - 51765 - (multilingual_ ? 1 : 0);
  eot = multilingual_ ? 50257 : 50256;
  sot = eot + 1;
  const int32_t shift = multilingual_ ? languageCount_ - 98 : 0;
  translate = 50357 + shift;
  transcribe = 50358 + shift;
  solm = 50359 + shift;
  prev = 50360 + shift;
  nosp = 50361 + shift;
  notimestamps = 50362 + shift;
  beg = 50363 + shift;
  for (int32_t i = 0; i < eot && i < static_cast<int32_t>(tokens_.size()); ++i) {
    ids_.emplace(tokens_[static_cast<size_t>(i)], i);
    longest_ = std::max(longest_, tokens_[static_cast<size_t>(i)].size());
    if (tokens_[static_cast<size_t>(i)] == " ") blank_ = i;
  }
  // The longest token at the start of `text`, as tokenizing it would begin.
  const auto firstToken = [this](std::string_view text) -> int32_t {
    for (size_t n = std::min(text.size(), longest_); n > 0; --n) {
      if (auto it = ids_.find(std::string(text.substr(0, n))); it != ids_.end()) return it->second;
    }
    return -1;
  };
  std::vector<int32_t> found{firstToken(" -"), firstToken(" '")};
  for (std::string_view text : kNonSpeechTexts) {
    for (const std::string& form : {std::string(text), " " + std::string(text)}) {
      if (auto it = ids_.find(form); it != ids_.end()) found.push_back(it->second);
    }
  }
  for (std::string_view sign : kMusicalSigns) {
    found.push_back(firstToken(sign));
    found.push_back(firstToken(" " + std::string(sign)));
  }
  std::erase(found, -1);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  nonSpeech_ = std::move(found);
}

int32_t WhisperVocabulary::languageToken(std::string_view code) const {
  if (!multilingual_) return code == "en" ? -1 : -1;
  for (size_t i = 0; i < kLanguages.size() && static_cast<int32_t>(i) < languageCount_; ++i) {
    if (kLanguages[i] == code) return sot + 1 + static_cast<int32_t>(i);
  }
  return -1;
}

std::string_view WhisperVocabulary::languageCode(int32_t token) const {
  const int32_t i = token - sot - 1;
  if (i < 0 || i >= languageCount_ || static_cast<size_t>(i) >= kLanguages.size()) return {};
  return kLanguages[static_cast<size_t>(i)];
}

std::vector<int32_t> WhisperVocabulary::tokenize(std::string_view text) const {
  // Words as the vocabulary was built: an optional leading space, then a run
  // of letters, of digits or of other symbols; runs of spaces stand alone.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' && i + 1 < text.size() && !isSpace(static_cast<unsigned char>(text[i + 1]))) {
      ++i;
      c = static_cast<unsigned char>(text[i]);
    }
    if (isSpace(c)) {
      while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
    } else if (isLetter(c)) {
      while (i < text.size() && isLetter(static_cast<unsigned char>(text[i]))) ++i;
    } else if (isDigit(c)) {
      while (i < text.size() && isDigit(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      while (i < text.size()) {
        const auto d = static_cast<unsigned char>(text[i]);
        if (isSpace(d) || isLetter(d) || isDigit(d)) break;
        ++i;
      }
    }
    words.push_back(text.substr(start, i - start));
  }
  std::vector<int32_t> out;
  for (std::string_view word : words) {
    size_t pos = 0;
    while (pos < word.size()) {
      size_t len = std::min(longest_, word.size() - pos);
      for (; len > 0; --len) {
        auto it = ids_.find(std::string(word.substr(pos, len)));
        if (it != ids_.end()) {
          out.push_back(it->second);
          break;
        }
      }
      pos += std::max<size_t>(len, 1);  // a byte no token covers is left out
    }
  }
  return out;
}

}  // namespace korvello::whisper
