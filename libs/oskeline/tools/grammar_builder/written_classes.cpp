// The classes of the six languages whose written-to-spoken rules share
// their procedures (number_rules, money_rules, measure_rules, date_rules,
// electronic_rules, time_rules): each class reads the forms its rule reads,
// with the marks, words and templates of the rule's own record.
#include "libs/oskeline/tools/grammar_builder/classes.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/range_rules.h"
#include "libs/oskeline/src/tn/date_rules.h"
#include "libs/oskeline/src/tn/de/cardinal.h"
#include "libs/oskeline/src/tn/de/date.h"
#include "libs/oskeline/src/tn/de/decimal.h"
#include "libs/oskeline/src/tn/de/electronic.h"
#include "libs/oskeline/src/tn/de/measure.h"
#include "libs/oskeline/src/tn/de/money.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/de/ordinal.h"
#include "libs/oskeline/src/tn/de/telephone.h"
#include "libs/oskeline/src/tn/de/time.h"
#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/es/cardinal.h"
#include "libs/oskeline/src/tn/es/date.h"
#include "libs/oskeline/src/tn/es/decimal.h"
#include "libs/oskeline/src/tn/es/electronic.h"
#include "libs/oskeline/src/tn/es/measure.h"
#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/es/ordinal.h"
#include "libs/oskeline/src/tn/es/telephone.h"
#include "libs/oskeline/src/tn/es/time.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/cardinal.h"
#include "libs/oskeline/src/tn/fr/date.h"
#include "libs/oskeline/src/tn/fr/decimal.h"
#include "libs/oskeline/src/tn/fr/electronic.h"
#include "libs/oskeline/src/tn/fr/measure.h"
#include "libs/oskeline/src/tn/fr/money.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/fr/ordinal.h"
#include "libs/oskeline/src/tn/fr/telephone.h"
#include "libs/oskeline/src/tn/fr/time.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/cardinal.h"
#include "libs/oskeline/src/tn/hi/date.h"
#include "libs/oskeline/src/tn/hi/decimal.h"
#include "libs/oskeline/src/tn/hi/electronic.h"
#include "libs/oskeline/src/tn/roman_rules.h"
#include "libs/oskeline/src/tn/hi/measure.h"
#include "libs/oskeline/src/tn/hi/money.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/hi/ordinal.h"
#include "libs/oskeline/src/tn/hi/telephone.h"
#include "libs/oskeline/src/tn/hi/time.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/cardinal.h"
#include "libs/oskeline/src/tn/ja/date.h"
#include "libs/oskeline/src/tn/ja/decimal.h"
#include "libs/oskeline/src/tn/ja/electronic.h"
#include "libs/oskeline/src/tn/ja/measure.h"
#include "libs/oskeline/src/tn/ja/money.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/ja/ordinal.h"
#include "libs/oskeline/src/tn/ja/telephone.h"
#include "libs/oskeline/src/tn/ja/time.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/zh/cardinal.h"
#include "libs/oskeline/src/tn/zh/date.h"
#include "libs/oskeline/src/tn/zh/range.h"
#include "libs/oskeline/src/tn/zh/decimal.h"
#include "libs/oskeline/src/tn/zh/electronic.h"
#include "libs/oskeline/src/tn/zh/measure.h"
#include "libs/oskeline/src/tn/zh/money.h"
#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/tn/zh/ordinal.h"
#include "libs/oskeline/src/tn/zh/telephone.h"
#include "libs/oskeline/src/tn/zh/time.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"
#include "libs/oskeline/tools/grammar_builder/keyed_states.h"
#include "libs/oskeline/tools/grammar_builder/parts.h"
#include "libs/oskeline/tools/grammar_builder/shape_classes.h"
#include "libs/oskeline/tools/grammar_builder/tokens.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace oskeline::grammar_builder {

namespace {

using namespace tn;

// A spoken text the rule gives for a value the grammar enumerates; a rule
// without an answer there is a builder defect.
std::string answer(RuleResult result, std::string_view written) {
  if (!result) throw std::logic_error("no reading of \"" + std::string(written) + "\"");
  return std::move(*result);
}

std::string asText(std::u32string_view characters) {
  std::string out;
  for (const char32_t c : characters) text_routines::append_utf8(out, c);
  return out;
}

// A prefix the rule puts before `inner`, checked against the whole answer.
std::string cutPrefix(const std::string& whole, const std::string& tail, std::string_view what) {
  if (whole.size() < tail.size() || whole.compare(whole.size() - tail.size(), tail.size(), tail) != 0) {
    throw std::logic_error("the reading of " + std::string(what) + " does not end as expected: " + whole);
  }
  return whole.substr(0, whole.size() - tail.size());
}

std::string cutStart(const std::string& whole, const std::string& head, std::string_view what) {
  if (whole.compare(0, head.size(), head) != 0) {
    throw std::logic_error("the reading of " + std::string(what) + " does not begin as expected: " + whole);
  }
  return whole.substr(head.size());
}

// Rules of one language, and the data they read.
struct Unit {
  std::string key;
  std::string singular;
  std::string plural;
};

std::string_view codeOf(Language language) {
  switch (language) {
    case Language::de: return "de";
    case Language::es: return "es";
    case Language::fr: return "fr";
    case Language::hi: return "hi";
    case Language::ja: return "ja";
    case Language::zh: return "zh";
    case Language::en: break;
  }
  return "en";
}

struct LanguageRules {
  Language language;
  const Lazy<TextTable>* whitelist;
  Rule time;
  Rule date;
  Rule ordinal;
  Rule money;
  Rule measure;
  Rule cardinal;
  const number_rules::CardinalLanguage* cardinalRecord;
  const number_rules::DecimalLanguage* decimalRecord;
  const number_rules::TelephoneLanguage* telephoneRecord;
  const electronic_rules::ElectronicLanguage* electronicRecord;
  const money_rules::MoneyLanguage* moneyRecord;  // none: Chinese
  const measure_rules::MeasureLanguage* measureRecord;
  const date_rules::EuropeanDateLanguage* dateRecord;  // none: Hindi, Japanese, Chinese
  std::vector<Unit> units;
};

template <typename Table>
std::vector<Unit> unitsOf(const Table& table) {
  std::vector<Unit> units;
  for (const auto& [key, info] : table) {
    if constexpr (std::is_same_v<std::decay_t<decltype(info)>, UnitInfo>) {
      units.push_back({std::string(key), std::string(info.singular), std::string(info.plural)});
    } else {
      units.push_back({std::string(key), std::string(info.spoken), std::string(info.spoken)});
    }
  }
  // Sorted, so that the grammar's bytes do not depend on the table's order.
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.key < b.key; });
  return units;
}

// The table's units and the counters the Japanese measure rule reads ("2人").
std::vector<Unit> japaneseUnits() {
  std::vector<Unit> units = unitsOf(ja::measure::UNITS());
  for (Unit& counter : unitsOf(ja::measure::counters())) units.push_back(std::move(counter));
  return units;
}

LanguageRules rulesOf(Language language) {
  switch (language) {
    case Language::de:
      return {language, &de::whitelist::WHITELIST, de::time::parse, de::date::parse, de::ordinal::parse,
              de::money::parse, de::measure::parse, de::cardinal::parse, &de::cardinal::language(),
              &de::decimal::language(), &de::telephone::language(), &de::electronic::language(),
              &de::money::language(), &de::measure::language(), &de::date::language(),
              unitsOf(de::measure::UNITS())};
    case Language::es:
      return {language, &es::whitelist::WHITELIST, es::time::parse, es::date::parse, es::ordinal::parse,
              es::money::parse, es::measure::parse, es::cardinal::parse, &es::cardinal::language(),
              &es::decimal::language(), &es::telephone::language(), &es::electronic::language(),
              &es::money::language(), &es::measure::language(), &es::date::language(),
              unitsOf(es::measure::UNITS())};
    case Language::fr:
      return {language, &fr::whitelist::WHITELIST, fr::time::parse, fr::date::parse, fr::ordinal::parse,
              fr::money::parse, fr::measure::parse, fr::cardinal::parse, &fr::cardinal::language(),
              &fr::decimal::language(), &fr::telephone::language(), &fr::electronic::language(),
              &fr::money::language(), &fr::measure::language(), &fr::date::language(),
              unitsOf(fr::measure::UNITS.deref())};
    case Language::hi:
      return {language, &hi::whitelist::WHITELIST, hi::time::parse, hi::date::parse, hi::ordinal::parse,
              hi::money::parse, hi::measure::parse, hi::cardinal::parse, &hi::cardinal::language(),
              &hi::decimal::language(), &hi::telephone::language(), &hi::electronic::language(),
              &hi::money::language(), &hi::measure::language(), nullptr, unitsOf(hi::measure::UNITS())};
    case Language::ja:
      return {language, &ja::whitelist::WHITELIST, ja::time::parse, ja::date::parse, ja::ordinal::parse,
              ja::money::parse, ja::measure::parse, ja::cardinal::parse, &ja::cardinal::language(),
              &ja::decimal::language(), &ja::telephone::language(), &ja::electronic::language(),
              &ja::money::language(), &ja::measure::language(), nullptr, japaneseUnits()};
    case Language::zh:
      return {language, &zh::whitelist::WHITELIST, zh::time::parse, zh::date::parse, zh::ordinal::parse,
              zh::money::parse, zh::measure::parse, zh::cardinal::parse, &zh::cardinal::language(),
              &zh::decimal::language(), &zh::telephone::language(), &zh::electronic::language(), nullptr,
              &zh::measure::language(), nullptr, unitsOf(zh::measure::UNITS())};
    case Language::en: break;
  }
  throw std::logic_error("no written rules of this language here");
}

std::array<std::string_view, 10> digitNames(std::string (*digits)(std::string_view)) {
  // The names live as long as the program: each is a constant of the
  // language's digit list, found through the digit reading.
  static std::map<std::string (*)(std::string_view), std::array<std::string, 10>> kept;
  auto& names = kept[digits];
  std::array<std::string_view, 10> views;
  for (int d = 0; d < 10; ++d) {
    names[static_cast<std::size_t>(d)] = digits(std::string(1, static_cast<char>('0' + d)));
    views[static_cast<std::size_t>(d)] = names[static_cast<std::size_t>(d)];
  }
  return views;
}

Part words(Language language, Words variant = Words::plain) {
  return shared("words " + std::to_string(static_cast<int>(language)) + " " + std::to_string(static_cast<int>(variant)),
                [language, variant](Sketch& g, State from, State to) { numberWords(g, from, to, language, variant); });
}

std::string yearWordsOf(Language language, std::int64_t value) {
  switch (language) {
    case Language::de: return de::year_words(value);
    case Language::hi: return hi::year_words(value);
    default: break;
  }
  throw std::logic_error("no year words of this language");
}

// A year's words: German and Hindi say 1100 to 1999 in hundreds, which the
// number words give only at a higher cost.
Part yearWords(Language language) {
  if (language != Language::de && language != Language::hi) return words(language);
  return shared("year words " + std::to_string(static_cast<int>(language)), [language](Sketch& g, State from, State to) {
    canonicalValuePaths(g, from, to, 1100, 1999, [language](std::int64_t v) { return yearWordsOf(language, v); });
    const State other = g.add();
    g.arc(from, 0, 0, other, 1.0f);
    numberWords(g, other, to, language, Words::plain);
  });
}

// The integer and the suffix as written; the verbalizer speaks the rule's
// own readings for the small values and the number words beyond them.
Part integerReader(const IntegerShape& shape) {
  return [shape](Sketch& g, State from, State to) { writtenInteger(g, from, to, shape); };
}

Part plainDigits() {
  return [](Sketch& g, State from, State to) { plainInteger(g, from, to); };
}

Part copied(int most = 64) {
  return [most](Sketch& g, State from, State to) { copiedDigits(g, from, to, most); };
}

// A number spoken by the rule itself below 100, and with the number words
// after it: an enumerated path beats the number words by this weight.
constexpr float kWordsPenalty = 1.0f;
// What a Chinese count before a measure word costs more than other readings.
constexpr float kCountingPenalty = 0.1f;
// What a Chinese day without its mark costs: less than any difference
// between two classes, so that it only settles a tie.
constexpr float kBareDayPenalty = 0.005f;

// --- Whitelist -------------------------------------------------------------

ClassGrammar whitelistClass(const Lazy<TextTable>& table, int order) {
  std::map<std::string_view, std::string_view> sorted(table.deref().begin(), table.deref().end());
  std::vector<Part> entries;
  std::vector<Part> atEnd;
  for (const auto& [written, spoken] : sorted) {
    entries.push_back(text(std::string(written), nameToken(spoken)));
    // The full stop of an abbreviation that ends the text ends the sentence too.
    if (written.ends_with('.')) atEnd.push_back(text(std::string(written), nameToken(spoken) + nameToken(".")));
  }
  return {{order, choice(std::move(entries)), {}, choice(std::move(atEnd))}, {}};
}

// --- Cardinal ------------------------------------------------------------------

ClassGrammar cardinalClass(Language language, const number_rules::CardinalLanguage& record, int order) {
  IntegerShape shape;
  for (const char32_t separator : record.separators) shape.separators.push_back(asText(std::u32string(1, separator)));
  shape.indian = record.indian_grouping;
  shape.unpadded = record.digits != nullptr;
  Part classify = token(
      "cardinal",
      sequence({optional(sequence({text("-"), fixedField("negative", "-")})), field("integer", integerReader(shape))}));
  // "0815": a zero in front makes a code, its digits read one by one.
  const Part zeroFirst = [](Sketch& g, State from, State to) {
    const State zero = g.add();
    g.arc(from, '0', '0', zero);
    copiedDigits(g, zero, to);
  };
  if (record.digits) {
    classify = choice({classify, token("cardinal", sequence({optional(sequence({text("-"), fixedField("negative", "-")})),
                                                             field("code", zeroFirst)}))});
  }
  if (language == Language::de) {
    // Before a noun a year's number counts it ("1749 Menschen"): the number
    // and the word, copied, which a date's year and a name would cost more.
    const Part noun = sequence({emit("tokens { name: \""), pieceFrom(byteRange('A', 'Z')), emit("\" } ")});
    classify = choice({classify, sequence({token("cardinal", field("integer", [](Sketch& g, State from, State to) {
                                             canonicalValuePaths(g, from, to, 1100, 1999, [](std::int64_t v) {
                                               return std::optional(std::to_string(v));
                                             });
                                           })),
                                           spaces(), noun})});
  }
  Part verbalize = candidate(
      "cardinal", sequence({optional(readFixedField("negative", "-", std::string(record.minus))),
                            readField("integer", words(language))}));
  if (language == Language::de || language == Language::es || language == Language::fr) {
    // "17b", "4K": a house number's letter, or a letter after a count, said
    // after the number.
    std::vector<Part> written;
    std::vector<Part> said;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      if (letter == 'x') continue;
      const char capital = static_cast<char>(letter - 'a' + 'A');
      for (const char form : {letter, capital}) {
        written.push_back(text(std::string(1, form), std::string(1, form)));
        said.push_back(readFixedField("letter", std::string(1, form), std::string(" ") + letter));
      }
    }
    if (answer(number_rules::read_lettered_number("17B", record), "17B") != record.words(17) + " b") {
      throw std::logic_error("a number with a letter is not read as the number and the letter");
    }
    classify = choice({classify, token("cardinal", sequence({field("integer", [](Sketch& g, State from, State to) {
                                                               canonicalValuePaths(g, from, to, 1, 9999, [](std::int64_t v) {
                                                                 return std::optional(std::to_string(v));
                                                               });
                                                             }),
                                                             field("letter", choice(std::move(written)))}))});
    verbalize = choice({verbalize, candidate("cardinal", sequence({readField("integer", words(language)),
                                                                   choice(std::move(said))}))});
  }
  if (language == Language::de || language == Language::es || language == Language::fr || language == Language::hi) {
    // "LH400", "PS5": two or three capitals before a count, copied, then
    // the count's words.
    if (answer(number_rules::read_letter_prefixed_number("LH400", record), "LH400") != "LH " + record.words(400)) {
      throw std::logic_error("a number after capitals is not read as the capitals and the number");
    }
    const Part capitals = [](Sketch& g, State from, State to) {
      const State one = g.add();
      const State two = g.add();
      const State three = g.add();
      g.copyBytes(from, byteRange('A', 'Z'), one);
      g.copyBytes(one, byteRange('A', 'Z'), two);
      g.copyBytes(two, byteRange('A', 'Z'), three);
      g.arc(two, 0, 0, to);
      g.arc(three, 0, 0, to);
    };
    if (answer(number_rules::read_letter_prefixed_number("LH1205", record), "LH1205") !=
        "LH " + record.words(12) + " " + number_rules::pair_words("05", record)) {
      throw std::logic_error("four digits after capitals are not read as two pairs");
    }
    // Four digits as two pairs: the first 10 to 99, the second as the rule
    // says it.
    std::vector<Part> pairs;
    for (int low = 0; low <= 99; ++low) {
      const std::string written = (low < 10 ? "0" : "") + std::to_string(low);
      pairs.push_back(text(written, number_rules::pair_words(written, record)));
    }
    const Part highPair = [](Sketch& g, State from, State to) {
      const State first = g.add();
      g.copyBytes(from, nonZeroDigitBytes(), first);
      g.copyBytes(first, digitBytes(), to);
    };
    const Part lowPair = [](Sketch& g, State from, State to) {
      const State first = g.add();
      g.copyBytes(from, digitBytes(), first);
      g.copyBytes(first, digitBytes(), to);
    };
    classify = choice({classify, token("cardinal", sequence({field("prefix", capitals),
                                                             field("integer", [](Sketch& g, State from, State to) {
                                                               canonicalValuePaths(g, from, to, 1, 999, [](std::int64_t v) {
                                                                 return std::optional(std::to_string(v));
                                                               });
                                                             })})),
                       token("cardinal", sequence({field("prefix", capitals), field("high_pair", highPair),
                                                   field("low_pair", lowPair)}))});
    verbalize = choice({verbalize, candidate("cardinal", sequence({readField("prefix", copiedValue()), emit(" "),
                                                                   readField("integer", words(language))})),
                        candidate("cardinal", sequence({readField("prefix", copiedValue()), emit(" "),
                                                        readField("high_pair", words(language)), emit(" "),
                                                        readField("low_pair", choice(std::move(pairs)))}))});
  }
  if (record.digits) {
    for (const std::string written : {"0815", "-007"}) {
      const std::string spoken = (written.front() == '-' ? std::string(record.minus) : "") +
                                 record.digits(written.substr(written.front() == '-' ? 1 : 0));
      if (answer(number_rules::read_cardinal(written, record), written) != spoken) {
        throw std::logic_error("a code with a zero in front is not read digit by digit: " + written);
      }
    }
    verbalize = choice({verbalize, candidate("cardinal", sequence({optional(readFixedField("negative", "-", std::string(record.minus))),
                                                                   readField("code", spelledDigits(digitNames(record.digits)))}))});
  }
  return {{order, classify}, verbalize};
}

