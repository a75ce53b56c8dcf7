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
#include "libs/oskeline/src/tn/number_rules.h"
#include "libs/oskeline/src/tn/en/time.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/electronic.h"
#include "libs/oskeline/tools/grammar_builder/keyed_states.h"
#include "libs/oskeline/tools/grammar_builder/parts.h"
#include "libs/oskeline/tools/grammar_builder/shape_classes.h"
#include "libs/oskeline/tools/grammar_builder/tokens.h"

#include <algorithm>
#include <cstdlib>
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
    // A comma goes on only before a digit: "$12, 5" ends at the 12.
    const State zerosComma = g.add();
    const State digitsComma = g.add();
    g.arc(from, '0', 0, zeros);
    g.arc(zeros, '0', 0, zeros);
    g.arc(zeros, ',', 0, zerosComma);
    g.arc(zerosComma, '0', 0, zeros);
    g.copyBytes(from, nonZeroDigitBytes(), digits);
    g.copyBytes(zeros, nonZeroDigitBytes(), digits);
    g.copyBytes(zerosComma, nonZeroDigitBytes(), digits);
    g.copyBytes(digits, digitBytes(), digits);
    g.arc(digits, ',', 0, digitsComma);
    g.copyBytes(digitsComma, digitBytes(), digits);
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
  // "5'11\"": a height in feet and inches.
  for (int feet = 1; feet <= 8; ++feet) {
    for (int inches = 0; inches <= 11; ++inches) {
      for (const char* feetMark : {"'", "\u2032"}) {
        for (const char* inchMark : {"\"", "\u2033"}) {
          const std::string written = std::to_string(feet) + feetMark + std::to_string(inches) + inchMark;
          entries.push_back(text(written, nameToken(answer(en::whitelist::height(written), written))));
        }
      }
    }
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
  KeyedStates<Key> state(g);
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
  while (const auto item = state.next()) {
    const auto& [key, here] = *item;
    const auto [count, tensOne, last] = key;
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
  // The full stop of "p.m." is the sentence's too where the text ends or the
  // next sentence begins with a capital ("5 p.m. Then"); a zone after it
  // ("5 p.m. EST") stays the time's, for which this costs a little more.
  std::vector<Part> stoppedPeriods;
  for (const auto& [written, spoken] : {std::pair("a.m", "AM"), std::pair("p.m", "PM")}) {
    stoppedPeriods.push_back(field("period", caseless(written, spoken)));
  }
  const Part stoppedPeriod = sequence({optionalSpaces(), choice(std::move(stoppedPeriods))});
  const Part stopped = sequence({token("time", choice({sequence({colon, stoppedPeriod}),
                                                       sequence({hours, optional(sequence({text("."), minutes})), stoppedPeriod})})),
                                 text(".", nameToken("."))});
  const Part capitalWord = [](Sketch& g, State from, State to) {
    const State first = g.add();
    g.copyBytes(from, byteRange('A', 'Z'), first);
    g.copyBytes(first, byteRange('a', 'z'), first);
    g.arc(first, 0, 0, to);
  };
  const Part beforeSentence =
      withWeight(0.01f, sequence({stopped, spaces(), emit("tokens { name: \""), capitalWord, emit("\" } ")}));
  return {{order, choice({classify, beforeSentence}), {}, stopped},
          candidate("time", sequence({choice(std::move(spoken)), optional(choice(zoneWords))}))};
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
  const Part cut = spacesOrMarks('-');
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
    fullDecade()(g, from, to);
    // "the 30s", "the '90s": a decade of the century.
    const State apostrophe = g.add();
    g.arc(from, '\'', 0, apostrophe);
    for (const State start : {from, apostrophe}) {
      const State tens = g.add();
      g.copyBytes(start, nonZeroDigitBytes(), tens);
      g.path(tens, "0s", "0", to);
    }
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
  for (int d = 10; d <= 90; d += 10) {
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
      {"t", "trillion"}, {"T", "trillion"}, {"bn", "billion"}};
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
                                // "$50." keeps its full stop: no cents are written after it.
                                sequence({field("major", digitsAndCommas()), text("."), minor}),
                                sequence({fixedField("major", "0"), text("."), minor})});
    const Part sign = optional(sequence({choice({text("-"), text("\u2212")}), fixedField("negative", "-")}));
    forms.push_back(unorderedToken("money", sequence({sign, symbol, optionalSpaces(), amount})));
    // "$50/hr": an amount per a unit.
    std::vector<Part> rates;
    for (const auto& [unit, word] : en::money::rate_units()) rates.push_back(field("per", text("/" + std::string(unit), std::string(unit))));
    forms.push_back(unorderedToken("money", sequence({sign, symbol, optionalSpaces(), amount, choice(std::move(rates))})));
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
    const Part minus = optional(readFixedField("negative", "-", "minus "));
    std::vector<Part> perRead;
    for (const auto& [unit, word] : en::money::rate_units()) {
      perRead.push_back(readFixedField("per", std::string(unit), " per " + std::string(word)));
    }
    const Part per = optional(choice(std::move(perRead)));
    spoken.push_back(sequence({minus, choice({choice(std::move(small)), large}), choice(std::move(minorsAfter)), per}));
    spoken.push_back(sequence({minus, readFixedField("major", "0", ""), currencyField, choice(std::move(minorsAlone)), per}));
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

