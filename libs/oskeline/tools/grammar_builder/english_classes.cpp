// The English classes: each reads the forms its English written-to-spoken
// rule reads and speaks them with the rule's own answers.
#include "libs/oskeline/tools/grammar_builder/classes.h"

#include "libs/oskeline/src/tn/en/date.h"
#include "libs/oskeline/src/tn/en/fraction.h"
#include "libs/oskeline/src/tn/en/measure.h"
#include "libs/oskeline/src/tn/en/money.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/ordinal.h"
#include "libs/oskeline/src/tn/en/telephone.h"
#include "libs/oskeline/src/tn/en/time.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/tools/grammar_builder/parts.h"
#include "libs/oskeline/tools/grammar_builder/tokens.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace oskeline::grammar_builder {

namespace {

using namespace tn;

// An enumerated path beats the number words by this weight.
constexpr float kWordsPenalty = 1.0f;

std::string answer(RuleResult result, std::string_view written) {
  if (!result) throw std::logic_error("no English reading of \"" + std::string(written) + "\"");
  return std::move(*result);
}

std::string cutStart(const std::string& whole, const std::string& head, std::string_view what) {
  if (whole.compare(0, head.size(), head) != 0) {
    throw std::logic_error("the English reading of " + std::string(what) + " does not begin as expected: " + whole);
  }
  return whole.substr(head.size());
}

Part words(Words variant) {
  return shared("english words " + std::to_string(static_cast<int>(variant)),
                [variant](Sketch& g, State from, State to) { numberWords(g, from, to, Language::en, variant); });
}

std::array<std::string_view, 10> englishDigitNames() {
  std::array<std::string_view, 10> names;
  for (int d = 0; d < 10; ++d) names[static_cast<std::size_t>(d)] = en::ONES[static_cast<std::size_t>(d)];
  return names;
}


std::string fieldText(const std::string& name, const std::string& value) {
  return fieldOpen(name) + value + std::string(kFieldClose);
}

// Digits with commas anywhere among them (the rules drop commas), written
// canonically.
Part digitsAndCommas() {
  return [](Sketch& g, State from, State to) {
    const State zeros = g.add();
    const State digits = g.add();
    g.arc(from, '0', 0, zeros);
    g.arc(zeros, '0', 0, zeros);
    g.arc(zeros, ',', 0, zeros);
    g.copyBytes(from, nonZeroDigitBytes(), digits);
    g.copyBytes(zeros, nonZeroDigitBytes(), digits);
    g.copyBytes(digits, digitBytes(), digits);
    g.arc(digits, ',', 0, digits);
    g.arc(digits, 0, 0, to);
    g.path(zeros, "", "0", to);
  };
}

Part copiedDigitsPart() {
  return [](Sketch& g, State from, State to) { copiedDigits(g, from, to); };
}

// --- Whitelist ----------------------------------------------------------------

ClassGrammar whitelistClass(int order) {
  std::map<std::string_view, std::string_view> sorted(en::whitelist::WHITELIST.deref().begin(),
                                                      en::whitelist::WHITELIST.deref().end());
  std::vector<Part> entries;
  for (const auto& [written, spoken] : sorted) {
    // A word unit's abbreviation alone is the word ("come in."); a measure
    // reads it after its number.
    if (written.ends_with('.') && tn::is_word_unit("en", written.substr(0, written.size() - 1))) continue;
    entries.push_back(text(std::string(written), nameToken(spoken)));
  }
  // "U.S.A.", "U. S.": two or more capital initials, each after a full stop
  // or a space, read as their letters.
  entries.push_back([](Sketch& g, State from, State to) {
    const State open = g.add();
    g.writeAtFirstRead(from, "tokens { name: \"", open);
    const State letter = g.add();     // an initial read, its piece open
    const State separated = g.add();  // a full stop or space after an initial
    const State second = g.add();     // a second initial read
    const State secondSeparated = g.add();
    for (int c = 'A'; c <= 'Z'; ++c) {
      g.arc(open, c, c, letter);
      g.arc(separated, c, c, second);
      g.arc(secondSeparated, c, c, second);
    }
    // A full stop after the first initial: the rule reads none without one.
    g.arc(letter, '.', 0, separated);
    g.arc(second, '.', 0, secondSeparated);
    g.arc(secondSeparated, '.', 0, secondSeparated);
    g.arc(separated, '.', 0, separated);
    whiteSpace(g, separated, separated);
    whiteSpace(g, secondSeparated, secondSeparated);
    const State close = g.add();
    g.arc(second, 0, 0, close);
    g.arc(secondSeparated, 0, 0, close);
    g.path(close, "", "\" } ", to);
  });
  return {{order, choice(std::move(entries))}, {}};
}

// --- Cardinal ------------------------------------------------------------------

// "12345" and "007" are read digit by digit, shorter numbers without a zero
// in front and numbers with commas as numbers.
ClassGrammar cardinalClass(int order) {
  const Part shortNumber = [](Sketch& g, State from, State to) {
    canonicalValuePaths(g, from, to, 0, 9999, [](std::int64_t v) { return std::to_string(v); });
  };
  // Commas or spaces group thousands ("3,645,000", "3 645 000"), as the rule reads them.
  const Part commaGrouped = [](Sketch& g, State from, State to) {
    groupedOnlyInteger(g, from, to, ",");
    groupedOnlyInteger(g, from, to, " ");
  };
  const Part digitString = [](Sketch& g, State from, State to) {
    // Five or more digits, or two or more with a zero in front.
    const State zero = g.add();
    g.arc(from, '0', '0', zero);
    const State more = g.add();
    g.copyBytes(zero, digitBytes(), more);
    g.copyBytes(more, digitBytes(), more);
    g.arc(more, 0, 0, to);
    State current = g.add();
    g.copyBytes(from, nonZeroDigitBytes(), current);
    for (int k = 2; k <= 5; ++k) {
      const State next = g.add();
      g.copyBytes(current, digitBytes(), next);
      current = next;
    }
    g.copyBytes(current, digitBytes(), current);
    g.arc(current, 0, 0, to);
  };
  const Part anyNumber = [](Sketch& g, State from, State to) { plainInteger(g, from, to); };
  const Part classify = token(
      "cardinal", choice({sequence({text("-"), fixedField("negative", "-"), field("integer", choice({anyNumber, commaGrouped}))}),
                          field("integer", choice({shortNumber, commaGrouped})), field("digits", digitString)}));
  const Part verbalize = candidate(
      "cardinal", choice({sequence({optional(readFixedField("negative", "-", "minus ")), readField("integer", words(Words::english_and))}),
                          readField("digits", spelledDigits(englishDigitNames()))}));
  return {{order, classify}, verbalize};
}

// --- Decimal --------------------------------------------------------------------

// "1.5", ".5", "-2.25", "1.5 million", "3 K": the plain number words, "point"
// and the digits one by one, then the scale word or letter.
ClassGrammar decimalClass(int order) {
  static constexpr const char* kScales[] = {"thousand", "million", "billion", "trillion", "quadrillion", "quintillion"};
  static constexpr const char* kLetters[] = {"K", "M", "B", "G", "T"};
  std::vector<Part> scales;
  for (const char* scale : kScales) scales.push_back(sequence({optionalSpaces(), field("quantity", text(scale, scale))}));
  for (const char* letter : kLetters) scales.push_back(sequence({text(" "), field("quantity", text(letter, letter))}));
  const Part integer = [](Sketch& g, State from, State to) { plainInteger(g, from, to); };
  const Part pointed = sequence({choice({field("integer_part", integer), emit("")}), text("."),
                                 field("fractional_part", copiedDigitsPart())});
  const Part classify = token("decimal", sequence({optional(sequence({text("-"), fixedField("negative", "-")})),
                                                   choice({sequence({pointed, optional(choice(scales))}),
                                                           sequence({field("integer_part", integer), choice(scales)})})}));
  std::vector<Part> scaleWords;
  for (const char* scale : kScales) scaleWords.push_back(readFixedField("quantity", scale, std::string(" ") + scale));
  for (const char* letter : kLetters) scaleWords.push_back(readFixedField("quantity", letter, std::string(" ") + letter));
  const Part fraction = readField("fractional_part", spelledDigits(englishDigitNames()));
  const Part verbalize = candidate(
      "decimal", sequence({optional(readFixedField("negative", "-", "minus ")),
                           choice({sequence({readField("integer_part", words(Words::plain)), emit(" point "), fraction}),
                                   sequence({emit("point "), fraction}),
                                   readField("integer_part", words(Words::plain))}),
                           optional(choice(scaleWords))}));
  return {{order, classify}, verbalize};
}

// --- Ordinal --------------------------------------------------------------------

// "21st", "1,000th": digits (commas dropped) and a suffix. The suffix the
// last two digits take makes an ordinal, spoken by its ordinal words; any
// other one is read as written after the number ("1th" is "one th"), the
// number spoken as a cardinal up to 99 and digit by digit above.
constexpr std::array<std::string_view, 4> kOrdinalSuffixes = {"st", "nd", "rd", "th"};

std::string_view fittingSuffix(bool tensOne, int last) {
  return (tensOne || last < 1 || last > 3) ? "th" : kOrdinalSuffixes[static_cast<std::size_t>(last - 1)];
}

// The digits of an ordinal and its suffix, as the fields "integer" (zeros in
// front dropped when the suffix fits, kept when it does not) and, for a
// suffix that does not fit, "suffix".
void ordinalFields(Sketch& g, State from, State to, bool fitting) {
  // Key: significant digits so far, the tens digit is one, the last digit.
  using Key = std::tuple<int, bool, int>;
  std::map<Key, State> states;
  std::vector<Key> pending;
  auto state = [&](const Key& key) {
    auto [it, added] = states.try_emplace(key, -1);
    if (added) {
      it->second = g.add();
      pending.push_back(key);
    }
    return it->second;
  };
  const int zero = fitting ? 0 : '0';
  auto close = [&](State here, bool tensOne, int last) {
    for (const std::string_view suffix : kOrdinalSuffixes) {
      if ((suffix == fittingSuffix(tensOne, last)) != fitting) continue;
      const std::string fields = fitting ? std::string(kFieldClose)
                                         : std::string(kFieldClose) + fieldOpen("suffix") + std::string(suffix) +
                                               std::string(kFieldClose);
      g.path(here, std::string(suffix), fields, to);
    }
  };
  const State open = g.add();
  g.path(from, "", fieldOpen("integer"), open);
  const State zeros = g.add();
  g.arc(open, '0', zero, zeros);
  g.arc(zeros, '0', zero, zeros);
  g.arc(zeros, ',', 0, zeros);
  if (fitting) {
    const State written = g.add();
    g.path(zeros, "", "0", written);
    close(written, false, 0);
  } else {
    close(zeros, false, 0);
  }
  for (const State s : {open, zeros}) {
    for (int d = 1; d <= 9; ++d) g.arc(s, '0' + d, '0' + d, state({1, false, d}));
  }
  std::set<Key> done;
  while (!pending.empty()) {
    const Key key = pending.back();
    pending.pop_back();
    if (!done.insert(key).second) continue;
    const auto [count, tensOne, last] = key;
    const State here = states[key];
    g.arc(here, ',', 0, here);
    if (count < kMaxDigits) {
      for (int d = 0; d <= 9; ++d) g.arc(here, '0' + d, '0' + d, state({count + 1, last == 1, d}));
    }
    close(here, tensOne, last);
  }
}

// The number before a suffix that does not fit: zeros in front dropped and
// a cardinal up to 99, or every digit spoken from three significant ones.
void mismatchedNumber(Sketch& g, State from, State to) {
  const auto& names = englishDigitNames();
  auto name = [&](int d) { return std::string(names[static_cast<std::size_t>(d)]); };
  const State zeros = g.add();
  g.arc(from, '0', 0, zeros);
  g.arc(zeros, '0', 0, zeros);
  g.path(zeros, "", tn::en::number_to_words(0), to);
  for (const State s : {from, zeros}) {
    canonicalValuePaths(g, s, to, 1, 99, [](std::int64_t v) { return tn::en::number_to_words(v); });
  }
  const State spokenZeros = g.add();
  g.path(from, "0", name(0), spokenZeros);
  g.path(spokenZeros, "0", " " + name(0), spokenZeros);
  State current = g.add();
  for (int d = 1; d <= 9; ++d) {
    g.path(from, std::to_string(d), name(d), current);
    g.path(spokenZeros, std::to_string(d), " " + name(d), current);
  }
  for (int k = 1; k < kMaxDigits; ++k) {
    if (k >= 3) g.arc(current, 0, 0, to);
    const State next = g.add();
    for (int d = 0; d <= 9; ++d) g.path(current, std::to_string(d), " " + name(d), next);
    current = next;
  }
  g.arc(current, 0, 0, to);
}

ClassGrammar ordinalClass(int order) {
  const Part classify = choice({
      token("ordinal", [](Sketch& g, State from, State to) { ordinalFields(g, from, to, true); }),
      token("ordinal", [](Sketch& g, State from, State to) { ordinalFields(g, from, to, false); }),
  });
  Part suffix = [](Sketch& g, State from, State to) {
    for (const std::string_view s : kOrdinalSuffixes) g.path(from, std::string(s), " " + std::string(s), to);
  };
  const Part verbalize = choice({
      candidate("ordinal", readField("integer", words(Words::ordinal))),
      candidate("ordinal", sequence({readField("integer", mismatchedNumber), readField("suffix", suffix)})),
  });
  return {{order, classify}, verbalize};
}

// --- Time ------------------------------------------------------------------------

// "10:30", "10:30 pm", "5pm", "5.30 p.m. EST": hours and minutes of the colon
// form, or with a day period also the hour alone or hour and minutes after a
// full stop; a zone may follow. Spoken as the rule speaks each hour and
// minute, marked or not.
ClassGrammar timeClass(int order) {
  static constexpr std::pair<const char*, const char*> kPeriods[] = {{"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"},
                                                                     {"p.m", "PM"},   {"am", "AM"},   {"pm", "PM"}};
  static constexpr std::pair<const char*, const char*> kZones[] = {
      {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"}, {"cst", "CST"},
      {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"}};
  std::vector<Part> periods;
  for (const auto& [written, spoken] : kPeriods) periods.push_back(field("period", caseless(written, spoken)));
  std::vector<Part> zones;
  for (const auto& [written, spoken] : kZones) zones.push_back(field("zone", caseless(written, spoken)));
  const Part hours = field("hours", writtenValue(0, 23));
  const Part minutes = field("minutes", writtenValue(0, 59));
  const Part colon = sequence({hours, optionalSpaces(), text(":"), optionalSpaces(), minutes});
  // Unmarked, one digit after the colon is a score ("won 3:0").
  const Part clock = sequence({hours, optionalSpaces(), text(":"), optionalSpaces(), clockMinutesPart()});
  const Part period = sequence({optionalSpaces(), choice(periods)});
  const Part zone = optional(sequence({optionalSpaces(), choice(zones)}));
  const Part classify =
      token("time", choice({clock, sequence({colon, sequence({optionalSpaces(), choice(zones)})}), colonScorePart(),
                            sequence({colon, period, zone}),
                            sequence({hours, optional(sequence({text("."), minutes})), period, zone})}));
  std::vector<Part> spoken;
  for (int h = 0; h <= 23; ++h) {
    for (int m = 0; m <= 59; ++m) {
      const std::string at = std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
      const std::string read = fieldText("hours", std::to_string(h)) + fieldText("minutes", std::to_string(m));
      spoken.push_back(text(read, answer(en::time::parse(at), at)));
      // A marked time says no "o'clock".
      const std::string marked = at + " am";
      const std::string markedWords = answer(en::time::parse(marked), marked);
      spoken.push_back(sequence({text(read, markedWords.substr(0, markedWords.size() - 3)),
                                 choice({readFixedField("period", "AM", " AM"), readFixedField("period", "PM", " PM")})}));
    }
    const std::string alone = std::to_string(h) + " am";
    const std::string aloneWords = answer(en::time::parse(alone), alone);
    spoken.push_back(sequence({text(fieldText("hours", std::to_string(h)), aloneWords.substr(0, aloneWords.size() - 3)),
                               choice({readFixedField("period", "AM", " AM"), readFixedField("period", "PM", " PM")})}));
  }
  for (int home = 0; home <= 99; ++home) {
    for (int away = 0; away <= 9; ++away) {
      const std::string written = std::to_string(home) + ":" + std::to_string(away);
      spoken.push_back(text(fieldText("home", std::to_string(home)) + fieldText("away", std::to_string(away)),
                            answer(en::time::parse(written), written)));
    }
  }
  std::vector<Part> zoneWords;
  for (const char* name : {"EST", "PST", "CST", "MST", "GMT", "UTC"}) zoneWords.push_back(readFixedField("zone", name, std::string(" ") + name));
  return {{order, classify}, candidate("time", sequence({choice(std::move(spoken)), optional(choice(zoneWords))}))};
}

// --- Dates ------------------------------------------------------------------------

// "2024": a year from 1000 to 2099 that is no whole century.
Part bareYear() {
  return field("year", [](Sketch& g, State from, State to) {
    canonicalValuePaths(g, from, to, 1000, 2099,
                        [](std::int64_t v) -> std::optional<std::string> {
                          if (v % 100 == 0) return std::nullopt;
                          return std::to_string(v);
                        });
  });
}

Part monthForm() {
  static constexpr std::pair<const char*, int> kForms[] = {
      {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
      {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
      {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
      {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12}};
  std::vector<Part> forms;
  for (const auto& [form, month] : kForms) {
    forms.push_back(sequence({caseless(form, std::to_string(month)), optional(text("."))}));
  }
  return field("month", choice(std::move(forms)));
}

Part dayOfMonth() {
  return field("day", sequence({writtenValue(1, 31), optional(choice({caseless("st"), caseless("nd"), caseless("rd"),
                                                                       caseless("th")}))}));
}

ClassGrammar dateClass(int order) {
  // Pieces of written dates stand between white space, commas or hyphens.
  const Part cut = [](Sketch& g, State from, State to) {
    const State run = g.add();
    for (const State s : {from, run}) {
      g.arc(s, '-', 0, run);
      whiteSpace(g, s, run);
    }
    g.arc(run, 0, 0, to);
  };
  const Part commaCut = sequence({optionalSpaces(), text(","), optionalSpaces()});
  const Part fourDigits = fixedDigitsValue(4);
  const Part year = choice({sequence({cut, field("year", fourDigits)}), sequence({commaCut, field("comma_year", fourDigits)})});
  const Part monthFirst = sequence({monthForm(), cut, dayOfMonth(), optional(year)});
  // A written "the" before a day, in any case, is the reading's own "the".
  const Part dayFirst =
      sequence({optional(sequence({caseless("the", ""), spaces()})), dayOfMonth(), cut, monthForm(), optional(year)});
  // "01/05/2024", "2024-01-05": the year as written, two or four digits.
  const Part numericYear = field("numeric_year", [](Sketch& g, State from, State to) {
    const State a = g.add();
    g.copyBytes(from, digitBytes(), a);
    const State b = g.add();
    g.copyBytes(a, digitBytes(), b);
    g.arc(b, 0, 0, to);
    const State c = g.add();
    g.copyBytes(b, digitBytes(), c);
    const State d = g.add();
    g.copyBytes(c, digitBytes(), d);
    g.arc(d, 0, 0, to);
  });
  std::vector<Part> numeric;
  for (const char separator : {'/', '-', '.'}) {
    const std::string s(1, separator);
    const Part part = [](Part value) { return value; }(text(s));
    numeric.push_back(sequence({field("month", writtenValue(1, 12)), part, field("day", writtenValue(1, 31)), part, numericYear}));
    // A first number of 13 or more is the day.
    numeric.push_back(sequence({field("day", writtenValue(13, 31)), part, field("month", writtenValue(1, 12)), part, numericYear}));
  }
  const Part decade = field("decade", [](Sketch& g, State from, State to) {
    const State a = g.add();
    const State b = g.add();
    const State c = g.add();
    g.copyBytes(from, nonZeroDigitBytes(), a);
    g.copyBytes(a, digitBytes(), b);
    g.copyBytes(b, digitBytes(), c);
    g.path(c, "0s", "0", to);
  });
  // "2024-01-05": the year first, spoken last.
  std::vector<Part> yearFirst;
  for (const char separator : {'/', '-', '.'}) {
    const std::string s(1, separator);
    yearFirst.push_back(sequence({field("numeric_year", [](Sketch& g, State from, State to) {
                                    State current = from;
                                    for (int k = 0; k < 4; ++k) {
                                      const State next = k == 3 ? to : g.add();
                                      g.copyBytes(current, digitBytes(), next);
                                      current = next;
                                    }
                                  }),
                                  text(s), field("month", writtenValue(1, 12)), text(s), field("day", writtenValue(1, 31))}));
  }
  const Part classify = choice({token("date", choice({bareYear(), decade, monthFirst, dayFirst, choice(numeric)})),
                                unorderedToken("date", choice(std::move(yearFirst)))});

  std::vector<Part> spoken;
  std::vector<Part> years;
  for (int y = 1000; y <= 2099; ++y) {
    if (y % 100 == 0) continue;
    years.push_back(readFixedField("year", std::to_string(y), answer(en::date::parse(std::to_string(y)), std::to_string(y))));
  }
  spoken.push_back(choice(std::move(years)));
  std::vector<Part> decades;
  for (int d = 1000; d <= 9990; d += 10) {
    const std::string written = std::to_string(d) + "s";
    decades.push_back(readFixedField("decade", std::to_string(d), answer(en::date::parse(written), written)));
  }
  spoken.push_back(choice(std::move(decades)));
  std::vector<Part> fourDigitYears;
  std::vector<Part> commaYears;
  for (int y = 0; y <= 9999; ++y) {
    fourDigitYears.push_back(readFixedField("year", std::to_string(y), " " + en::date::verbalize_year(static_cast<std::uint32_t>(y))));
    commaYears.push_back(readFixedField("comma_year", std::to_string(y), ", " + en::date::verbalize_year(static_cast<std::uint32_t>(y))));
  }
  const Part writtenYear = optional(choice({choice(std::move(fourDigitYears)), choice(std::move(commaYears))}));
  std::vector<Part> monthDay;
  std::vector<Part> dayMonth;
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= 31; ++d) {
      const std::string first = std::string(kMonths[m - 1]) + " " + std::to_string(d);
      monthDay.push_back(text(fieldText("month", std::to_string(m)) + fieldText("day", std::to_string(d)),
                              answer(en::date::parse(first), first)));
      const std::string second = std::to_string(d) + " " + kMonths[m - 1];
      dayMonth.push_back(text(fieldText("day", std::to_string(d)) + fieldText("month", std::to_string(m)),
                              answer(en::date::parse(second), second)));
    }
  }
  std::vector<Part> numericYears;
  for (int y = 0; y <= 99; ++y) {
    const std::string two = std::string(y < 10 ? "0" : "") + std::to_string(y);
    numericYears.push_back(readFixedField("numeric_year", two, " " + answer(en::date::parse_year(two), two)));
  }
  for (int y = 0; y <= 9999; ++y) {
    const std::string four = std::string(y < 1000 ? "0" : "") + std::string(y < 100 ? "0" : "") +
                             std::string(y < 10 ? "0" : "") + std::to_string(y);
    numericYears.push_back(readFixedField("numeric_year", four, " " + en::date::verbalize_year(static_cast<std::uint32_t>(y))));
  }
  const Part numericYearSpoken = choice(std::move(numericYears));
  const Part monthDayPart = choice(std::move(monthDay));
  const Part dayMonthPart = choice(std::move(dayMonth));
  spoken.push_back(sequence({monthDayPart, choice({writtenYear, numericYearSpoken})}));
  spoken.push_back(sequence({dayMonthPart, choice({writtenYear, numericYearSpoken})}));
  const Part spokenDates = choice(std::move(spoken));
  return {{order, classify}, choice({candidate("date", spokenDates), unorderedCandidate("date", spokenDates)})};
}

// --- Money ------------------------------------------------------------------------

struct Currency {
  const char* symbol;
};
constexpr Currency kCurrencies[] = {{"US$"}, {"$"}, {"\u20AC"}, {"\u00A3"}, {"\u00A5"}, {"\u20A9"}};

// "$5", "$1,250.50", "€0.99", "$5 million", "$2.5B": the count, the minor
// units of two decimals, or a scale word or letter.
ClassGrammar moneyClass(int order) {
  static constexpr std::pair<const char*, const char*> kScales[] = {
      {"trillion", "trillion"}, {"billion", "billion"}, {"million", "million"}, {"thousand", "thousand"},
      {"b", "billion"}, {"B", "billion"}, {"m", "million"}, {"M", "million"}, {"k", "thousand"}, {"K", "thousand"},
      {"t", "trillion"}, {"T", "trillion"}};
  const Part minor = field("minor", [](Sketch& g, State from, State to) {
    // One or two decimals, zeros after them; written as the count of minor
    // units.
    const State zeros = g.add();
    for (int d = 0; d <= 9; ++d) g.path(from, std::to_string(d), std::to_string(10 * d), zeros);
    valuePaths(g, from, zeros, 2, 0, 99, [](std::int64_t v) { return std::to_string(v); });
    g.arc(zeros, '0', 0, zeros);
    g.arc(zeros, 0, 0, to);
  });
  std::vector<Part> forms;
  std::vector<Part> scaleWords;
  for (const auto& [written, spoken] : kScales) {
    scaleWords.push_back(field("quantity", text(written, spoken)));
  }
  for (const Currency& currency : kCurrencies) {
    const Part symbol = sequence({text(currency.symbol), fixedField("currency", currency.symbol)});
    const Part amount = choice({sequence({field("major", digitsAndCommas()), fixedField("minor", "0")}),
                                sequence({field("major", digitsAndCommas()), text("."), choice({minor, fixedField("minor", "0")})}),
                                sequence({fixedField("major", "0"), text("."), minor})});
    forms.push_back(unorderedToken("money", sequence({symbol, optionalSpaces(), amount})));
    const Part count = choice({field("amount", digitsAndCommas()),
                               sequence({field("amount", [](Sketch& g, State from, State to) { plainInteger(g, from, to); }),
                                         text("."), field("amount_fraction", copiedDigitsPart())})});
    forms.push_back(unorderedToken("money", sequence({symbol, optionalSpaces(), count, optionalSpaces(), choice(scaleWords)})));
  }
  const Part classify = choice(std::move(forms));

  std::vector<Part> spoken;
  for (const Currency& currency : kCurrencies) {
    const std::string sym = currency.symbol;
    const Part currencyField = text(fieldText("currency", sym));
    const std::string seven = answer(en::money::parse(sym + "7"), sym + "7");
    std::vector<Part> minorsAfter;
    std::vector<Part> minorsAlone;
    for (int mm = 0; mm <= 99; ++mm) {
      const std::string cents = std::string(mm < 10 ? "0" : "") + std::to_string(mm);
      const std::string written = fieldText("minor", std::to_string(mm));
      minorsAfter.push_back(text(written, cutStart(answer(en::money::parse(sym + "7." + cents), sym + "7." + cents), seven, "money")));
      minorsAlone.push_back(text(written, answer(en::money::parse(sym + "0." + cents), sym + "0." + cents)));
    }
    std::vector<Part> small;
    for (int major = 1; major <= 99; ++major) {
      small.push_back(text(fieldText("major", std::to_string(major)) + fieldText("currency", sym),
                           answer(en::money::parse(sym + std::to_string(major)), sym + std::to_string(major))));
    }
    const std::string hundred = answer(en::money::parse(sym + "100"), sym + "100");
    const std::string plural = cutStart(hundred, en::money::amount_words(100), "money");
    const Part large = withWeight(kWordsPenalty, sequence({readField("major", words(Words::english_amount)), currencyField, emit(plural)}));
    spoken.push_back(sequence({choice({choice(std::move(small)), large}), choice(std::move(minorsAfter))}));
    spoken.push_back(sequence({readFixedField("major", "0", ""), currencyField, choice(std::move(minorsAlone))}));
    // Scaled: the plain number words, the scale word and the plural.
    const std::string scaled = answer(en::money::parse(sym + "5 million"), sym + "5 million");
    const std::string scaledPlural = cutStart(scaled, en::number_to_words(5) + " million", "money");
    std::vector<Part> scaleRead;
    for (const char* scale : {"trillion", "billion", "million", "thousand"}) {
      scaleRead.push_back(readFixedField("quantity", scale, std::string(" ") + scale));
    }
    spoken.push_back(sequence({readField("amount", words(Words::plain)),
                               optional(sequence({emit(" point "), readField("amount_fraction", spelledDigits(englishDigitNames()))})),
                               choice(scaleRead), currencyField, emit(scaledPlural)}));
  }
  return {{order, classify}, unorderedCandidate("money", choice(std::move(spoken)))};
}

// --- Measures ---------------------------------------------------------------------

// A number (commas dropped, a minus, a decimal) and a unit of the English
// table; spoken as the rule speaks each count below 100 with the unit, and
// with the number words beyond.
ClassGrammar measureClass(int order) {
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> units;
  for (const auto& [key, info] : en::measure::UNITS()) {
    units.push_back({std::string(key), {std::string(info.singular), std::string(info.plural)}});
  }
  std::sort(units.begin(), units.end());
  const Part number = sequence({optional(sequence({text("-"), optionalSpaces(), fixedField("negative", "-")})),
                                choice({field("integer", digitsAndCommas()),
                                        sequence({choice({field("number", digitsAndCommas()), fixedField("number", "0")}), text("."),
                                                  field("number_fraction", copiedDigitsPart())})})});
  std::vector<Part> unitFields;
  std::vector<Part> spacedWordUnits;
  for (const auto& [key, forms] : units) {
    const bool letter = key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]));
    if (tn::is_word_unit("en", key)) {
      // "5in" is a measure wherever it stands; "5 in" only where no word follows.
      unitFields.push_back(field("units", text(key, key)));
      spacedWordUnits.push_back(sequence({spaces(), field("units", text(key, key))}));
      continue;
    }
    unitFields.push_back(sequence({letter ? spaces() : optionalSpaces(), field("units", text(key, key))}));
  }
  const Part classify = token("measure", sequence({number, choice(std::move(unitFields))}));
  const Part guarded = token("measure", sequence({number, choice(std::move(spacedWordUnits))}));
  std::vector<Part> spoken;
  for (const auto& [key, forms] : units) {
    const std::string unitField = fieldText("units", key);
    std::vector<Part> small;
    for (const bool negative : {false, true}) {
      for (int n = 0; n <= 99; ++n) {
        const std::string written = std::string(negative ? "-" : "") + std::to_string(n) + " " + key;
        const RuleResult reading = en::measure::parse(written);
        if (!reading) continue;
        small.push_back(text((negative ? fieldText("negative", "-") : "") + fieldText("integer", std::to_string(n)) + unitField,
                             *reading));
      }
    }
    spoken.push_back(choice(std::move(small)));
    spoken.push_back(withWeight(kWordsPenalty, sequence({optional(readFixedField("negative", "-", "minus ")),
                                                          readField("integer", words(Words::english_and)),
                                                          text(unitField, " " + forms.second)})));
    spoken.push_back(sequence({optional(readFixedField("negative", "-", "minus ")), readField("number", words(Words::english_and)),
                               emit(" point "), readField("number_fraction", spelledDigits(englishDigitNames())),
                               text(unitField, " " + forms.second)}));
  }
  return {{order, classify, guarded}, candidate("measure", choice(std::move(spoken)))};
}

// --- Fractions ---------------------------------------------------------------------

// "1/2", "3/4", "1 1/2": numerators and denominators below 100 (a space next
// to the slash dropped), spoken as the rule speaks each.
ClassGrammar fractionClass(int order) {
  const Part slash = sequence({optional(text(" ")), text("/"), optional(text(" "))});
  const Part fraction = sequence({field("numerator", writtenValue(0, 99)), slash, field("denominator", writtenValue(1, 99))});
  const Part whole = field("integer_part", [](Sketch& g, State from, State to) { plainInteger(g, from, to); });
  const Part classify = token("fraction", choice({fraction, sequence({whole, text(" "), fraction})}));
  std::vector<Part> alone;
  std::vector<Part> after;
  for (int n = 0; n <= 99; ++n) {
    for (int d = 1; d <= 99; ++d) {
      const std::string written = std::to_string(n) + "/" + std::to_string(d);
      const std::string read = fieldText("numerator", std::to_string(n)) + fieldText("denominator", std::to_string(d));
      if (const RuleResult reading = en::fraction::parse(written)) alone.push_back(text(read, *reading));
      if (const RuleResult reading = en::fraction::fraction_words(written, true)) after.push_back(text(read, " and " + *reading));
    }
  }
  const Part verbalize = candidate("fraction", choice({choice(std::move(alone)),
                                                       sequence({readField("integer_part", words(Words::plain)), choice(std::move(after))})}));
  return {{order, classify}, verbalize};
}

// --- Telephone ----------------------------------------------------------------------

// The common form of the telephone rule: digit groups read digit by digit.
ClassGrammar telephoneClass(int order, const Part& number) {
  const Part classify = token("telephone", field("number_part", number));
  const std::array<std::string_view, 10> names = englishDigitNames();
  const Part spoken = [names](Sketch& g, State from, State to) {
    const State groupStart = g.add();
    const State inGroup = g.add();
    g.arc(from, 0, 0, groupStart);
    g.path(from, "+", "plus ", groupStart);
    for (int d = 0; d < 10; ++d) {
      const std::string digit(1, static_cast<char>('0' + d));
      g.path(groupStart, digit, std::string(names[static_cast<std::size_t>(d)]), inGroup);
      g.path(inGroup, digit, " " + std::string(names[static_cast<std::size_t>(d)]), inGroup);
    }
    g.path(inGroup, "-", ", ", groupStart);
    g.arc(inGroup, 0, 0, to);
  };
  return {{order, classify}, candidate("telephone", readField("number_part", spoken))};
}

}  // namespace

std::vector<ClassGrammar> englishClasses() {
  return {whitelistClass(0),  moneyClass(3),   measureClass(4),
          dateClass(6),       timeClass(7),    fractionClass(8),
          telephoneClass(11, telephoneNumberPart(en::telephone::language().thousands_marks)), ordinalClass(12),
          decimalClass(13), cardinalClass(14)};
}

}  // namespace oskeline::grammar_builder