// --- Decimal and the numbers of measures ---------------------------------------

// The separators a decimal number may take.
std::vector<char> decimalSeparators(number_rules::DecimalSeparator separator) {
  switch (separator) {
    case number_rules::DecimalSeparator::comma_only: return {','};
    case number_rules::DecimalSeparator::point_only: return {'.'};
    case number_rules::DecimalSeparator::point_else_comma: return {'.', ','};
  }
  return {};
}

// An integer part (empty is zero) and its fraction around `separator`. When
// the separator is the thousands mark, "1.000" (one to three digits, the
// first no zero, then three) is a grouped integer, no decimal number.
Part decimalNumber(char separator, char thousandsMark, const std::string& integerField,
                   const std::string& fractionField) {
  return [=](Sketch& g, State from, State to) {
    const State shortPart = g.add();  // one to three digits, the first no zero
    const State otherPart = g.add();
    g.path(from, "", fieldOpen(integerField) + "0" + std::string(kFieldClose), otherPart);
    const State open = g.add();
    g.path(from, "", fieldOpen(integerField), open);
    // Key: the digits read (4 for more) and how many of them are significant.
    KeyedStates<std::pair<int, int>> state(g);
    state.name({0, 0}, open);
    while (const auto item = state.next()) {
      const auto& [key, here] = *item;
      const auto [r, s] = key;
      const int nextRead = std::min(r + 1, 4);
      if (s < kMaxDigits) {
        g.arc(here, '0', s == 0 ? 0 : '0', state({nextRead, s == 0 ? 0 : s + 1}));
        for (int d = '1'; d <= '9'; ++d) g.arc(here, d, d, state({nextRead, s + 1}));
      }
      if (r > 0) {
        const bool isShort = r <= 3 && s == r;
        g.path(here, "", std::string(s == 0 ? "0" : "") + std::string(kFieldClose), isShort ? shortPart : otherPart);
      }
    }
    const std::string sep(1, separator);
    const State fractionOpen = g.add();
    g.path(otherPart, sep, fieldOpen(fractionField), fractionOpen);
    copiedDigits(g, fractionOpen, to, 64);
    const State shortFraction = g.add();
    g.path(shortPart, sep, fieldOpen(fractionField), shortFraction);
    if (separator != thousandsMark) {
      copiedDigits(g, shortFraction, to, 64);
    } else {
      // Any number of fraction digits but exactly three.
      State current = shortFraction;
      for (int k = 1; k <= 4; ++k) {
        const State next = g.add();
        g.copyBytes(current, digitBytes(), next);
        if (k != 3) g.arc(next, 0, 0, to);
        current = next;
      }
      g.copyBytes(current, digitBytes(), current);
    }
  };
}

Rule decimalRuleOf(Language language) {
  switch (language) {
    case Language::de: return de::decimal::parse;
    case Language::es: return es::decimal::parse;
    case Language::fr: return fr::decimal::parse;
    case Language::hi: return hi::decimal::parse;
    case Language::ja: return ja::decimal::parse;
    case Language::zh: return zh::decimal::parse;
    case Language::en: break;
  }
  throw std::logic_error("no decimal rule of this language here");
}

// The word a rule reads between the groups of a version ("punkt").
std::string versionPointOf(Rule decimal, number_rules::NumberWords words) {
  const std::string spoken = answer(decimal("7.8.9"), "7.8.9");
  const std::string head = words(7) + " ";
  const std::string tail = " " + words(8) + " ";
  const std::string rest = cutStart(spoken, head, "a version");
  const std::size_t at = rest.find(tail);
  if (at == std::string::npos) throw std::logic_error("a version is not read group by group: " + spoken);
  if (spoken != head + rest.substr(0, at) + tail + rest.substr(0, at) + " " + words(9)) {
    throw std::logic_error("a version is not read group by group: " + spoken);
  }
  return rest.substr(0, at);
}

ClassGrammar decimalClass(Language language, const number_rules::DecimalLanguage& record, int order) {
  std::vector<Part> numbers;
  for (const char separator : decimalSeparators(record.separator)) {
    numbers.push_back(decimalNumber(separator, record.thousands_mark, "integer_part", "fractional_part"));
  }
  std::vector<Part> scales;
  for (const std::string_view scale : record.scale_words) scales.push_back(field("quantity", text(std::string(scale), std::string(scale))));
  const Part classify = token(
      "decimal", sequence({optional(sequence({text("-"), fixedField("negative", "-")})),
                           // the fraction field closes here
                           choice(numbers), emit(std::string(kFieldClose)),
                           optional(sequence({optionalSpaces(), choice(scales)}))}));
  const std::array<std::string_view, 10> names = digitNames(record.digits);
  std::vector<Part> scaleWords;
  for (const std::string_view scale : record.scale_words) {
    scaleWords.push_back(readFixedField("quantity", std::string(scale), " " + std::string(scale)));
  }
  auto spoken = [&](const std::string& pattern, bool negative) {
    const std::vector<std::string> parts = templateTexts(pattern);
    return sequence({negative ? readFixedField("negative", "-", parts[0]) : emit(parts[0]),
                     readField("integer_part", words(language)), emit(parts[1]),
                     readField("fractional_part", spelledDigits(names)), emit(parts[2]),
                     optional(choice(scaleWords))});
  };
  const Part verbalize = candidate("decimal", choice({spoken(std::string(record.positive), false),
                                                      spoken(std::string(record.negative), true)}));
  // "2.4.1": the groups of a version, read with the word the rule reads
  // between them.
  const std::string point = versionPointOf(decimalRuleOf(language), record.words);
  const Part versionWords = versionSpoken(language, names, point);
  // "v2.4.1" is said with the language's word for a version.
  std::vector<Part> versions = {versionForm(), letteredVersionForm()};
  std::vector<Part> versionReadings = {versionWords, sequence({letteredVersionLead(std::string(record.version_lead)), versionWords})};
  if (language == Language::ja || language == Language::zh) {
    // "版本v2.4.1": the version's word written before it is said once.
    for (const std::string_view word : number_rules::kCjkVersionWords) {
      for (const std::string v : {"v", "V"}) {
        const std::string lead = std::string(word) + v;
        versions.push_back(sequence({field("lead", text(lead, lead)), namedVersionGroups()}));
        versionReadings.push_back(sequence({readFixedField("lead", lead, std::string(word)), versionWords}));
      }
    }
  }
  Part versionAtEnd = {};
  if (language == Language::de) {
    // After the word "Version" two groups are a version too ("Version 1.2").
    const std::string word = "Version";
    const Part named = sequence({field("lead", text(word, word)), spaces(), namedVersionGroups()});
    versions.push_back(named);
    versionReadings.push_back(sequence({readFixedField("lead", word, word + " "), versionWords}));
    // Ending the text, its full stop is the sentence's, not a date's ("Version 2.4.").
    versionAtEnd = sequence({token("version", named), text(".", nameToken("."))});
  }
  return {{order, choice({classify, token("version", choice(std::move(versions)))}), {}, versionAtEnd},
          choice({verbalize, candidate("version", choice(std::move(versionReadings)))})};
}

// --- Time ------------------------------------------------------------------

Part hoursField() { return field("hours", writtenValue(0, 23)); }
Part minutesField() { return field("minutes", writtenValue(0, 59)); }
// After a colon a clock writes two digits of minutes: "3:0" is no time.
Part clockMinutesField() {
  return field("minutes", [](Sketch& g, State from, State to) {
    const State zero = g.add();
    g.arc(from, '0', 0, zero);
    g.arc(zero, '0', '0', to);
    for (int d = '1'; d <= '9'; ++d) g.arc(zero, d, d, to);
    for (int tens = '1'; tens <= '5'; ++tens) {
      const State t = g.add();
      g.arc(from, tens, tens, t);
      for (int d = '0'; d <= '9'; ++d) g.arc(t, d, d, to);
    }
  });
}
Part colonTime() {
  return sequence({hoursField(), optionalSpaces(), text(":"), optionalSpaces(), clockMinutesField()});
}

// A score: one or two digits, a colon and one digit ("3:0").
Part colonScore() {
  const Part oneDigit = [](Sketch& g, State from, State to) {
    for (int d = '0'; d <= '9'; ++d) g.arc(from, d, d, to);
  };
  return sequence({field("home", writtenValue(0, 99)), optionalSpaces(), text(":"), optionalSpaces(),
                   field("away", oneDigit)});
}

ClassGrammar timeClass(const LanguageRules& rules, int order) {
  const Part noMinutes = fixedField("minutes", "0");
  std::vector<Part> forms;
  switch (rules.language) {
    case Language::de:
      // The colon form, with its written "Uhr" or without; "14 Uhr 30".
      forms = {sequence({colonTime(), optional(sequence({spaces(), caseless("uhr")}))}), colonScore(),
               sequence({hoursField(), spaces(), caseless("uhr"),
                         choice({noMinutes, sequence({optionalSpaces(), minutesField()})})})};
      break;
    case Language::fr:
      forms = {sequence({hoursField(), caseless("h"), choice({noMinutes, sequence({optionalSpaces(), minutesField()})})}),
               colonTime()};
      break;
    case Language::hi: {
      // The Latin and the Devanagari words: "5 baje", "5 बजे", "5 बजकर 30
      // मिनट"; a written "baje" after a clock time is the time's own.
      const Part minuteWord = optional(
          sequence({optionalSpaces(), choice({caseless("minat"), caseless("minute"), text("\u092E\u093F\u0928\u091F")})}));
      const Part baje = choice({caseless("baje"), text("\u092C\u091C\u0947")});
      const Part bajKar = choice({sequence({caseless("baj kar "), optionalSpaces()}),
                                  sequence({choice({text("\u092C\u091C\u0915\u0930"), text("\u092C\u091C \u0915\u0930")}),
                                            spaces()})});
      forms = {sequence({colonTime(), optional(sequence({optionalSpaces(), baje}))}),
               sequence({hoursField(), optionalSpaces(),
                         choice({sequence({caseless("baj"), optional(caseless("e")), noMinutes}),
                                 sequence({text("\u092C\u091C\u0947"), noMinutes}),
                                 sequence({bajKar, minutesField(), minuteWord})})})};
      break;
    }
    case Language::ja:
      forms = {colonTime(),
               sequence({hoursField(), text("\u6642"),
                         choice({noMinutes, sequence({text("\u5206"), noMinutes}),
                                 sequence({minutesField(), text("\u5206")}),
                                 sequence({optionalSpaces(), minutesField(), optionalSpaces()})})})};
      break;
    case Language::zh: {
      const Part minuteMarks = [](Sketch& g, State from, State to) {
        g.arc(from, 0, 0, to);
        const State more = g.add();
        g.path(from, "\u5206", "", more);
        g.path(more, "\u5206", "", more);
        g.arc(more, 0, 0, to);
      };
      // "14点" alone says the hour as written; "14点0分" and "14:00" say "zheng".
      forms = {sequence({hoursField(), choice({text("\u65F6"), text("\u70B9")}), fixedField("bare", "1")}),
               sequence({hoursField(), choice({text("\u65F6"), text("\u70B9")}), optionalSpaces(),
                         sequence({minutesField(), optionalSpaces()}), minuteMarks}),
               sequence({hoursField(), text("\u70B9\u534A"), fixedField("half", "1")}), colonTime()};
      break;
    }
    default: forms = {colonTime()}; break;
  }
  const Part classify = token("time", choice(forms));
  std::vector<Part> spoken;
  for (int h = 0; h <= 23; ++h) {
    for (int m = 0; m <= 59; ++m) {
      const std::string written = std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
      spoken.push_back(text(fieldOpen("hours") + std::to_string(h) + std::string(kFieldClose) + fieldOpen("minutes") +
                                std::to_string(m) + std::string(kFieldClose),
                            answer(rules.time(written), written)));
    }
  }
  if (rules.language == Language::zh) {
    for (int h = 0; h <= 23; ++h) {
      const std::string bare = std::to_string(h) + "\u70B9";
      spoken.push_back(text(fieldOpen("hours") + std::to_string(h) + std::string(kFieldClose) + fieldOpen("bare") + "1" +
                                std::string(kFieldClose),
                            answer(rules.time(bare), bare)));
      const std::string written = std::to_string(h) + "\u70B9\u534A";
      spoken.push_back(text(fieldOpen("hours") + std::to_string(h) + std::string(kFieldClose) + fieldOpen("half") + "1" +
                                std::string(kFieldClose),
                            answer(rules.time(written), written)));
    }
  }
  if (rules.language == Language::de) {
    for (int home = 0; home <= 99; ++home) {
      for (int away = 0; away <= 9; ++away) {
        const std::string written = std::to_string(home) + ":" + std::to_string(away);
        spoken.push_back(text(fieldOpen("home") + std::to_string(home) + std::string(kFieldClose) + fieldOpen("away") +
                                  std::to_string(away) + std::string(kFieldClose),
                              answer(rules.time(written), written)));
      }
    }
  }
  return {{order, classify}, candidate("time", choice(std::move(spoken)))};
}

// --- Dates -----------------------------------------------------------------

Part dayField() { return field("day", writtenValue(1, 31)); }
Part monthField() { return field("month", writtenValue(1, 12)); }
Part yearDigitsField() { return field("year", plainDigits()); }
Part fourDigitYear() { return field("year", fixedDigitsValue(4)); }
Part ordinalSuffix() {
  return optional(choice({caseless("st"), caseless("nd"), caseless("rd"), caseless("th")}));
}

Part decadeField() { return field("decade", fullDecade()); }

// An English month name in any case, its number written.
Part englishMonthField() {
  std::vector<Part> months;
  for (unsigned m = 1; m <= 12; ++m) {
    months.push_back(caseless(std::string(date_rules::ENGLISH_MONTHS[m - 1]), std::to_string(m)));
  }
  return field("month", choice(std::move(months)));
}

// "January 5", "January 5th, 2024", "May, 1", "august 15 2024".
Part monthNameFirst() {
  const Part commasAndSpaces = spacesOrMarks(',');
  return sequence({englishMonthField(), commasAndSpaces, dayField(), ordinalSuffix(),
                   optional(choice({sequence({optionalSpaces(), text(","), optionalSpaces(), yearDigitsField()}),
                                    sequence({spaces(), fourDigitYear()})}))});
}

// Day, month and year of an all-numeric date.
// Day, month and year of an all-numeric date; `shortYear`: a year of two or
// four digits only ("2.4.1" is a version).
Part numericDate(char separator, bool shortYear = false) {
  const std::string sep(1, separator);
  const Part year = shortYear ? field("year", choice({fixedDigitsValue(2), fixedDigitsValue(4)})) : yearDigitsField();
  return sequence({dayField(), text(sep), monthField(), text(sep), year});
}

// A year of 1100 to 1999 written alone, as four digits.
Part bareYearField() {
  return field("year", [](Sketch& g, State from, State to) {
    canonicalValuePaths(g, from, to, 1100, 1999, [](std::int64_t v) { return std::optional(std::to_string(v)); });
  });
}

