// English spoken cardinal numbers and their digits, with the number words
// the English spoken-to-written rules read; the grammar builder spells
// numbers with the same words.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

#include <optional>

namespace oskeline::itn::en::cardinal {

extern const Lazy<NumberTable> ONES;
extern const Lazy<NumberTable> TENS;
// 128-bit values: "sextillion" is beyond the signed 64-bit range.
extern const Lazy<WideNumberTable> SCALES;

// The number in digits when the whole text reads as English number words
// (`words_to_number`), else nothing.
RuleResult parse(std::string_view text);
// As `parse`, reading the words with `words_to_number_aviation`.
RuleResult parse_aviation(std::string_view text);

// The value of English number words: lower-cased, split at white space,
// without the words "a" and "and"; or nothing.
std::optional<__int128> words_to_number(std::string_view text);
// As `words_to_number`, read group after group with the groups' digits
// written one after another ("o" and "oh" read as zero).
std::optional<__int128> words_to_number_aviation(std::string_view text);

}  // namespace oskeline::itn::en::cardinal
