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
                                                          false};

}  // namespace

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
      {"%", {"paasento"}},
      {"Hz", {"herutsu"}},
      {"kHz", {"kiroherutsu"}},
      {"MHz", {"megaherutsu"}},
      {"GHz", {"gigaherutsu"}},
  });
  return units;
}

const measure_rules::MeasureLanguage& language() { return kJapaneseMeasure; }

RuleResult parse(std::string_view text) { return measure_rules::read_measure(text, UNITS(), kJapaneseMeasure); }

RuleResult parse_with_units(std::string_view text, std::span<const std::pair<std::string_view, SpokenUnit>> units) {
  return measure_rules::read_measure(text, units, kJapaneseMeasure);
}

}  // namespace oskeline::tn::ja::measure