std::vector<Part> decadePaths(Rule date, const std::function<std::string(std::int64_t)>& written) {
  std::vector<Part> paths;
  for (std::int64_t decade = 1000; decade <= 9990; decade += 10) {
    const std::string in = written(decade);
    paths.push_back(readFixedField("decade", std::to_string(decade), answer(date(in), in)));
  }
  return paths;
}

std::string englishMonth(unsigned month) {
  std::string name(date_rules::ENGLISH_MONTHS[month - 1]);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// Day and month spoken by the rule's reading without a year; the year after
// them with its number words and what the rule puts before it.
Part dayMonthSpoken(Rule date, const std::string& yearJoin, Language language) {
  std::vector<Part> dayMonths;
  for (unsigned month = 1; month <= 12; ++month) {
    for (unsigned day = 1; day <= 31; ++day) {
      const std::string written = englishMonth(month) + " " + std::to_string(day);
      dayMonths.push_back(text(fieldOpen("day") + std::to_string(day) + std::string(kFieldClose) + fieldOpen("month") +
                                   std::to_string(month) + std::string(kFieldClose),
                               answer(date(written), written)));
    }
  }
  return sequence({choice(std::move(dayMonths)),
                   optional(readField("year", sequence({emit(yearJoin), yearWords(language)})))});
}

// What the rule puts between day and month and the year's words.
std::string yearJoinOf(Rule date, const std::function<std::string(std::int64_t)>& yearWords) {
  const std::string without = answer(date("January 5"), "January 5");
  const std::string with = answer(date("January 5, 1234"), "January 5, 1234");
  const std::string join = cutPrefix(cutStart(with, without, "a date"), yearWords(1234), "a date");
  // Checked on another year.
  if (answer(date("March 9, 2024"), "March 9, 2024") != answer(date("March 9"), "March 9") + join + yearWords(2024)) {
    throw std::logic_error("dates are not read day, month, year");
  }
  return join;
}

// Day and month after a German article or preposition, spoken as the rule
// speaks them after `probe` ("am", "der"); the word read as written.
Part dayMonthSpokenAfter(Rule date, std::string_view probe, const Part& articles, const std::string& yearJoin,
                         Language language, std::optional<Part> between = std::nullopt) {
  std::vector<Part> dayMonths;
  const std::string head = std::string(probe) + " ";
  for (unsigned month = 1; month <= 12; ++month) {
    for (unsigned day = 1; day <= 31; ++day) {
      const std::string written = head + englishMonth(month) + " " + std::to_string(day);
      dayMonths.push_back(text(fieldOpen("day") + std::to_string(day) + std::string(kFieldClose) + fieldOpen("month") +
                                   std::to_string(month) + std::string(kFieldClose),
                               cutStart(answer(date(written), written), head, "a date")));
    }
  }
  std::vector<Part> parts = {readField("article", articles), emit(" ")};
  if (between) parts.push_back(*between);
  parts.push_back(choice(std::move(dayMonths)));
  parts.push_back(optional(readField("year", sequence({emit(yearJoin), yearWords(language)}))));
  return sequence(std::move(parts));
}

// The first of two days joined by "und" ("am 3. und 4. Juni"), read with the
// ending the date rule gives it after `probe`.
Part germanFirstDaySpoken(Rule date, std::string_view probe) {
  std::vector<Part> days;
  for (unsigned day = 1; day <= 31; ++day) {
    const std::string written = std::string(probe) + " " + std::to_string(day) + ". und 1. Januar";
    const std::string spoken = answer(date(written), written);
    const std::string head = std::string(probe) + " ";
    const std::size_t join = spoken.find(" und ");
    if (!spoken.starts_with(head) || join == std::string::npos) throw std::logic_error("no two days in: " + written);
    days.push_back(readFixedField("first", std::to_string(day), spoken.substr(head.size(), join - head.size()) + " und "));
  }
  return choice(std::move(days));
}

ClassGrammar europeanDateClass(const LanguageRules& rules, int order) {
  const date_rules::EuropeanDateLanguage& record = *rules.dateRecord;
  std::vector<Part> monthNames;
  for (unsigned m = 1; m <= 12; ++m) monthNames.push_back(caseless(std::string(record.month_names[m]), std::to_string(m)));
  // German writes "März" with its umlaut.
  if (record.kind == date_rules::EuropeanDateKind::german) monthNames.push_back(caseless("m\u00E4rz", "3"));
  const Part monthName = field("month", choice(std::move(monthNames)));
  Part dayBeforeMonth;
  switch (record.kind) {
    case date_rules::EuropeanDateKind::german:
      dayBeforeMonth = sequence({dayField(), text("."), spaces(), monthName, optional(sequence({spaces(), fourDigitYear()}))});
      break;
    case date_rules::EuropeanDateKind::spanish:
      dayBeforeMonth = sequence({dayField(), spaces(), caseless("de"), spaces(), monthName,
                                 optional(sequence({spaces(), caseless("de"), spaces(), fourDigitYear()}))});
      break;
    case date_rules::EuropeanDateKind::french:
      dayBeforeMonth = sequence({dayField(), optional(choice({caseless("er"), caseless("eme"), caseless("e")})), spaces(),
                                 monthName, optional(sequence({spaces(), fourDigitYear()}))});
      break;
  }
  std::vector<Part> numeric = {numericDate('/', true), numericDate('-', true)};
  if (record.kind == date_rules::EuropeanDateKind::german) numeric.push_back(numericDate('.', true));
  std::vector<Part> forms = {decadeField(), dayBeforeMonth, monthNameFirst(), choice(numeric)};
  // German forms whose full stop, where they end the text, is the sentence's too.
  Part dateAtEnd = {};
  const std::string join = yearJoinOf(rules.date, [&](std::int64_t y) { return record.words(y); });
  std::vector<Part> spoken = {dayMonthSpoken(rules.date, join, rules.language),
                              choice(decadePaths(rules.date, [](std::int64_t d) { return std::to_string(d) + "s"; }))};
  if (record.kind == date_rules::EuropeanDateKind::german) {
    // "am 3. Juni", "der 3. Oktober": the day agrees with the word before it.
    std::vector<std::string_view> enWords(de::ordinal::en_words().begin(), de::ordinal::en_words().end());
    for (const std::string_view word : de::ordinal::date_words()) enWords.push_back(word);
    const Part enArticles = germanArticleRead(enWords);
    const Part eArticles = germanArticleRead(de::ordinal::e_words());
    forms.push_back(sequence({field("article", choice({enArticles, eArticles})), spaces(),
                              choice({dayBeforeMonth, choice(numeric)})}));
    spoken.push_back(dayMonthSpokenAfter(rules.date, "am", enArticles, join, rules.language));
    spoken.push_back(dayMonthSpokenAfter(rules.date, "der", eArticles, join, rules.language));
    // "am 3. und 4. Juni": both days agree.
    forms.push_back(sequence({field("article", choice({enArticles, eArticles})), spaces(), field("first", writtenValue(1, 31)),
                              text("."), spaces(), text("und"), spaces(), dayBeforeMonth}));
    spoken.push_back(dayMonthSpokenAfter(rules.date, "am", enArticles, join, rules.language,
                                         germanFirstDaySpoken(rules.date, "am")));
    spoken.push_back(dayMonthSpokenAfter(rules.date, "der", eArticles, join, rules.language,
                                         germanFirstDaySpoken(rules.date, "der")));
    // "1.10.", "am 1.10.", "der 03.10.": day and month without a year, both
    // ordinals with the ending the word before gives them.
    const auto upToTwoDigits = [](std::string name, int high) {
      std::vector<Part> values;
      for (int value = 1; value <= high; ++value) {
        values.push_back(text(std::to_string(value), std::to_string(value)));
        if (value < 10) values.push_back(text("0" + std::to_string(value), std::to_string(value)));
      }
      return field(std::move(name), choice(std::move(values)));
    };
    const Part dayMonth =
        sequence({upToTwoDigits("ordinal_day", 31), text("."), upToTwoDigits("ordinal_month", 12), text(".")});
    const Part dayMonthForms =
        choice({dayMonth, sequence({field("article", choice({enArticles, eArticles})), spaces(), dayMonth})});
    forms.push_back(dayMonthForms);
    dateAtEnd = sequence({token("date", dayMonthForms), emit(nameToken("."))});
    const auto dayMonthSpoken = [](de::ordinal::Ending ending) {
      std::vector<Part> days;
      std::vector<Part> months;
      for (unsigned value = 1; value <= 31; ++value) {
        const std::string asDay = std::to_string(value) + ".1.";
        const std::string spokenDay = answer(de::date::day_month_ordinals(asDay, ending), asDay);
        days.push_back(readFixedField("ordinal_day", std::to_string(value), spokenDay.substr(0, spokenDay.rfind(' '))));
        if (value > 12) continue;
        const std::string asMonth = "1." + std::to_string(value) + ".";
        const std::string spokenMonth = answer(de::date::day_month_ordinals(asMonth, ending), asMonth);
        months.push_back(
            readFixedField("ordinal_month", std::to_string(value), spokenMonth.substr(spokenMonth.find(' ') + 1)));
      }
      return sequence({choice(std::move(days)), emit(" "), choice(std::move(months))});
    };
    spoken.push_back(dayMonthSpoken(de::ordinal::Ending::none));
    spoken.push_back(sequence({readField("article", enArticles), emit(" "), dayMonthSpoken(de::ordinal::Ending::en)}));
    spoken.push_back(sequence({readField("article", eArticles), emit(" "), dayMonthSpoken(de::ordinal::Ending::e)}));
    // "1749"; "1980er", "80er", "in den 1980ern".
    forms.push_back(bareYearField());
    spoken.push_back(readField("year", yearWords(rules.language)));
    std::vector<Part> decadeReads;
    std::vector<Part> decadeSpoken;
    for (const std::string suffix : {"er", "ern"}) {
      for (std::int64_t decade = 20; decade <= 2990; decade += 10) {
        if (decade >= 100 && decade < 1000) continue;
        const std::string written = std::to_string(decade) + suffix;
        decadeReads.push_back(field("decade_words", text(written, written)));
        decadeSpoken.push_back(readFixedField("decade_words", written, answer(rules.date(written), written)));
      }
    }
    forms.push_back(choice(std::move(decadeReads)));
    spoken.push_back(choice(std::move(decadeSpoken)));
  }
  return {{order, token("date", choice(std::move(forms))), {}, dateAtEnd}, candidate("date", choice(std::move(spoken)))};
}

ClassGrammar hindiDateClass(const LanguageRules& rules, int order) {
  // Commas after the month stand before a year; without one they are the
  // sentence's.
  const Part commas = [](Sketch& g, State from, State to) {
    g.arc(from, 0, 0, to);
    const State more = g.add();
    g.arc(from, ',', 0, more);
    g.arc(more, ',', 0, more);
    g.arc(more, 0, 0, to);
  };
  const Part dayBeforeMonth = sequence({dayField(), ordinalSuffix(), spaces(), englishMonthField(),
                                        optional(sequence({commas, spaces(), fourDigitYear()}))});
  // A bare year before a postposition ("1869 में") or where the clause ends.
  std::vector<Part> postpositions;
  for (const std::string_view word : hi::date::year_postpositions()) {
    postpositions.push_back(text(std::string(word), nameToken(word)));
  }
  const Part classify = choice({token("date", choice({decadeField(), dayBeforeMonth, monthNameFirst(), numericDate('/'),
                                                      numericDate('-')})),
                                sequence({token("date", bareYearField()), spaces(), choice(std::move(postpositions))})});
  const std::string join = yearJoinOf(rules.date, [](std::int64_t y) { return hi::year_words(y); });
  const Part verbalize = candidate(
      "date", choice({dayMonthSpoken(rules.date, join, rules.language),
                      choice(decadePaths(rules.date, [](std::int64_t d) { return std::to_string(d) + "s"; })),
                      readField("year", yearWords(rules.language))}));
  return {{order, classify, token("date", bareYearField())}, verbalize};
}

// Japanese dates are spoken year first: the month-first form's fields are
// put in that order by the driver, which tries every order of a token
// whose order is not kept.

ClassGrammar japaneseDateClass(const LanguageRules& rules, int order) {
  const Part marker = choice({sequence({field("year", plainDigits()), text("\u5E74"), monthField(), text("\u6708"),
                                         choice({sequence({dayField(), text("\u65E5")}),
                                                 sequence({optionalSpaces(), dayField(), optionalSpaces()})})}),
                               // A month and its day without a year need the day's mark.
                               sequence({monthField(), text("\u6708"), dayField(), text("\u65E5")})});
  // Year first, the year at least 32.
  const Part numericYear = field("year", [](Sketch& g, State from, State to) {
    const State zeros = g.add();
    g.arc(from, '0', 0, zeros);
    g.arc(zeros, '0', 0, zeros);
    for (const State s : {from, zeros}) {
      canonicalValuePaths(g, s, to, 32, 99, [](std::int64_t v) { return std::to_string(v); });
      const State longer = g.add();
      g.copyBytes(s, nonZeroDigitBytes(), longer);
      const State two = g.add();
      g.copyBytes(longer, digitBytes(), two);
      const State three = g.add();
      g.copyBytes(two, digitBytes(), three);
      g.arc(three, 0, 0, to);
      const State rest = g.add();
      g.copyBytes(three, digitBytes(), rest);
      g.copyBytes(rest, digitBytes(), rest);
      g.arc(rest, 0, 0, to);
    }
  });
  std::vector<Part> numeric;
  for (const char sep : {'/', '-'}) {
    const std::string s(1, sep);
    numeric.push_back(sequence({numericYear, text(s), monthField(), text(s), dayField()}));
  }
  const Part ordered = token("date", choice({decadeField(), marker, choice(numeric)}));
  const Part monthFirst = unorderedToken("date", monthNameFirst());
  const Part classify = choice({ordered, monthFirst});
  // The full date: year words and " nen ", then month and day as the
  // month-first reading without a year speaks them.
  const std::string nen = cutPrefix(answer(rules.date("2024\u5E741\u67085\u65E5"), "2024/1/5"),
                                    answer(rules.date("January 5"), "January 5"), "a date");
  const std::string nenJoin = cutStart(nen, ja::number_to_words(2024), "a date");
  std::vector<Part> monthDays;
  for (unsigned month = 1; month <= 12; ++month) {
    for (unsigned day = 1; day <= 31; ++day) {
      const std::string written = englishMonth(month) + " " + std::to_string(day);
      monthDays.push_back(text(fieldOpen("month") + std::to_string(month) + std::string(kFieldClose) + fieldOpen("day") +
                                   std::to_string(day) + std::string(kFieldClose),
                               answer(rules.date(written), written)));
    }
  }
  const Part full = sequence({optional(readField("year", sequence({words(Language::ja), emit(nenJoin)}))),
                              choice(std::move(monthDays))});
  const Part decades = choice(decadePaths(rules.date, [](std::int64_t d) { return std::to_string(d) + "s"; }));
  const Part verbalize = choice({candidate("date", choice({full, decades})), unorderedCandidate("date", full)});
  return {{order, classify}, verbalize};
}

ClassGrammar chineseDateClass(const LanguageRules& rules, int order) {
  const Part year = field("year", copied(10));
  const Part monthText = sequence({optionalSpaces(), monthField(), optionalSpaces()});
  const Part dayText = sequence({optionalSpaces(), dayField(), optionalSpaces()});
  const Part dayMarked = sequence({dayText, choice({text("\u65E5"), text("\u53F7")})});
  // A day without its mark takes the whole digit run, as the rule does:
  // "8月32个" is the month and a count of 32, where "8月3" and "2个" would
  // cost the same and the tie would go whichever way the built machine's
  // state order happens to visit first.
  const Part dayRest = optional(choice({dayMarked, withWeight(kBareDayPenalty, dayText)}));
  const Part monthStep = sequence({monthText, text("\u6708"), dayRest});
  // "2024年3-5月", "2024年3月-5月": a range of months.
  std::vector<Part> rangeMarks;
  for (const char32_t mark : range_rules::kRangeMarks) {
    std::string written;
    text_routines::append_utf8(written, mark);
    rangeMarks.push_back(text(written));
  }
  const Part lastMonth = sequence({optionalSpaces(), field("last_month", writtenValue(1, 12)), optionalSpaces(), text("\u6708")});
  const Part monthRange =
      choice({sequence({optionalSpaces(), field("range_month", writtenValue(1, 12)), optionalSpaces(), choice(rangeMarks), lastMonth}),
              sequence({monthText, text("\u6708"), optionalSpaces(), choice(rangeMarks), lastMonth})});
  const Part marker = choice({sequence({year, text("\u5E74"), optional(choice({monthStep, dayMarked, dayText}))}),
                              sequence({year, text("\u5E74"), monthRange}), monthStep});
  std::vector<Part> numeric;
  for (const char sep : {'/', '-'}) {
    const std::string s(1, sep);
    const Part canonicalYear = field("year", plainDigits());
    numeric.push_back(sequence({field("year", fixedDigitsValue(4)), text(s), monthField(), text(s), dayField()}));
    numeric.push_back(sequence({dayField(), text(s), monthField(), text(s), canonicalYear}));
  }
  const Part classify = choice({token("date", choice({decadeField(), marker})),
                                unorderedToken("date", choice({monthNameFirst(), choice(numeric)}))});
  // Each piece as the marker form speaks it alone.
  const std::string nian = cutStart(answer(rules.date("2024\u5E74"), "2024"), zh::spell_digits("2024"), "a year");
  const Part yearSpoken = readField("year", sequence({spelledDigits(digitNames(zh::spell_digits)), emit(nian)}));
  std::vector<Part> months;
  for (int m = 1; m <= 12; ++m) {
    const std::string written = std::to_string(m) + "\u6708";
    months.push_back(readFixedField("month", std::to_string(m), answer(rules.date(written), written)));
  }
  std::vector<Part> days;
  for (int d = 1; d <= 31; ++d) {
    const std::string written = "1\u6708" + std::to_string(d) + "\u65E5";
    const std::string spoken = cutStart(answer(rules.date(written), written), answer(rules.date("1\u6708"), "1") + " ", "a day");
    days.push_back(readFixedField("day", std::to_string(d), spoken));
  }
  // The months of a range as the rule reads them: "san dao wu yue".
  std::vector<Part> rangeMonths;
  std::vector<Part> lastMonths;
  for (int m = 1; m <= 12; ++m) {
    const std::string written = "2024\u5E74" + std::to_string(m) + "-1\u6708";
    const std::string spoken = cutStart(answer(rules.date(written), written), zh::spell_digits("2024") + nian + " ", "a range of months");
    const std::size_t joint = spoken.find(zh::range::language().joint);
    if (joint == std::string::npos) throw std::logic_error("no range of months in: " + spoken);
    rangeMonths.push_back(readFixedField("range_month", std::to_string(m), spoken.substr(0, joint)));
    const std::string lastWritten = "2024\u5E741-" + std::to_string(m) + "\u6708";
    const std::string lastSpoken = answer(rules.date(lastWritten), lastWritten);
    const std::size_t lastJoint = lastSpoken.find(zh::range::language().joint);
    if (lastJoint == std::string::npos) throw std::logic_error("no range of months in: " + lastSpoken);
    lastMonths.push_back(readFixedField("last_month", std::to_string(m), lastSpoken.substr(lastJoint)));
  }
  // Pieces after the first stand after one space.
  const Part monthPart = choice(std::move(months));
  const Part dayPart = choice(std::move(days));
  const Part lastMonthPart = choice(std::move(lastMonths));
  const Part full = choice({sequence({yearSpoken, optional(sequence({emit(" "), monthPart})), optional(sequence({emit(" "), dayPart}))}),
                            sequence({yearSpoken, emit(" "), choice({choice(std::move(rangeMonths)), monthPart}), lastMonthPart}),
                            sequence({monthPart, optional(sequence({emit(" "), dayPart}))})});
  const Part decades = choice(decadePaths(rules.date, [](std::int64_t d) { return std::to_string(d) + "s"; }));
  const Part verbalize = choice({candidate("date", choice({full, decades})), unorderedCandidate("date", full)});
  return {{order, classify}, verbalize};
}

// --- Ordinals -----------------------------------------------------------------

// The Devanagari endings of the Hindi ordinal rule ("3रे", "21वीं").
constexpr std::string_view kHindiOrdinalEndings[] = {
    "\u0935\u093E\u0902", "\u0935\u093E\u0901", "\u0935\u093E", "\u0935\u0940\u0902", "\u0935\u0940",
    "\u0935\u0947\u0902", "\u0935\u0947",       "\u0932\u093E", "\u0932\u0940",       "\u0932\u0947",
    "\u0930\u093E",       "\u0930\u0940",       "\u0930\u0947", "\u0925\u093E",       "\u0925\u0940",
    "\u0925\u0947",       "\u0920\u093E",       "\u0920\u0940", "\u0920\u0947"};

// "第3": the ordinal after its mark, in Japanese and Chinese. A Chinese
// measure word after it is its word's name ("第12名"), in the same step, so
// that the count a measure word takes ("2名") cannot cut the ordinal's digits.
Part markedOrdinal(Language language) {
  const Part mark = language == Language::zh ? sequence({text("\u7B2C"), optionalSpaces()}) : text("\u7B2C");
  const Part ordinal = token("ordinal", sequence({mark, field("integer", positiveInteger(9)), fixedField("suffix", "\u7B2C")}));
  if (language != Language::zh) return ordinal;
  std::vector<Part> counted;
  for (const std::string_view word : zh::measure::counting_words()) counted.push_back(text(std::string(word), nameToken(word)));
  return choice({ordinal, sequence({ordinal, choice(std::move(counted))})});
}

// A word of two Devanagari characters or more (U+0900 to U+0963), copied,
// but the words of `excluded`: the characters read so far are followed
// along the excluded words they begin.
Part devanagariNameExcept(std::span<const std::string_view> excluded) {
  std::vector<std::string> words(excluded.begin(), excluded.end());
  return [words](Sketch& g, State from, State to) {
    const std::set<std::string> prefixes = prefixesOf(words, 3);
    const std::set<std::string> whole(words.begin(), words.end());
    // Key: the prefix of an excluded word read so far ("" once none can
    // follow) and the characters read, counted up to two.
    using Key = std::pair<std::string, int>;
    KeyedStates<Key> state(g);
    state.name({std::string(), 0}, from);
    while (const auto item = state.next()) {
      const auto& [key, here] = *item;
      const bool start = key.second == 0;
      for (char32_t c = 0x0900; c <= 0x0963; ++c) {
        std::string bytes;
        text_routines::append_utf8(bytes, c);
        const std::string longer = (start || !key.first.empty()) ? key.first + bytes : std::string();
        const Key next{prefixes.count(longer) ? longer : std::string(), std::min(key.second + 1, 2)};
        g.path(here, bytes, bytes, state(next));
      }
      if (key.second == 2 && !whole.count(key.first)) g.arc(here, 0, 0, to);
    }
  };
}

ClassGrammar ordinalClass(const LanguageRules& rules, int order) {
  const Language language = rules.language;
  auto suffixField = [](std::vector<std::string> suffixes) {
    std::vector<Part> choices;
    for (const std::string& suffix : suffixes) choices.push_back(text(suffix, suffix));
    return field("suffix", choice(std::move(choices)));
  };
  const Part integer = field("integer", positiveInteger(9));
  Part classify;
  Part nounForms;
  std::vector<std::string> suffixes;
  switch (language) {
    case Language::de: {
      // "3.", "den 3.", "am 3."; the full stop that ends the text after a
      // bare number is the sentence's ("bis 67.").
      const Part article = field("article", choice({germanArticleRead(de::ordinal::en_words()),
                                                    germanArticleRead(de::ordinal::e_words())}));
      const Part bare = sequence({integer, text(".")});
      const Part withArticle = sequence({article, spaces(), integer, text(".")});
      const Part strong =
          sequence({field("strong", germanArticleRead(de::ordinal::er_words())), spaces(), integer, text(".")});
      // "Sein 3. Kind": a neuter noun after them makes the ending "-es".
      std::vector<Part> neuterNouns;
      for (const std::string_view noun : de::ordinal::neuter_nouns()) {
        neuterNouns.push_back(text(std::string(noun), std::string(noun)));
      }
      const Part strongNeuter =
          sequence({field("neuter", germanArticleRead(de::ordinal::er_words())), spaces(), integer, text("."), spaces(),
                    field("noun", choice(std::move(neuterNouns)))});
      {
        const std::string probe = "Sein 3. Kind";
        if (answer(rules.ordinal(probe), probe) != "Sein drittes Kind") {
          throw std::logic_error("a neuter noun does not make the ordinal end in -es");
        }
      }
      // "am 3. und 4.": both agree with the article.
      const Part two = sequence({article, spaces(), integer, text("."), spaces(), text("und"), spaces(),
                                 field("second", positiveInteger(9)), text(".")});
      classify = token("ordinal", choice({bare, withArticle, two, strong, strongNeuter}));
      // A number with a zero in front is a code there too ("ist 0815.").
      const Part unpadded = [](Sketch& g, State from, State to) { unpaddedDigits(g, {from}, to, 9); };
      const Part code = [](Sketch& g, State from, State to) {
        const State zero = g.add();
        g.arc(from, '0', '0', zero);
        copiedDigits(g, zero, to);
      };
      // A year of 1100 to 1999 there is the date's ("endete 1945."), as
      // the rules read it; the count is dearer.
      const Part atEnd = choice({sequence({withWeight(0.001f, token("cardinal", choice({field("integer", unpadded), field("code", code)}))),
                                           text(".", nameToken("."))}),
                                 sequence({token("date", bareYearField()), text(".", nameToken("."))}),
                                 sequence({token("ordinal", choice({withArticle, two, strong})), emit(nameToken("."))})});
      // The ordinal words after "den" have words of their own: the number
      // words are shared, and what follows them must not depend on the way
      // in.
      const Part ordinalWords = readField("integer", words(language, Words::ordinal));
      const Part verbalize = candidate(
          "ordinal",
          choice({ordinalWords,
                  sequence({readField("article", germanArticleRead(de::ordinal::en_words())), emit(" "),
                            readField("integer", words(language, Words::ordinal_en))}),
                  sequence({readField("article", germanArticleRead(de::ordinal::e_words())), emit(" "), ordinalWords}),
                  sequence({readField("article", germanArticleRead(de::ordinal::en_words())), emit(" "),
                            readField("integer", words(language, Words::ordinal_en)), emit(" und "),
                            readField("second", words(language, Words::ordinal_en))}),
                  sequence({readField("article", germanArticleRead(de::ordinal::e_words())), emit(" "), ordinalWords,
                            emit(" und "), readField("second", words(language, Words::ordinal))}),
                  sequence({readField("strong", germanArticleRead(de::ordinal::er_words())), emit(" "),
                            readField("integer", words(language, Words::ordinal_er))}),
                  sequence({readField("neuter", germanArticleRead(de::ordinal::er_words())), emit(" "),
                            readField("integer", words(language, Words::ordinal_es)), emit(" "),
                            readField("noun", copiedValue())})}));
      return {{order, classify, {}, atEnd}, verbalize};
    }
    case Language::es: {
      suffixes = {".a", ".as", ".o", ".os", ".er", "er", "os", "as", "a", "o", ".\u00BA", ".\u00AA", "\u00BA", "\u00AA"};
      // "el 3.º piso" is "el tercer piso": the noun copied after the
      // ordinal's short form, dearer than the ordinal and the word apart.
      const std::vector<std::string> masculine = {".\u00BA", "\u00BA", ".o", "o", ".er", "er"};
      const Part beforeNoun = withWeight(
          0.4f, sequence({field("integer", choice({text("1", "1"), text("3", "3")})), suffixField(masculine), spaces(),
                          field("noun", smallWordExcept(es::ordinal::non_nouns()))}));
      classify = token("ordinal", choice({sequence({integer, suffixField(suffixes)}), beforeNoun}));
      std::vector<Part> anySuffix;
      for (const std::string& suffix : masculine) anySuffix.push_back(readFixedField("suffix", suffix, ""));
      std::vector<Part> shortForms;
      for (const char* value : {"1", "3"}) {
        const std::string written = std::string(value) + "o piso";
        const std::string spoken = answer(rules.ordinal(written), written);
        shortForms.push_back(readFixedField("integer", value, spoken.substr(0, spoken.size() - 4)));
      }
      nounForms = sequence({choice(std::move(shortForms)), choice(std::move(anySuffix)), readField("noun", copiedValue())});
      break;
    }
    case Language::fr:
      suffixes = {"ere", "re", "ieme", "eme", "er", "nd", "nde", "e"};
      classify = token("ordinal", sequence({integer, suffixField(suffixes)}));
      break;
    case Language::hi:
      suffixes = {"vaan", "veen", "th", "st", "nd", "rd"};
      for (const std::string_view ending : kHindiOrdinalEndings) suffixes.emplace_back(ending);
      classify = token("ordinal", sequence({integer, suffixField(suffixes)}));
      break;
    case Language::ja:
    case Language::zh: {
      suffixes = {"st", "nd", "rd", "th"};
      classify = choice({markedOrdinal(language), token("ordinal", sequence({integer, suffixField(suffixes)}))});
      suffixes.push_back("\u7B2C");
      break;
    }
    case Language::en: break;
  }
  // The reading of value v with a suffix, as the rule gives it.
  auto written = [&](std::int64_t v, const std::string& suffix) {
    return suffix == "\u7B2C" ? suffix + std::to_string(v) : std::to_string(v) + suffix;
  };
  std::vector<Part> small;
  for (const std::string& suffix : suffixes) {
    for (std::int64_t v = 1; v <= 99; ++v) {
      const std::string w = written(v, suffix);
      // A Devanagari ending fits only its own numbers ("1ला", "3रा").
      const RuleResult spoken = rules.ordinal(w);
      if (!spoken) continue;
      small.push_back(text(fieldOpen("integer") + std::to_string(v) + std::string(kFieldClose) + fieldOpen("suffix") +
                               suffix + std::string(kFieldClose),
                           *spoken));
    }
  }
  // Beyond the enumerated values: the rule's reading of 100 with each
  // suffix, the words of 100 cut out around the number words of the value.
  Words variant = language == Language::fr ? Words::ordinal : Words::plain;
  std::string numberWords100;
  switch (language) {
    case Language::es: numberWords100 = es::number_to_words(100); break;
    case Language::fr: numberWords100 = fr::ordinal::ordinal_words(fr::number_to_words(100)); break;
    case Language::hi: numberWords100 = hi::number_to_words(100); break;
    case Language::ja: numberWords100 = ja::number_to_words(100); break;
    case Language::zh: numberWords100 = zh::number_to_words(100); break;
    default: break;
  }
  std::map<std::pair<std::string, std::string>, std::vector<Part>> bySurroundings;
  for (const std::string& suffix : suffixes) {
    const RuleResult hundred = rules.ordinal(written(100, suffix));
    if (!hundred) continue;
    const std::size_t at = hundred->find(numberWords100);
    if (at == std::string::npos) throw std::logic_error("no number words in the ordinal of 100: " + *hundred);
    bySurroundings[{hundred->substr(0, at), hundred->substr(at + numberWords100.size())}].push_back(
        readFixedField("suffix", suffix, hundred->substr(at + numberWords100.size())));
  }
  std::vector<Part> large;
  for (auto& [surroundings, anySuffix] : bySurroundings) {
    large.push_back(withWeight(kWordsPenalty, sequence({emit(surroundings.first), readField("integer", words(language, variant)),
                                                        choice(std::move(anySuffix))})));
  }
  std::vector<Part> spoken = {choice(std::move(small)), choice(std::move(large))};
  if (nounForms) spoken.push_back(nounForms);
  return {{order, classify}, candidate("ordinal", choice(std::move(spoken)))};
}

// --- Telephone ----------------------------------------------------------------

// Whether a number read so far is grouped in thousands by one mark: the
// first group of one to three digits, then groups of three digits, each
// after the same mark. `mark` is the mark's index in the language's list.
struct ThousandsShape {
  static constexpr int kBroken = -1;
  int mark = kBroken - 1;  // below kBroken: no separator yet
  int digits = 0;          // in the current group
  bool operator<(const ThousandsShape& other) const {
    return std::tie(mark, digits) < std::tie(other.mark, other.digits);
  }
  bool broken() const { return mark == kBroken; }
  bool grouped() const { return mark >= 0 && digits == 3; }
  ThousandsShape afterDigit() const {
    if (broken() || digits == 3) return {kBroken, 0};
    return {mark, digits + 1};
  }
  // `index`: the separator's index among the marks, or a negative number.
  ThousandsShape afterSeparator(int index) const {
    if (broken() || index < 0 || digits == 0) return {kBroken, 0};
    if (mark >= 0 && (mark != index || digits != 3)) return {kBroken, 0};
    return {index, 0};
  }
};

// Digits, separators (white space, "(", ")", "-", ".") and "+", at least seven
// digits and one separator, no hyphen or full stop first or last, and not
// grouped in thousands by one of `thousandsMarks` ("3.645.000" is a
// cardinal); written as its digit groups joined by "-", a leading "+" kept.
Part telephoneNumber(std::u32string_view thousandsMarks) {
  return [marks = std::u32string(thousandsMarks)](Sketch& g, State from, State to) {
    const auto markIndex = [&](char32_t c) {
      const std::size_t at = marks.find(c);
      return at == std::u32string::npos ? -1 : static_cast<int>(at);
    };
    // Key: digits so far (7 for more), a separator seen, where a group stands
    // (0 none yet, 1 in one, 2 after one and a separator), the last character
    // a hyphen or full stop, nothing read yet, the thousands shape.
    using Key = std::tuple<int, bool, int, bool, bool, ThousandsShape>;
    KeyedStates<Key> state(g);
    constexpr ThousandsShape kFresh{};
    constexpr ThousandsShape kBroken{ThousandsShape::kBroken, 0};
    g.arc(from, 0, 0, state({0, false, 0, false, true, kFresh}));
    g.arc(from, '+', '+', state({0, false, 0, false, false, kBroken}));
    while (const auto item = state.next()) {
      const auto& [key, here] = *item;
      const auto [count, separated, group, dashDot, first, shape] = key;
      const int next = std::min(count + 1, 7);
      for (int d = '0'; d <= '9'; ++d) {
        const State target = state({next, separated, 1, false, false, shape.afterDigit()});
        if (group == 2) {
          const State dash = g.add();
          g.arc(here, d, '-', dash);
          g.arc(dash, 0, d, target);
        } else {
          g.arc(here, d, d, target);
        }
      }
      const int afterSeparator = group == 0 ? 0 : 2;
      for (const char s : {'(', ')', '-', '.'}) {
        const bool dashOrDot = s == '-' || s == '.';
        if (first && dashOrDot) continue;
        const ThousandsShape after = shape.afterSeparator(markIndex(static_cast<char32_t>(s)));
        g.arc(here, s, 0, state({count, true, afterSeparator, dashOrDot, false, after}));
      }
      if (!first) {
        whiteSpace(g, here, state({count, true, afterSeparator, false, false, shape.afterSeparator(markIndex(U' '))}));
      }
      // "+" inside joins the digits on both sides.
      if (!first) g.arc(here, '+', 0, state({count, separated, group, false, false, kBroken}));
      if (count >= 7 && separated && !dashDot && !shape.grouped()) g.arc(here, 0, 0, to);
    }
  };
}

// Exactly `count` digits copied, the last two not both zero when `round`
// is refused.
Part digitRun(int count, bool refuseRound = false) {
  return [count, refuseRound](Sketch& g, State from, State to) {
    State current = from;
    for (int k = 0; k < count - 2; ++k) {
      const State next = g.add();
      g.copyBytes(current, digitBytes(), next);
      current = next;
    }
    const State zero = g.add();
    const State other = g.add();
    g.arc(current, '0', '0', zero);
    g.copyBytes(current, nonZeroDigitBytes(), other);
    g.copyBytes(other, digitBytes(), to);
    g.copyBytes(zero, refuseRound ? nonZeroDigitBytes() : digitBytes(), to);
  };
}

// Three digits copied, not "000".
void threeDigitsNotZeros(Sketch& g, State from, State to) {
  const State z1 = g.add();
  const State z2 = g.add();
  g.arc(from, '0', '0', z1);
  g.arc(z1, '0', '0', z2);
  g.copyBytes(z2, nonZeroDigitBytes(), to);
  const State m2 = g.add();
  g.copyBytes(z1, nonZeroDigitBytes(), m2);
  g.copyBytes(m2, digitBytes(), to);
  const State n1 = g.add();
  g.copyBytes(from, nonZeroDigitBytes(), n1);
  const State n2 = g.add();
  g.copyBytes(n1, digitBytes(), n2);
  g.copyBytes(n2, digitBytes(), to);
}

// Digits copied, the first among `firsts`, `count` in all.
State digitsFrom(Sketch& g, State from, const std::set<int>& firsts, int count) {
  State current = g.add();
  g.copyBytes(from, firsts, current);
  for (int k = 1; k < count; ++k) {
    const State next = g.add();
    g.copyBytes(current, digitBytes(), next);
    current = next;
  }
  return current;
}

// "912 345 678": nine digits in groups of three, the first among `firsts`,
// the last group no "000"; written as the groups joined by "-".
Part groupedNine(std::string_view firsts) {
  return [firsts = std::string(firsts)](Sketch& g, State from, State to) {
    std::set<int> first;
    for (const char c : firsts) first.insert(c);
    const State one = digitsFrom(g, from, first, 3);
    const State second = g.add();
    whiteSpace(g, one, second, "-");
    const State two = digitsFrom(g, second, digitBytes(), 3);
    const State third = g.add();
    whiteSpace(g, two, third, "-");
    threeDigitsNotZeros(g, third, to);
  };
}

// `after`: a token beginning with "第" that may follow a postcode after
// its word, beside the name of a character that is no digit.
// "089 4567890": an area code (a zero and one to four digits more), then
// groups of digits after single spaces, seven digits at least and not
// grouped in thousands ("089 456 789" is a cardinal); written as
// telephoneNumber writes it.
Part areaCodedNumber() {
  return [](Sketch& g, State from, State to) {
    // (in the area code, digits of the group so far (4 for more), digits
    // so far (7 for more), a group that is no thousands' group was read)
    using Key = std::tuple<bool, int, int, bool>;
    KeyedStates<Key> at(g);
    g.arc(from, '0', '0', at({true, 1, 1, false}));
    while (const auto item = at.next()) {
      const auto& [key, here] = *item;
      const auto [area, group, total, free] = key;
      const int more = std::min(total + 1, 7);
      if (!area || group < 5) {
        g.copyBytes(here, digitBytes(), at({area, std::min(group + 1, area ? 5 : 4), more, free}));
      }
      if (group >= 2) {
        const bool nowFree = free || (area ? group >= 4 : group != 3);
        g.arc(here, ' ', '-', at({false, 0, total, nowFree}));
      }
      if (!area && group >= 2 && total >= 7 && (free || group != 3)) g.arc(here, 0, 0, to);
    }
  };
}

ClassGrammar telephoneClass(const number_rules::TelephoneLanguage& record, int order, const Part& after = {},
                            bool areaCodeAtEnd = false) {
  const std::array<std::string_view, 10> names = digitNames(record.digits);
  std::vector<Part> forms = {field("number_part", telephoneNumber(record.thousands_marks))};
  // After a calling word any grouping is a telephone number's.
  std::vector<Part> callingWords;
  for (const number_rules::CallingWord& word : record.calling_words) {
    callingWords.push_back(text(std::string(word.written), std::string(word.spoken)));
  }
  if (!callingWords.empty()) {
    forms.push_back(sequence({field("prefix", choice(std::move(callingWords))), spaces(),
                              field("number_part", telephoneNumber(U""))}));
  }
  if (!record.grouped_nine_first.empty()) forms.push_back(field("number_part", groupedNine(record.grouped_nine_first)));
  if (!record.mobile_ten_first.empty()) {
    // "9876543210": ten digits in one run, the first a mobile number's.
    std::set<int> firsts;
    for (const char c : record.mobile_ten_first) firsts.insert(c);
    if (answer(number_rules::read_telephone("9876543210", record), "9876543210") != record.digits("9876543210")) {
      throw std::logic_error("a mobile number is not read digit by digit");
    }
    forms.push_back(field("number_part", [firsts](Sketch& g, State from, State to) {
      const State last = digitsFrom(g, from, firsts, 10);
      g.arc(last, 0, 0, to);
    }));
  }
  Part guarded;
  switch (record.postcode) {
    case number_rules::Postcode::before_name:
    case number_rules::Postcode::before_name_round: {
      const Part name = [](Sketch& g, State from, State to) {
        const State capital = g.add();
        g.copyBytes(from, byteRange('A', 'Z'), capital);
        pieceCore(g, capital, to);
      };
      forms.push_back(sequence({field("postcode", digitRun(5, record.postcode == number_rules::Postcode::before_name_round)),
                                spaces(), field("name", name)}));
      break;
    }
    case number_rules::Postcode::after_name: {
      // A name in Devanagari or Latin letters, then six digits, the first 1
      // to 8, the last three no "000"; only where the clause ends.
      const Part name = [](Sketch& g, State from, State to) {
        const State first = g.add();
        g.copyBytes(from, byteRange('A', 'Z'), first);
        copyCharacters(g, from, first, {{0x0904, 0x0939}});
        const State run = g.add();
        g.arc(first, 0, 0, to);
        pieceEndCharacter(g, first, run);
        pieceEndCharacter(g, run, run);
        g.arc(run, 0, 0, to);
      };
      const Part notRound = [](Sketch& g, State from, State to) {
        threeDigitsNotZeros(g, digitsFrom(g, from, byteRange('1', '8'), 3), to);
      };
      guarded = token("telephone", sequence({field("name", name), spaces(), field("postcode", notRound)}));
      break;
    }
    case number_rules::Postcode::none: break;
  }
  // The full stop after a number that ends the text is the sentence's: a
  // telephone number before it stays one ("unter 089 4567890.").
  Part atEnd;
  if (areaCodeAtEnd) {
    atEnd = sequence({token("telephone", field("number_part", areaCodedNumber())), text(".", nameToken("."))});
  }
  Part classify = token("telephone", choice(std::move(forms)));
  if (!record.postcode_markers.empty()) {
    // "PLZ 10115": the marker, its space kept, and the digits.
    std::vector<Part> markers;
    for (const std::string_view marker : record.postcode_markers) {
      markers.push_back(text(std::string(marker) + " ", std::string(marker) + " "));
    }
    const std::string probe = std::string(record.postcode_markers.front()) + " " + std::string(record.postcode_length, '1');
    if (answer(number_rules::read_telephone(probe, record), probe) !=
        std::string(record.postcode_markers.front()) + " " + record.digits(std::string(record.postcode_length, '1'))) {
      throw std::logic_error("a postcode after its word is not read digit by digit");
    }
    classify = choice({classify, token("telephone", sequence({field("marker", choice(std::move(markers))),
                                                              field("postcode", digitRun(static_cast<int>(record.postcode_length)))}))});
  }
  // "wähle 112", "112 पर कॉल": a service's number beside a word that dials it.
  {
    std::vector<Part> services;
    for (const std::string_view number : record.service_numbers) {
      std::vector<std::string> written;
      for (const std::string_view word : record.service_words_before) written.push_back(std::string(word) + " " + std::string(number));
      for (const std::string_view word : record.service_words_after) written.push_back(std::string(number) + " " + std::string(word));
      for (const std::string& w : written) services.push_back(text(w, nameToken(answer(number_rules::read_telephone(w, record), w))));
    }
    if (!services.empty()) {
      const Part service = choice(std::move(services));
      classify = choice({classify, service});
      // Before the full stop that ends the text, which a bare number there
      // would otherwise take as its own.
      const Part serviceAtEnd = sequence({service, text(".", nameToken("."))});
      atEnd = atEnd ? choice({atEnd, serviceAtEnd}) : serviceAtEnd;
    }
  }
  if (!record.postcode_words.empty()) {
    // "邮编100000": the six digits end the run, as the rule reads the run
    // whole ("邮编12345678" is the word and a count): the postcode stands
    // at the end of the text, before white space, before a character that
    // is no digit, read as its name token, or before `after` ("第3个"),
    // whose first character that name would otherwise take from it.
    std::vector<Part> markers;
    for (const std::string_view w : record.postcode_words) {
      const std::string word(w);
      for (const std::string colon : {"", "\uFF1A", ":", "\u662F", "\u4E3A"}) markers.push_back(text(word + colon, word + colon));
    }
    const Part postcode = token("telephone", sequence({field("marker", choice(std::move(markers))), optionalSpaces(),
                                                       field("postcode", digitRun(6))}));
    const Part noDigitAfter = [after](Sketch& g, State from, State to) {
      const State weighed = g.add();
      const State open = g.add();
      const State close = g.add();
      g.arc(from, 0, 0, weighed, kNameWeight);
      g.writeAtFirstRead(weighed, "tokens { name: \"", open);
      nonSpaceCharacter(g, open, close, digitBytes());
      g.path(close, "", "\" } ", to);
      whiteSpace(g, from, to, nameToken(" "));
      if (after) after(g, from, to);
    };
    classify = choice({classify, sequence({postcode, noDigitAfter})});
    atEnd = atEnd ? choice({atEnd, postcode}) : postcode;
  }
  const Part spoken = [names, plus = std::string(record.plus)](Sketch& g, State from, State to) {
    const State groupStart = g.add();
    const State inGroup = g.add();
    g.arc(from, 0, 0, groupStart);
    g.path(from, "+", plus, groupStart);
    for (int d = 0; d < 10; ++d) {
      const std::string digit(1, static_cast<char>('0' + d));
      g.path(groupStart, digit, std::string(names[static_cast<std::size_t>(d)]), inGroup);
      g.path(inGroup, digit, " " + std::string(names[static_cast<std::size_t>(d)]), inGroup);
    }
    g.path(inGroup, "-", ", ", groupStart);
    g.arc(inGroup, 0, 0, to);
  };
  const Part postcodeDigits = spelledDigits(names);
  const Part verbalize = candidate(
      "telephone", choice({readField("number_part", spoken),
                           sequence({readField("prefix", copiedValue()), emit(" "), readField("number_part", spoken)}),
                           sequence({readField("postcode", postcodeDigits), emit(" "), readField("name", copiedValue())}),
                           sequence({readField("name", copiedValue()), emit(" "), readField("postcode", postcodeDigits)}),
                           sequence({readField("marker", copiedValue()), readField("postcode", postcodeDigits)})}));
  return {{order, classify, guarded, atEnd}, verbalize};
}

// --- Electronic addresses ------------------------------------------------------------

// Characters of an address: no white space, no character of the scripts
// written without spaces (the sentence's words around it), and the edge
// marks of a sentence neither first nor last; `at` says whether "@" may
// stand in it.
Part addressText(bool at) {
  return [at](Sketch& g, State from, State to) {
    static const std::set<int> kEdges = {'!', '"', '(', ')', ',', '.', ':', ';', '?', '[', ']', '`', '{', '}'};
    std::set<int> inner = at ? std::set<int>{} : std::set<int>{'@'};
    std::set<int> edge = kEdges;
    if (!at) edge.insert('@');
    const State ended = g.add();
    const State middle = g.add();
    spacedScriptCharacter(g, from, ended, edge);
    spacedScriptCharacter(g, ended, ended, edge);
    spacedScriptCharacter(g, ended, middle, inner);
    spacedScriptCharacter(g, middle, middle, inner);
    spacedScriptCharacter(g, middle, ended, edge);
    g.arc(ended, 0, 0, to);
  };
}

// An address read as the rule reads it: a run of letters (bytes beyond
// ASCII count as letters) as a word in small letters when it has a vowel,
// else letter by letter; in a `domain` the run after a full stop that ends
// the host (before the end, "/" or ":") as a word only when it is a generic
// top-level domain; digits by name, five symbols by word, a full stop the
// dot word, every other character dropped.
Part wordAddress(const electronic_rules::ElectronicLanguage& record, bool domain) {
  std::map<int, std::string> spoken;
  for (int d = 0; d < 10; ++d) spoken['0' + d] = std::string(record.digits[static_cast<std::size_t>(d)]);
  spoken[':'] = record.colon;
  spoken['/'] = record.slash;
  spoken['-'] = record.hyphen;
  spoken['_'] = record.underscore;
  spoken['~'] = record.tilde;
  const std::string dot(record.dot);
  return [spoken, dot, domain](Sketch& g, State from, State to) {
    const auto isLetter = [](int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80; };
    const auto isVowel = [](int b) {
      const int lower = b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b;
      return lower == 'a' || lower == 'e' || lower == 'i' || lower == 'o' || lower == 'u' || b >= 0x80;
    };
    const auto lower = [](int b) { return b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b; };
    // The piece's first state (nothing spoken): at the field's start, or
    // after a full stop; then something spoken, the last no run of letters
    // (`worded`) or a run of letters (`afterRun`, where no letter follows);
    // `afterInner`: after a run that is not the host's last, which neither
    // ends the field nor comes before "/" or ":".
    const State start = g.add();
    const State afterDot = g.add();
    const State worded = g.add();
    const State afterRun = g.add();
    const State afterInner = g.add();
    const State afterLast = g.add();
    g.arc(from, 0, 0, start);
    for (const State s : {start, afterDot, worded, afterRun, afterLast}) g.arc(s, 0, 0, to);
    for (int b = 1; b <= kLastLabel; ++b) {
      if (b == ' ' || b == '"' || isLetter(b)) continue;
      const std::string in(1, static_cast<char>(b));
      const auto found = spoken.find(b);
      for (const State s : {start, afterDot, worded, afterRun, afterInner, afterLast}) {
        if (s == afterInner && (b == '/' || b == ':')) continue;
        if (s == afterLast && b != '/' && b != ':') continue;
        const bool fresh = s == start || s == afterDot;
        if (b == '.') {
          g.path(s, ".", dot, afterDot);
        } else if (found != spoken.end()) {
          g.path(s, in, (fresh ? "" : " ") + found->second, worded);
        } else {
          g.arc(s, b, 0, fresh ? s : worded);
        }
      }
    }
    // A run as a word or spelled: two branches that read the same letters,
    // of which exactly one may end.
    auto run = [&](State at, bool fresh, State end, bool topLevel) {
      const std::string space = fresh ? "" : " ";
      if (!topLevel) {
        // Key: a letter read, a vowel seen.
        const State wordVowel = g.add();
        const State wordNone = g.add();
        const State spellVowelless = g.add();
        for (int b = 1; b <= kLastLabel; ++b) {
          if (!isLetter(b)) continue;
          const int out = lower(b);
          if (isVowel(b)) {
            g.path(at, std::string(1, static_cast<char>(b)), space + std::string(1, static_cast<char>(out)), wordVowel);
            g.arc(wordNone, b, out, wordVowel);
            g.arc(wordVowel, b, out, wordVowel);
          } else {
            g.path(at, std::string(1, static_cast<char>(b)), space + std::string(1, static_cast<char>(out)), wordNone);
            g.arc(wordNone, b, out, wordNone);
            g.arc(wordVowel, b, out, wordVowel);
            // Spelled: ASCII letters without a vowel.
            if (b < 0x80) {
              g.path(at, std::string(1, static_cast<char>(b)), space + std::string(1, static_cast<char>(out)), spellVowelless);
              g.path(spellVowelless, std::string(1, static_cast<char>(b)), " " + std::string(1, static_cast<char>(out)),
                     spellVowelless);
            }
          }
        }
        g.arc(wordVowel, 0, 0, end);
        g.arc(spellVowelless, 0, 0, end);
        return;
      }
      // The host's last run: a generic top-level domain is a word, any
      // other is spelled (its letters beyond ASCII dropped).
      std::set<std::string> prefixes;
      std::set<std::string> whole;
      for (const std::string_view generic : electronic_rules::generic_top_level_domains()) {
        whole.emplace(generic);
        for (std::size_t i = 1; i <= generic.size(); ++i) prefixes.insert(std::string(generic.substr(0, i)));
      }
      KeyedStates<std::string> wordState(g);
      KeyedStates<std::pair<std::string, bool>> spellState(g);  // prefix ("" when none), a letter spoken
      for (const std::string& prefix : prefixes) {
        const State here = prefix.size() == 1 ? at : wordState(prefix.substr(0, prefix.size() - 1));
        const int c = prefix.back();
        const std::string out = prefix.size() == 1 ? space + prefix : prefix.substr(prefix.size() - 1);
        g.path(here, std::string(1, static_cast<char>(c)), out, wordState(prefix));
        g.path(here, std::string(1, static_cast<char>(c - 'a' + 'A')), out, wordState(prefix));
      }
      for (const std::string& word : whole) g.arc(wordState(word), 0, 0, end);
      const State spellStart = g.add();
      g.arc(at, 0, 0, spellStart);
      spellState.name({"", false}, spellStart);
      const State spellFree = g.add();
      const State spellFreeSpoken = g.add();
      while (const auto item = spellState.next()) {
        const auto& [key, here] = *item;
        const bool atStart = here == spellStart;
        for (int b = 1; b <= kLastLabel; ++b) {
          if (!isLetter(b)) continue;
          const bool ascii = b < 0x80;
          const std::string longer = (atStart || !key.first.empty()) && ascii ? key.first + static_cast<char>(lower(b)) : "";
          const bool inTrie = !longer.empty() && prefixes.count(longer);
          const bool spoken = key.second || ascii;
          const std::string out = ascii ? (key.second ? " " : space) + std::string(1, static_cast<char>(lower(b))) : "";
          const State next = inTrie ? spellState({longer, spoken}) : (spoken ? spellFreeSpoken : spellFree);
          g.path(here, std::string(1, static_cast<char>(b)), out, next);
        }
        if (!atStart && !whole.count(key.first)) g.arc(here, 0, 0, end);
      }
      for (const State free : {spellFree, spellFreeSpoken}) {
        for (int b = 1; b <= kLastLabel; ++b) {
          if (!isLetter(b)) continue;
          const bool ascii = b < 0x80;
          const bool spoken = free == spellFreeSpoken || ascii;
          const std::string out = ascii ? (free == spellFreeSpoken ? " " : space) + std::string(1, static_cast<char>(lower(b))) : "";
          g.path(free, std::string(1, static_cast<char>(b)), out, spoken ? spellFreeSpoken : spellFree);
        }
        g.arc(free, 0, 0, end);
      }
    };
    run(start, true, afterRun, false);
    run(worded, false, afterRun, false);
    run(afterDot, true, domain ? afterInner : afterRun, false);
    if (domain) run(afterDot, true, afterLast, true);
  };
}

ClassGrammar electronicClass(const electronic_rules::ElectronicLanguage& record, int order) {
  const Part email = sequence({field("username", addressText(false)), text("@"), field("domain", addressText(true))});
  const Part https = sequence({caseless("https://"), fixedField("protocol", "https"), optional(field("domain", addressText(false)))});
  const Part http = sequence({caseless("http://"), fixedField("protocol", "http"), optional(field("domain", addressText(false)))});
  // "www." alone ends with a full stop: the rule leaves it to the sentence.
  const Part www = field("domain", sequence({caseless("www.", "www."), addressText(false)}));
  const Part classify = token("electronic", choice({email, https, http, www}));
  const Part local = wordAddress(record, false);
  const Part host = wordAddress(record, true);
  const std::vector<std::string> at = templateTexts(record.email);
  const Part verbalize = candidate(
      "electronic",
      choice({sequence({emit(at[0]), readField("username", local), emit(at[1]), readField("domain", host), emit(at[2])}),
              sequence({readFixedField("protocol", "https", std::string(record.https)),
                        optional(readField("domain", sequence({emit(" "), host})))}),
              sequence({readFixedField("protocol", "http", std::string(record.http)),
                        optional(readField("domain", sequence({emit(" "), host})))}),
              readField("domain", host)}));
  return {{order, classify}, verbalize};
}

// --- Money -------------------------------------------------------------------

// Digits with blanks (and `marks`) between them, leading zeros dropped,
// written canonically.
Part collectedDigits(std::set<int> marks) {
  return [marks](Sketch& g, State from, State to) {
    const State digits = g.add();
    const State between = g.add();
    const State zeros = g.add();
    g.arc(from, '0', 0, zeros);
    g.arc(zeros, '0', 0, zeros);
    g.copyBytes(from, nonZeroDigitBytes(), digits);
    g.copyBytes(zeros, nonZeroDigitBytes(), digits);
    g.copyBytes(digits, digitBytes(), digits);
    whiteSpace(g, digits, between);
    g.deleteBytes(digits, marks, between);
    whiteSpace(g, zeros, zeros);
    g.deleteBytes(zeros, marks, zeros);
    g.copyBytes(between, digitBytes(), digits);
    g.arc(digits, 0, 0, to);
    g.path(zeros, "", "0", to);
  };
}

// A first group of one to three digits, the first no zero, then groups of
// three after `mark`: a whole number, written canonically.
Part groupedByMark(char mark) {
  return [mark](Sketch& g, State from, State to) {
    const State a = g.add();
    const State b = g.add();
    const State c = g.add();
    g.copyBytes(from, nonZeroDigitBytes(), a);
    g.copyBytes(a, digitBytes(), b);
    g.copyBytes(b, digitBytes(), c);
    const State groupStart = g.add();
    for (const State s : {a, b, c}) g.arc(s, mark, 0, groupStart);
    const State x = g.add();
    const State y = g.add();
    const State z = g.add();
    g.copyBytes(groupStart, digitBytes(), x);
    g.copyBytes(x, digitBytes(), y);
    g.copyBytes(y, digitBytes(), z);
    g.arc(z, mark, 0, groupStart);
    g.arc(z, 0, 0, to);
  };
}

// The minor units after the separator: one digit counts tens, two digits
// the units. A separator with no digit right after it is the sentence's
// comma or full stop ("€5, ayer", "3,50 €, 2"), never the amount's.
Part minorUnits() {
  return field("minor", [](Sketch& g, State from, State to) {
    const State start = g.add();
    g.arc(from, 0, 0, start);
    // Written canonically, as the spoken side counts them.
    const State end = g.add();
    for (int d = 0; d <= 9; ++d) g.path(start, std::to_string(d), std::to_string(10 * d), end);
    valuePaths(g, start, end, 2, 0, 99, [](std::int64_t v) { return std::to_string(v); });
    optionalWhiteSpace(g, end, to);
  });
}

// The amount of a money text, as the money rule reads it: a whole number
// (digits and blanks, or grouped by the thousands mark), or units and minor
// units around the separator the rule chooses; writes "major" and "minor".
Part moneyAmount(const money_rules::MoneyLanguage& record) {
  const Part zero = emit("0");
  const Part noMinor = fixedField("minor", "0");
  std::vector<Part> forms;
  // A digit somewhere: before the separator, or after it.
  auto separated = [&](char separator, std::set<int> majorMarks) {
    const std::string sep(1, separator);
    return choice({sequence({field("major", collectedDigits(std::move(majorMarks))), text(sep), minorUnits()}),
                   sequence({field("major", zero), text(sep), minorUnits()})});
  };
  switch (record.separator) {
    case money_rules::MoneySeparator::comma_else_point:
    case money_rules::MoneySeparator::point_else_comma: {
      const bool commaFirst = record.separator == money_rules::MoneySeparator::comma_else_point;
      const char firstSeparator = commaFirst ? ',' : '.';
      const char secondSeparator = commaFirst ? '.' : ',';
      std::vector<Part> wholes = {collectedDigits({})};
      if (record.thousands_mark != '\0') wholes.push_back(groupedByMark(record.thousands_mark));
      forms.push_back(sequence({field("major", choice(std::move(wholes))), noMinor}));
      // The first separator wherever the second stands before it; the second
      // only when the first is absent.
      forms.push_back(separated(firstSeparator, {secondSeparator}));
      forms.push_back(separated(secondSeparator, {}));
      break;
    }
    case money_rules::MoneySeparator::point_only:
      forms.push_back(sequence({field("major", collectedDigits({','})), noMinor}));
      forms.push_back(separated('.', {','}));
      break;
  }
  return choice(std::move(forms));
}

std::string currencyId(const money_rules::Currency& currency) { return std::string(currency.major_singular); }

// Which number words a currency speaks counts with: plain, or shortened.
Words countWords(const money_rules::MoneyLanguage& record, Language language, const money_rules::Currency& currency) {
  const std::string plain = record.units_to_words(121, 0, currency);
  if (language == Language::es && plain.find("veintiuna") != std::string::npos) return Words::feminine;
  if (language == Language::es && plain.find("veintiuno") == std::string::npos) return Words::apocope;
  return Words::plain;
}

std::string numberWordsOf(Language language, std::int64_t value, Words variant) {
  switch (language) {
    case Language::de: return de::number_to_words(value);
    case Language::es:
      if (variant == Words::feminine) return es::cardinal::feminine(es::number_to_words(value));
      return variant == Words::apocope ? es::money::apocope(es::number_to_words(value)) : es::number_to_words(value);
    case Language::fr: return fr::number_to_words(value);
    case Language::hi: return hi::number_to_words(value);
    case Language::ja: return ja::number_to_words(value);
    case Language::zh: return zh::number_to_words(value);
    case Language::en: break;
  }
  return {};
}

ClassGrammar moneyClass(const LanguageRules& rules, int order) {
  const money_rules::MoneyLanguage& record = *rules.moneyRecord;
  // Every currency once, by its first symbol.
  std::vector<const money_rules::Currency*> currencies;
  auto known = [&](const money_rules::Currency* c) {
    return std::find(currencies.begin(), currencies.end(), c) != currencies.end();
  };
  for (const auto& s : record.leading) {
    if (!known(s.currency)) currencies.push_back(s.currency);
  }
  for (const auto& s : record.trailing) {
    if (!known(s.currency)) currencies.push_back(s.currency);
  }
  const Part amount = moneyAmount(record);
  std::vector<Part> forms;
  // "5,50 €", "\u2212200 €": the amount, then its symbol.
  const Part sign = record.minus.empty()
                        ? emit("")
                        : optional(sequence({choice({text("-"), text("\u2212")}), fixedField("negative", "-")}));
  for (const auto& s : record.trailing) {
    forms.push_back(unorderedToken("money", sequence({sign, amount, optionalSpaces(), text(std::string(s.symbol)),
                                                      fixedField("currency", currencyId(*s.currency))})));
  }
  // "€5,50", "€1,5 millionen".
  std::vector<Part> scales;
  for (const std::string_view scale : record.scale_words) scales.push_back(field("quantity", text(std::string(scale), std::string(scale))));
  for (const auto& spelling : record.scale_spellings) {
    scales.push_back(field("quantity", text(std::string(spelling.written), std::string(spelling.spoken))));
  }
  for (const auto& s : record.leading) {
    const Part symbol = sequence({text(std::string(s.symbol)), s.full_stop_may_follow ? optional(text(".")) : emit(""),
                                  fixedField("currency", currencyId(*s.currency)), optionalSpaces()});
    forms.push_back(unorderedToken("money", sequence({symbol, amount})));
    // Scaled: a whole count, or an integer, a separator and its digits.
    std::vector<char> separators = record.separator == money_rules::MoneySeparator::point_only ? std::vector<char>{'.'}
                                                                                              : std::vector<char>{',', '.'};
    std::vector<Part> counts = {field("amount", plainDigits())};
    for (const char separator : separators) {
      counts.push_back(sequence({field("amount", plainDigits()), text(std::string(1, separator)),
                                 field("amount_fraction", copied())}));
    }
    forms.push_back(unorderedToken("money", sequence({symbol, choice(counts), optionalSpaces(), choice(scales)})));
  }
  // "300 k\u20AC": the thousands of euros it counts.
  if (rules.language == Language::fr) {
    const std::string written = "300 k\u20AC";
    if (answer(rules.money(written), written) != record.units_to_words(300000, 0, *record.trailing.front().currency)) {
      throw std::logic_error("thousands of euros are not read as their amount");
    }
    // "1,5 k\u20AC": the digits after the comma are the hundreds, tens and
    // ones of the euros.
    const std::string decimal = "1,5 k\u20AC";
    if (answer(rules.money(decimal), decimal) != record.units_to_words(1500, 0, *record.trailing.front().currency)) {
      throw std::logic_error("a decimal of thousands of euros is not read as its amount");
    }
    const Part thousands = [](Sketch& g, State from, State to) {
      const State counted = g.add();
      canonicalValuePaths(g, from, counted, 1, 999, [](std::int64_t v) { return std::optional(std::to_string(v)); });
      g.path(counted, "", "000", to);
      const State comma = g.add();
      g.path(counted, ",", "", comma);
      State digits = comma;
      for (int read = 1; read <= 3; ++read) {
        const State next = g.add();
        g.copyBytes(digits, digitBytes(), next);
        g.path(next, "", std::string(static_cast<std::size_t>(3 - read), '0'), to);
        digits = next;
      }
    };
    forms.push_back(unorderedToken("money", sequence({field("major", thousands), fixedField("minor", "0"), optionalSpaces(),
                                                      text("k\u20AC"),
                                                      fixedField("currency", currencyId(*record.trailing.front().currency))})));
  }
  // "2,5 M\u20AC": the scale in the symbol after the amount.
  for (const auto& s : record.scaled_trailing) {
    std::vector<Part> counts = {field("amount", plainDigits())};
    for (const char separator : {',', '.'}) {
      counts.push_back(sequence({field("amount", plainDigits()), text(std::string(1, separator)),
                                 field("amount_fraction", copied())}));
    }
    forms.push_back(unorderedToken("money", sequence({choice(std::move(counts)), optionalSpaces(), text(std::string(s.symbol)),
                                                      fixedField("quantity", std::string(s.scale)),
                                                      fixedField("currency", currencyId(*s.currency))})));
  }
  const Part classify = choice(std::move(forms));

  // Spoken: units_to_words of the rule, cut into the count's part, the
  // currency's and the minor units'.
  std::vector<Part> spoken;
  for (const money_rules::Currency* currency : currencies) {
    const std::string id = currencyId(*currency);
    const Part currencyField = text(fieldOpen("currency") + id + std::string(kFieldClose));
    // After a count other than zero: the minor units the rule adds.
    std::vector<Part> minorsAfter;
    std::vector<Part> minorsAlone;
    const std::string seven = record.units_to_words(7, 0, *currency);
    for (std::int64_t mm = 0; mm <= 99; ++mm) {
      const std::string written = fieldOpen("minor") + std::to_string(mm) + std::string(kFieldClose);
      minorsAfter.push_back(text(written, cutStart(record.units_to_words(7, mm, *currency), seven, "money")));
      minorsAlone.push_back(text(written, record.units_to_words(0, mm, *currency)));
      for (const std::int64_t major : {1, 21, 100, 1234567}) {
        if (record.units_to_words(major, mm, *currency) !=
            record.units_to_words(major, 0, *currency) + cutStart(record.units_to_words(7, mm, *currency), seven, "money")) {
          throw std::logic_error("money is not read count, currency, minor units");
        }
      }
    }
    // Counts of 1 to 99 spoken whole with their currency; larger counts with
    // the number words and the currency's plural as the rule speaks 100.
    const Words variant = countWords(record, rules.language, *currency);
    const std::string hundredWords = numberWordsOf(rules.language, 100, variant);
    const std::string plural = cutStart(record.units_to_words(100, 0, *currency), hundredWords, "money");
    std::vector<Part> smallCounts;
    for (std::int64_t major = 1; major <= 99; ++major) {
      smallCounts.push_back(text(fieldOpen("major") + std::to_string(major) + std::string(kFieldClose) + fieldOpen("currency") +
                                     id + std::string(kFieldClose),
                                 record.units_to_words(major, 0, *currency)));
    }
    const Part largeCount = withWeight(kWordsPenalty, sequence({readField("major", words(rules.language, variant)),
                                                                  currencyField, emit(plural)}));
    const Part minus = record.minus.empty() ? emit("") : optional(readFixedField("negative", "-", std::string(record.minus)));
    spoken.push_back(sequence({minus, choice({choice(std::move(smallCounts)), largeCount}), choice(std::move(minorsAfter))}));
    spoken.push_back(sequence({minus, readFixedField("major", "0", ""), currencyField, choice(std::move(minorsAlone))}));
    // Scaled amounts: "{} {} {}" and "{} komma {} {} {}".
    const std::vector<std::string> whole = templateTexts(record.scaled_whole);
    const std::vector<std::string> decimal = templateTexts(record.scaled_decimal);
    std::vector<Part> scaleWords;
    for (const std::string_view scale : record.scale_words) {
      scaleWords.push_back(readFixedField("quantity", std::string(scale), std::string(scale)));
    }
    const std::string pluralName(currency->major_plural);
    const Part scaleField = choice(scaleWords);
    // A whole count before the scale word as the rule says it.
    Part scaledCount = readField("amount", words(rules.language));
    if (record.scale_count && rules.language == Language::es) {
      scaledCount = readField("amount", words(rules.language, Words::apocope));
    } else if (record.scale_count) {
      // One has its own word; every other count the plain ones, which
      // would read one too but cost more.
      const std::string one = record.scale_count(1);
      if (record.scale_count(2) != numberWordsOf(rules.language, 2, Words::plain)) {
        throw std::logic_error("a scale's count other than one takes its own words");
      }
      scaledCount = [one, language = rules.language](Sketch& g, State from, State to) {
        readFixedField("amount", "1", one)(g, from, to);
        const State other = g.add();
        g.arc(from, 0, 0, other, 0.5f);
        readField("amount", words(language))(g, other, to);
      };
    }
    spoken.push_back(sequence({emit(whole[0]), scaledCount, emit(whole[1]), scaleField,
                               emit(money_rules::before_scaled_currency(whole[2], *currency, record)), currencyField,
                               emit(pluralName + whole[3])}));
    spoken.push_back(sequence({emit(decimal[0]), readField("amount", words(rules.language)), emit(decimal[1]),
                               readField("amount_fraction", spelledDigits(digitNames(record.digits))), emit(decimal[2]),
                               scaleField, emit(money_rules::before_scaled_currency(decimal[3], *currency, record)),
                               currencyField, emit(pluralName + decimal[4])}));
  }
  return {{order, classify}, unorderedCandidate("money", choice(std::move(spoken)))};
}

// Chinese money: a leading symbol (yuan, dollar, euro, pound), or a count
// before "元"; spoken as the rule speaks a count of 7 with each minor unit,
// the count's words in place of 7's.
ClassGrammar chineseMoneyClass(const LanguageRules& rules, int order) {
  struct Symbol {
    const char* symbol;
    const char* id;
  };
  static constexpr Symbol kSymbols[] = {{"\u00A5", "yuan"}, {"$", "meiyuan"}, {"\u20AC", "ouyuan"}, {"\u00A3", "yingbang"}};
  // "¥5,000": the count grouped by commas, as the rule reads it.
  const Part digitsOnly = field("major", choice({plainDigits(), groupedByMark(',')}));
  const Part amount = choice({sequence({digitsOnly, fixedField("minor", "0")}),
                              sequence({digitsOnly, text("."), minorUnits()}),
                              sequence({fixedField("major", "0"), text("."), minorUnits()})});
  std::vector<Part> forms;
  for (const Symbol& s : kSymbols) {
    forms.push_back(unorderedToken("money", sequence({text(s.symbol), fixedField("currency", s.id), optionalSpaces(), amount})));
  }
  forms.push_back(unorderedToken("money", sequence({amount, optionalSpaces(), text("\u5143"), fixedField("currency", "yuan")})));
  const Part classify = choice(std::move(forms));
  std::vector<Part> spoken;
  const std::string sevenWords = zh::number_to_words(7);
  for (const Symbol& s : kSymbols) {
    const Part currencyField = text(fieldOpen("currency") + std::string(s.id) + std::string(kFieldClose));
    std::vector<Part> afterCount;
    std::vector<Part> alone;
    for (std::int64_t mm = 0; mm <= 99; ++mm) {
      const std::string minorText = fieldOpen("minor") + std::to_string(mm) + std::string(kFieldClose);
      const std::string cents = std::string(mm < 10 ? "0" : "") + std::to_string(mm);
      const std::string seven = std::string(s.symbol) + "7." + cents;
      const std::string tail = cutStart(answer(rules.money(seven), seven), sevenWords, "money");
      for (const std::int64_t major : {1, 12, 100, 1234567}) {
        const std::string other = std::string(s.symbol) + std::to_string(major) + "." + cents;
        if (answer(rules.money(other), other) != zh::number_to_words(major) + tail) {
          throw std::logic_error("Chinese money is not read count, then the rest");
        }
      }
      afterCount.push_back(text(minorText, tail));
      const std::string none = std::string(s.symbol) + "0." + cents;
      alone.push_back(text(minorText, answer(rules.money(none), none)));
    }
    spoken.push_back(withWeight(kWordsPenalty, sequence({readField("major", words(Language::zh)), currencyField,
                                                            choice(std::move(afterCount))})));
    spoken.push_back(sequence({readFixedField("major", "0", ""), currencyField, choice(std::move(alone))}));
  }
  return {{order, classify}, unorderedCandidate("money", choice(std::move(spoken)))};
}

// --- Measures -------------------------------------------------------------------

// The units of the language after a number, but the everyday words ("in").
std::vector<Part> unitReads(const LanguageRules& rules) {
  const measure_rules::MeasureLanguage& record = *rules.measureRecord;
  std::vector<Part> units;
  for (const Unit& unit : rules.units) {
    if (tn::is_word_unit(codeOf(rules.language), unit.key)) continue;
    // A one-letter unit follows a space, or a digit where the language's
    // record lets it ("500g", "5m", but never the decade's "1990s").
    const bool letter = unit.key.size() == 1 && std::isalpha(static_cast<unsigned char>(unit.key[0]));
    const bool spaceNeeded = letter && !(record.letter_unit_after_digit && unit.key != "s");
    units.push_back(sequence({spaceNeeded ? spaces() : optionalSpaces(), field("units", text(unit.key, unit.key))}));
  }
  return units;
}

ClassGrammar measureClass(const LanguageRules& rules, int order) {
  const measure_rules::MeasureLanguage& record = *rules.measureRecord;
  // The number: an integer with blanks or apostrophes between its digits,
  // one grouped by the thousands mark, or a decimal number.
  const Part blankDigits = [](Sketch& g, State from, State to) {
    const State digits = g.add();
    const State blank = g.add();
    const State zeros = g.add();
    g.arc(from, '0', 0, zeros);
    g.arc(zeros, '0', 0, zeros);
    g.copyBytes(from, nonZeroDigitBytes(), digits);
    g.copyBytes(zeros, nonZeroDigitBytes(), digits);
    g.copyBytes(digits, digitBytes(), digits);
    whiteSpace(g, digits, blank);
    g.arc(digits, '\'', 0, blank);
    g.path(digits, "\u2019", "", blank);
    g.copyBytes(blank, digitBytes(), digits);
    g.arc(digits, 0, 0, to);
    g.path(zeros, "", "0", to);
  };
  const char mark = record.thousands_mark;
  IntegerShape groupedShape;
  if (mark != '\0') groupedShape.separators = {std::string(1, mark)};
  std::vector<Part> integers = {blankDigits};
  const std::vector<char> separators = record.separator == measure_rules::MeasureSeparator::point_only
                                           ? std::vector<char>{'.'}
                                           : std::vector<char>{',', '.'};
  std::vector<Part> numbers = {field("integer", blankDigits)};
  if (mark != '\0') {
    numbers.push_back(field("integer", groupedByMark(mark)));
  }
  for (const char separator : separators) {
    const Part decimal = decimalNumber(separator, mark, "number", "number_fraction");
    numbers.push_back(sequence({decimal, emit(std::string(kFieldClose))}));
  }
  const Part number = sequence({optional(sequence({text("-"), optionalSpaces(), fixedField("negative", "-")})), choice(numbers)});
  std::vector<Part> units = unitReads(rules);
  std::vector<Part> spacedWordUnits;
  for (const Unit& unit : rules.units) {
    if (!tn::is_word_unit(codeOf(rules.language), unit.key)) continue;
    // "5in" is a measure wherever it stands; "5 in" only where no word follows.
    units.push_back(field("units", text(unit.key, unit.key)));
    spacedWordUnits.push_back(sequence({spaces(), field("units", text(unit.key, unit.key))}));
  }
  const Part guarded = token("measure", sequence({number, choice(std::move(spacedWordUnits))}));
  std::vector<Part> forms = {token("measure", sequence({number, choice(std::move(units))}))};
  if (rules.language == Language::zh) {
    // A count before a measure word, the word kept ("12个"; "2个" is
    // "liang个"). A little dearer than an ordinal or a cardinal with the
    // word after it, so that "第2个" stays "di er个".
    std::vector<Part> countingWords;
    for (const std::string_view word : zh::measure::counting_words()) {
      countingWords.push_back(text(std::string(word), std::string(word)));
    }
    const Part counted = sequence({field("integer", choice({plainDigits(), groupedByMark(',')})),
                                   field("units", choice(countingWords))});
    forms.push_back(withWeight(kCountingPenalty, token("measure", counted)));
    // "2到3个": both counts of a range before a measure word count, read
    // into one name as the rule reads them.
    const Part countWords = words(Language::zh, Words::counting);
    forms.push_back(sequence({emit("tokens { name: \""), countWords, text("\u5230", "\u5230"), countWords,
                              choice(countingWords), emit("\" } ")}));
    // "10.5公里": a decimal before a measure word is one number, which the
    // word's count would otherwise cut after its point ("10." and "5公里").
    forms.push_back(token("measure", sequence({decimalNumber('.', '\0', "number", "number_fraction"),
                                               emit(std::string(kFieldClose)), field("units", choice(countingWords))})));
    // "50%" and "0.8\u2030" are spoken with their part first.
    for (const char* part : {"%", "\u2030"}) {
      forms.push_back(unorderedToken("measure", sequence({number, optionalSpaces(), text(part), fixedField("units", part)})));
    }
  }
  const Part classify = choice(std::move(forms));

  std::vector<Part> spoken;
  const std::vector<std::string> decimalTexts = templateTexts(record.decimal);
  const std::vector<std::string> negativeDecimal = templateTexts(record.negative_decimal);
  const std::vector<std::string> negativeInteger = templateTexts(record.negative_integer);
  const Words variant = rules.language == Language::es ? Words::apocope : Words::plain;
  const std::array<std::string_view, 10> names = digitNames(record.digits);
  for (const Unit& unit : rules.units) {
    const std::string unitField = fieldOpen("units") + unit.key + std::string(kFieldClose);
    std::vector<Part> small;
    for (const bool negative : {false, true}) {
      for (std::int64_t n = 0; n <= 99; ++n) {
        const std::string written = std::string(negative ? "-" : "") + std::to_string(n) + " " + unit.key;
        small.push_back(text(std::string(negative ? fieldOpen("negative") + "-" + std::string(kFieldClose) : "") +
                                 fieldOpen("integer") + std::to_string(n) + std::string(kFieldClose) + unitField,
                             answer(rules.measure(written), written)));
      }
    }
    spoken.push_back(choice(std::move(small)));
    // A Japanese counter takes its own form of the last number word.
    Part countWords = words(rules.language, variant);
    if (rules.language == Language::ja && ja::measure::count_words(104, unit.key)) {
      countWords = shared("ja count words " + unit.key, [counter = unit.key](Sketch& g, State from, State to) {
        japaneseCountWords(g, from, to, [counter](std::int64_t v) { return *ja::measure::count_words(v, counter); });
      });
    }
    // Larger counts: the rule's reading of 100 around the number words.
    for (const bool negative : {false, true}) {
      const std::string written = std::string(negative ? "-" : "") + "100 " + unit.key;
      const std::string hundred = answer(rules.measure(written), written);
      const std::string hundredWords = numberWordsOf(rules.language, 100, variant);
      const std::size_t at = hundred.find(hundredWords);
      if (at == std::string::npos) throw std::logic_error("no number words in " + hundred);
      spoken.push_back(withWeight(kWordsPenalty,
                                  sequence({negative ? readFixedField("negative", "-", hundred.substr(0, at)) : emit(hundred.substr(0, at)),
                                            readField("integer", countWords),
                                            text(unitField, hundred.substr(at + hundredWords.size()))})));
    }
    for (const bool negative : {false, true}) {
      const std::vector<std::string>& parts = negative ? negativeDecimal : decimalTexts;
      spoken.push_back(sequence({negative ? readFixedField("negative", "-", parts[0]) : emit(parts[0]),
                                 readField("number", words(rules.language)), emit(parts[1]),
                                 readField("number_fraction", spelledDigits(names)), emit(parts[2]),
                                 text(unitField, " " + unit.plural)}));
    }
  }
  if (rules.language == Language::zh) {
    for (const std::string_view word : zh::measure::counting_words()) {
      const std::string written = "2" + std::string(word);
      const std::string unitField = fieldOpen("units") + std::string(word) + std::string(kFieldClose);
      spoken.push_back(text(fieldOpen("integer") + "2" + std::string(kFieldClose) + unitField,
                            answer(rules.measure(written), written)));
      spoken.push_back(withWeight(kWordsPenalty, sequence({readField("integer", words(Language::zh, Words::counting)),
                                                           text(unitField, std::string(word))})));
      // A decimal count is read as the decimal rule reads its number, the
      // word after it as written.
      if (answer(zh::decimal::parse("10.5"), "10.5") !=
          decimalTexts[0] + zh::number_to_words(10) + decimalTexts[1] + std::string(names[5]) + decimalTexts[2]) {
        throw std::logic_error("a decimal before a measure word is not read as the decimal rule reads it");
      }
      spoken.push_back(sequence({emit(decimalTexts[0]), readField("number", words(Language::zh)), emit(decimalTexts[1]),
                                 readField("number_fraction", spelledDigits(names)), emit(decimalTexts[2]),
                                 text(unitField, std::string(word))}));
    }
  }
  Part verbalize = candidate("measure", choice(std::move(spoken)));
  for (const std::string part : {"%", "\u2030"}) {
    if (rules.language != Language::zh) break;
    const std::string five = "5" + part;
    const std::string minusFive = "-5" + part;
    const std::string percentWords = cutPrefix(answer(rules.measure(five), five), zh::number_to_words(5), "percent");
    const std::string negativePercent = cutPrefix(answer(rules.measure(minusFive), minusFive), zh::number_to_words(5), "percent");
    const Part percentField = text(fieldOpen("units") + part + std::string(kFieldClose));
    const Part percent = sequence({percentField, choice({sequence({emit(percentWords), readField("integer", words(Language::zh))}),
                                                         sequence({readFixedField("negative", "-", negativePercent),
                                                                   readField("integer", words(Language::zh))}),
                                                         sequence({emit(percentWords), readField("number", words(Language::zh)),
                                                                   emit(" dian "), readField("number_fraction", spelledDigits(names))}),
                                                         sequence({readFixedField("negative", "-", negativePercent),
                                                                   readField("number", words(Language::zh)), emit(" dian "),
                                                                   readField("number_fraction", spelledDigits(names))})})});
    verbalize = choice({verbalize, unorderedCandidate("measure", percent)});
  }
  return {{order, classify, guarded}, verbalize};
}

}  // namespace