// "1h 25m", "2h", "3m 20s" as en::measure::duration reads them.
ClassGrammar durationClass(int order) {
  const Part space = optional(text(" "));
  const Part hours = sequence({field("hours", writtenValue(0, 99)), text("h")});
  const Part minutes = sequence({field("minutes", writtenValue(0, 99)), choice({text("min"), text("m")})});
  const Part seconds = sequence({field("seconds", writtenValue(0, 99)), text("s")});
  const Part classify =
      token("duration", choice({sequence({hours, optional(sequence({space, minutes, optional(sequence({space, seconds}))}))}),
                                sequence({minutes, space, seconds})}));
  auto said = [](const char* name, const char* singular, const char* plural, bool after) {
    return readField(name, spokenValue(0, 99, [=](std::int64_t v) {
                       return std::string(after ? " " : "") + en::measure::duration_part(v, singular, plural);
                     }));
  };
  const Part verbalize = candidate(
      "duration",
      choice({sequence({said("hours", "hour", "hours", false),
                        optional(sequence({said("minutes", "minute", "minutes", true),
                                           optional(said("seconds", "second", "seconds", true))}))}),
              sequence({said("minutes", "minute", "minutes", false), said("seconds", "second", "seconds", true)})}));
  return {{order, classify}, verbalize};
}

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
  // "50 MB/s": a unit per a unit of the table, the second said in the singular.
  std::vector<Part> perUnits;
  std::vector<Part> perSpoken;
  for (const auto& [key, forms] : units) {
    perUnits.push_back(field("per", text(key, key)));
    perSpoken.push_back(text(fieldText("per", key), " per " + forms.first));
  }
  const Part per = optional(sequence({text("/"), choice(std::move(perUnits))}));
  const Part classify = token("measure", sequence({number, choice(std::move(unitFields)), per}));
  const Part guarded = token("measure", sequence({number, choice(std::move(spacedWordUnits))}));
  const Part perSaid = optional(choice(std::move(perSpoken)));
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
    spoken.push_back(sequence({choice(std::move(small)), perSaid}));
    spoken.push_back(withWeight(kWordsPenalty, sequence({optional(readFixedField("negative", "-", "minus ")),
                                                          readField("integer", words(Words::english_and)),
                                                          text(unitField, " " + forms.second), perSaid})));
    spoken.push_back(sequence({optional(readFixedField("negative", "-", "minus ")), readField("number", words(Words::english_and)),
                               emit(" point "), readField("number_fraction", spelledDigits(englishDigitNames())),
                               text(unitField, " " + forms.second), perSaid}));
  }
  // The full stop that ends the text is the sentence's, not an
  // abbreviation's ("2 lbs."), as the rules keep it.
  const Part atEnd = sequence({classify, text(".", nameToken("."))});
  return {{order, classify, guarded, atEnd}, candidate("measure", choice(std::move(spoken)))};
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
  // After a calling word any grouping is a telephone number's ("Call 555 123 456").
  std::vector<Part> callingWords;
  for (const number_rules::CallingWord& word : en::telephone::language().calling_words) {
    callingWords.push_back(text(std::string(word.written), std::string(word.spoken)));
  }
  Part classify = token("telephone", choice({field("number_part", number),
                                             sequence({field("prefix", choice(std::move(callingWords))), spaces(),
                                                       field("number_part", telephoneNumberPart(U""))})}));
  // "Dial 911": a service's number after a word that dials it, as the rule
  // reads it; also before the full stop that ends the text.
  const number_rules::TelephoneLanguage& record = en::telephone::language();
  std::vector<Part> services;
  for (const std::string_view number : record.service_numbers) {
    for (const std::string_view word : record.service_words_before) {
      const std::string w = std::string(word) + " " + std::string(number);
      services.push_back(text(w, nameToken(answer(en::telephone::parse(w), w))));
    }
  }
  Part atEnd;
  if (!services.empty()) {
    const Part service = choice(std::move(services));
    classify = choice({classify, service});
    atEnd = sequence({service, text(".", nameToken("."))});
  }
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
  return {{order, classify, {}, atEnd},
          candidate("telephone", choice({readField("number_part", spoken),
                                         sequence({readField("prefix", copiedValue()), emit(" "),
                                                   readField("number_part", spoken)})}))};
}


// --- Streets ------------------------------------------------------------------------

// An ASCII capital and one or more small letters, copied.
Part asciiName() {
  return [](Sketch& g, State from, State to) {
    const State first = g.add();
    g.copyBytes(from, byteRange('A', 'Z'), first);
    const State rest = g.add();
    g.copyBytes(first, byteRange('a', 'z'), rest);
    g.copyBytes(rest, byteRange('a', 'z'), rest);
    g.arc(rest, 0, 0, to);
  };
}

// "Elm St", "Sunset Dr": after a name the abbreviation is the street's where
// the sentence does not go on with a capital: at the end, before a mark, or
// before a word in small letters, which takes its full stop ("Elm St. now").
ClassGrammar streetClass(int order) {
  const Part name = asciiName();
  const Part street = sequence({emit("tokens { name: \""), name, spaces(" "),
                                choice({text("St", "Street"), text("Dr", "Drive")}), emit("\" } ")});
  const Part smallNext = sequence({spaces(), emit("tokens { name: \""), pieceFrom(byteRange('a', 'z')), emit("\" } ")});
  std::vector<Part> marks;
  for (const char mark : std::string_view(",;:!?)")) {
    marks.push_back(text(std::string(1, mark), nameToken(std::string(1, mark))));
  }
  const Part read = choice({sequence({street, choice(std::move(marks))}), sequence({street, smallNext}),
                            sequence({street, text("."), smallNext})});
  const Part atEnd = choice({street, sequence({street, text(".", nameToken("."))})});
  return {{order, read, {}, atEnd}, {}};
}

// --- Roman numerals -----------------------------------------------------------------

// Words that number what they name, read with a cardinal; after any other
// name the numeral is a regnal ordinal, of two letters at least.
constexpr std::string_view kEnglishRomanKeywords[] = {"part",  "class", "chapter", "article", "section",
                                                      "paragraph", "war", "phase", "episode", "volume",
                                                      "act",   "scene", "type"};

