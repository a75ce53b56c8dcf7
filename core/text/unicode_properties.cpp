/*
 * Answers yes-or-no questions about one code point from ICU's character data, plus the value of a
 * decimal digit. Some functions test a binary property and others the general category; the two
 * can disagree for the same character, so they are not interchangeable.
 */
#include "core/text/unicode_properties.h"

#include <unicode/uchar.h>

namespace korvello::text {

bool isSentenceTerminal(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_S_TERM); }
bool isQuotationMark(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_QUOTATION_MARK); }
bool isClosePunctuation(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_END_PUNCTUATION; }
bool isFinalPunctuation(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FINAL_PUNCTUATION; }
bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }
bool isUppercaseOrTitlecaseLetter(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

// The property is wider than category Lu: the Roman numeral U+2160 is a number (Nl) yet uppercase.
bool isUppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool isLowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

bool isLetterOrNumber(char32_t c) {
  // The second test admits characters such as "½", which are not alphabetic but have a numeric
  // value.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}
bool hasNumericValue(char32_t c) { return u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE; }
std::optional<int> decimalDigitValue(char32_t c) {
  // Superscript two has a numeric value but is not in Nd, so it gives no result; the Arabic-Indic
  // digit U+0663 gives 3.
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
  const int32_t value = u_charDigitValue(static_cast<UChar32>(c));
  if (value < 0 || value > 9) return std::nullopt;
  return value;
}
bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// The Emoji property includes the ASCII digits, "#" and "*"; isEmojiPresentation excludes them.
bool isEmoji(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI); }
bool isEmojiPresentation(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}
bool isControlCharacter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }
bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
// The mask has one bit set for the character's category, so a single AND covers the whole group of
// letter categories.
bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool isNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }
// Narrower than isLowercase: "ª" has the Lowercase property but category Lo.
bool isLowercaseLetter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool isSymbol(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0; }

}  // namespace korvello::text