Part telephoneNumberPart(std::u32string_view thousandsMarks) { return telephoneNumber(thousandsMarks); }

ClassGrammar hashtagClass(Language language, std::string_view word, const std::array<std::string_view, 10>& digits,
                          int order) {
  // One or more letters copied, as electronic_rules::is_hashtag_letter takes them.
  const Part letters = [](Sketch& g, State from, State to) {
    std::set<int> ascii = byteRange('a', 'z');
    for (const int b : byteRange('A', 'Z')) ascii.insert(b);
    const State run = g.add();
    for (const State s : {from, run}) {
      g.copyBytes(s, ascii, run);
      for (int lead = 0xC3; lead <= 0xC9; ++lead) {
        const State middle = g.add();
        g.copyBytes(s, {lead}, middle);
        std::set<int> tails = byteRange(0x80, lead == 0xC9 ? 0x8F : 0xBF);
        if (lead == 0xC3) {
          tails.erase(0x97);
          tails.erase(0xB7);
        }
        g.copyBytes(middle, tails, run);
      }
    }
    g.arc(run, 0, 0, to);
  };
  const Part nonZero = [](Sketch& g, State from, State to) { g.copyBytes(from, nonZeroDigitBytes(), to); };
  const Part number = sequence({nonZero, optional(copied(17))});
  const Part zeroLed = sequence({text("0", "0"), optional(copied(17))});
  const Part classify = token("hashtag", sequence({text("#"), field("tag", letters),
                                                   optional(choice({field("number", number), field("digits", zeroLed)}))}));
  const Part verbalize =
      candidate("hashtag", sequence({emit(std::string(word) + " "), readField("tag", letters),
                                     optional(choice({readField("number", sequence({emit(" "), words(language)})),
                                                      readField("digits", sequence({emit(" "), spelledDigits(digits)}))}))}));
  return {{order, classify}, verbalize};
}
Part clockMinutesPart() { return clockMinutesField(); }
Part colonScorePart() { return colonScore(); }

