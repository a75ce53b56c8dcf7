#include "libs/oskeline/src/tn/es/date.h"

#include <iterator>
#include <string>

#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/es/number_words.h"

namespace oskeline::tn::es::date {

namespace {

std::string spanishDayWords(std::uint32_t day) { return number_to_words(day); }

constexpr date_rules::EuropeanDateLanguage kSpanishDate{
    date_rules::EuropeanDateKind::spanish,
    {"", "enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
     "noviembre", "diciembre"},
    "los anos {}",
    "{} de {}",
    "{} de {} de {}",
    number_to_words,
    spanishDayWords};

}  // namespace

const date_rules::EuropeanDateLanguage& language() { return kSpanishDate; }

// The articles before a day and month ("el 24/12"), after which they are a
// date where alone they would be a fraction.
constexpr std::string_view kArticlesBeforeDay[] = {"el", "El", "del", "Del", "al", "Al"};

std::span<const std::string_view> articles_before_day() { return kArticlesBeforeDay; }

RuleResult parse(std::string_view text) {
  if (RuleResult date = date_rules::read_european_date(text, kSpanishDate)) return date;
  return date_rules::read_day_month_after_article(text, kSpanishDate, kArticlesBeforeDay);
}

}  // namespace oskeline::tn::es::date
