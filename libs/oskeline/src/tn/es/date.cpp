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

RuleResult parse(std::string_view text) { return date_rules::read_european_date(text, kSpanishDate); }

}  // namespace oskeline::tn::es::date
