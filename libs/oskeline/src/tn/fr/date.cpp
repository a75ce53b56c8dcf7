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

// The articles before a day and month ("le 24/12"), after which they are a
// date where alone they would be a fraction.
constexpr std::string_view kArticlesBeforeDay[] = {"le", "Le", "du", "Du", "au", "Au"};

std::span<const std::string_view> articles_before_day() { return kArticlesBeforeDay; }

RuleResult parse(std::string_view text) {
  if (RuleResult date = date_rules::read_european_date(text, kFrenchDate)) return date;
  return date_rules::read_day_month_after_article(text, kFrenchDate, kArticlesBeforeDay);
}

}  // namespace oskeline::tn::fr::date
