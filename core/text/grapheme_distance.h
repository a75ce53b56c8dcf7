// Edit distance of texts counted in user-perceived characters (extended
// grapheme clusters): "é" written as one code point or as "e" and a combining
// accent is one character, and the two spellings are equal. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvello::text {

// The grapheme clusters of the text, each in its canonical composed form
// (NFC), so that canonically equivalent clusters compare equal.
std::vector<std::string> canonicalGraphemes(std::string_view utf8);

// Levenshtein distance (insert, delete, substitute, each costing 1) between
// the canonical grapheme sequences of the two texts.
std::size_t graphemeEditDistance(std::string_view a, std::string_view b);

}  // namespace korvello::text
