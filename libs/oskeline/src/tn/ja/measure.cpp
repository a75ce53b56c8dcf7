/*
 * Speaks Japanese measurements by two routes. `parse` first tries the counters 人 and 時間, whose
 * readings can alter the number word before them, and then the shared `read_measure` with the unit
 * table. Both routes read decimals through `kJapaneseMeasure`, so the decimal words follow one
 * pattern. `language`, `UNITS`, `counters` and `count_words` give other callers the same data that
 * `parse` uses.
 */
#include "libs/oskeline/src/tn/ja/measure.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/measure_rules.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::tn::ja::measure {

namespace {

constexpr measure_rules::MeasureLanguage kJapaneseMeasure{measure_rules::MeasureSeparator::comma_else_point,
                                                          "{} ten {}",
                                                          "mainasu {} ten {}",
                                                          "mainasu {}",
                                                          number_to_words,
                                                          spell_digits,
                                                          nullptr,
                                                          ',',
                                                          '.',
                                                          false,
                                                          true};

// A counter whose reading joins the number: "2人" is "futari", "3時間" a
// duration ("san jikan", where "3時" alone is a clock time).
struct Counter {
  std::string_view written;
  std::string_view spoken;
  // The irregular readings of one and two ("hitori", "futari"); empty: regular.
  std::string_view one;
  // Used only when the whole count is exactly two; 22 takes the regular path.
  std::string_view two;
  // The hour's own readings of a final 7 and 9 ("shichi jikan", "ku jikan").
  bool hour_stems;
};

// `japaneseCounter` settles on the first entry that ends the text and never goes on to another.
// Neither entry here ends the other; if one is added that does, the longer must stand first.
constexpr Counter kCounters[] = {
    {"\u4EBA", "nin", "hitori", "futari", false},
    {"\u6642\u9593", "jikan", "", "", true},
};

// The number words with the last word in the counter's form: a final 4 is
// "yo" before both counters.
std::string counterNumber(std::int64_t value, bool hourStems) {
  // Only the last word can change, so the words are cut after the last space. For 104, "hyaku yon"
  // is split into "hyaku " and "yon" and comes out as "hyaku yo". A single word has no space and
  // is handled whole.
  std::string words = number_to_words(value);
  const std::size_t space = words.rfind(' ');
  const std::size_t start = space == std::string::npos ? 0 : space + 1;
  const std::string_view last = std::string_view(words).substr(start);
  std::string_view stem = last;
  if (last == "yon") stem = "yo";
  // The hour alone changes these two: 7 is "shichi jikan" before 時間 but stays "nana nin" before 人.
  if (hourStems && last == "nana") stem = "shichi";
  if (hourStems && last == "kyuu") stem = "ku";
  return words.substr(0, start) + std::string(stem);
}

// Returns nothing when no counter ends the text or when the part before the counter isn't a number
// it can read; `parse` then goes on to the unit table.
RuleResult japaneseCounter(std::string_view trimmed) {
  for (const Counter& counter : kCounters) {
    if (!trimmed.ends_with(counter.written)) continue;
    const std::string_view number = text_routines::trim(trimmed.substr(0, trimmed.size() - counter.written.size()));
    // A counter with no number before it, such as "人" alone, is an ordinary word and is refused.
    if (number.empty()) return std::nullopt;
    if (text_routines::all_ascii_digits(number)) {
      // Digits alone don't promise a value: a number too large for 64 bits yields nothing here.
      const std::optional<std::int64_t> value = text_routines::parse_i64(number);
      if (!value) return std::nullopt;
      // The irregular word replaces number and counter together, so "1人" is just "hitori". The
      // hour's entries are empty, and "1時間" goes on to the regular "ichi jikan".
      if (*value == 1 && !counter.one.empty()) return std::string(counter.one);
      if (*value == 2 && !counter.two.empty()) return std::string(counter.two);
      return counterNumber(*value, counter.hour_stems) + " " + std::string(counter.spoken);
    }
    // "1.5時間": a decimal keeps its plain words.
    const auto reading = measure_rules::read_measure_number(number, kJapaneseMeasure);
    if (!reading) return std::nullopt;
    return reading->words + " " + std::string(counter.spoken);
  }
  return std::nullopt;
}

}  // namespace

