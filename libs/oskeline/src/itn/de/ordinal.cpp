#include "libs/oskeline/src/itn/de/ordinal.h"

#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>

namespace oskeline::itn::de::ordinal {

namespace {

// Ordinals one to nine (and zero) stay words.
constexpr auto SMALL_ORDINALS = std::to_array<std::string_view>({
    "nullte",  "nullter",  "nulltem",  "nulltes",  "erste",   "erster",   "erstem",   "erstes",
    "zweite",  "zweiter",  "zweitem",  "zweites",  "dritte",  "dritter",  "drittem",  "drittes",
    "vierte",  "vierter",  "viertem",  "viertes",  "fünfte",  "fünfter",  "fünftem",  "fünftes",
    "sechste", "sechster", "sechstem", "sechstes", "siebte",  "siebter",  "siebtem",  "siebtes",
    "achte",   "achter",   "achtem",   "achtes",   "neunte",  "neunter",  "neuntem",  "neuntes"});

// Tried in this order: "zwanzigster" is cut before "ster", not "ter". The
// endings "sten" and "ten" are not among them.
constexpr auto ORDINAL_SUFFIXES =
    std::to_array<std::string_view>({"stem", "stes", "ster", "ste", "tem", "tes", "ter", "te"});

constexpr auto kGermanOrdinalArticles = std::to_array<std::string_view>(
    {"dem ", "der ", "des ", "die ", "das ", "den ", "am ", "im ", "vom ", "zum ", "beim "});

// The stems whose number word is spelt otherwise; every other stem is read
// as it is.
std::string_view fixGermanOrdinalStem(std::string_view stem) {
  if (stem == "er" || stem == "ers") return "eins";
  if (stem == "ach") return "acht";
  if (stem == "drit") return "drei";
  if (stem == "sieb") return "sieben";
  return stem;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  for (const std::string_view small : SMALL_ORDINALS) {
    if (text == small) return std::string(text);
  }
  std::string_view article;
  std::string_view rest = text;
  for (const std::string_view prefix : kGermanOrdinalArticles) {
    if (text.starts_with(prefix)) {
      article = prefix.substr(0, prefix.size() - 1);
      rest = text.substr(prefix.size());
      break;
    }
  }
  for (const std::string_view suffix : ORDINAL_SUFFIXES) {
    if (!rest.ends_with(suffix)) continue;
    const std::string_view stem = fixGermanOrdinalStem(rest.substr(0, rest.size() - suffix.size()));
    const std::optional<__int128> value = cardinal::words_to_number(stem);
    if (value && *value > 9) {
      if (article.empty()) return fmt::format("{}.", *value);
      return fmt::format("{} {}.", article, *value);
    }
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::de::ordinal
