#include "libs/oskeline/tools/grammar_builder/grammars.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/ordinal.h"
#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/nukta.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

#include <fst/arcsort.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/statesort.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace oskeline::grammar_builder {

namespace {

using ::fst::StdArc;
using State = StdArc::StateId;
using Weight = StdArc::Weight;

constexpr int kLastLabel = 244;

// A grammar under construction: states and arcs added by hand, with helpers
// for the paths the rules need. Paths are spliced between given states so
// that alternatives share their ends instead of being copied.
class Graph {
public:
  State add() { return machine.AddState(); }

  void arc(State from, int in, int out, State to, float weight = 0) {
    machine.AddArc(from, StdArc(in, out, Weight(weight), to));
  }

  // A path reading `in` and writing `out`, pairing their bytes while both
  // last; the weight sits on its first arc.
  void path(State from, const std::string& in, const std::string& out, State to, float weight = 0) {
    const std::size_t length = std::max(in.size(), out.size());
    if (length == 0) {
      arc(from, 0, 0, to, weight);
      return;
    }
    State current = from;
    for (std::size_t i = 0; i < length; ++i) {
      const int inLabel = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
      const int outLabel = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
      const State next = i + 1 == length ? to : add();
      arc(current, inLabel, outLabel, next, i == 0 ? weight : 0);
      current = next;
    }
  }

  void copyBytes(State from, const std::set<int>& bytes, State to) {
    for (const int b : bytes) arc(from, b, b, to);
  }

  void deleteBytes(State from, const std::set<int>& bytes, State to) {
    for (const int b : bytes) arc(from, b, 0, to);
  }

