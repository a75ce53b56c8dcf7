/*
 * Builds fractions, Roman numerals, ranges and versions as pieces of the grammar out of the
 * library's own reading rules. While the grammar is built, the rules are run on probe texts; the
 * known part of an answer is cut off and the rest becomes the words of a path, and an answer that
 * does not fit throws. A classify half writes tokens with fields and the verbalize half reads the
 * same field values back, so bounds and field order must change in both together. Ranges differ:
 * they write tokens of other classes and return no verbalizer. Nothing is added to a sketch until
 * a part is called with its two states.
 */
#include "libs/oskeline/tools/grammar_builder/shape_classes.h"

#include "libs/oskeline/src/tn/de/fraction.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/de/ordinal.h"
#include "libs/oskeline/src/tn/de/roman.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/es/fraction.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/es/roman.h"
#include "libs/oskeline/src/tn/fr/fraction.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/fr/roman.h"
#include "libs/oskeline/src/tn/hi/fraction.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/ja/fraction.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/range.h"
#include "libs/oskeline/src/tn/es/range.h"
#include "libs/oskeline/src/tn/fr/range.h"
#include "libs/oskeline/src/tn/hi/range.h"
#include "libs/oskeline/src/tn/ja/range.h"
#include "libs/oskeline/src/tn/range_rules.h"
#include "libs/oskeline/src/tn/zh/range.h"
#include "libs/oskeline/src/tn/roman_rules.h"
#include "libs/oskeline/src/tn/zh/fraction.h"
#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/tools/grammar_builder/keyed_states.h"
#include "libs/oskeline/tools/grammar_builder/tokens.h"

#include <map>
#include <stdexcept>

