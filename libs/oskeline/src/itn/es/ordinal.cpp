/*
 * Writes Spanish spoken ordinals as a number with its raised ending, such as "vigésimo primero" as
 * "21.º". A leading part in round brackets is set aside and put back before the answer. The rest
 * is tried as a lone word to keep, then as one word of the main table, and last as several words
 * whose numbers are added. The tables are also declared in the header, so a change to them reaches
 * whatever else reads them.
 */
#include "libs/oskeline/src/itn/es/ordinal.h"

#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

namespace oskeline::itn::es::ordinal {

namespace {

WordList buildSpanishOrdinalPassthrough(const void*) {
  return {"primero", "primera", "primer", "segundo", "segunda", "tercero", "tercera",
          "tercer",  "cuarto",  "cuarta", "quinto",  "quinta",  "sexto",   "sexta",
          "séptimo", "séptima", "octavo", "octava",  "noveno",  "novena"};
}

// Keys are matched exactly against lowercased text, so they must be lowercase, and a form that is
// not listed is not read as one word. "decimocuarta" gives nothing, while "décimo cuarta" adds up
// to "14.ª".
OrdinalTable buildSpanishOrdinals(const void*) {
  return makeTable<OrdinalWord>({
      {"décimo", {10, 'm'}},          {"décima", {10, 'f'}},          {"undécimo", {11, 'm'}},
      {"undécima", {11, 'f'}},        {"decimoprimero", {11, 'm'}},   {"decimoprimera", {11, 'f'}},
      {"decimoprimer", {11, 'r'}},    {"duodécimo", {12, 'm'}},       {"duodécima", {12, 'f'}},
      {"decimotercero", {13, 'm'}},   {"decimotercera", {13, 'f'}},   {"decimocuarto", {14, 'm'}},
      {"decimoquinto", {15, 'm'}},    {"decimosexto", {16, 'm'}},     {"decimoséptimo", {17, 'm'}},
      {"decimoctavo", {18, 'm'}},     {"decimonoveno", {19, 'm'}},    {"vigésimo", {20, 'm'}},
      {"vigésima", {20, 'f'}},        {"vigesimosegundo", {22, 'm'}}, {"vigesimosegunda", {22, 'f'}},
      {"vigesimoctavo", {28, 'm'}},   {"trigésimo", {30, 'm'}},       {"trigésima", {30, 'f'}},
      {"cuadragésimo", {40, 'm'}},    {"quincuagésimo", {50, 'm'}},   {"sexagésimo", {60, 'm'}},
      {"septuagésimo", {70, 'm'}},    {"octogésimo", {80, 'm'}},      {"nonagésimo", {90, 'm'}},
      {"centésimo", {100, 'm'}},      {"centésima", {100, 'f'}},
  });
}

// Holds the words of PASSTHROUGH with their numbers, and "undécimo" and "undécima". In parse they
// count only as parts of a longer phrase.
OrdinalTable buildSpanishOrdinalUnits(const void*) {
  return makeTable<OrdinalWord>({
      {"primero", {1, 'm'}}, {"primera", {1, 'f'}}, {"primer", {1, 'r'}},    {"segundo", {2, 'm'}},
      {"segunda", {2, 'f'}}, {"tercero", {3, 'm'}}, {"tercera", {3, 'f'}},   {"tercer", {3, 'r'}},
      {"cuarto", {4, 'm'}},  {"cuarta", {4, 'f'}},  {"quinto", {5, 'm'}},    {"quinta", {5, 'f'}},
      {"sexto", {6, 'm'}},   {"sexta", {6, 'f'}},   {"séptimo", {7, 'm'}},   {"séptima", {7, 'f'}},
      {"octavo", {8, 'm'}},  {"octava", {8, 'f'}},  {"noveno", {9, 'm'}},    {"novena", {9, 'f'}},
      {"undécimo", {11, 'm'}}, {"undécima", {11, 'f'}},
  });
}

}  // namespace

const Lazy<WordList> PASSTHROUGH(buildSpanishOrdinalPassthrough);
const Lazy<OrdinalTable> ORDINALS(buildSpanishOrdinals);
const Lazy<OrdinalTable> ORDINAL_UNITS(buildSpanishOrdinalUnits);

namespace {

// The written ending follows the form of the last word: "10.º", "10.ª",
// and "11.ᵉʳ" for the shortened masculine.
std::string_view spanishOrdinalSuffix(char form) {
  if (form == 'f') return ".\u00AA";
  if (form == 'r') return ".\u1D49\u02B3";
  // Any form other than 'f' and 'r' gets the masculine ending.
  return ".\u00BA";
}

std::string with_prefix(std::optional<std::string_view> prefix, std::string_view text) {
  if (!prefix) return std::string(text);
  return fmt::format("{} {}", *prefix, text);
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = text_routines::trim(lowered);
  std::optional<std::string_view> prefix;
  if (text.starts_with('(')) {
    // Without a closing bracket the text stays whole, and its "(" then keeps it from matching the
    // tables. The prefix is cut from the lowercased text, so "(A) décimo" gives "(a) 10.º".
    if (const std::size_t close = text.find(')'); close != std::string_view::npos) {
      prefix = text.substr(0, close + 1);
      text = text_routines::trim(text.substr(close + 1));
    }
  }
  // A lone ordinal word of one to nine stays a word, except after a prefix.
  if (!prefix) {
    for (const std::string_view word : PASSTHROUGH.deref()) {
      // The answer is the lowercased, trimmed word: "Primero" gives "primero".
      if (text == word) return std::string(text);
    }
  }
  const OrdinalTable& ordinals = ORDINALS.deref();
  if (const auto whole = ordinals.find(text); whole != ordinals.end()) {
    return with_prefix(prefix, fmt::format("{}{}", whole->second.number, spanishOrdinalSuffix(whole->second.form)));
  }
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  // A single word missing from ORDINALS ends here, before ORDINAL_UNITS is looked at.
  if (words.size() < 2) return std::nullopt;
  const OrdinalTable& units = ORDINAL_UNITS.deref();
  std::int64_t sum = 0;
  char form = 'm';
  // The words are added whatever their order: "primero primero" is 2.
  for (const std::string_view word : words) {
    auto found = ordinals.find(word);
    if (found == ordinals.end()) {
      found = units.find(word);
      if (found == units.end()) return std::nullopt;
    }
    // Stops with nothing when a very long run of words would overflow the sum.
    if (__builtin_add_overflow(sum, found->second.number, &sum)) return std::nullopt;
    // Overwritten by each word, so the last one sets the ending: "vigésimo primer" is 20 + 1 with
    // form 'r', written "21.ᵉʳ".
    form = found->second.form;
  }
  if (sum <= 0) return std::nullopt;
  return with_prefix(prefix, fmt::format("{}{}", sum, spanishOrdinalSuffix(form)));
}

}  // namespace oskeline::itn::es::ordinal
