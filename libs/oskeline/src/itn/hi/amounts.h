// What the Hindi money and measure steps share: the named-symbol tables,
// matching a name of one or more words, and reading the amount words in
// front of a name. Pure; any thread.
#pragma once

#include "libs/oskeline/src/itn/hi/cardinal.h"

#include <array>
#include <unordered_set>

namespace oskeline::itn::hi::amounts {

// One entry of a currency or unit table: up to four spoken names (a name of
// several words has them separated by single spaces) and the symbol.
struct NamedSymbol {
  std::array<std::string_view, 4> names;
  std::string_view symbol;
};

// The number of words of `name` when they stand at `at`, else nothing.
std::optional<std::size_t> match_name(cardinal::Words words, std::size_t at, std::string_view name);

// The first word of every name of the table, to pass over positions where
// no name can start.
std::unordered_set<std::string_view> first_words(std::span<const NamedSymbol> table);

// A "दशमलव" amount: integer words, "दशमलव", at least one digit word.
enum class AmountShape { not_an_amount, decimal, number_words };
AmountShape amount_shape(cardinal::Words amount);
// The written "{}.{}" of a decimal-shaped amount, or nothing when its
// integer words do not read.
std::optional<std::string> decimal_amount(cardinal::Words amount);

}  // namespace oskeline::itn::hi::amounts
