// Unicode character properties of single code points (ICU), for rules that
// look at punctuation: sentence terminators, quotation marks and the general
// categories of closing punctuation. Pure functions; thread-safe.
#pragma once

namespace korvello::text {

bool isSentenceTerminal(char32_t c);    // Sentence_Terminal property
bool isQuotationMark(char32_t c);       // Quotation_Mark property
bool isClosePunctuation(char32_t c);    // general category Pe
bool isFinalPunctuation(char32_t c);    // general category Pf

}  // namespace korvello::text