  ::fst::StdVectorFst machine;
};

std::set<int> range(int first, int last) {
  std::set<int> bytes;
  for (int b = first; b <= last; ++b) bytes.insert(b);
  return bytes;
}

std::set<int> minus(std::set<int> bytes, const std::set<int>& removed) {
  for (const int b : removed) bytes.erase(b);
  return bytes;
}

const std::set<int> kAllBytes = range(1, kLastLabel);
const std::set<int> kWhiteSpace = {9, 10, 11, 12, 13, 32};
const std::set<int> kPunctuation = [] {
  std::set<int> bytes;
  for (int b = 0x21; b <= 0x7E; ++b) {
    if (!((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))) bytes.insert(b);
  }
  return bytes;
}();
const std::set<int> kDigits = range('0', '9');
const std::set<int> kNonZeroDigits = range('1', '9');

std::string nameToken(const std::string& value) { return "tokens { name: \"" + value + "\" } "; }

// Weights that rank one chunk's readings: every class reading is cheaper
// than passing the chunk through as a name.
constexpr float kNameWeight = 1.0f;
constexpr float kClassWeight = 0.5f;

using ClassReadings = void (*)(Graph&, State from, State to);

// The classifier shared by all languages: cuts at white space, makes each
// ASCII punctuation mark at a chunk's edges a token and passes every other
// chunk through as a name, unless a class reading of the language takes it.
// With `spaceTokens`, a white-space run becomes a one-space token.
::fst::StdVectorFst classifier(ClassReadings readings, bool spaceTokens) {
  Graph g;
  const State start = g.add();
  g.machine.SetStart(start);
  g.machine.SetFinal(start, Weight::One());
  const State chunk = g.add();
  g.arc(start, 0, 0, chunk);
  const State afterPunctuation = g.add();  // a chunk of punctuation marks so far
  const State afterCore = g.add();         // the chunk's core read, marks may follow
  g.machine.SetFinal(afterPunctuation, Weight::One());
  g.machine.SetFinal(afterCore, Weight::One());

  for (const int mark : kPunctuation) {
    const std::string text(1, static_cast<char>(mark));
    g.path(chunk, text, nameToken(text), afterPunctuation, kNameWeight);
    g.path(afterPunctuation, text, nameToken(text), afterPunctuation, kNameWeight);
    g.path(afterCore, text, nameToken(text), afterCore, kNameWeight);
  }

  // A core begins and ends with a byte that is neither white space nor a
  // mark; marks may stand inside it.
  const auto inner = minus(kAllBytes, kWhiteSpace);
  const auto edge = minus(inner, kPunctuation);
  for (const State from : {chunk, afterPunctuation}) {
    const State open = g.add();
    g.path(from, "", "tokens { name: \"", open, kNameWeight);
    const State ended = g.add();
    const State middle = g.add();
    g.copyBytes(open, edge, ended);
    g.copyBytes(ended, edge, ended);
    g.copyBytes(ended, kPunctuation, middle);
    g.copyBytes(middle, kPunctuation, middle);
    g.copyBytes(middle, edge, ended);
    g.path(ended, "", "\" } ", afterCore);
    if (readings) readings(g, from, afterCore);
  }

  if (spaceTokens) {
    const State run = g.add();
    g.machine.SetFinal(run, Weight::One());
    for (const State from : {start, afterPunctuation, afterCore}) {
      for (const int b : kWhiteSpace) g.path(from, std::string(1, static_cast<char>(b)), nameToken(" "), run);
    }
    g.deleteBytes(run, kWhiteSpace, run);
    g.arc(run, 0, 0, chunk);
  } else {
    g.deleteBytes(start, kWhiteSpace, start);
    g.deleteBytes(afterPunctuation, kWhiteSpace, start);
    g.deleteBytes(afterCore, kWhiteSpace, start);
  }
  return std::move(g.machine);
}

void whitelistReadings(Graph& g, State from, State to, const TextTable& table) {
  // Sorted, so that the grammar's bytes do not depend on the table's order.
  std::map<std::string_view, std::string_view> sorted(table.begin(), table.end());
  for (const auto& [written, spoken] : sorted) {
    g.path(from, std::string(written), nameToken(std::string(spoken)), to, kClassWeight);
  }
}

// Digits of an integer with no leading zero but "0", plain or in groups of
// three after a first group of one to three, below 10^24; commas are dropped.
void integerDigits(Graph& g, State from, State to) {
  g.copyBytes(from, {'0'}, to);
  // Plain: a non-zero digit and up to 23 more.
  State current = g.add();
  g.copyBytes(from, kNonZeroDigits, current);
  g.arc(current, 0, 0, to);
  for (int i = 0; i < 23; ++i) {
    const State next = g.add();
    g.copyBytes(current, kDigits, next);
    g.arc(next, 0, 0, to);
    current = next;
  }
  // Grouped: one to three digits, then one to seven groups of ",ddd".
  const State first1 = g.add();
  const State first2 = g.add();
  const State first3 = g.add();
  g.copyBytes(from, kNonZeroDigits, first1);
  g.copyBytes(first1, kDigits, first2);
  g.copyBytes(first2, kDigits, first3);
  State groupStart = g.add();
  for (const State s : {first1, first2, first3}) g.arc(s, 0, 0, groupStart);
  for (int group = 0; group < 7; ++group) {
    const State a = g.add();
    const State b = g.add();
    const State c = g.add();
    const State done = g.add();
    g.arc(groupStart, ',', 0, a);
    g.copyBytes(a, kDigits, b);
    g.copyBytes(b, kDigits, c);
    g.copyBytes(c, kDigits, done);
    g.arc(done, 0, 0, to);
    groupStart = done;
  }
}

void optionalMinus(Graph& g, State from, State plain, State negative) {
  g.arc(from, 0, 0, plain);
  g.path(from, "-", "negative: \"-\" ", negative);
}

// Written English ordinals below 10^12 with the suffix their last two digits
// take ("1st", "12th", "21st", "100th"); the suffix is dropped. States track
// the digits read so far and what the suffix must be.
void ordinalDigits(Graph& g, State from, State to) {
  enum Suffix { kSt, kNd, kRd, kTh };
  static const char* const kSuffixes[] = {"st", "nd", "rd", "th"};
  const State open = g.add();
  g.path(from, "", "tokens { ordinal { integer: \"", open, kClassWeight);
  const State close = g.add();
  g.path(close, "", "\" } } ", to);
  auto suffixOf = [](bool tensIsOne, int last) {
    if (tensIsOne || last < 1 || last > 3) return kTh;
    return static_cast<Suffix>(last - 1);
  };
  auto addSuffix = [&](State state, Suffix suffix) { g.path(state, kSuffixes[suffix], "", close); };
  // "0th" alone; otherwise no leading zero.
  const State zero = g.add();
  g.copyBytes(open, {'0'}, zero);
  addSuffix(zero, kTh);
  constexpr int kMaxDigits = 12;
  // After count digits: state per (second-to-last digit is 1, last digit).
  std::vector<std::array<std::array<State, 10>, 2>> after(kMaxDigits + 1);
  for (int count = 1; count <= kMaxDigits; ++count) {
    for (int tensIsOne = 0; tensIsOne < 2; ++tensIsOne) {
      for (int last = 0; last < 10; ++last) {
        if (count == 1 && tensIsOne) continue;
        const State state = g.add();
        after[count][tensIsOne][last] = state;
        addSuffix(state, suffixOf(tensIsOne != 0, last));
      }
    }
  }
  for (int d = 1; d <= 9; ++d) g.copyBytes(open, {'0' + d}, after[1][0][d]);
  for (int count = 1; count < kMaxDigits; ++count) {
    for (int tensIsOne = 0; tensIsOne < 2; ++tensIsOne) {
      for (int last = 0; last < 10; ++last) {
        if (count == 1 && tensIsOne) continue;
        for (int d = 0; d <= 9; ++d) {
          g.copyBytes(after[count][tensIsOne][last], {'0' + d}, after[count + 1][last == 1 ? 1 : 0][d]);
        }
      }
    }
  }
}

void englishReadings(Graph& g, State from, State to) {
  whitelistReadings(g, from, to, tn::en::whitelist::WHITELIST.deref());
  for (const bool decimal : {false, true}) {
    const State open = g.add();
    g.path(from, "", decimal ? "tokens { decimal { " : "tokens { cardinal { ", open, kClassWeight);
    const State plain = g.add();
    const State negative = g.add();
    optionalMinus(g, open, plain, negative);
    const std::string field = decimal ? "integer_part: \"" : "integer: \"";
    const State plainDigits = g.add();
    const State negativeDigits = g.add();
    g.path(plain, "", field, plainDigits);
    g.path(negative, "", field, negativeDigits);
    const State plainDone = g.add();
    const State negativeDone = g.add();
    integerDigits(g, plainDigits, plainDone);
    integerDigits(g, negativeDigits, negativeDone);
    if (!decimal) {
      g.path(plainDone, "", "\" } } ", to);
      g.path(negativeDone, "", "\" preserve_order: true } } ", to);
      continue;
    }
    const State fraction = g.add();
    g.path(plainDone, ".", "\" fractional_part: \"", fraction);
    g.path(negativeDone, ".", "\" fractional_part: \"", fraction);
    const State fractionDigits = g.add();
    g.copyBytes(fraction, kDigits, fractionDigits);
    g.copyBytes(fractionDigits, kDigits, fractionDigits);
    g.path(fractionDigits, "", "\" preserve_order: true } } ", to);
  }
  ordinalDigits(g, from, to);
}

void spanishReadings(Graph& g, State from, State to) { whitelistReadings(g, from, to, tn::es::whitelist::WHITELIST.deref()); }
void frenchReadings(Graph& g, State from, State to) { whitelistReadings(g, from, to, tn::fr::whitelist::WHITELIST.deref()); }
void chineseReadings(Graph& g, State from, State to) { whitelistReadings(g, from, to, tn::zh::whitelist::WHITELIST.deref()); }
void germanReadings(Graph& g, State from, State to) {
  whitelistReadings(g, from, to, tn::de::whitelist::WHITELIST.deref());
}
void hindiReadings(Graph& g, State from, State to) {
  whitelistReadings(g, from, to, tn::hi::whitelist::WHITELIST.deref());
}
void japaneseReadings(Graph& g, State from, State to) {
  whitelistReadings(g, from, to, tn::ja::whitelist::WHITELIST.deref());
}

// The word of a table for a value.
std::string wordFor(const NumberTable& table, std::int64_t value) {
  for (const auto& [word, v] : table) {
    if (v == value) return std::string(word);
  }
  throw std::logic_error("no number word");
}

std::string wideWordFor(const WideNumberTable& table, __int128 value) {
  for (const auto& [word, v] : table) {
    if (v == value) return std::string(word);
  }
  throw std::logic_error("no scale word");
}

// Spoken words of 0..99, each word preceded by one space; 0 says nothing.
std::string belowHundred(int value) {
  const auto& ones = itn::en::cardinal::ONES.deref();
  const auto& tens = itn::en::cardinal::TENS.deref();
  if (value == 0) return "";
  if (value < 20) return " " + wordFor(ones, value);
  std::string words = " " + wordFor(tens, value / 10 * 10);
  if (value % 10 != 0) words += " " + wordFor(ones, value % 10);
  return words;
}

// Two digits (00 to 99) spoken; "00" says nothing when allowed at all.
void twoDigitWords(Graph& g, State from, State to, bool allowZero) {
  for (int value = allowZero ? 0 : 1; value < 100; ++value) {
    const std::string digits{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    g.path(from, digits, belowHundred(value), to);
  }
}

// A group of three digits other than zero, spoken, each word after a space.
// `leadingZeros` reads groups written with three digits (all but the first);
// the first group has one to three digits and no leading zero.
void groupWords(Graph& g, State from, State to, bool leadingZeros) {
  const auto& ones = itn::en::cardinal::ONES.deref();
  const State tens = g.add();
  for (int h = 1; h <= 9; ++h) {
    g.path(from, std::string(1, static_cast<char>('0' + h)), " " + wordFor(ones, h) + " hundred", tens);
  }
  twoDigitWords(g, tens, to, true);
  if (leadingZeros) {
    const State zero = g.add();
    g.arc(from, '0', 0, zero);
    twoDigitWords(g, zero, to, false);
    return;
  }
  for (int value = 1; value < 100; ++value) g.path(from, std::to_string(value), belowHundred(value), to);
}

// Integer digits as English words in groups of three with their scales.
void numberWords(Graph& g, State from, State to) {
  const auto& scales = itn::en::cardinal::SCALES.deref();
  g.path(from, "0", " " + wordFor(itn::en::cardinal::ONES.deref(), 0), to);
  auto scaleWord = [&](int groupsAfter) {
    __int128 scale = 1;
    for (int k = 0; k < groupsAfter; ++k) scale *= 1000;
    return groupsAfter == 0 ? std::string() : " " + wideWordFor(scales, scale);
  };
  // remaining[j]: j groups of three digits still to read.
  std::array<State, 8> remaining{};
  remaining[0] = to;
  for (int j = 1; j < 8; ++j) {
    remaining[j] = g.add();
    const State spoken = g.add();
    groupWords(g, remaining[j], spoken, true);
    g.path(spoken, "", scaleWord(j - 1), remaining[j - 1]);
    g.path(remaining[j], "000", "", remaining[j - 1]);
  }
  const State first = g.add();
  groupWords(g, from, first, false);
  for (int j = 0; j < 8; ++j) g.path(first, "", scaleWord(j), remaining[j]);
}

std::string scaleOfGroups(int groups) {
  __int128 scale = 1;
  for (int k = 0; k < groups; ++k) scale *= 1000;
  return wideWordFor(itn::en::cardinal::SCALES.deref(), scale);
}

std::string ordinalScaleOfGroups(int groups) {
  std::int64_t scale = 1;
  for (int k = 0; k < groups; ++k) scale *= 1000;
  return wordFor(itn::en::ordinal::ORDINAL_SCALES.deref(), scale);
}

// Spoken ordinal of 1..99, each word after a space: its last word is the
// ordinal one ("twenty first", "twelfth", "thirtieth").
std::string ordinalBelowHundred(int value) {
  const auto& ordinalOnes = itn::en::ordinal::ORDINAL_ONES.deref();
  if (value < 20) return " " + wordFor(ordinalOnes, value);
  if (value % 10 == 0) return " " + wordFor(itn::en::ordinal::ORDINAL_TENS.deref(), value);
  return " " + wordFor(itn::en::cardinal::TENS.deref(), value / 10 * 10) + " " + wordFor(ordinalOnes, value % 10);
}

// A group of three digits other than zero as the number's last spoken words,
// in ordinal form; `leadingZeros` as for `groupWords`.
void ordinalGroupWords(Graph& g, State from, State to, bool leadingZeros) {
  const auto& ones = itn::en::cardinal::ONES.deref();
  const State hundreds = g.add();
  for (int h = 1; h <= 9; ++h)
    g.path(from, std::string(1, static_cast<char>('0' + h)), " " + wordFor(ones, h), hundreds);
  g.path(hundreds, "00", " " + wordFor(itn::en::ordinal::ORDINAL_SCALES.deref(), 100), to);
  for (int value = 1; value < 100; ++value) {
    const std::string digits{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    g.path(hundreds, digits,
           " " + wideWordFor(itn::en::cardinal::SCALES.deref(), 100) + ordinalBelowHundred(value), to);
    if (leadingZeros) {
      g.path(from, "0" + digits, ordinalBelowHundred(value), to);
    } else {
      g.path(from, std::to_string(value), ordinalBelowHundred(value), to);
    }
  }
}

// Ordinal digits below 10^12 as English words, the last word in ordinal form:
// "21" "twenty first", "1000000" "one millionth", "1002" "one thousand second".
void ordinalNumberWords(Graph& g, State from, State to) {
  constexpr int kMaxGroupsAfterFirst = 3;
  g.path(from, "0", " " + wordFor(itn::en::ordinal::ORDINAL_ONES.deref(), 0), to);
  // zeros[j]: j groups of "000" end the number.
  std::array<State, kMaxGroupsAfterFirst + 1> zeros{};
  zeros[0] = to;
  for (int j = 1; j <= kMaxGroupsAfterFirst; ++j) {
    zeros[j] = g.add();
    g.path(zeros[j], "000", "", zeros[j - 1]);
  }
  // pending[j]: j groups still to read, and a later one is not zero.
  std::array<State, kMaxGroupsAfterFirst + 1> pending{};
  for (int j = 1; j <= kMaxGroupsAfterFirst; ++j) pending[j] = g.add();
  ordinalGroupWords(g, pending[1], to, true);
  for (int j = 2; j <= kMaxGroupsAfterFirst; ++j) {
    g.path(pending[j], "000", "", pending[j - 1]);
    const State spoken = g.add();
    groupWords(g, pending[j], spoken, true);
    g.path(spoken, "", " " + scaleOfGroups(j - 1), pending[j - 1]);
    g.path(spoken, "", " " + ordinalScaleOfGroups(j - 1), zeros[j - 1]);
  }
  ordinalGroupWords(g, from, to, false);
  const State first = g.add();
  groupWords(g, from, first, false);
  for (int k = 1; k <= kMaxGroupsAfterFirst; ++k) {
    g.path(first, "", " " + scaleOfGroups(k), pending[k]);
    g.path(first, "", " " + ordinalScaleOfGroups(k), zeros[k]);
  }
}

// One reading of the integer digits serves every number class: the
// verbalizer then also accepts mixes of their prefixes and suffixes, which
// no candidate of the driver ever is.
void englishVerbalizations(Graph& g, State from, State to) {
  const auto& ones = itn::en::cardinal::ONES.deref();
  const std::string end = "  }  } ";
  const State digits = g.add();
  for (const bool negative : {false, true}) {
    const std::string sign = negative ? "negative: \"-\" " : "";
    const std::string spokenSign = negative ? " minus" : "";
    g.path(from, " tokens {  cardinal { " + sign + "integer: \"", spokenSign, digits);
    g.path(from, " tokens {  decimal { " + sign + "integer_part: \"", spokenSign, digits);
  }
  const State whole = g.add();
  numberWords(g, digits, whole);
  g.path(whole, "\"" + end, "", to);
  g.path(whole, "\" preserve_order: true" + end, "", to);
  const State fraction = g.add();
  g.path(whole, "\" fractional_part: \"", " point", fraction);
  const State fractionDigit = g.add();
  for (int d = 0; d <= 9; ++d) {
    g.path(fraction, std::string(1, static_cast<char>('0' + d)), " " + wordFor(ones, d), fractionDigit);
    g.path(fractionDigit, std::string(1, static_cast<char>('0' + d)), " " + wordFor(ones, d), fractionDigit);
  }
  g.path(fractionDigit, "\" preserve_order: true" + end, "", to);
  const State ordinal = g.add();
  g.path(from, " tokens {  ordinal { integer: \"", "", ordinal);
  const State ordinalWhole = g.add();
  ordinalNumberWords(g, ordinal, ordinalWhole);
  g.path(ordinalWhole, "\"" + end, "", to);
}

using Verbalizations = void (*)(Graph&, State from, State to);

// The verbalizer: a name token's value is spoken as written; the language's
// own classes add their readings of the driver's candidate texts.
::fst::StdVectorFst verbalizer(Verbalizations classes) {
  Graph g;
  const State start = g.add();
  g.machine.SetStart(start);
  const State end = g.add();
  g.machine.SetFinal(end, Weight::One());
  const State value = g.add();
  g.path(start, " tokens { name: \"", "", value);
  g.copyBytes(value, kAllBytes, value);
  g.path(value, "\"  } ", "", end);
  if (classes) classes(g, start, end);
  return std::move(g.machine);
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Rewrites preferred over copying carry this weight, so the cheapest path
// takes every one it can.
constexpr float kRewriteWeight = -1.0f;

::fst::StdVectorFst englishPostProcess() {
  Graph g;
  const State wordStart = g.add();
  const State inWord = g.add();
  g.machine.SetStart(wordStart);
  g.machine.SetFinal(wordStart, Weight::One());
  g.machine.SetFinal(inWord, Weight::One());
  g.copyBytes(wordStart, kWhiteSpace, wordStart);
  g.copyBytes(inWord, kWhiteSpace, wordStart);
  const auto letters = minus(kAllBytes, kWhiteSpace);
  g.copyBytes(wordStart, letters, inWord);
  g.copyBytes(inWord, letters, inWord);
  for (const std::string article : {"a", "A"}) {
    for (const std::string word : {"eight", "eleven"}) {
      g.path(wordStart, article + " " + word, article + "n " + word, inWord, kRewriteWeight);
    }
  }
  return std::move(g.machine);
}

::fst::StdVectorFst hindiPostProcess() {
  Graph g;
  const State text = g.add();
  g.machine.SetStart(text);
  g.machine.SetFinal(text, Weight::One());
  g.copyBytes(text, kAllBytes, text);
  for (const auto& pair : tn::hi::kNuktaPairs) {
    g.path(text, utf8(pair.precomposed), utf8(pair.consonant) + utf8(tn::hi::kNukta), text, kRewriteWeight);
  }
  return std::move(g.machine);
}

// Trims, removes empty transitions, sorts every state's arcs by input label
// and renumbers the states so that the start has the number the role gives.
::fst::StdVectorFst finished(::fst::StdVectorFst machine, State startNumber) {
  ::fst::RmEpsilon(&machine);
  ::fst::Connect(&machine);
  const State count = machine.NumStates();
  if (count <= startNumber) throw std::logic_error("grammar too small for its start state");
  std::vector<State> order(static_cast<std::size_t>(count));
  const State start = machine.Start();
  for (State s = 0; s < count; ++s) order[static_cast<std::size_t>(s)] = s;
  std::swap(order[static_cast<std::size_t>(start)], order[static_cast<std::size_t>(startNumber)]);
  ::fst::StateSort(&machine, order);
  ::fst::ArcSort(&machine, ::fst::ILabelCompare<StdArc>());
  if (machine.Start() != startNumber) throw std::logic_error("start state not placed");
  return machine;
}

}  // namespace

std::vector<Member> buildMembers() {
  struct Language {
    const char* code;
    ClassReadings readings;
    Verbalizations verbalizations;
    bool spaceTokens;
    State verbalizeStart;
  };
  const Language languages[] = {
      {"hi", hindiReadings, nullptr, false, 1},   {"ja", japaneseReadings, nullptr, true, 0},
      {"fr", frenchReadings, nullptr, false, 1},  {"zh", chineseReadings, nullptr, true, 0},
      {"de", germanReadings, nullptr, false, 1},  {"en", englishReadings, englishVerbalizations, false, 1},
      {"es", spanishReadings, nullptr, false, 1},
  };
  std::vector<Member> members;
  for (const auto& language : languages) {
    const std::string code = language.code;
    members.push_back({code + "_classify.fst", finished(classifier(language.readings, language.spaceTokens), 0)});
    members.push_back(
        {code + "_verbalize.fst", finished(verbalizer(language.verbalizations), language.verbalizeStart)});
    if (code == "hi") members.push_back({"hi_postprocess.fst", finished(hindiPostProcess(), 0)});
    if (code == "en") members.push_back({"en_postprocess.fst", finished(englishPostProcess(), 0)});
  }
  return members;
}

}  // namespace oskeline::grammar_builder
