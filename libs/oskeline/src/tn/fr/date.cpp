#include "libs/oskeline/src/tn/fr/date.h"

#include <iterator>
#include <string>

#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/fr/number_words.h"

namespace oskeline::tn::fr::date {

namespace {

std::string frenchDayWords(std::uint32_t day) { return day == 1 ? "premier" : number_to_words(day); }

constexpr date_rules::EuropeanDateLanguage kFrenchDate{
    date_rules::EuropeanDateKind::french,
    {"", "janvier", "fevrier", "mars", "avril", "mai", "juin", "juillet", "aout", "septembre", "octobre", "novembre",
     "decembre"},
    "les annees {}",
    "{} {}",
    "{} {} {}",
    number_to_words,
    frenchDayWords};

}  // namespace

const date_rules::EuropeanDateLanguage& language() { return kFrenchDate; }

RuleResult parse(std::string_view text) { return date_rules::read_european_date(text, kFrenchDate); }

}  // namespace oskeline::tn::fr::date
