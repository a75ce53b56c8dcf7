// The fractions that German, Spanish, French, Hindi, Japanese and Chinese
// read alike: "3/4", "1 / 2" and the mixed "2 1/2", a numerator of one or
// two digits over a denominator of 2 to 100, neither with a zero in front.
// Each language hands the words of a fraction and of a mixed number in a
// record. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskeline::tn::fraction_rules {

struct Fraction {
  std::int64_t numerator = 0;
  std::int64_t denominator = 0;
};

struct FractionLanguage {
  std::string (*fraction)(Fraction fraction);
  std::string (*mixed)(std::int64_t whole, Fraction fraction);
};

// "n/d" with at most one space on each side of the slash; "24/7" is none.
std::optional<Fraction> read_fraction_numbers(std::string_view text);

// "n/d" or "w n/d" (a whole of one to three digits).
RuleResult read_fraction(std::string_view text, const FractionLanguage& language);

}  // namespace oskeline::tn::fraction_rules
