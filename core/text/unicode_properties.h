// Unicode character properties of single code points (ICU), for rules that
// look at punctuation: sentence terminators, quotation marks and the general
// categories of closing punctuation and of capital letters. Pure functions; thread-safe.
#pragma once

#include <optional>

namespace korvello::text {

bool isSentenceTerminal(char32_t c);    // Sentence_Terminal property
bool isQuotationMark(char32_t c);       // Quotation_Mark property
bool isClosePunctuation(char32_t c);    // general category Pe
bool isFinalPunctuation(char32_t c);    // general category Pf
// Any punctuation: general categories Pc, Pd, Ps, Pe, Pi, Pf and Po.
bool isPunctuation(char32_t c);
// Upper-case and title-case letters (general categories Lu and Lt).
bool isUppercaseOrTitlecaseLetter(char32_t c);
// The Uppercase and Lowercase properties (Lu or Ll plus the other cased letters).
bool isUppercase(char32_t c);
bool isLowercase(char32_t c);
// Alphabetic, or having a numeric value (digits, numerals, fractions).
bool isLetterOrNumber(char32_t c);
// Has a Unicode numeric value (digits of any script, numerals, fractions).
bool hasNumericValue(char32_t c);
// The value 0-9 of a decimal digit (general category Nd) of any script.
std::optional<int> decimalDigitValue(char32_t c);
bool isAlphabetic(char32_t c);          // Alphabetic property
bool isEmoji(char32_t c);               // Emoji property
bool isEmojiPresentation(char32_t c);   // Emoji_Presentation property
// General category Cc: C0 and C1 controls and DEL.
bool isControlCharacter(char32_t c);
bool isWhiteSpace(char32_t c);  // White_Space property
bool isLetter(char32_t c);      // general category L
bool isNumber(char32_t c);      // general category N
bool isLowercaseLetter(char32_t c);  // general category Ll
bool isMark(char32_t c);             // general category M
bool isSymbol(char32_t c);           // general category S

}  // namespace korvello::text
