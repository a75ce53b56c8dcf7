// `LanguageRecognizer`: the dominant language of a text, as a language code.
//
//   LanguageRecognizer recognizer;
//   recognizer.processString("こんにちは 世界");
//   recognizer.dominantLanguage();  // "ja"
//
// It counts the text's letters per Unicode script; the script with the most
// letters decides. Only scripts whose languages are written without spaces
// between words give a code: Han "zh" (unless kana stand beside it), Hiragana
// or Katakana "ja", Thai "th", Lao "lo", Myanmar "my", Hangul "ko". Every
// other script, and a text without letters, gives none. Cantonese written in
// Han cannot be told from Chinese and gives "zh".
//
// Thread rule: a recognizer is used by one thread at a time; make one per
// caller. Ownership rule: a plain value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvello {

class LanguageRecognizer {
public:
  // Adds the letters of `text` (UTF-8; invalid bytes count as no letter).
  void processString(std::string_view text);
  // The code of the dominant language of everything processed so far.
  std::optional<std::string> dominantLanguage() const;
  // Forgets everything processed.
  void reset();

private:
  // Letters per script (ICU's script code; the two kana scripts counted as
  // Hiragana), and the kana seen at all.
  std::map<int, long> letters_;
  long kana_ = 0;
};

}  // namespace korvello
