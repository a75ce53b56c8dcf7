/*
 * Tallies letters by script in processString, adding up across calls, and dominantLanguage maps
 * the largest tally to a code.
 */
#include "platform/language/language_recognizer.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace korvello {

void LanguageRecognizer::processString(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT moves offset on even over an ill-formed sequence and sets c negative there, so
    // skipping it cannot stall the loop.
    if (c < 0 || !u_isalpha(c)) continue;
    UErrorCode status = U_ZERO_ERROR;
    int script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) continue;
    if (script == USCRIPT_KATAKANA || script == USCRIPT_KATAKANA_OR_HIRAGANA) script = USCRIPT_HIRAGANA;
    // Kana are also counted apart, since a few beside more numerous Han must turn "zh" into "ja".
    if (script == USCRIPT_HIRAGANA) ++kana_;
    ++letters_[script];
  }
}

std::optional<std::string> LanguageRecognizer::dominantLanguage() const {
  int dominant = -1;
  long most = 0;
  for (const auto& [script, count] : letters_) {
    // Strictly greater, so a tie goes to the lower script code: two Han and two Latin letters give
    // "zh".
    if (count > most) {
      dominant = script;
      most = count;
    }
  }
  switch (dominant) {
    // Japanese mixes Han with kana; Chinese has no kana at all.
    case USCRIPT_HAN: return kana_ > 0 ? "ja" : "zh";
    case USCRIPT_HIRAGANA: return "ja";
    case USCRIPT_THAI: return "th";
    case USCRIPT_LAO: return "lo";
    case USCRIPT_MYANMAR: return "my";
    case USCRIPT_HANGUL: return "ko";
    default: return std::nullopt;
  }
}

void LanguageRecognizer::reset() {
  letters_.clear();
  kana_ = 0;
}

}  // namespace korvello
