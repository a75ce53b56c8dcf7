#include "libs/oskeline/src/tn/es/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/es/number_words.h"

#include <array>
#include <cstdint>

namespace oskeline::tn::es::ordinal {

namespace {

struct SpanishOrdinalSuffix {
  std::string_view suffix;
  bool feminine;
  bool digitsBefore;  // taken only when everything before it is digits
};

constexpr SpanishOrdinalSuffix kSpanishOrdinalSuffixes[] = {
    {".a", true, false}, {".as", true, false}, {".o", false, false}, {".os", false, false}, {".er", false, false},
    {"er", false, true}, {"os", false, true},  {"as", true, true},   {"a", true, true},     {"o", false, true},
};

constexpr std::array<std::string_view, 21> kSpanishMasculineOrdinals = {
    "",           "primero",       "segundo",       "tercero",       "cuarto",      "quinto",      "sexto",
    "septimo",    "octavo",        "noveno",        "decimo",        "undecimo",    "duodecimo",   "decimotercero",
    "decimocuarto", "decimoquinto", "decimosexto", "decimoseptimo", "decimoctavo", "decimonoveno", "vigesimo"};
constexpr std::array<std::string_view, 21> kSpanishFeminineOrdinals = {
    "",           "primera",       "segunda",       "tercera",       "cuarta",      "quinta",      "sexta",
    "septima",    "octava",        "novena",        "decima",        "undecima",    "duodecima",   "decimotercera",
    "decimocuarta", "decimoquinta", "decimosexta", "decimoseptima", "decimoctava", "decimonovena", "vigesima"};

}  // namespace

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  if (text.size() < 2) return std::nullopt;
  for (const SpanishOrdinalSuffix& suffix : kSpanishOrdinalSuffixes) {
    if (!text.ends_with(suffix.suffix)) continue;
    const std::string_view digits = text.substr(0, text.size() - suffix.suffix.size());
    if (suffix.digitsBefore && !text_routines::all_ascii_digits(digits)) continue;
    if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
    const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
    if (!value || *value == 0) return std::nullopt;
    if (*value <= 20) {
      return std::string(suffix.feminine ? kSpanishFeminineOrdinals[static_cast<std::size_t>(*value)]
                                         : kSpanishMasculineOrdinals[static_cast<std::size_t>(*value)]);
    }
    return number_to_words(*value);
  }
  return std::nullopt;
}

}  // namespace oskeline::tn::es::ordinal
