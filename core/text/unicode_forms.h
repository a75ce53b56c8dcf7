// Unicode normalization forms, general categories and canonical plain-text
// search over UTF-8 (ICU), for text pipelines that rewrite text the way a
// platform string API does: NFD, NFKC and NFKD (NFC is in text.h), the
// two-letter general category of a code point, every occurrence of a text
// under canonical equivalence, and grapheme boundaries for short texts
// searched many times over.
//
//   normalizedNFKC("\u2460");                       // "1"
//   generalCategory(U'\u0301');                     // "Mn"
//   canonicalOccurrences("cafe\u0301 caf\u00E9", "\u00E9");  // two ranges
//
// Pure functions; thread-safe. Invalid UTF-8 is read as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text/regex.h"

namespace korvello::text {

std::string normalizedNFD(std::string_view utf8);
std::string normalizedNFKC(std::string_view utf8);
std::string normalizedNFKD(std::string_view utf8);
// Diacritic-insensitive folding: NFD, every nonspacing mark (Mn) dropped, NFC.
std::string foldingDiacritics(std::string_view utf8);
// True when the text is already in NFC (a quick test before normalizing keys).
bool isNormalizedNFC(std::string_view utf8);

// The general category's abbreviation: "Lu", "Mn", "Cc", "Zs", ...
std::string_view generalCategory(char32_t c);

// Byte ranges of every occurrence of `target`, left to right without
// overlap, where an occurrence is a run canonically equivalent to `target`
// (U+00E9 matches U+0065 U+0301) that starts and ends on character
// boundaries. An empty target has no occurrences.
std::vector<RegexMatch> canonicalOccurrences(std::string_view utf8, std::string_view target);
// Every such occurrence replaced by `replacement`.
std::string replacingOccurrencesCanonical(std::string_view utf8, std::string_view target,
                                          std::string_view replacement);

}  // namespace korvello::text