// Single characters such as "㎡" and "㎜" are keys beside "m²" and "mm", since the two ways of
// writing a unit differ in their bytes. The table lives until the program ends, so the reference
// may be kept.
const SpokenUnitTable& UNITS() {
  // Built once, also when the first calls arrive on several threads at once.
  static const SpokenUnitTable units = makeTable<SpokenUnit>({
      {"mm", {"mirimeetoru"}},
      {"cm", {"senchimeetoru"}},
      {"m", {"meetoru"}},
      {"km", {"kiromeetoru"}},
      {"in", {"inchi"}},
      {"ft", {"fiito"}},
      {"mi", {"mairu"}},
      {"mg", {"miriguramu"}},
      {"g", {"guramu"}},
      {"kg", {"kiroguramu"}},
      {"lb", {"pondo"}},
      {"oz", {"onsu"}},
      {"t", {"ton"}},
      {"ml", {"miririttoru"}},
      {"l", {"rittoru"}},
      {"L", {"rittoru"}},
      {"km/h", {"kiromeetoru mai ji"}},
      {"mph", {"mairu mai ji"}},
      {"m/s", {"meetoru mai byou"}},
      {"s", {"byou"}},
      {"sec", {"byou"}},
      {"min", {"fun"}},
      {"h", {"jikan"}},
      {"hr", {"jikan"}},
      {"\u00B0C", {"do"}},
      {"\u00B0F", {"do"}},
      {"KB", {"kirobaito"}},
      {"MB", {"megabaito"}},
      {"GB", {"gigabaito"}},
      {"TB", {"terabaito"}},
      {"mAh", {"miriampea awaa"}},
      {"Mbps", {"megabitto mai byou"}},
      {"%", {"paasento"}},
      {"\u2030", {"paamiru"}},
      {"\u2103", {"do"}},
      {"m\u00B2", {"heihou meetoru"}},
      {"\u33A1", {"heihou meetoru"}},
      {"\u339C", {"mirimeetoru"}},
      {"\u339D", {"senchimeetoru"}},
      {"\u339E", {"kiromeetoru"}},
      {"\u338F", {"kiroguramu"}},
      {"Hz", {"herutsu"}},
      {"kHz", {"kiroherutsu"}},
      {"MHz", {"megaherutsu"}},
      {"GHz", {"gigaherutsu"}},
  });
  return units;
}

const measure_rules::MeasureLanguage& language() { return kJapaneseMeasure; }

// Lists the regular reading of each counter only; "hitori" and "futari" are left out. The written
// forms are views of string literals and stay valid after the return.
std::vector<std::pair<std::string_view, SpokenUnit>> counters() {
  std::vector<std::pair<std::string_view, SpokenUnit>> words;
  for (const Counter& counter : kCounters) words.push_back({counter.written, {counter.spoken}});
  return words;
}

// Gives the number words without the counter's own word. The irregular one and two are not applied
// here: 2 before "人" gives "ni", and the caller has to supply "futari".
std::optional<std::string> count_words(std::int64_t value, std::string_view counter) {
  for (const Counter& c : kCounters) {
    if (c.written == counter) return counterNumber(value, c.hour_stems);
  }
  return std::nullopt;
}

// The counters go first so that their special readings win over the plain number words of the unit
// route.
RuleResult parse(std::string_view text) {
  if (RuleResult counted = japaneseCounter(text_routines::trim(text))) return counted;
  return measure_rules::read_measure(text, UNITS(), kJapaneseMeasure);
}

// Goes straight to the shared reader, so the counter readings of `japaneseCounter` take no part
// here.
RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, SpokenUnit>> units) {
  return measure_rules::read_measure(text, units, kJapaneseMeasure);
}

}  // namespace oskeline::tn::ja::measure