namespace {

// One to four digits, exactly `digits` of them, the first no zero but in
// "0" alone; written as they are.
Part rangeDigits(int digits, const std::set<int>& firsts) {
  return [digits, firsts](Sketch& g, State from, State to) {
    if (digits == 1) {
      g.copyBytes(from, firsts.empty() ? digitBytes() : firsts, to);
      return;
    }
    State current = g.add();
    g.copyBytes(from, firsts.empty() ? nonZeroDigitBytes() : firsts, current);
    for (int k = 2; k < digits; ++k) {
      const State next = g.add();
      g.copyBytes(current, digitBytes(), next);
      current = next;
    }
    g.copyBytes(current, digitBytes(), to);
  };
}

// A side of a range: a cardinal's token, or in German and Hindi a year's
// date token for 1100 to 1999.
Part rangeNumber(Language language, int digits) {
  const Part cardinal = token("cardinal", field("integer", rangeDigits(digits, {})));
  if (digits != 4 || (language != Language::de && language != Language::hi)) return cardinal;
  const Part year = [](Sketch& g, State from, State to) {
    const State one = g.add();
    g.arc(from, '1', '1', one);
    const State century = g.add();
    g.copyBytes(one, nonZeroDigitBytes(), century);
    const State decade = g.add();
    g.copyBytes(century, digitBytes(), decade);
    g.copyBytes(decade, digitBytes(), to);
  };
  const Part other = [](Sketch& g, State from, State to) {
    const State first = g.add();
    g.copyBytes(from, byteRange('2', '9'), first);
    const State one = g.add();
    g.arc(from, '1', '1', one);
    const State ten = g.add();
    g.arc(one, '0', '0', ten);
    for (const State s : {first, ten}) {
      const State a = g.add();
      if (s == first) {
        const State b = g.add();
        g.copyBytes(s, digitBytes(), b);
        g.copyBytes(b, digitBytes(), a);
      } else {
        g.copyBytes(s, digitBytes(), a);
      }
      g.copyBytes(a, digitBytes(), to);
    }
  };
  return choice({token("date", field("year", year)), token("cardinal", field("integer", other))});
}

// The clock times a range reads on both sides: those of the colon.
Part colonTimeToken(Language language) {
  switch (language) {
    case Language::de:
      return token("time", choice({sequence({colonTime(), optional(sequence({spaces(), caseless("uhr")}))}), colonScore()}));
    case Language::hi:
      return token("time", sequence({colonTime(), optional(sequence({optionalSpaces(),
                                                                      choice({caseless("baje"), text("\u092C\u091C\u0947")})}))}));
    default: break;
  }
  return token("time", colonTime());
}

}  // namespace

