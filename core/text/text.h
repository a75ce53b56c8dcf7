// Unicode text services on ICU: UTF-8/UTF-16 conversion and offsets, grapheme
// (user-perceived character) and sentence boundaries, case folding, the
// case-, diacritic- and width-insensitive search form, and the numeric-aware
// localized ordering of names. All strings are UTF-8 unless the type says
// UTF-16. Thread-safe; invalid UTF-8 input is replaced (U+FFFD) unless a
// function says otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvello::text {

bool isValidUtf8(std::string_view bytes);
// The bytes with every invalid UTF-8 sequence replaced by U+FFFD; valid text
// comes back unchanged.
std::string replacingInvalidUtf8(std::string_view bytes);

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
// Length in UTF-16 code units of the UTF-8 text.
std::size_t utf16Length(std::string_view utf8);
// UTF-16 offset of a UTF-8 byte offset that lies on a code point boundary.
std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset);

// Byte offsets of every grapheme boundary, including 0 and the text's size.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);
std::size_t graphemeCount(std::string_view utf8);
// The longest prefix of at most `count` whole graphemes.
std::string_view prefixGraphemes(std::string_view utf8, std::size_t count);
// The longest prefix of whole graphemes whose UTF-8 size is at most `maxBytes`.
std::string_view prefixGraphemesFittingBytes(std::string_view utf8, std::size_t maxBytes);

// Byte offsets of sentence boundaries (ICU sentence break rules), including 0
// and the size. `localeID` like "en" or "ru"; empty uses the root locale.
std::vector<std::size_t> sentenceBoundaries(std::string_view utf8, const std::string& localeID = "");

// Canonical composition (NFC). Names the application generates are NFC.
std::string normalizedNFC(std::string_view utf8);
// Canonical equivalence: equal after NFC. Texts that are not valid UTF-8 are
// equal only byte for byte.
bool canonicallyEquivalent(std::string_view a, std::string_view b);
// Canonical caseless match (NFD of the case-folded NFD): equal ignoring
// letter case and composed or decomposed forms. Invalid UTF-8 as above.
bool canonicalCaselessMatch(std::string_view a, std::string_view b);

// Full Unicode case folding.
std::string foldCase(std::string_view utf8);
// Every word (ICU word boundaries) with its first letter in title case and
// the rest in lower case, in the root locale: "whisper" gives "Whisper",
// "t5" "T5", "gPT neo" "Gpt Neo".
std::string capitalizedWords(std::string_view utf8);
// Compare after case folding: <0, 0, >0.
int compareCaseInsensitive(std::string_view a, std::string_view b);
// The search form: case folded, diacritics removed, full-width forms narrowed,
// NFC. Equal search forms mean the texts match case-, diacritic- and
// width-insensitively.
std::string searchFold(std::string_view utf8);

// The ordering a file browser uses for names: locale-aware, case-insensitive,
// numbers inside names compared by value ("Folder 2" < "Folder 10").
// `localeID` empty uses the process's default locale. Returns <0, 0, >0.
int localizedStandardCompare(std::string_view a, std::string_view b, const std::string& localeID = "");

// Unicode whitespace tests on one code point.
bool isWhitespaceOrNewline(char32_t c);  // White_Space property
bool isHorizontalWhitespace(char32_t c);  // space separators (Zs) and tab

// Decodes UTF-8 to code points (invalid bytes become U+FFFD) and back.
std::u32string toUtf32(std::string_view utf8);
std::string fromUtf32(std::u32string_view text);

}  // namespace korvello::text