// A Roman numeral as it is written, 1 to 3999, its letters in either case;
// its value written.
Part romanValue(std::size_t leastLetters) {
  return [leastLetters](Sketch& g, State from, State to) {
    static const std::vector<std::vector<std::string>> kGroups = {
        {"", "M", "MM", "MMM"},
        {"", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"},
        {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"},
        {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"}};
    // Key: groups read, a digit written, letters read (two for more).
    using Key = std::tuple<int, bool, int>;
    KeyedStates<Key> state(g);
    state.name({0, false, 0}, from);
    for (int group = 0; group < 4; ++group) {
      for (const bool started : {false, true}) {
        for (int letters = 0; letters <= 2; ++letters) {
          const std::optional<State> reached = state.find({group, started, letters});
          if (!reached) continue;
          const State here = *reached;
          for (std::size_t digit = 0; digit < kGroups[group].size(); ++digit) {
            const std::string& numeral = kGroups[group][digit];
            const bool writes = started || digit != 0;
            const Key next{group + 1, writes, std::min<int>(2, letters + static_cast<int>(numeral.size()))};
            const State target = state(next);
            State current = here;
            for (std::size_t i = 0; i < numeral.size(); ++i) {
              const State step = g.add();
              const int upper = numeral[i];
              g.arc(current, upper, 0, step);
              g.arc(current, upper - 'A' + 'a', 0, step);
              current = step;
            }
            g.path(current, "", writes ? std::to_string(digit) : "", target);
          }
        }
      }
    }
    for (int letters = static_cast<int>(leastLetters); letters <= 2; ++letters) {
      if (const std::optional<State> end = state.find({4, true, letters})) g.arc(*end, 0, 0, to);
    }
  };
}

ClassGrammar romanClass(int order) {
  std::vector<Part> keywords;
  for (const std::string_view keyword : kEnglishRomanKeywords) keywords.push_back(caselessCopy(keyword));
  // English names are ASCII: a capital and small letters.
  const Part name = asciiName();
  // A keyword is read as one before it is read as a name ("Chapter IV").
  const Part classify = token(
      "roman", choice({sequence({field("name", choice(std::move(keywords))), spaces(), field("count", romanValue(1))}),
                       withWeight(0.001f, sequence({field("name", name), spaces(), field("regnal", romanValue(2))}))}));
  const Part verbalize = candidate(
      "roman", sequence({readField("name", copiedValue()), emit(" "),
                         choice({readField("count", words(Words::plain)),
                                 sequence({emit("the "), readField("regnal", words(Words::ordinal))})})}));
  return {{order, classify}, verbalize};
}

// --- Ranges -----------------------------------------------------------------------

// One to four digits, exactly `digits` of them, no zero in front; copied.
Part englishRangeDigits(int digits) {
  return [digits](Sketch& g, State from, State to) {
    State current = g.add();
    g.copyBytes(from, nonZeroDigitBytes(), current);
    for (int k = 1; k < digits; ++k) {
      const State next = g.add();
      g.copyBytes(current, digitBytes(), next);
      current = next;
    }
    g.arc(current, 0, 0, to);
  };
}

// "5-10", "45–67", "5-10 km", "$5-$10", "9am-5pm", "1990-95", "2000-2010",
// "1990s-2000s", "mid-1990s", "2+3", "3x4": each side writes its class's
// token, the mark the word between them. A year of 1000 to 2099 before the
// mark is read as a year.
ClassGrammar englishRangeClass(int order, const ClassGrammar& money, const ClassGrammar& time,
                               const ClassGrammar& measure, const ClassGrammar& date, const ClassGrammar& cardinal,
                               const ClassGrammar& ordinal) {
  const Part mark = sequence({optionalSpaces(), choice({text("-"), text("\u2013")}), optionalSpaces()});
  const Part to = sequence({mark, emit(nameToken("to"))});
  auto number = [](int digits) { return token("cardinal", field("integer", englishRangeDigits(digits))); };
  const Part year = token("range_year", field("year", [](Sketch& g, State from, State to) {
    canonicalValuePaths(g, from, to, 1000, 2099, [](std::int64_t v) { return std::optional(std::to_string(v)); });
  }));
  const Part plus = sequence({optionalSpaces(), text("+"), optionalSpaces(), emit(nameToken("plus"))});
  const Part times = sequence({optionalSpaces(), text("x"), optionalSpaces(), emit(nameToken("x"))});
  // Each length of the first number is read once, its ways on after the
  // mark: a number that begins no range keeps few states alive.
  std::vector<Part> numbers;
  for (int left = 1; left <= 3; ++left) {
    std::vector<Part> rights;
    for (int right = 1; right <= 4; ++right) {
      // "555-1234" is a telephone number.
      if (left == 3 && right == 4) continue;
      rights.push_back(number(right));
    }
    rights.push_back(measure.classify.read);
    numbers.push_back(sequence({number(left), choice({sequence({to, choice(std::move(rights))}),
                                                      sequence({plus, cardinal.classify.read}),
                                                      sequence({times, cardinal.classify.read})})}));
  }
  // Four digits: a year (1000 to 2099) before a year or a number; any
  // other before a measure, a sum or a product.
  numbers.push_back(sequence({year, to, choice({year, number(1), number(2), number(3)})}));
  numbers.push_back(sequence({number(4), choice({sequence({to, measure.classify.read}), sequence({plus, cardinal.classify.read}),
                                                 sequence({times, cardinal.classify.read})})}));
  const Part decade = token("date", field("decade", fullDecade()));
  // Before the mark each side is read in its common forms only, so that a
  // number that begins no range costs little more: an amount of whole units
  // ("$5"), a clock time ("9:30", "9am", "9:30 pm"); after it, as its class
  // reads it. In "$5-10" the sign serves the second amount too.
  std::vector<Part> amounts;
  const Part wholeDigits = choice({englishRangeDigits(1), englishRangeDigits(2), englishRangeDigits(3), englishRangeDigits(4)});
  for (const char* symbol : {"$", "\u20AC", "\u00A3"}) {
    const Part first = unorderedToken("money", sequence({text(symbol), fixedField("currency", symbol), field("major", wholeDigits),
                                                         fixedField("minor", "0")}));
    const Part bare = unorderedToken("money", sequence({fixedField("currency", symbol), field("major", wholeDigits),
                                                        fixedField("minor", "0")}));
    amounts.push_back(sequence({first, to, choice({money.classify.read, bare})}));
  }
  std::vector<Part> periods;
  for (const auto& [written, spoken] : std::vector<std::pair<std::string, std::string>>{
           {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}) {
    periods.push_back(field("period", caseless(written, spoken)));
  }
  const Part hours = field("hours", writtenValue(0, 23));
  const Part clock = sequence({hours, text(":"), clockMinutesPart()});
  const Part period = sequence({optionalSpaces(), choice(std::move(periods))});
  const Part startTime = token("time", choice({clock, sequence({clock, period}), sequence({hours, period})}));
  const Part classify = choice({
      choice(std::move(numbers)),
      choice(std::move(amounts)),
      sequence({startTime, to, time.classify.read}),
      sequence({decade, to, decade}),
      sequence({ordinal.classify.read, to, ordinal.classify.read}),
      sequence({text("mid-", nameToken("mid")), date.classify.read}),
  });
  std::vector<Part> years;
  for (int y = 1000; y <= 2099; ++y) {
    years.push_back(readFixedField("year", std::to_string(y), en::date::verbalize_year(static_cast<std::uint32_t>(y))));
  }
  return {{order, classify}, candidate("range_year", choice(std::move(years)))};
}

// --- Serial codes ----------------------------------------------------------------------

// "12B", "Q3", "I-95": letters and digits in segments between "-" and "/",
// a digit among them, no segment empty; not capitals and a final 0, 1 or 2
// ("A1", "CO2"). A segment with a letter reads a run of one or two digits
// (or a round one) as a number, a segment without a run of up to four; any
// other run digit by digit. The classify side writes each run in a field
// that says how it is read and whether a space stands before it.
ClassGrammar serialClass(int order) {
  const Part classify = token("serial", [](Sketch& g, State from, State to) {
    // Key: in a segment with letters, a letter seen in it, a digit seen at
    // all, every character so far a capital, the output's last item a
    // separator (or nothing), what ends here (0 a separator or nothing,
    // 1 a letter run, 2 a digit run), and the last digit run a 0, 1 or 2
    // after capitals only.
    using Key = std::tuple<bool, bool, bool, bool, bool, int, bool>;
    KeyedStates<Key> state(g);
    for (const bool lettered : {true, false}) {
      g.arc(from, 0, 0, state({lettered, false, false, true, true, 0, false}));
    }
    while (const auto item = state.next()) {
      const auto& [key, here] = *item;
      const auto [lettered, letterSeen, digitSeen, capitals, joined, ending, lowTail] = key;
      const std::string space = joined ? "_joined" : "";
      // The end of the code, or of a segment.
      if (ending != 0 && (letterSeen || !lettered)) {
        if (digitSeen && !lowTail) g.arc(here, 0, 0, to);
        for (const char separator : {'-', '/'}) {
          for (const bool next : {true, false}) {
            g.path(here, std::string(1, separator), fieldOpen("sep") + separator + std::string(kFieldClose),
                   state({next, false, digitSeen, false, true, 0, false}));
          }
        }
      }
      // A run of letters, in a segment with letters.
      if (lettered && ending != 1) {
        const State open = g.add();
        g.path(here, "", fieldOpen("letters" + space), open);
        const State run = g.add();
        const State capitalRun = g.add();
        for (int b = 'A'; b <= 'Z'; ++b) {
          g.arc(open, b, b, capitals ? capitalRun : run);
          g.arc(capitalRun, b, b, capitalRun);
          g.arc(run, b, b, run);
        }
        // A code begins with a digit or a capital: a word in small letters,
        // the most of a text, opens none (the rules read "mp3" as a word).
        const bool codeStart = capitals && joined && ending == 0 && !letterSeen;
        for (int b = 'a'; b <= 'z'; ++b) {
          if (!codeStart) g.arc(open, b, b, run);
          g.arc(capitalRun, b, b, run);
          g.arc(run, b, b, run);
        }
        g.path(run, "", std::string(kFieldClose), state({true, true, digitSeen, false, false, 1, false}));
        g.path(capitalRun, "", std::string(kFieldClose), state({true, true, digitSeen, true, false, 1, false}));
      }
      // A run of digits, as a number or digit by digit.
      if (ending != 2) {
        const auto after = [&](bool low) { return state({lettered, letterSeen, true, false, false, 2, low}); };
        const std::string numberOpen = fieldOpen("number" + space);
        const std::string digitsOpen = fieldOpen("digits" + space);
        const std::string close(kFieldClose);
        // A single digit after capitals only may be the final 0, 1 or 2 of "A1".
        const bool afterCapitals = capitals && letterSeen;
        // As a number: no zero in front; in a segment with letters one or
        // two digits or a round number, else up to four digits.
        const State n1 = g.add();
        const State n1Low = g.add();
        for (int d = '1'; d <= '9'; ++d) {
          const bool low = afterCapitals && d <= '2';
          g.path(here, std::string(1, static_cast<char>(d)), numberOpen + static_cast<char>(d), low ? n1Low : n1);
        }
        g.path(n1, "", close, after(false));
        if (afterCapitals) g.path(n1Low, "", close, after(true));
        if (lettered) {
          const State n2 = g.add();
          const State n2Round = g.add();
          const State nRound = g.add();
          for (const State s : {n1, n1Low}) {
            g.copyBytes(s, nonZeroDigitBytes(), n2);
            g.arc(s, '0', '0', n2Round);
          }
          g.arc(n2Round, '0', '0', nRound);
          g.arc(nRound, '0', '0', nRound);
          for (const State s : {n2, n2Round, nRound}) g.path(s, "", close, after(false));
        } else {
          State current = n1;
          for (int k = 2; k <= 4; ++k) {
            const State next = g.add();
            g.copyBytes(current, digitBytes(), next);
            if (k == 2) g.copyBytes(n1Low, digitBytes(), next);
            g.path(next, "", close, after(false));
            current = next;
          }
        }
        // Digit by digit: a zero in front, or too long to be a number.
        const State zero = g.add();
        g.path(here, "0", digitsOpen + "0", zero);
        g.copyBytes(zero, digitBytes(), zero);
        g.path(zero, "", close, after(afterCapitals));
        const State d1 = g.add();
        for (int d = '1'; d <= '9'; ++d) {
          g.path(here, std::string(1, static_cast<char>(d)), digitsOpen + static_cast<char>(d), d1);
        }
        if (lettered) {
          // Three digits or more, not round.
          const State d2Round = g.add();
          const State d2 = g.add();
          g.arc(d1, '0', '0', d2Round);
          g.copyBytes(d1, nonZeroDigitBytes(), d2);
          const State dRound = g.add();
          const State dOther = g.add();
          g.arc(d2Round, '0', '0', dRound);
          g.copyBytes(d2Round, nonZeroDigitBytes(), dOther);
          g.arc(dRound, '0', '0', dRound);
          g.copyBytes(dRound, nonZeroDigitBytes(), dOther);
          g.copyBytes(d2, digitBytes(), dOther);
          g.copyBytes(dOther, digitBytes(), dOther);
          g.path(dOther, "", close, after(false));
        } else {
          State current = d1;
          for (int k = 2; k <= 5; ++k) {
            const State next = g.add();
            g.copyBytes(current, digitBytes(), next);
            current = next;
          }
          g.copyBytes(current, digitBytes(), current);
          g.path(current, "", close, after(false));
        }
      }
    }
  });
  const auto names = englishDigitNames();
  const Part spelled = spelledDigits(names);
  const Part item = choice({readField("letters", sequence({emit(" "), copiedValue()})), readField("letters_joined", copiedValue()),
                            readField("number", sequence({emit(" "), words(Words::plain)})),
                            readField("number_joined", words(Words::plain)),
                            readField("digits", sequence({emit(" "), spelled})), readField("digits_joined", spelled),
                            readField("sep", copiedValue())});
  const Part items = [item](Sketch& g, State from, State to) {
    const State more = g.add();
    item(g, from, more);
    item(g, more, more);
    g.arc(more, 0, 0, to);
  };
  return {{order, classify}, candidate("serial", items)};
}

// --- Electronic addresses -------------------------------------------------------------

// How the English rule speaks a run of letters of an address.
enum class RunCase { lower, upper, jpeg };

// The words whose case the rule decides, from its own readings: every word
// of its sets.
std::map<std::string, RunCase> runCases(const std::function<std::string(const std::string&)>& spoken) {
  std::set<std::string> words = {"jpg"};
  for (const auto* set : {&en::electronic::PROTOCOL_UPPER(), &en::electronic::GTLD(), &en::electronic::CCTLD(),
                          &en::electronic::BRAND(), &en::electronic::EXT_UPPER(), &en::electronic::WORDS()}) {
    for (const std::string_view word : *set) words.emplace(word);
  }
  std::map<std::string, RunCase> cases;
  for (const std::string& word : words) {
    const std::string said = spoken(word);
    if (said == word) {
      cases[word] = RunCase::lower;
    } else if (said == text_routines::ascii_upper(word)) {
      cases[word] = RunCase::upper;
    } else if (said == "jpeg") {
      cases[word] = RunCase::jpeg;
    } else {
      throw std::logic_error("an address word read neither as written nor in capitals: " + said);
    }
  }
  return cases;
}

// A run of small ASCII letters (the classify side writes addresses in small
// letters) from `at` to `end`, spoken after a space as the rule speaks it: a
// branch per case, each reading the same letters, of which only the one of
// the run's case may end. Only the words whose case is not `other` are
// drawn letter by letter; every other run goes through a free state.
void englishRun(Sketch& g, State at, State end, const std::map<std::string, RunCase>& cases, RunCase other) {
  std::map<std::string, RunCase> exceptions;
  for (const auto& [word, spoken] : cases) {
    if (spoken != other) exceptions[word] = spoken;
  }
  std::set<std::string> prefixes;
  for (const auto& [word, spoken] : exceptions) {
    for (std::size_t i = 1; i <= word.size(); ++i) prefixes.insert(word.substr(0, i));
  }
  const auto output = [](RunCase spoken, int c) { return spoken == RunCase::upper ? c - 'a' + 'A' : c; };
  // The runs of `other`: every run but the exceptions.
  {
    const State begin = g.add();
    g.path(at, "", " ", begin);
    const State free = g.add();
    std::map<std::string, State> node = {{"", begin}};
    for (const std::string& prefix : prefixes) node[prefix] = g.add();
    for (const auto& [prefix, here] : node) {
      for (int c = 'a'; c <= 'z'; ++c) {
        const std::string longer = prefix + static_cast<char>(c);
        g.arc(here, c, output(other, c), prefixes.count(longer) ? node[longer] : free);
      }
      if (!prefix.empty() && !exceptions.count(prefix)) g.arc(here, 0, 0, end);
    }
    for (int c = 'a'; c <= 'z'; ++c) g.arc(free, c, output(other, c), free);
    g.arc(free, 0, 0, end);
  }
  // Each exception, spoken its own way.
  for (const auto& [word, spoken] : exceptions) {
    if (spoken == RunCase::jpeg) {
      const State begin = g.add();
      g.path(at, "", " jpeg", begin);
      g.path(begin, word, "", end);
      continue;
    }
    std::string said(" ");
    for (const char c : word) said += static_cast<char>(output(spoken, c));
    g.path(at, word, said, end);
  }
}

// A part of an address between its separators, read as the rule's
// `verbalize_part` with its `tld` false: runs of letters, digits by name,
// five symbols by word, anything else dropped. From `from` to `to`, empty
// or not; `nonLetter`: a character other than a letter must be among them.
void englishPart(Sketch& g, State from, State to, const std::map<std::string, RunCase>& cases, RunCase other,
                 const std::set<int>& separators, bool nonLetter) {
  static const std::map<int, std::string> kSymbols = {
      {'&', "ampersand"}, {'+', "plus"}, {'-', "dash"}, {'_', "underscore"}, {'~', "tilde"}};
  const auto names = englishDigitNames();
  // ready[n]: letters may come; run[n]: after a run; n: a non-letter read.
  const State ready[2] = {g.add(), g.add()};
  const State run[2] = {g.add(), g.add()};
  g.arc(from, 0, 0, ready[0]);
  for (int n = 0; n < 2; ++n) {
    if (!nonLetter || n == 1) {
      g.arc(ready[n], 0, 0, to);
      g.arc(run[n], 0, 0, to);
    }
    englishRun(g, ready[n], run[n], cases, other);
    for (int b = 1; b <= kLastLabel; ++b) {
      if (b == ' ' || b == '"' || separators.count(b) || (b >= 'a' && b <= 'z')) continue;
      std::string out;
      if (b >= '0' && b <= '9') {
        out = " " + std::string(names[static_cast<std::size_t>(b - '0')]);
      } else if (const auto symbol = kSymbols.find(b); symbol != kSymbols.end()) {
        out = " " + symbol->second;
      }
      for (const State s : {ready[n], run[n]}) g.path(s, std::string(1, static_cast<char>(b)), out, ready[1]);
    }
  }
}

// The shapes of an address that may run through a whole word, read in one
// pass: an e-mail address, a host name (two labels or more, the last of two
// to four letters, a letter in a label before it, then maybe a path) and
// words of letters between slashes (not "and/or"). Each shape is a small
// automaton over the characters; their product is drawn, so that a word
// keeps one state alive however many shapes it may still take. Writes the
// text in small letters.
Part addressShapes() {
  return [](Sketch& g, State from, State to) {
    // Character kinds: a letter, a digit, ".", "/", "@", any other.
    enum Kind { letter, digit, dot, slash, at, other };
    // E-mail: 0 start, 1 local, 2 after "@", 3 domain ending well, 4 domain ending otherwise, -1 dead.
    auto email = [](int e, Kind k) {
      switch (e) {
        case 0: return (k == letter || k == digit) ? 1 : -1;
        case 1: return k == at ? 2 : 1;
        case 2:
        case 3:
        case 4:
          if (k == at) return -1;
          return (k == letter || k == digit || k == slash) ? 3 : 4;
        default: return -1;
      }
    };
    // Host: labels before "/", then a path.
    struct Host {
      int phase = 0;  // 0 labels, 1 path ending well, 2 path ending otherwise, -1 dead
      bool dotted = false;
      bool earlierLetter = false;
      int length = 0;  // of the current label
      bool letterIn = false;
      int letters = 0;  // letters only so far in the label: its length; 5 for none or more than four
      bool operator<(const Host& o) const {
        return std::tie(phase, dotted, earlierLetter, length, letterIn, letters) <
               std::tie(o.phase, o.dotted, o.earlierLetter, o.length, o.letterIn, o.letters);
      }
    };
    auto topFits = [](const Host& h) { return h.dotted && h.earlierLetter && h.letters >= 2 && h.letters <= 4; };
    auto host = [&](Host h, Kind k, bool first) {
      if (h.phase < 0) return h;
      if (h.phase > 0) {
        if (k == at) return Host{-1};
        h.phase = (k == letter || k == digit || k == slash) ? 1 : 2;
        return h;
      }
      if (first && k != letter && k != digit) return Host{-1};
      if (k == at) return Host{-1};
      if (k == dot) {
        if (h.length == 0) return Host{-1};
        h.earlierLetter = h.earlierLetter || h.letterIn;
        h.dotted = true;
        h.length = 0;
        h.letterIn = false;
        h.letters = 0;
        return h;
      }
      if (k == slash) {
        if (!topFits(h)) return Host{-1};
        h.phase = 1;
        return h;
      }
      h.length = std::min(h.length + 1, 5);
      if (k == letter) {
        h.letterIn = true;
        if (h.letters < 5) h.letters = h.letters + 1 > 4 ? 5 : h.letters + 1;
      } else {
        h.letters = 5;
      }
      return h;
    };
    auto hostEnds = [&](const Host& h) { return h.phase == 1 || (h.phase == 0 && topFits(h)); };
    // Slash words: 0 start, 1 letters, 2 after "/", 3 letters after a "/", -1 dead.
    auto slashWords = [](int w, Kind k) {
      switch (w) {
        case 0: return k == letter ? 1 : -1;
        case 1: return k == letter ? 1 : k == slash ? 2 : -1;
        case 2:
        case 3: return k == letter ? 3 : k == slash && w == 3 ? 2 : -1;
        default: return -1;
      }
    };
    // "and/or" spelled so far: its length, -1 once off it.
    static constexpr std::string_view kAndOr = "and/or";
    auto andOr = [](int a, char lower) {
      if (a < 0 || a >= static_cast<int>(kAndOr.size()) || kAndOr[static_cast<std::size_t>(a)] != lower) return -1;
      return a + 1;
    };
    using Key = std::tuple<int, Host, int, int, bool>;  // email, host, slash words, and/or, first character read
    KeyedStates<Key> state(g);
    state.name({0, Host{}, 0, 0, false}, from);
    // The bytes that stand for themselves here; characters beyond ASCII
    // (no white space, none of the scripts written without spaces) are of
    // the kind "other".
    while (const auto item = state.next()) {
      const auto& [key, here] = *item;
      const auto [e, h, w, a, begun] = key;
      auto step = [&](Kind k, char lower) {
        const int e2 = email(e, k);
        const Host h2 = host(h, k, !begun);
        const int w2 = slashWords(w, k);
        const int a2 = andOr(a, lower);
        if (e2 < 0 && h2.phase < 0 && w2 < 0) return std::optional<Key>();
        return std::optional<Key>(Key{e2, h2, w2, a2, true});
      };
      for (int b = 33; b < 0x7F; ++b) {
        if (edgeMarkBytes().count(b) && !begun) continue;
        Kind k = other;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) k = letter;
        if (b >= '0' && b <= '9') k = digit;
        if (b == '.') k = dot;
        if (b == '/') k = slash;
        if (b == '@') k = at;
        if (b == '"') continue;
        const char lower = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        if (const auto next = step(k, lower)) g.arc(here, b, lower, state(*next));
      }
      if (begun) {
        if (const auto next = step(other, 0)) {
          const State target = state(*next);
          copyCharacters(g, here, target, {{0x80, 0x84}, {0x86, 0x9F}, {0xA1, 0x167F}, {0x1681, 0x1FFF}, {0x200B, 0x2027},
                                           {0x202A, 0x202E}, {0x2030, 0x205E}, {0x2060, 0x2FFF}, {0x3100, 0x31EF},
                                           {0x3200, 0x33FF}, {0x4DC0, 0x4DFF}, {0xA000, 0xD7FF}, {0xE000, 0xF8FF},
                                           {0xFB00, 0xFEFF}, {0xFFF0, 0xFFFF}, {0x10000, 0x1FFFF}, {0x40000, 0x10FFFF}});
        }
      }
      const bool slashEnds = w == 3 && a != static_cast<int>(kAndOr.size());
      if (e == 3 || hostEnds(h) || slashEnds) g.arc(here, 0, 0, to);
    }
  };
}

ClassGrammar englishElectronicClass(int order) {
  namespace electronic = en::electronic;
  const auto spokenAs = [](bool marked, bool tld) {
    return runCases([=](const std::string& word) { return electronic::verbalize_word(word, marked, tld); });
  };
  const std::map<std::string, RunCase> marked = spokenAs(true, false);
  const std::map<std::string, RunCase> markedTop = spokenAs(true, true);
  const std::map<std::string, RunCase> unmarked = spokenAs(false, false);
  const std::map<std::string, RunCase> unmarkedTop = spokenAs(false, true);
  // The last word of a path after its full stop: a file extension in capitals.
  auto extension = [](const std::map<std::string, RunCase>& cases) {
    std::map<std::string, RunCase> withExtensions = cases;
    for (const std::string_view ext : electronic::EXT_UPPER()) withExtensions[std::string(ext)] = RunCase::upper;
    return withExtensions;
  };
  const std::set<int> dot = {'.'};
  // "@" stands in no host or path: a text with one is an e-mail address.
  const std::set<int> hostMarks = {'.', '/', '@'};
  const std::set<int> pathMarks = {'.', '/', ':', '@'};
  // "verbalize_path": separators spoken, the parts between them.
  auto path = [=](bool isMarked) {
    const std::map<std::string, RunCase> cases = isMarked ? marked : unmarked;
    const std::map<std::string, RunCase> last = extension(cases);
    return Part([=](Sketch& g, State from, State to) {
      const State open = g.add();      // at the start, or after "/" or ":"
      const State afterDot = g.add();  // after "."
      const State afterPart = g.add();
      const State innerPart = g.add();  // a part after "." that a separator follows
      g.arc(from, 0, 0, open);
      for (const State s : {open, afterDot, afterPart}) g.arc(s, 0, 0, to);
      for (const State s : {open, afterDot, afterPart, innerPart}) {
        g.path(s, ".", " dot", afterDot);
        g.path(s, "/", " slash", open);
        g.path(s, ":", " colon", open);
      }
      const State part = g.add();
      g.arc(open, 0, 0, part);
      englishPart(g, part, afterPart, cases, RunCase::lower, pathMarks, false);
      const State inner = g.add();
      g.arc(afterDot, 0, 0, inner);
      englishPart(g, inner, innerPart, cases, RunCase::lower, pathMarks, false);
      // The last part after a full stop: a run alone, or with another character.
      const State last1 = g.add();
      g.arc(afterDot, 0, 0, last1);
      const State lastEnd = g.add();
      englishRun(g, last1, lastEnd, last, RunCase::lower);
      g.arc(lastEnd, 0, 0, to);
      const State last2 = g.add();
      g.arc(afterDot, 0, 0, last2);
      englishPart(g, last2, lastEnd, cases, RunCase::lower, pathMarks, true);
    });
  };
  // "verbalize_host": labels joined by " dot ", the last a top-level domain
  // when it is letters only; then a path after " slash".
  auto host = [=](bool isMarked) {
    const std::map<std::string, RunCase> cases = isMarked ? marked : unmarked;
    const std::map<std::string, RunCase> top = isMarked ? markedTop : unmarkedTop;
    const Part pathPart = path(isMarked);
    return Part([=](Sketch& g, State from, State to) {
      const State label = g.add();
      g.arc(from, 0, 0, label);
      const State labelEnd = g.add();
      englishPart(g, label, labelEnd, cases, RunCase::lower, hostMarks, false);
      g.path(labelEnd, ".", " dot", label);
      const State last = g.add();
      // The top label: letters only, empty, or with another character.
      const State topStart = g.add();
      g.arc(label, 0, 0, topStart);
      englishRun(g, topStart, last, top, isMarked ? RunCase::upper : RunCase::lower);
      g.arc(label, 0, 0, last);
      englishPart(g, label, last, cases, RunCase::lower, hostMarks, true);
      g.arc(last, 0, 0, to);
      const State slash = g.add();
      g.path(last, "/", " slash", slash);
      pathPart(g, slash, to);
    });
  };
  // Classify: the shapes the rule reads, in its order, written in small
  // letters (the rule speaks no letter in the case it is written in).
  const auto addressCharacter = [](Sketch& g, State from, State to, std::set<int> excluded) {
    std::set<int> withCapitals = excluded;
    for (int b = 'A'; b <= 'Z'; ++b) withCapitals.insert(b);
    spacedScriptCharacter(g, from, to, withCapitals);
    for (int b = 'A'; b <= 'Z'; ++b) {
      if (!excluded.count(b)) g.arc(from, b, b - 'A' + 'a', to);
    }
  };
  const std::set<int> noAt = {'@', ' '};
  const std::set<int> asciiAlnum = [] {
    std::set<int> bytes = byteRange('0', '9');
    for (int b = 'a'; b <= 'z'; ++b) bytes.insert(b);
    for (int b = 'A'; b <= 'Z'; ++b) bytes.insert(b);
    return bytes;
  }();
  // Text that begins with an ASCII letter or digit (when `alnumFirst`) and
  // ends with one or "/" (when `alnumLast`), no "@" in it.
  auto addressRun = [=](bool alnumFirst, bool alnumLast) {
    return Part([=](Sketch& g, State from, State to) {
      const State inside = g.add();
      const State ended = g.add();
      std::set<int> lastBytes = asciiAlnum;
      lastBytes.insert('/');
      const auto lowered = [&](State a, State b, const std::set<int>& bytes) {
        for (const int c : bytes) g.arc(a, c, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c, b);
      };
      if (alnumFirst) {
        lowered(from, inside, asciiAlnum);
        lowered(from, ended, alnumLast ? lastBytes : asciiAlnum);
      } else {
        addressCharacter(g, from, inside, noAt);
        if (alnumLast) {
          lowered(from, ended, lastBytes);
        } else {
          addressCharacter(g, from, ended, noAt);
        }
      }
      addressCharacter(g, inside, inside, noAt);
      if (alnumLast) {
        lowered(inside, ended, lastBytes);
      } else {
        addressCharacter(g, inside, ended, noAt);
      }
      g.arc(ended, 0, 0, to);
    });
  };
  std::vector<Part> schemes;
  for (const auto& [word, spoken] : std::vector<std::pair<std::string, std::string>>{
           {"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"}}) {
    schemes.push_back(sequence({field("scheme", caseless(word, spoken)),
                                field("path", sequence({text(":", ":"), optional(addressRun(false, true))}))}));
  }
  const Part www = field("www", sequence({caseless("www.", "www."), addressRun(false, true)}));
  const Part quad = field("quad", [](Sketch& g, State from, State to) {
    State current = from;
    for (int group = 0; group < 4; ++group) {
      if (group > 0) {
        const State dotted = g.add();
        g.arc(current, '.', '.', dotted);
        current = dotted;
      }
      const State next = g.add();
      State digit = current;
      for (int k = 1; k <= 3; ++k) {
        const State more = g.add();
        g.copyBytes(digit, digitBytes(), more);
        g.arc(more, 0, 0, next);
        digit = more;
      }
      current = next;
    }
    g.arc(current, 0, 0, to);
  });
  // An e-mail address, a host name or words between slashes, in one pass;
  // a little dearer than a web address that begins with "www.".
  const Part address = withWeight(0.001f, field("address", addressShapes()));
  const Part classify = token("electronic", choice({quad, choice(std::move(schemes)), www, address}));
  // Verbalize.
  const Part local = [=](Sketch& g, State from, State to) {
    const State piece = g.add();
    g.arc(from, 0, 0, piece);
    const State end = g.add();
    englishPart(g, piece, end, marked, RunCase::lower, dot, false);
    g.path(end, ".", " dot", piece);
    g.arc(end, 0, 0, to);
  };
  const auto names = englishDigitNames();
  const Part quadSpoken = [names](Sketch& g, State from, State to) {
    const State group = g.add();
    g.arc(from, 0, 0, group);
    const State inGroup = g.add();
    for (int d = 0; d < 10; ++d) {
      const std::string digit(1, static_cast<char>('0' + d));
      g.path(group, digit, " " + std::string(names[static_cast<std::size_t>(d)]), inGroup);
      g.path(inGroup, digit, " " + std::string(names[static_cast<std::size_t>(d)]), inGroup);
    }
    g.path(inGroup, ".", " dot", group);
    g.arc(inGroup, 0, 0, to);
  };
  // The address field by its shape: with "@" an e-mail address, with a
  // full stop a host name, else words between slashes.
  const Part slashSpoken = [](Sketch& g, State from, State to) {
    const State word = g.add();
    const State slash = g.add();
    for (int b = 'a'; b <= 'z'; ++b) {
      g.arc(from, b, b, word);
      g.arc(word, b, b, word);
      g.arc(slash, b, b, word);
    }
    g.path(word, "/", " slash ", slash);
    g.arc(word, 0, 0, to);
  };
  const Part emailSpoken = [=](Sketch& g, State from, State to) {
    const State atSign = g.add();
    local(g, from, atSign);
    const State domain = g.add();
    g.path(atSign, "@", " at", domain);
    host(true)(g, domain, to);
  };
  const Part verbalize = candidate(
      "electronic",
      choice({readField("quad", quadSpoken),
              sequence({readField("scheme", copiedValue()), readField("path", path(true))}),
              readField("www", path(true)), readField("address", choice({emailSpoken, host(false), slashSpoken}))}));
  return {{order, classify}, verbalize};
}

// --- Versions ---------------------------------------------------------------------

ClassGrammar englishVersionClass(int order) {
  // "v2.4.1" is said as "version 2.4.1".
  const Part spoken = versionSpoken(Language::en, englishDigitNames(), "point");
  return {{order, token("version", choice({versionForm(), letteredVersionForm()}))},
          candidate("version", choice({spoken, sequence({letteredVersionLead("version "), spoken})}))};
}

}  // namespace

std::vector<ClassGrammar> englishClasses() {
  const ClassGrammar money = moneyClass(3);
  const ClassGrammar measure = measureClass(4);
  const ClassGrammar date = dateClass(6);
  const ClassGrammar time = timeClass(7);
  const ClassGrammar cardinal = cardinalClass(14);
  const ClassGrammar ordinal = ordinalClass(12);
  const char* skipEnv = std::getenv("OSKELINE_SKIP");
  const std::string skip = skipEnv ? skipEnv : "";
  std::vector<ClassGrammar> all = {whitelistClass(0), money, measure, date, time, fractionClass(8),
          telephoneClass(11, telephoneNumberPart(en::telephone::language().thousands_marks)), ordinal, decimalClass(13), cardinal};
  if (skip.find("street") == std::string::npos) all.push_back(streetClass(0));
  if (skip.find("duration") == std::string::npos) all.push_back(durationClass(4));
  if (skip.find("roman") == std::string::npos) all.push_back(romanClass(2));
  if (skip.find("electronic") == std::string::npos) {
    all.push_back(englishElectronicClass(9));
    all.push_back(hashtagClass(Language::en, "hashtag", {"zero", "one", "two", "three", "four", "five", "six", "seven",
                                                         "eight", "nine"}, 9));
  }
  if (skip.find("range") == std::string::npos) all.push_back(englishRangeClass(10, money, time, measure, date, cardinal, ordinal));
  if (skip.find("version") == std::string::npos) all.push_back(englishVersionClass(13));
  if (skip.find("serial") == std::string::npos) all.push_back(serialClass(15));
  return all;
}

}  // namespace oskeline::grammar_builder