std::vector<ClassGrammar> writtenClasses(Language language) {
  const LanguageRules rules = rulesOf(language);
  // In the order the rules try them: the order makes a class cheaper than
  // the later ones where both read the same text.
  std::vector<ClassGrammar> classes;
  classes.push_back(whitelistClass(*rules.whitelist, 0));
  if (language == Language::de || language == Language::es || language == Language::fr) {
    classes.push_back(romanClass(language, 1));
  }
  classes.push_back(rules.moneyRecord ? moneyClass(rules, 2) : chineseMoneyClass(rules, 2));
  classes.push_back(measureClass(rules, 3));
  switch (language) {
    case Language::hi: classes.push_back(hindiDateClass(rules, 4)); break;
    case Language::ja: classes.push_back(japaneseDateClass(rules, 4)); break;
    case Language::zh: classes.push_back(chineseDateClass(rules, 4)); break;
    default: classes.push_back(europeanDateClass(rules, 4)); break;
  }
  // "2025-04-07": the year first; the driver puts its fields in the date's
  // order, which the date class speaks.
  if (language == Language::de || language == Language::es || language == Language::fr || language == Language::hi) {
    auto twoDigits = [](std::int64_t low, std::int64_t high) -> Part {
      return [low, high](Sketch& g, State from, State to) {
        valuePaths(g, from, to, 2, low, high, [](std::int64_t v) { return std::to_string(v); });
      };
    };
    const std::string join = yearJoinOf(rules.date, [&](std::int64_t y) {
      return language == Language::hi ? hi::year_words(y) : rules.dateRecord->words(y);
    });
    const Part iso = sequence({fourDigitYear(), text("-"), field("month", twoDigits(1, 12)), text("-"),
                               field("day", twoDigits(1, 31))});
    std::vector<Part> isoForms = {iso};
    std::vector<Part> isoSpoken = {dayMonthSpoken(rules.date, join, language)};
    if (language == Language::de) {
      // "am 2025-04-07": the day agrees with the word before it.
      std::vector<std::string_view> enWords(de::ordinal::en_words().begin(), de::ordinal::en_words().end());
      for (const std::string_view word : de::ordinal::date_words()) enWords.push_back(word);
      const Part enArticles = germanArticleRead(enWords);
      const Part eArticles = germanArticleRead(de::ordinal::e_words());
      isoForms.push_back(sequence({field("article", choice({enArticles, eArticles})), spaces(), iso}));
      isoSpoken.push_back(dayMonthSpokenAfter(rules.date, "am", enArticles, join, language));
      isoSpoken.push_back(dayMonthSpokenAfter(rules.date, "der", eArticles, join, language));
    }
    classes.push_back({{4, unorderedToken("date", choice(std::move(isoForms)))},
                       unorderedCandidate("date", choice(std::move(isoSpoken)))});
  }
  classes.push_back(timeClass(rules, 5));
  // "21.30 h" is a clock time, which the hours' measure would read as a
  // decimal; the time class speaks its token.
  if (language == Language::de || language == Language::es) {
    classes.push_back({{2, token("time", sequence({hoursField(), choice({text("."), text(":")}), clockMinutesField(),
                                                    optionalSpaces(), text("h")}))},
                       {}});
  }
  classes.push_back(fractionClass(language, 6));
  classes.push_back(electronicClass(*rules.electronicRecord, 7));
  if (!rules.electronicRecord->hashtag.empty()) {
    classes.push_back(hashtagClass(language, rules.electronicRecord->hashtag, rules.electronicRecord->digits, 7));
  }
  std::vector<Part> rangeUnits = unitReads(rules);
  if (language == Language::zh) {
    // "5-12名": the second count takes the measure word whole, which would
    // otherwise cut it ("1" and "2名").
    for (const std::string_view word : zh::measure::counting_words()) {
      rangeUnits.push_back(field("units", text(std::string(word), std::string(word))));
    }
  }
  RangeSides sides{[language](int digits) { return rangeNumber(language, digits); }, colonTimeToken(language),
                   token("measure", sequence({field("integer", choice({rangeDigits(1, {}), rangeDigits(2, {}),
                                                                       rangeDigits(3, {}), rangeDigits(4, {})})),
                                              choice(std::move(rangeUnits))}))};
  // "5-10 €": a whole amount, then its symbol, as the money class writes it;
  // the range rules of these languages read one.
  if ((language == Language::de || language == Language::es || language == Language::fr || language == Language::ja) &&
      rules.moneyRecord) {
    const Part whole = field("major", choice({rangeDigits(1, {}), rangeDigits(2, {}), rangeDigits(3, {}), rangeDigits(4, {})}));
    std::vector<Part> amounts;
    for (const auto& s : rules.moneyRecord->trailing) {
      amounts.push_back(unorderedToken("money", sequence({whole, fixedField("minor", "0"), optionalSpaces(),
                                                          text(std::string(s.symbol)),
                                                          fixedField("currency", currencyId(*s.currency))})));
    }
    if (!amounts.empty()) sides.money = choice(std::move(amounts));
    for (const auto& s : rules.moneyRecord->leading) {
      if (!s.currency) continue;
      sides.signFirst.emplace_back(text(std::string(s.symbol)),
                                   unorderedToken("money", sequence({whole, fixedField("minor", "0"),
                                                                     fixedField("currency", currencyId(*s.currency))})));
    }
  }
  if (language == Language::ja || language == Language::zh) {
    sides.ordinal = token("ordinal", sequence({text("\u7B2C"), optionalSpaces(),
                                               field("integer", choice({rangeDigits(1, byteRange('1', '9')),
                                                                        rangeDigits(2, {}), rangeDigits(3, {}),
                                                                        rangeDigits(4, {})})),
                                               fixedField("suffix", "\u7B2C")}));
  }
  classes.push_back(rangeClass(language, sides, 8));
  constexpr int kOrdinalOrder = 10;
  // After a Chinese postcode the ordinal's mark begins the ordinal.
  const Part afterPostcode =
      language == Language::zh ? withWeight(classWeight(kOrdinalOrder), markedOrdinal(language)) : Part{};
  // A bare German number that ends the text reads with its full stop (the
  // ordinal's "bis 67."), which would cut a telephone number before it.
  classes.push_back(telephoneClass(*rules.telephoneRecord, 9, afterPostcode, language == Language::de));
  classes.push_back(ordinalClass(rules, kOrdinalOrder));
  // "XV सदी", "第XV届": a Roman numeral of I, V and X is an ordinal before
  // a Hindi century and after the Chinese ordinal mark, as the rule reads it.
  if (language == Language::hi || language == Language::zh) {
    std::vector<Part> numerals;
    for (int value = 1; value <= roman_rules::kMostRoman; ++value) {
      std::string numeral;
      for (int rest = value; rest > 0;) {
        for (const auto& [v, letters] : {std::pair{10, "X"}, std::pair{9, "IX"}, std::pair{5, "V"}, std::pair{4, "IV"},
                                         std::pair{1, "I"}}) {
          if (rest < v) continue;
          numeral += letters;
          rest -= v;
          break;
        }
      }
      std::vector<std::string> written;
      if (language == Language::zh) {
        written.push_back("\u7B2C" + numeral);
      } else if (numeral.size() >= 2) {
        for (const std::string_view century : hi::ordinal::century_words()) written.push_back(numeral + " " + std::string(century));
      }
      const Rule roman = language == Language::zh ? zh::ordinal::roman : hi::ordinal::roman;
      for (const std::string& w : written) numerals.push_back(text(w, nameToken(answer(roman(w), w))));
      if (language != Language::hi || numeral == "I") continue;
      // "लुई XIV", "Louis XIV": after a name the numeral's ordinal, after a
      // word that counts its number, as the rule reads them.
      for (const std::string_view keyword : hi::ordinal::roman_keywords()) {
        const std::string w = std::string(keyword) + " " + numeral;
        numerals.push_back(text(w, nameToken(answer(hi::ordinal::after_name(w), w))));
      }
      const std::string probe = "\u0932\u0941\u0908";
      const std::string regnal = answer(hi::ordinal::after_name(probe + " " + numeral), probe + " " + numeral);
      if (!regnal.starts_with(probe + " ")) throw std::logic_error("no regnal ordinal after a Hindi name: " + numeral);
      const Part devanagariName = devanagariNameExcept(hi::ordinal::non_names());
      // Dearer than a keyword, which is a name's letters too.
      numerals.push_back(withWeight(0.001f, sequence({emit("tokens { name: \""), choice({devanagariName, capitalizedName()}),
                                                      spaces(" "), text(numeral, regnal.substr(probe.size() + 1) + "\" } ")})));
    }
    classes.push_back({{kOrdinalOrder, choice(std::move(numerals))}, {}});
  }
  // "el 24/12", "le 24/12", "24/12 को": a day and a month after an article
  // or before a postposition are a date, as the rule reads each.
  if (language == Language::es || language == Language::fr || language == Language::hi) {
    const std::span<const std::string_view> words = language == Language::es   ? es::date::articles_before_day()
                                                   : language == Language::fr ? fr::date::articles_before_day()
                                                                              : hi::date::day_postpositions();
    std::vector<Part> dates;
    for (int day = 1; day <= 31; ++day) {
      for (int month = 1; month <= 12; ++month) {
        std::vector<std::string> written = {std::to_string(day) + "/" + std::to_string(month)};
        if (day < 10) written.push_back("0" + std::to_string(day) + "/" + std::to_string(month));
        if (month < 10) {
          const std::size_t count = written.size();
          for (std::size_t i = 0; i < count; ++i) {
            written.push_back(written[i].substr(0, written[i].find('/') + 1) + "0" + std::to_string(month));
          }
        }
        for (const std::string& dayMonth : written) {
          for (const std::string_view word : words) {
            const std::string w = language == Language::hi ? dayMonth + " " + std::string(word)
                                                           : std::string(word) + " " + dayMonth;
            dates.push_back(text(w, nameToken(answer(rules.date(w), w))));
          }
        }
      }
    }
    classes.push_back({{kOrdinalOrder, choice(std::move(dates))}, {}});
  }
  classes.push_back(decimalClass(language, *rules.decimalRecord, 11));
  // "21 personas", "200 personas", "1 heure", "21 años": a count below a
  // thousand whose words agree with the noun after it, as the rules read
  // the two words. The counts and the nouns are two steps, each count's
  // words checked with every noun.
  if (language == Language::es || language == Language::fr) {
    struct Agreement {
      std::span<const std::string_view> nouns;
      Rule agreed;
    };
    std::vector<Agreement> agreements;
    if (language == Language::es) {
      agreements = {{es::cardinal::feminine_nouns(), es::cardinal::with_feminine_noun},
                    {es::cardinal::masculine_nouns(), es::cardinal::with_masculine_noun}};
    } else {
      agreements = {{fr::cardinal::feminine_nouns(), fr::cardinal::with_feminine_noun}};
    }
    std::vector<Part> forms;
    for (const Agreement& agreement : agreements) {
      std::vector<Part> counts;
      for (int count = 1; count < 1000; ++count) {
        const std::string first = std::to_string(count) + " " + std::string(agreement.nouns.front());
        const std::string reading = answer(agreement.agreed(first), first);
        const std::string words = reading.substr(0, reading.size() - agreement.nouns.front().size() - 1);
        if (count % 10 != 1 && words == numberWordsOf(language, count, Words::plain)) continue;
        for (const std::string_view noun : agreement.nouns) {
          const std::string written = std::to_string(count) + " " + std::string(noun);
          if (answer(agreement.agreed(written), written) != words + " " + std::string(noun)) {
            throw std::logic_error("a count does not agree alike with every noun: " + written);
          }
        }
        counts.push_back(text(std::to_string(count), "tokens { name: \"" + words));
      }
      std::vector<Part> nouns;
      for (const std::string_view noun : agreement.nouns) {
        nouns.push_back(text(" " + std::string(noun), " " + std::string(noun) + "\" } "));
      }
      forms.push_back(sequence({choice(std::move(counts)), choice(std::move(nouns))}));
    }
    classes.push_back({{11, choice(std::move(forms))}, {}});
  }
  // "1 Stunde": the German one before a noun is its article.
  if (language == Language::de) {
    // The nouns of each article, after "1" alone or after a preposition
    // and "1", as two steps, each checked with the rule.
    std::map<std::string_view, std::vector<std::string_view>> byArticle;
    for (const auto& [noun, one] : de::cardinal::nouns_after_one()) byArticle[one].push_back(noun);
    std::vector<Part> ones;
    for (const auto& [one, nouns] : byArticle) {
      std::vector<std::pair<std::string, std::string>> leads = {{"1", std::string(one)}};
      const std::string dative = one == "eine" ? "einer" : "einem";
      for (const std::string_view preposition : de::cardinal::dative_prepositions()) {
        leads.push_back({std::string(preposition) + " 1", std::string(preposition) + " " + dative});
      }
      std::vector<Part> starts;
      for (const auto& [written, spoken] : leads) {
        for (const std::string_view noun : nouns) {
          const std::string whole = written + " " + std::string(noun);
          if (answer(de::cardinal::with_noun_after_one(whole), whole) != spoken + " " + std::string(noun)) {
            throw std::logic_error("the German one is not read as its article: " + whole);
          }
        }
        starts.push_back(text(written, "tokens { name: \"" + spoken));
      }
      std::vector<Part> after;
      for (const std::string_view noun : nouns) after.push_back(text(" " + std::string(noun), " " + std::string(noun) + "\" } "));
      ones.push_back(sequence({choice(std::move(starts)), choice(std::move(after))}));
    }
    classes.push_back({{11, choice(std::move(ones))}, {}});
  }
  classes.push_back(cardinalClass(language, *rules.cardinalRecord, 12));
  return classes;
}

}  // namespace oskeline::grammar_builder
