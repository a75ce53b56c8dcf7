// The Roman numerals that German, Spanish and French read: after a name a
// regnal number ("Karl V.", "Carlos III", "Louis XIV"), after a word that
// numbers what it names a count ("Teil II", "siglo XVIII", "tome IV"), and
// in French with an ordinal ending ("XXe"). Only numerals of I, V and X up to
// 39, written as Roman numerals are written, count: "CD" or "MIX" is a word.
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace oskeline::tn::roman_rules {

inline constexpr int kMostRoman = 39;

// The value of a numeral of capital I, V and X in its one written form
// ("IV", never "IIII"), 1 to 39; else nothing.
std::optional<int> roman_value(std::string_view numeral);

// A name as a regnal number follows it: a capital (ASCII or Latin-1) and
// then small letters, ASCII or accented, at least two letters in all.
bool is_capitalized_name(std::string_view word);

}  // namespace oskeline::tn::roman_rules
