// Unicode text services on UTF-16 code units (ICU), for values whose
// identity is their exact code units: grapheme boundaries as code-unit
// offsets, full lower- and upper-casing in the root locale, and search-and-replace that
// matches canonically equivalent text the way a platform string search
// without options does. Pure functions; thread-safe. Unpaired surrogates are
// carried through unchanged where a function does not say otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvello::text {

// Code-unit offsets of every grapheme (user-perceived character) boundary,
// including 0 and the text's length.
std::vector<std::size_t> graphemeBoundariesUtf16(std::u16string_view text);

// The full Unicode lowercase mapping (one unit may become several) in the
// root locale, so the result never depends on the process's language.
std::u16string lowercasedUtf16(std::u16string_view text);
// The same mapping of UTF-8 text.
std::string lowercasedUtf8(std::string_view text);
// The full Unicode uppercase mapping of UTF-8 text in the root locale ("ß"
// becomes "SS", "i" always "I").
std::string uppercasedUtf8(std::string_view text);

// Every occurrence of `target` in `text` replaced by `replacement`, where an
// occurrence is a run of `text` canonically equivalent to `target` (U+00E9
// matches U+0065 U+0301) that starts and ends on character boundaries;
// letter case and diacritics still count. An empty target changes nothing.
std::u16string replacingOccurrencesCanonical(std::u16string_view text, std::u16string_view target,
                                             std::u16string_view replacement);
// The code-unit ranges [first, second) of those occurrences, left to right.
std::vector<std::pair<std::size_t, std::size_t>> canonicalOccurrencesUtf16(std::u16string_view text,
                                                                           std::u16string_view target);

// The ICU name of the process's default locale (from the environment, as
// ICU reads it), for services that segment "as the user's language does".
std::string processLocaleID();

}  // namespace korvello::text