namespace oskeline::grammar_builder {

namespace {

// Unwraps what a rule says of a probe. A probe that the rule does not read throws with its text in
// the message, so no path is built with missing words.
std::string answer(RuleResult result, std::string_view written) {
  if (!result) throw std::logic_error("no reading of \"" + std::string(written) + "\"");
  return std::move(*result);
}

// What follows `head` in `whole`, blanks included: "fünf Neuntel" without "fünf" leaves "
// Neuntel", which can be put after other words without adding a space. A `whole` that is shorter
// than `head` or begins otherwise throws, so the call also checks the rule's wording.
std::string cutStart(const std::string& whole, const std::string& head, std::string_view what) {
  if (whole.compare(0, head.size(), head) != 0) {
    throw std::logic_error("the reading of " + std::string(what) + " does not begin as expected: " + whole);
  }
  return whole.substr(head.size());
}

// One field written out as token text, for paths that read or write a fixed value. The value goes
// in as it is, without escaping.
std::string fieldText(const std::string& name, const std::string& value) {
  return fieldOpen(name) + value + std::string(kFieldClose);
}

// The seven languages each have a case; the empty string after the switch is left for a value that
// is none of them.
std::string wordsOf(Language language, std::int64_t value) {
  switch (language) {
    case Language::de: return tn::de::number_to_words(value);
    case Language::es: return tn::es::number_to_words(value);
    case Language::fr: return tn::fr::number_to_words(value);
    case Language::hi: return tn::hi::number_to_words(value);
    case Language::ja: return tn::ja::number_to_words(value);
    case Language::zh: return tn::zh::number_to_words(value);
    case Language::en: return tn::en::number_to_words(value);
  }
  return {};
}

// Bytes that may follow the capital of a name: a to z, the UTF-8 continuation bytes, and the lead
// bytes C3 to C9, which open U+00C0 to U+027F with the accented Latin letters. C2 is left out
// because it opens signs such as "«" and the no-break space. Capitals, digits and hyphens are not
// in the set, so a name cannot run across them.
const std::set<int>& restNameBytes() {
  static const std::set<int> bytes = [] {
    std::set<int> b = byteRange('a', 'z');
    for (int c = 0x80; c <= 0xBF; ++c) b.insert(c);
    for (int c = 0xC3; c <= 0xC9; ++c) b.insert(c);
    return b;
  }();
  return bytes;
}

// Zero or more characters more of a piece, the last no edge mark.
void pieceRest(Sketch& g, State from, State to) {
  // `from` is where the piece may end, `middle` is where edge marks have just been read. The one
  // way out of `middle` is a character that is no edge mark: with comma and stop as edge marks,
  // "a,b." is read up to "a,b" and the last stop is left for what comes next.
  const State middle = g.add();
  g.arc(from, 0, 0, to);
  pieceEndCharacter(g, from, from);
  g.copyBytes(from, edgeMarkBytes(), middle);
  g.copyBytes(middle, edgeMarkBytes(), middle);
  for (const std::string& mark : wideEdgeMarks()) {
    g.path(from, mark, mark, middle);
    g.path(middle, mark, mark, middle);
  }
  pieceEndCharacter(g, middle, from);
}

// Right for 1 to 39: 14 gives one "X" and "IV", so "XIV". From 40 on it would pile up tens as
// "XXXX", and 0 gives an empty text, so callers keep their loops inside that range.
std::string romanNumeral(int value) {
  static constexpr std::string_view kOnes[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  return std::string(static_cast<std::size_t>(value / 10), 'X') + std::string(kOnes[value % 10]);
}

// A Roman numeral of I, V and X from `low` to `high` (letters at least
// `letters`), its value written.
Part romanNumeralValue(int low, int high, std::size_t letters = 1) {
  return [=](Sketch& g, State from, State to) {
    for (int value = low; value <= high; ++value) {
      const std::string numeral = romanNumeral(value);
      // With `letters` at 2 the numerals I, V and X drop out, which could as well be single
      // letters; II, IV or XX stay.
      if (numeral.size() >= letters) g.path(from, numeral, std::to_string(value), to);
    }
  };
}

}  // namespace

// The key given to `shared` names all that the body captures, the language and the variant, so
// readings that differ get different keys. Anything more the body comes to depend on has to go
// into the key too.
Part languageWords(Language language, Words variant) {
  if (language == Language::en) {
    return shared("english words " + std::to_string(static_cast<int>(variant)),
                  [variant](Sketch& g, State from, State to) { numberWords(g, from, to, Language::en, variant); });
  }
  return shared("words " + std::to_string(static_cast<int>(language)) + " " + std::to_string(static_cast<int>(variant)),
                [language, variant](Sketch& g, State from, State to) { numberWords(g, from, to, language, variant); });
}

// --- Copied text -----------------------------------------------------------

Part copiedValue() {
  // At least one byte, up to but not including a double quote, copied unchanged. The quote is kept
  // out so that the copy cannot run past the end of a field's value into the next field.
  return [](Sketch& g, State from, State to) {
    const State run = g.add();
    const std::set<int> bytes = without(allBytes(), {'"'});
    g.copyBytes(from, bytes, run);
    g.copyBytes(run, bytes, run);
    g.arc(run, 0, 0, to);
  };
}

// `step` counts bytes and must be above zero, or the loop would not end. With 1, "der" gives "d",
// "de" and "der"; with 3, words of three-byte characters are cut between characters and not inside
// them. The word itself is among the results when its length is a multiple of `step`.
std::set<std::string> prefixesOf(const std::vector<std::string>& words, std::size_t step) {
  std::set<std::string> prefixes;
  for (const std::string& word : words) {
    for (std::size_t i = step; i <= word.size(); i += step) prefixes.insert(word.substr(0, i));
  }
  return prefixes;
}

// A capital and at least one more letter, copied, unless the whole is one of `excluded`. The words
// are copied into the part, so the caller's views need not outlive this call. Longer names that
// merely begin with an excluded word are still read: with "Kapitel" excluded, "Kapitels" is a
// name.
Part capitalizedName(std::span<const std::string_view> excluded) {
  std::vector<std::string> words(excluded.begin(), excluded.end());
  return [words](Sketch& g, State from, State to) {
    const std::set<std::string> prefixes = prefixesOf(words);
    const std::set<std::string> whole(words.begin(), words.end());
    // Key: the prefix of an excluded word read so far ("" once none can
    // follow) and whether a letter after the capital was read.
    using Key = std::pair<std::string, bool>;
    // The loop below asks for new keys while it works through the old ones. It ends because the
    // keys are limited to the prefixes and the empty text, each with the flag on or off.
    KeyedStates<Key> state(g);
    for (int b = 'A'; b <= 'Z'; ++b) {
      const std::string first(1, static_cast<char>(b));
      g.arc(from, b, b, state({prefixes.count(first) ? first : std::string(), false}));
    }
    // Capitals written as C3 and a second byte, "À" to "Þ". 0x97 is skipped because C3 97 is the
    // sign "×".
    const State latinCapital = g.add();
    g.arc(from, 0xC3, 0xC3, latinCapital);
    for (int b = 0x80; b <= 0x9E; ++b) {
      if (b != 0x97) g.arc(latinCapital, b, b, state({std::string(), false}));
    }
    while (const auto item = state.next()) {
      const auto& [key, here] = *item;
      for (const int b : restNameBytes()) {
        const std::string longer = key.first.empty() ? std::string() : key.first + static_cast<char>(b);
        g.arc(here, b, b, state({prefixes.count(longer) ? longer : std::string(), true}));
      }
      // The way out needs a letter after the capital, so "K" alone is no name, and is closed at
      // the end of an excluded word. Reading one letter more leads to the empty prefix, where it
      // is open again.
      if (key.second && !whole.count(key.first)) g.arc(here, 0, 0, to);
    }
  };
}

// One letter a to z and then any characters a piece may end with, so "m" and "kg" are both read.
// White space or an edge mark stops it, even an edge mark inside a piece.
Part smallWord() {
  return [](Sketch& g, State from, State to) {
    const State run = g.add();
    g.copyBytes(from, byteRange('a', 'z'), run);
    pieceEndCharacter(g, run, run);
    g.arc(run, 0, 0, to);
  };
}

// As `smallWord`, but closed for the excluded words themselves. With "und" excluded, "un" ends on
// the way along the word, "und" finds no way out, and "unde" leaves for `off` with its last letter
// and is read there.
Part smallWordExcept(std::span<const std::string_view> excluded) {
  std::vector<std::string> words(excluded.begin(), excluded.end());
  return [words](Sketch& g, State from, State to) {
    const std::set<std::string> prefixes = prefixesOf(words);
    const std::set<std::string> whole(words.begin(), words.end());
    // Along the prefixes of the excluded words letter by letter; off them,
    // the rest of the piece.
    std::map<std::string, State> node;
    for (const std::string& prefix : prefixes) node[prefix] = g.add();
    node[""] = from;
    const State off = g.add();
    pieceEndCharacter(g, off, off);
    g.arc(off, 0, 0, to);
    for (const auto& [prefix, here] : node) {
      std::set<int> continuing;
      for (int b = 'a'; b <= 'z'; ++b) {
        const std::string longer = prefix + static_cast<char>(b);
        // A prefix found here already has its state, so `node[longer]` adds nothing to the map
        // while the loop walks over it.
        if (prefixes.count(longer)) {
          g.arc(here, b, b, node[longer]);
          continuing.insert(b);
        }
      }
      // At the start just a to z may be read, since the word has to begin with a small letter.
      // Further on any character of a piece leads off the excluded words, save the letters that go
      // on along them; those must not have a second way through `off`, or an excluded word would
      // be read after all.
      if (prefix.empty()) {
        for (int b = 'a'; b <= 'z'; ++b) {
          if (!continuing.count(b)) g.arc(here, b, b, off);
        }
      } else {
        pieceEndCharacterExcept(g, here, off, continuing);
      }
      // The empty prefix is `from` itself; a way out there would read a word of no letters.
      if (!prefix.empty() && !whole.count(prefix)) g.arc(here, 0, 0, to);
    }
  };
}

// The first byte may be an edge mark, which `pieceRest` alone would not allow at the end of a
// piece. It is read as a single byte, so `firsts` should hold characters of one byte.
Part pieceFrom(const std::set<int>& firsts) {
  return [firsts](Sketch& g, State from, State to) {
    const State first = g.add();
    g.copyBytes(from, firsts, first);
    pieceRest(g, first, to);
  };
}

// Copies the word as it stands in the text: for "siglo" both "Siglo" and "SIGLO" are read and
// written unchanged. Bytes beyond ASCII must match exactly, so "é" does not match "É". An empty
// word adds no arcs, and `to` is then not reached.
Part caselessCopy(std::string_view word) {
  return [text = std::string(word)](Sketch& g, State from, State to) {
    State current = from;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const State next = i + 1 == text.size() ? to : g.add();
      const unsigned char c = static_cast<unsigned char>(text[i]);
      g.arc(current, c, c, next);
      if (c >= 'a' && c <= 'z') g.arc(current, c - 'a' + 'A', c - 'a' + 'A', next);
      if (c >= 'A' && c <= 'Z') g.arc(current, c - 'A' + 'a', c - 'A' + 'a', next);
      current = next;
    }
  };
}

// Each word as given and with its first letter raised: "der" and "Der", but not "DER". The words
// must be non-empty and begin with a to z, as the shift of the first letter is done without a
// test.
Part germanArticleRead(std::span<const std::string_view> words) {
  std::vector<Part> variants;
  for (const std::string_view word : words) {
    std::string capital(word);
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    variants.push_back(text(std::string(word), std::string(word)));
    variants.push_back(text(capital, capital));
  }
  return choice(std::move(variants));
}

// --- Fractions -----------------------------------------------------------------

namespace {

const tn::fraction_rules::FractionLanguage& fractionLanguage(Language language) {
  switch (language) {
    case Language::de: return tn::de::fraction::language();
    case Language::es: return tn::es::fraction::language();
    case Language::fr: return tn::fr::fraction::language();
    case Language::hi: return tn::hi::fraction::language();
    case Language::ja: return tn::ja::fraction::language();
    case Language::zh: return tn::zh::fraction::language();
    case Language::en: break;
  }
  throw std::logic_error("no fraction rule of this language here");
}

// The words of a count of one before a denominator.
std::string oneWords(Language language) {
  // The number word used in counting can differ from the form before a noun: German counts "eins"
  // but says "ein Drittel".
  switch (language) {
    case Language::de: return "ein";
    case Language::es:
    case Language::fr: return "un";
    case Language::hi: return "ek";
    default: break;
  }
  return wordsOf(language, 1);
}

// Japanese and Chinese say the denominator before the numerator. The same test picks the order in
// which the verbalizer reads the fields and the kind of token, so the two stay in step.
bool denominatorFirst(Language language) { return language == Language::ja || language == Language::zh; }

// Bounds shared by the classify paths and the verbalize loops. If they were raised on one side
// only, tokens would be written that no path speaks.
constexpr int kMostNumerator = 99;
constexpr int kMostDenominator = 100;
constexpr int kMostWhole = 99;

}  // namespace

// Builds both halves from the language's fraction rule. General paths join a numerator's words to
// a denominator's words learnt from a few probes; the rule is then asked for the pairs one by one,
// and a pair it words differently gets a path of its own. A change in the rule therefore reaches
// the grammar when it is built again.
ClassGrammar fractionClass(Language language, int order) {
  const tn::fraction_rules::FractionLanguage& rules = fractionLanguage(language);
  auto fraction = [&](std::int64_t n, std::int64_t d) { return rules.fraction({n, d}); };
  // Classify: the numbers as the rule reads them; "24/7" is none.
  const Part slash = sequence({optionalSpaces(), text("/"), optionalSpaces()});
  // Values from `low` to `high` but for `skip`. As the ranges used here begin at 1 or 2, a `skip`
  // of 0 leaves nothing out.
  auto values = [](std::int64_t low, std::int64_t high, std::int64_t skip) {
    return Part([=](Sketch& g, State from, State to) {
      canonicalValuePaths(g, from, to, low, high, [skip](std::int64_t v) -> std::optional<std::string> {
        if (v == skip) return std::nullopt;
        return std::to_string(v);
      });
    });
  };
  // A numerator of 24 has its own branch without the denominator 7, so "24/7" has no path while
  // "24/8" and "23/7" do. Denominators begin at 2, so "3/1" is no fraction here.
  const Part numbers = choice({
      sequence({field("numerator", values(1, kMostNumerator, 24)), slash,
                field("denominator", values(2, kMostDenominator, 0))}),
      sequence({field("numerator", text("24", "24")), slash, field("denominator", values(2, kMostDenominator, 7))}),
  });
  std::vector<Part> forms = {numbers, sequence({field("whole", values(1, kMostWhole, 0)), spaces(), numbers})};
  if (language == Language::es) {
    // Dearer than a mixed number and the word as written: "2 1/2 kg" is
    // "dos y medio kg".
    forms.push_back(withWeight(0.4f, sequence({field("numerator", text("1", "1")), slash, field("denominator", text("2", "2")),
                                               spaces(), field("noun", smallWord())})));
  }
  // Classify writes the numerator first even where the denominator is spoken first. For those
  // languages the token is an unordered one, which goes together with the `unorderedCandidate` at
  // the end of this function.
  const Part classify =
      denominatorFirst(language) ? unorderedToken("fraction", choice(std::move(forms))) : token("fraction", choice(std::move(forms)));

  // Verbalize: a fraction is its count's words and its denominator's
  // words; what a rule says otherwise for a pair is a path of its own, which
  // the general paths cost more than.
  std::vector<Part> special;
  std::vector<Part> general;
  if (denominatorFirst(language)) {
    // The text between the two numbers is found by taking both away from a probe: if 7/9 is
    // "九分之七", cutting "九" in front and "七" behind leaves "分之".
    const std::string join = cutStart(fraction(7, 9), wordsOf(language, 9), "a fraction");
    const std::string between = join.substr(0, join.size() - wordsOf(language, 7).size());
    // These languages get no paths for single pairs, so the one general path must be right for all
    // of them. One pair that the rule reads otherwise throws here.
    for (std::int64_t n = 1; n <= kMostNumerator; ++n) {
      for (std::int64_t d = 2; d <= kMostDenominator; ++d) {
        if (fraction(n, d) != wordsOf(language, d) + between + wordsOf(language, n)) {
          throw std::logic_error("a fraction is not read denominator first: " + fraction(n, d));
        }
      }
    }
    general.push_back(sequence({readField("denominator", languageWords(language)), emit(between),
                                readField("numerator", languageWords(language))}));
  } else {
    const std::string one = oneWords(language);
    // What follows the count, by denominator, its leading blank included. One and the larger
    // counts are kept apart because the noun can change with the count, as in "un tercio" and
    // "cinco tercios".
    std::map<std::int64_t, std::string> tailOne;
    std::map<std::int64_t, std::string> tailMany;
    for (std::int64_t d = 2; d <= kMostDenominator; ++d) {
      const std::string spoken = fraction(1, d);
      // Where the rule does not begin 1/d with the word for one, the denominator gets no entry and
      // the pair is picked up by the loop over single pairs below.
      if (spoken.compare(0, one.size(), one) == 0) tailOne[d] = spoken.substr(one.size());
      // Five stands for all counts above one. A count whose wording does not follow it shows up in
      // the comparison below and gets its own path.
      tailMany[d] = cutStart(fraction(5, d), wordsOf(language, 5), "a fraction");
    }
    std::vector<Part> ones;
    std::vector<Part> manies;
    for (const auto& [d, tail] : tailOne) ones.push_back(text(fieldText("denominator", std::to_string(d)), tail));
    for (const auto& [d, tail] : tailMany) manies.push_back(text(fieldText("denominator", std::to_string(d)), tail));
    general.push_back(sequence({readFixedField("numerator", "1", one), choice(std::move(ones))}));
    general.push_back(sequence({readField("numerator", spokenValue(2, kMostNumerator, [language](std::int64_t v) {
                                             return std::optional<std::string>(wordsOf(language, v));
                                           })),
                                choice(std::move(manies))}));
    for (std::int64_t n = 1; n <= kMostNumerator; ++n) {
      for (std::int64_t d = 2; d <= kMostDenominator; ++d) {
        const std::string spoken = fraction(n, d);
        const auto tail = n == 1 ? tailOne.find(d) : tailMany.find(d);
        const std::string head = n == 1 ? one : wordsOf(language, n);
        // A pair is dropped when the general path already says it; a missing tail counts as a
        // difference. What remains is spelled out with both fields in the order classify writes
        // them.
        if (tail != (n == 1 ? tailOne.end() : tailMany.end()) && spoken == head + tail->second) continue;
        special.push_back(text(fieldText("numerator", std::to_string(n)) + fieldText("denominator", std::to_string(d)),
                               spoken));
      }
    }
  }
  // The general paths still read the pairs that have their own words, and would speak them
  // wrongly. The weight of 1 makes them lose there, and does no harm to pairs that have no other
  // path.
  const Part plain = choice({withWeight(1.0f, choice(general)), choice(special)});
  // A mixed number: the whole's words and what joins it before the
  // fraction, or the rule's own words for the pair.
  const std::string joinedSeven = rules.mixed(7, {5, 9});
  // The join is what is left of the probe without the words of 7 in front and of 5/9 behind:
  // "siete y cinco novenos" would leave " y ". That the probe ends in the fraction's words is not
  // tested at this point; the length alone is used.
  const std::string mixedJoin = cutStart(joinedSeven, wordsOf(language, 7), "a mixed number")
                                    .substr(0, joinedSeven.size() - wordsOf(language, 7).size() - fraction(5, 9).size());
  std::vector<Part> wholes;
  std::vector<Part> mixedSpecial;
  for (std::int64_t w = 1; w <= kMostWhole; ++w) {
    wholes.push_back(text(fieldText("whole", std::to_string(w)), wordsOf(language, w) + mixedJoin));
    // Of the 99 × 99 × 99 = 970,299 mixed numbers, the test inside leaves 48,315 to ask the rule
    // about. The others are spoken by the general path without a comparison, so a rule with
    // special words for larger denominators would need that test widened.
    for (std::int64_t n = 1; n <= kMostNumerator; ++n) {
      for (std::int64_t d = 2; d <= kMostDenominator; ++d) {
        // Only halves, quarters and thirds have words of their own.
        if (d > 4 && n > 1 && w > 1) continue;
        const std::string spoken = rules.mixed(w, {n, d});
        if (spoken == wordsOf(language, w) + mixedJoin + fraction(n, d)) continue;
        // The fields must stand here in the order in which `plain` reads them, behind the whole.
        const std::string fields = denominatorFirst(language)
                                       ? fieldText("denominator", std::to_string(d)) + fieldText("numerator", std::to_string(n))
                                       : fieldText("numerator", std::to_string(n)) + fieldText("denominator", std::to_string(d));
        mixedSpecial.push_back(text(fieldText("whole", std::to_string(w)) + fields, spoken));
      }
    }
  }
  // A mixed number on the general path pays 1 on top of what its fraction costs. The pairs with
  // their own words carry no added weight, so they win where both read the token.
  std::vector<Part> spoken = {plain, withWeight(1.0f, sequence({choice(std::move(wholes)), plain}))};
  if (!mixedSpecial.empty()) spoken.push_back(choice(std::move(mixedSpecial)));
  if (language == Language::es) {
    // "medio litro", "media hora": the half agrees with its word.
    const Part agreeing = [](Sketch& g, State from, State to) {
      const std::set<int> bytes = without(allBytes(), {'"'});
      // The word for the half is written before the noun has been read, so both forms start side
      // by side and the noun's last byte decides: the feminine branch survives only on a final
      // "a".
      const State feminine = g.add();
      const State feminineRun = g.add();
      g.path(from, "", "media ", feminine);
      g.copyBytes(feminine, bytes, feminineRun);
      g.copyBytes(feminineRun, bytes, feminineRun);
      const State feminineEnd = g.add();
      // The arc straight from `feminine` lets a noun of the single letter "a" through; the run
      // needs at least one byte before its last.
      g.arc(feminine, 'a', 'a', feminineEnd);
      g.arc(feminineRun, 'a', 'a', feminineEnd);
      g.arc(feminineEnd, 0, 0, to);
      const State masculine = g.add();
      const State masculineRun = g.add();
      g.path(from, "", "medio ", masculine);
      g.copyBytes(masculine, bytes, masculineRun);
      g.copyBytes(masculineRun, bytes, masculineRun);
      const State masculineEnd = g.add();
      // The masculine branch ends on any byte but "a", so the branches never accept the same noun:
      // "hora" gets "media", "litro" and "kg" get "medio".
      const std::set<int> last = without(bytes, {'a'});
      g.copyBytes(masculine, last, masculineEnd);
      g.copyBytes(masculineRun, last, masculineEnd);
      g.arc(masculineEnd, 0, 0, to);
    };
    // Numerator and denominator are read and nothing is written for them, since the noun's field
    // already speaks the half. This matches the classify form that takes the noun into the token.
    spoken.push_back(sequence({readFixedField("numerator", "1", ""), readFixedField("denominator", "2", ""),
                               readField("noun", agreeing)}));
  }
  const Part verbalize = denominatorFirst(language) ? unorderedCandidate("fraction", choice(std::move(spoken)))
                                                    : candidate("fraction", choice(std::move(spoken)));
  return {{order, classify}, verbalize};
}

// --- Roman numerals ----------------------------------------------------------------

ClassGrammar romanClass(Language language, int order) {
  // Builds the class for German, Spanish and French; other languages throw. The language's rule is
  // asked about each numeral next to one sample name, keyword or article, and the words it gives
  // are then used after all others of that kind. This holds as long as the rule's words for a
  // number do not depend on which name or keyword stands before it.
  Rule rule = nullptr;
  std::span<const std::string_view> keywords;
  std::span<const std::string_view> nonNames;
  switch (language) {
    case Language::de:
      rule = tn::de::roman::parse;
      keywords = tn::de::roman::keywords();
      nonNames = tn::de::roman::non_names();
      break;
    case Language::es:
      rule = tn::es::roman::parse;
      keywords = tn::es::roman::keywords();
      nonNames = tn::es::roman::non_names();
      break;
    case Language::fr:
      rule = tn::fr::roman::parse;
      keywords = tn::fr::roman::keywords();
      nonNames = tn::fr::roman::non_names();
      break;
    default: throw std::logic_error("no Roman numerals of this language");
  }
  // Keywords are no names: German writes them as it writes nouns, Spanish
  // and French keywords may open a sentence.
  std::vector<std::string> excludedWords(nonNames.begin(), nonNames.end());
  // The capital is raised for ASCII letters alone; a keyword that already begins with a capital is
  // added as it is.
  for (const std::string_view keyword : keywords) {
    std::string capital(keyword);
    if (capital[0] >= 'a' && capital[0] <= 'z') capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    excludedWords.push_back(capital);
  }
  static std::vector<std::vector<std::string>> kept;  // the views below live as long as the program
  // When `kept` grows, the inner vectors are moved and their strings stay in place, so views taken
  // in earlier calls remain good.
  kept.push_back(excludedWords);
  std::vector<std::string_view> excluded(kept.back().begin(), kept.back().end());
  const Part name = field("name", capitalizedName(excluded));
  // `romanNumeral` writes proper numerals up to 39, so this bound must not go beyond that.
  const int most = tn::roman_rules::kMostRoman;
  std::vector<Part> forms;
  std::vector<Part> atEnd;
  std::vector<Part> keywordReads;
  for (const std::string_view keyword : keywords) {
    // German keywords as written; Spanish and French ones in any case.
    keywordReads.push_back(language == Language::de ? text(std::string(keyword), std::string(keyword)) : caselessCopy(keyword));
  }
  const Part keyword = field("name", choice(std::move(keywordReads)));
  const std::string probeName = language == Language::es ? "Carlos" : language == Language::fr ? "Louis" : "Karl";
  // The probe must be a keyword whose number is counted. For Spanish it is the second of the list
  // and must not be "siglo", whose number is read as a king's; reordering the keywords can change
  // what is probed.
  const std::string probeKeyword(keywords[language == Language::es ? 1 : 0]);
  std::vector<Part> regnal;
  std::vector<Part> counted;
  std::vector<Part> ordinals;
  std::vector<Part> namedOrdinals;
  std::vector<Part> agreedReadings;
  for (int value = 1; value <= most; ++value) {
    const std::string numeral = romanNumeral(value);
    // German writes the ordinal with a stop, "Karl II.", and the rule is asked in that form. If it
    // answers "Karl der Zweite", the path for the value 2 writes " der Zweite"; the blank in front
    // is kept because the name's field is copied without one behind it.
    const std::string written = probeName + " " + numeral + (language == Language::de ? "." : "");
    regnal.push_back(readFixedField("regnal", std::to_string(value),
                                    cutStart(answer(rule(written), written), probeName, "a regnal number")));
    const std::string count = probeKeyword + " " + numeral;
    counted.push_back(readFixedField("count", std::to_string(value), cutStart(answer(rule(count), count), probeKeyword, "a count")));
  }
  switch (language) {
    case Language::de: {
      // "im II. Weltkrieg": an ordinal between an article and a noun,
      // agreeing with the article.
      const Part enArticles = germanArticleRead(tn::de::ordinal::en_words());
      const Part eArticles = germanArticleRead(tn::de::ordinal::e_words());
      // The noun may be any capitalized word here, with nothing excluded, because article, numeral
      // and stop around it already mark the ordinal.
      forms.push_back(sequence({field("article", choice({enArticles, eArticles})), spaces(),
                                field("agreeing", romanNumeralValue(1, most)), text("."), spaces(),
                                field("noun", capitalizedName({}))}));
      // One article stands for each group, as the ending depends on the group alone: "am" for the
      // words that take "-en", "der" for those that take "-e". If "am II. Krieg" is read "am
      // zweiten Krieg", 16 letters less 3 for the head and 6 for " Krieg" leave "zweiten". The 6
      // has to change with the sample noun.
      for (const auto& [probe, articleRead] : {std::pair{std::string("am"), enArticles}, std::pair{std::string("der"), eArticles}}) {
        std::vector<Part> agreeing;
        for (int value = 1; value <= most; ++value) {
          const std::string written = probe + " " + romanNumeral(value) + ". Krieg";
          const std::string spoken = answer(rule(written), written);
          const std::string head = probe + " ";
          if (!spoken.starts_with(head) || !spoken.ends_with(" Krieg")) throw std::logic_error("no ordinal in: " + written);
          agreeing.push_back(readFixedField("agreeing", std::to_string(value),
                                            " " + spoken.substr(head.size(), spoken.size() - head.size() - 6) + " "));
        }
        agreedReadings.push_back(sequence({readField("article", articleRead), choice(std::move(agreeing)),
                                           readField("noun", copiedValue())}));
      }
      const Part withStop = sequence({name, spaces(), field("regnal", romanNumeralValue(1, most)), text(".")});
      forms.push_back(withStop);
      // Without the stop a numeral needs two letters, so "Karl IV" is read but "Karl V" is not;
      // with the stop both are.
      forms.push_back(sequence({name, spaces(), field("regnal", romanNumeralValue(1, most, 2))}));
      forms.push_back(sequence({keyword, spaces(), field("count", romanNumeralValue(1, most))}));
      // The same form once more for the end of the text, where the stop is also the sentence's.
      // There the token is followed by a name token for the stop, added where `end` is built.
      atEnd.push_back(sequence({name, spaces(), field("regnal", romanNumeralValue(1, most)), text(".")}));
      break;
    }
    case Language::es: {
      // "siglo" counts as a king does.
      const Part century = field("name", caselessCopy("siglo"));
      forms.push_back(sequence({name, spaces(), field("regnal", romanNumeralValue(1, most))}));
      forms.push_back(sequence({century, spaces(), field("regnal", romanNumeralValue(1, most))}));
      // The other keywords put their number into `count`, while "siglo" goes into `regnal`;
      // leaving it out here keeps it from having two readings.
      std::vector<Part> others;
      for (const std::string_view k : keywords) {
        if (k != "siglo") others.push_back(caselessCopy(k));
      }
      forms.push_back(sequence({field("name", choice(std::move(others))), spaces(), field("count", romanNumeralValue(1, most))}));
      // "El XV Congreso": an ordinal of I, V and X between an article and a
      // noun, agreeing with the article.
      const auto articles = [](std::span<const std::string_view> words) {
        std::vector<Part> variants;
        for (const std::string_view word : words) variants.push_back(text(std::string(word), std::string(word)));
        return choice(std::move(variants));
      };
      const Part masculine = articles(tn::es::roman::masculine_articles());
      const Part feminine = articles(tn::es::roman::feminine_articles());
      std::vector<Part> numerals;
      // Numerals of one letter are left out, since "La V" or "El X" before a noun may be a plain
      // letter. The bound is the 39 that `romanNumeral` can write, and the loop over the probes
      // below must run over the same values.
      for (int value = 2; value <= 39; ++value) {
        const std::string numeral = romanNumeral(value);
        if (numeral.size() < 2) continue;
        numerals.push_back(text(numeral, std::to_string(value)));
      }
      forms.push_back(sequence({field("article", choice({masculine, feminine})), spaces(),
                                field("agreeing", choice(std::move(numerals))), spaces(), field("noun", capitalizedName({}))}));
      // As for German, one article per gender is probed, with the same noun for both. The 9 is the
      // length of " Congreso" with its blank.
      for (const auto& [probe, articleRead] : {std::pair{std::string("El"), masculine}, std::pair{std::string("La"), feminine}}) {
        std::vector<Part> agreeing;
        for (int value = 2; value <= 39; ++value) {
          const std::string numeral = romanNumeral(value);
          if (numeral.size() < 2) continue;
          const std::string written = probe + " " + numeral + " Congreso";
          const std::string spoken = answer(rule(written), written);
          const std::string head = probe + " ";
          if (!spoken.starts_with(head) || !spoken.ends_with(" Congreso")) throw std::logic_error("no ordinal in: " + written);
          agreeing.push_back(readFixedField("agreeing", std::to_string(value),
                                            " " + spoken.substr(head.size(), spoken.size() - head.size() - 9) + " "));
        }
        agreedReadings.push_back(sequence({readField("article", articleRead), choice(std::move(agreeing)),
                                           readField("noun", copiedValue())}));
      }
      break;
    }
    case Language::fr: {
      struct Ending {
        std::string text;
        bool first;
      };
      const std::vector<Ending> endings = {{"\u00E8re", true}, {"\u00E8me", false}, {"eme", false},
                                           {"er", true},       {"re", true},        {"e", false}};
      std::vector<Part> numerals;
      for (const Ending& ending : endings) {
        for (int value = ending.first ? 1 : 2; value <= (ending.first ? 1 : most); ++value) {
          const std::string written = romanNumeral(value) + ending.text;
          numerals.push_back(text(written, fieldText("ordinal", written)));
          ordinals.push_back(readFixedField("ordinal", written, answer(rule(written), written)));
          // The rule is asked without a name here, so its answer has no blank in front; the one
          // added separates it from the name copied before it.
          namedOrdinals.push_back(readFixedField("ordinal", written, " " + answer(rule(written), written)));
        }
      }
      const Part ordinal = choice(std::move(numerals));
      forms.push_back(ordinal);
      forms.push_back(sequence({name, spaces(), ordinal}));
      forms.push_back(sequence({name, spaces(), field("regnal", romanNumeralValue(1, most))}));
      forms.push_back(sequence({keyword, spaces(), field("count", romanNumeralValue(1, most))}));
      break;
    }
    default: break;
  }
  const Part classify = token("roman", choice(std::move(forms)));
  std::vector<Part> readings = {choice(std::move(regnal)), choice(std::move(counted))};
  if (!namedOrdinals.empty()) readings.push_back(choice(std::move(namedOrdinals)));
  // All readings after a name bring their own leading blank, which is why nothing is put between
  // the two parts.
  const Part named = sequence({readField("name", copiedValue()), choice(std::move(readings))});
  std::vector<Part> spoken = {named};
  if (!ordinals.empty()) spoken.push_back(choice(std::move(ordinals)));
  if (!agreedReadings.empty()) spoken.push_back(choice(std::move(agreedReadings)));
  const Part verbalize = candidate("roman", choice(std::move(spoken)));
  Part end;
  // Set for German alone, whose forms can end in a stop; otherwise the part stays empty, which the
  // class frame takes as no such form.
  if (!atEnd.empty()) end = sequence({token("roman", choice(std::move(atEnd))), emit(nameToken("."))});
  return {{order, classify, {}, end}, verbalize};
}

// --- Ranges ---------------------------------------------------------------------

namespace {

const tn::range_rules::RangeLanguage& rangeLanguage(Language language) {
  switch (language) {
    case Language::de: return tn::de::range::language();
    case Language::es: return tn::es::range::language();
    case Language::fr: return tn::fr::range::language();
    case Language::hi: return tn::hi::range::language();
    case Language::ja: return tn::ja::range::language();
    case Language::zh: return tn::zh::range::language();
    case Language::en: break;
  }
  throw std::logic_error("no range rule of this language here");
}

// Takes off blanks only, not tabs or other white space. The rules' joints may carry blanks for
// speech, while a name token is given the bare word; a joint of blanks alone becomes empty.
std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Builds classify paths alone. A range is written as the tokens of its two sides with a name token
// for the spoken joint between them, and these are spoken by the verbalizers of their own classes.
// `sides` brings the readers of the numbers, measures and times.
ClassGrammar rangeClass(Language language, const RangeSides& sides, int order) {
  const tn::range_rules::RangeLanguage& record = rangeLanguage(language);
  std::vector<Part> marks;
  for (const char32_t mark : tn::range_rules::kRangeMarks) {
    std::string written;
    text_routines::append_utf8(written, mark);
    marks.push_back(text(written));
  }
  const Part mark = sequence({optionalSpaces(), choice(marks), optionalSpaces()});
  const Part joint = sequence({mark, emit(nameToken(trimmed(record.joint)))});
  // The sides write their own tokens, the mark the joint's word between
  // them. Each length of the first number is read once, its ways on after
  // the mark: a number that begins no range keeps few states alive.
  std::vector<Part> numbers;
  std::vector<Part> anyNumber;
  for (int right = 1; right <= 4; ++right) anyNumber.push_back(sides.number(right));
  const Part anyRight = choice(anyNumber);
  // With three digits on the left the right side goes up to three, so "555-123" is a range;
  // "5551-1234" is one too, as just the pair of three and four is left out.
  for (int left = 1; left <= 4; ++left) {
    std::vector<Part> rights;
    for (int right = 1; right <= 4; ++right) {
      // "555-1234" is a telephone number.
      if (left == 3 && right == 4) continue;
      rights.push_back(sides.number(right));
    }
    // `measure` is used without a test, as `time` is further down, so a language has to provide
    // both; `money` and `ordinal` may be empty.
    rights.push_back(sides.measure);
    if (sides.money) rights.push_back(sides.money);
    numbers.push_back(sequence({sides.number(left), joint, choice(std::move(rights))}));
  }
  std::vector<Part> forms;
  if (!record.score_word.empty()) {
    // A first number not below the second, neither above 99, before the
    // score's word.
    const std::string cardinalOpen = classOpen("cardinal") + fieldOpen("integer");
    const std::string cardinalClose = std::string(kFieldClose) + std::string(kPreserveOrder) + std::string(kClassClose);
    const std::string word(record.score_word);
    // The tokens below are written by hand, so the rule is asked for one score first. If it put a
    // word between the numbers, the grammar and the rule would differ, and the build stops here.
    const std::string probe = "3-1 " + word;
    // The joint is a blank: the two numbers' tokens follow each other.
    if (trimmed(record.score_joint) != "" ||
        answer(tn::range_rules::read_range(probe, record), probe) != record.words(3) + " " + record.words(1) + " " + word) {
      throw std::logic_error("a score before its word is not read as the rule reads it");
    }
    std::vector<Part> scores;
    // The second number runs up to the first, which makes 100 × 101 / 2 = 5,050 pairs. "1-3"
    // before the word has no path among the scores and is left to the ranges.
    for (int home = 0; home <= 99; ++home) {
      const Part homeToken = text(std::to_string(home), cardinalOpen + std::to_string(home) + cardinalClose);
      std::vector<Part> aways;
      for (int away = 0; away <= home; ++away) {
        aways.push_back(text(std::to_string(away), cardinalOpen + std::to_string(away) + cardinalClose));
      }
      scores.push_back(sequence({homeToken, mark, choice(std::move(aways)), spaces(), text(word, nameToken(word))}));
    }
    forms.push_back(choice(std::move(scores)));
    forms.push_back(choice(std::move(numbers)));
  } else if (!record.score_joint.empty()) {
    // A first number not below the second, neither above 20, is a score.
    const std::string cardinalOpen = classOpen("cardinal") + fieldOpen("integer");
    const std::string cardinalClose = std::string(kFieldClose) + std::string(kPreserveOrder) + std::string(kClassClose);
    std::vector<Part> scores;
    // With a chain joint a score is told by its mark after it; without
    // one, two numbers joined by a hyphen are the chain's.
    const bool marked = !record.chain_joint.empty();
    // Either reads the score's own mark and passes it on as a name token, or reads and writes
    // nothing.
    const Part scoreMark = marked ? text(std::string(record.score_mark), nameToken(record.score_mark)) : emit("");
    for (int home = 0; home <= 20; ++home) {
      for (int away = 0; away <= home; ++away) {
        const Part homeToken = text(std::to_string(home), cardinalOpen + std::to_string(home) + cardinalClose);
        // Reads the second number and writes the joint's word in front of it, so the mark before
        // it needs no output of its own and one reader serves both the score's and the chain's
        // word.
        auto awayAfter = [&](std::string_view word) {
          return text(std::to_string(away), nameToken(trimmed(word)) + cardinalOpen + std::to_string(away) + cardinalClose);
        };
        scores.push_back(sequence({homeToken, mark, awayAfter(record.score_joint), scoreMark}));
        if (marked) {
          scores.push_back(sequence({homeToken, optionalSpaces(), text("-"), optionalSpaces(), awayAfter(record.chain_joint)}));
          // The other marks of a range read a score without its mark.
          for (const char32_t other : tn::range_rules::kRangeMarks) {
            if (other == U'-') continue;
            std::string written;
            text_routines::append_utf8(written, other);
            scores.push_back(sequence({homeToken, optionalSpaces(), text(written), optionalSpaces(), awayAfter(record.score_joint)}));
          }
        }
      }
    }
    forms.push_back(choice(std::move(scores)));
    // "3-1" fits both a score and a range; this small weight lets the score win, while "1-3" has
    // the range as its only way of the two.
    forms.push_back(withWeight(0.005f, choice(std::move(numbers))));
  } else {
    forms.push_back(choice(std::move(numbers)));
  }
  if (!record.chain_joint.empty()) {
    // "3-1-1": three or four numbers, each hyphen the chain's word.
    const Part link = sequence({text("-"), emit(nameToken(trimmed(record.chain_joint)))});
    // The hyphens stand without blanks around them, unlike the mark of a range, and each number
    // may have one to four digits.
    forms.push_back(sequence({anyRight, link, anyRight, link, anyRight, optional(sequence({link, anyRight}))}));
  }
  forms.push_back(sequence({sides.time, joint, sides.time}));
  // Here the sign stands before the first number, which is itself read as a plain number; what
  // belongs to the second side is left to `amount`.
  for (const auto& [sign, amount] : sides.signFirst) forms.push_back(sequence({sign, anyRight, joint, amount}));
  if (sides.ordinal) forms.push_back(sequence({sides.ordinal, joint, anyRight}));
  // The verbalizer is empty on purpose of the design above: no token kind of its own is written.
  return {{order, choice(std::move(forms))}, {}};
}

// --- Versions ----------------------------------------------------------------------

Part versionForm() {
  // Reads three or more groups of digits with dots, at least one group after the first not having
  // three digits. "1.2.3" and "1.234.5" are versions, "1.234.567" is a number grouped in thousands
  // and finds no way out, and "1.2" is too short. The first group has at most three digits, so
  // "2023.1.2" is not read.
  return [](Sketch& g, State from, State to) {
    auto group = [&](State at, State next, int most, int least) {
      // `least` to `most` digits copied into a "part" field.
      const State open = g.add();
      g.path(at, "", fieldOpen("part"), open);
      State current = open;
      for (int k = 1; k <= most; ++k) {
        const State digit = g.add();
        g.copyBytes(current, digitBytes(), digit);
        if (k >= least) g.path(digit, "", std::string(kFieldClose), next);
        current = digit;
      }
    };
    // After the first group: two groups, every later group of three digits
    // (a number grouped in thousands) or not; three and more likewise.
    const State first = g.add();
    const State twoGrouped = g.add();
    const State twoBroken = g.add();
    const State moreGrouped = g.add();
    const State moreBroken = g.add();
    group(from, first, 3, 1);
    // The dot is read and not written, since the fields already part the groups. A negative
    // `grouped` means that a broken group has been seen: then the length no longer matters and
    // groups of three digits go to `broken` as well.
    auto after = [&](State at, State grouped, State broken) {
      const State dot = g.add();
      g.arc(at, '.', 0, dot);
      if (grouped >= 0) group(dot, grouped, 3, 3);
      group(dot, broken, 2, 1);
      if (grouped < 0) group(dot, broken, 3, 3);
    };
    after(first, twoGrouped, twoBroken);
    after(twoGrouped, moreGrouped, moreBroken);
    after(twoBroken, -1, moreBroken);
    after(moreGrouped, moreGrouped, moreBroken);
    after(moreBroken, -1, moreBroken);
    // The one way out. The two grouped states and `twoBroken` have none, which is what keeps out
    // numbers in thousands and texts of two groups.
    g.arc(moreBroken, 0, 0, to);
  };
}

Part namedVersionGroups() {
  return [](Sketch& g, State from, State to) {
    // The same "part" fields, but two groups are enough and groups of three digits need no
    // watching, because the text before them already marks a version: "1.234.567" is read here.
    auto group = [&](State at, State next) {
      const State open = g.add();
      g.path(at, "", fieldOpen("part"), open);
      State current = open;
      for (int k = 1; k <= 3; ++k) {
        const State digit = g.add();
        g.copyBytes(current, digitBytes(), digit);
        g.path(digit, "", std::string(kFieldClose), next);
        current = digit;
      }
    };
    const State first = g.add();
    const State more = g.add();
    group(from, first);
    // After the second group `more` leads back to itself through a dot, so any number of groups
    // may follow.
    for (const State at : {first, more}) {
      const State dot = g.add();
      g.arc(at, '.', 0, dot);
      group(dot, more);
    }
    g.arc(more, 0, 0, to);
  };
}

Part letteredVersionForm() {
  // The letter stands directly before the digits, and its case is kept in the field. "v1.2" is
  // read; "v2" is not, for want of a second group.
  return sequence({field("lead", choice({text("v", "v"), text("V", "V")})), namedVersionGroups()});
}

Part letteredVersionLead(const std::string& lead) {
  // Both cases of the letter are spoken the same way. Nothing is written after `lead` here, so a
  // blank before the first number has to come with it or from the caller.
  return choice({readFixedField("lead", "v", lead), readFixedField("lead", "V", lead)});
}

Part versionSpoken(Language language, const std::array<std::string_view, 10>& digitNames, std::string_view point) {
  // A group with a zero in front is read digit by digit.
  const Part padded = [digitNames](Sketch& g, State from, State to) {
    // At least one digit must follow the zero, so "05" is read as two digit names while a lone "0"
    // is left to the number words. The part keeps the views in `digitNames`, not copies of the
    // texts, so these must live until the grammar is built.
    const State more = g.add();
    g.path(from, "0", std::string(digitNames[0]), more);
    const State digits = g.add();
    for (int d = 0; d < 10; ++d) {
      const std::string digit(1, static_cast<char>('0' + d));
      g.path(more, digit, " " + std::string(digitNames[static_cast<std::size_t>(d)]), digits);
      g.path(digits, digit, " " + std::string(digitNames[static_cast<std::size_t>(d)]), digits);
    }
    g.arc(digits, 0, 0, to);
  };
  const Part group = readField("part", choice({languageWords(language), padded}));
  const std::string between = " " + std::string(point) + " ";
  // Speaks the groups in the order of their fields with `between` before all but the first: 1, 2
  // and 05 become "one point two point zero five" with English names. The loop does not count the
  // groups; how many there must be is settled by the classify forms.
  return [group, between](Sketch& g, State from, State to) {
    const State more = g.add();
    group(g, from, more);
    const State next = g.add();
    g.path(more, "", between, next);
    group(g, next, more);
    g.arc(more, 0, 0, to);
  };
}

}  // namespace oskeline::grammar_builder
