#include "libs/oskeline/src/tn/de/date.h"

#include <iterator>
#include <string>

#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/de/number_words.h"

namespace oskeline::tn::de::date {

namespace {

// "erster" to "achter", then the number words with "ter" below twenty and
// "ster" from twenty on.
std::string day_ordinal(std::uint32_t day) {
  constexpr std::string_view kGermanFirstDays[] = {"nullter",  "erster",   "zweiter", "dritter", "vierter",
                                                   "fuenfter", "sechster", "siebter", "achter"};
  if (day < std::size(kGermanFirstDays)) return std::string(kGermanFirstDays[day]);
  return number_to_words(day) + (day < 20 ? "ter" : "ster");
}

constexpr date_rules::EuropeanDateLanguage kGermanDate{
    date_rules::EuropeanDateKind::german,
    {"", "januar", "februar", "maerz", "april", "mai", "juni", "juli", "august", "september", "oktober", "november",
     "dezember"},
    "die {}er jahre",
    "{} {}",
    "{} {} {}",
    number_to_words,
    day_ordinal};

}  // namespace

const date_rules::EuropeanDateLanguage& language() { return kGermanDate; }

RuleResult parse(std::string_view text) { return date_rules::read_european_date(text, kGermanDate); }

}  // namespace oskeline::tn::de::date
