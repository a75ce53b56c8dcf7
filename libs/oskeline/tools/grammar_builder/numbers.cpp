#include "libs/oskeline/tools/grammar_builder/numbers.h"

#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/de/ordinal.h"
#include "libs/oskeline/src/tn/en/money.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/ordinal.h"
#include "libs/oskeline/src/tn/es/cardinal.h"
#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/fr/ordinal.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/tools/grammar_builder/keyed_states.h"

#include <array>
#include <map>
#include <stdexcept>
#include <tuple>

namespace oskeline::grammar_builder {

namespace {

std::int64_t powerOf10(int exponent) {
  std::int64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

std::string padded2(std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string padded(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  return std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

// --- Written integers -----------------------------------------------------

// Key of the grouped reader: the group (0 the first), the digits read of it
// and the significant digits read so far (0 while only zeros were read).
using GroupKey = std::tuple<int, int, int>;

// A digit of a written number: a leading zero is dropped, every other digit
// copied; false when the number would have too many digits.
template <typename Next>
void digitStep(Sketch& g, State from, int significant, const Next& next) {
  if (significant == 0) {
    g.arc(from, '0', 0, next(0));
  } else if (significant < kMaxDigits) {
    g.arc(from, '0', '0', next(significant + 1));
  }
  if (significant < kMaxDigits) {
    for (int d = '1'; d <= '9'; ++d) g.arc(from, d, d, next(significant + 1));
  }
}

// The end of a written number: "0" for one of zeros only.
void integerEnd(Sketch& g, State from, int significant, State to) {
  g.path(from, "", significant == 0 ? "0" : "", to);
}

void groupedInteger(Sketch& g, State from, State to, const std::string& separator, bool indian) {
  KeyedStates<GroupKey> reach(g);
  // The first group: 1 to 3 digits (1 to 2 Indian), then a separator.
  const int firstMost = indian ? 2 : 3;
  digitStep(g, from, 0, [&](int significant) { return reach({0, 1, significant}); });
  while (const auto item = reach.next()) {
    const auto& [key, here] = *item;
    const auto [group, read, significant] = key;
    const bool first = group == 0;
    if (first) {
      if (read < firstMost) digitStep(g, here, significant, [&](int s) { return reach({0, read + 1, s}); });
      g.path(here, separator, "", reach({1, 0, significant}));
      continue;
    }
    if (read < 3) digitStep(g, here, significant, [&](int s) { return reach({1, read + 1, s}); });
    if (indian) {
      if (read == 2) g.path(here, separator, "", reach({1, 0, significant}));
      if (read == 3) integerEnd(g, here, significant, to);
    } else if (read == 3) {
      g.path(here, separator, "", reach({1, 0, significant}));
      integerEnd(g, here, significant, to);
    }
  }
}

// --- Number words -----------------------------------------------------------

// A number of groups of three digits, the top group first: the text of a
// nonzero group comes from `item`, with its join in front unless it is the
// first; the last nonzero group may be spoken by `last` instead (an ordinal's
// last words), the groups after it all zeros.
struct ThousandsNumber {
  // slot (0 the lowest), count, first, whether the slot above was nonzero
  std::function<std::string(int, std::int64_t, bool, bool)> item;
  std::function<std::string(int, std::int64_t, bool, bool)> last;
  std::optional<std::string> zero;
};

void thousandsNumber(Sketch& g, State from, State to, const ThousandsNumber& number) {
  constexpr int kSlots = kMaxDigits / 3;
  if (number.zero) g.path(from, "0", *number.zero, to);
  // next[j][adjacent]: slot j is read next, the slot above it nonzero or
  // not. With last words of their own, an item that is not the last leaves
  // a nonzero group to come, so each number has one reading.
  std::array<std::array<State, 2>, kSlots> next{};
  std::array<State, kSlots> zeros{};  // zeros[j]: slots j and below are zeros
  for (int j = 0; j < kSlots; ++j) {
    next[j] = {g.add(), g.add()};
    zeros[j] = g.add();
  }
  const bool distinctLast = static_cast<bool>(number.last);
  auto after = [&](int j, bool nonZero) { return j == 0 ? to : next[j - 1][nonZero ? 1 : 0]; };
  auto zerosAfter = [&](int j) { return j == 0 ? to : zeros[j - 1]; };
  for (int j = 0; j < kSlots; ++j) {
    g.path(zeros[j], "000", "", zerosAfter(j));
    for (int adjacent = 0; adjacent < 2; ++adjacent) {
      const State here = next[j][adjacent];
      if (j > 0 || !distinctLast) g.path(here, "000", "", after(j, false));
      if (j > 0 || !distinctLast) {
        valuePaths(g, here, after(j, true), 3, 1, 999,
                   [&](std::int64_t c) { return number.item(j, c, false, adjacent != 0); });
      }
      if (distinctLast) {
        valuePaths(g, here, zerosAfter(j), 3, 1, 999,
                   [&](std::int64_t c) { return number.last(j, c, false, adjacent != 0); });
      }
    }
    // The top group: 1 to 3 digits without a zero in front.
    if (j > 0 || !distinctLast) {
      canonicalValuePaths(g, from, after(j, true), 1, 999,
                          [&](std::int64_t c) { return number.item(j, c, true, false); });
    }
    if (distinctLast) {
      canonicalValuePaths(g, from, zerosAfter(j), 1, 999,
                          [&](std::int64_t c) { return number.last(j, c, true, false); });
    }
  }
}

std::int64_t groupValue(std::int64_t count, int slot) { return count * powerOf10(3 * slot); }

std::string joined(bool first, const std::string& text) { return first ? text : " " + text; }

ThousandsNumber englishNumber(Words words) {
  ThousandsNumber number;
  number.zero = tn::en::number_to_words(0);
  number.item = [words](int slot, std::int64_t c, bool first, bool) {
    if (slot == 0 && words == Words::english_and) return joined(first, tn::en::number_to_words_and(c));
    // The words of an amount after larger groups: 1005 is "... and five".
    if (slot == 0 && words == Words::english_amount) {
      if (first) return tn::en::money::amount_words(c);
      const std::string after = tn::en::money::amount_words(1000 + c);
      return after.substr(after.find("thousand") + 8);
    }
    return joined(first, tn::en::number_to_words(groupValue(c, slot)));
  };
  if (words == Words::ordinal) {
    number.zero = tn::en::ordinal::ordinal_words(0);
    number.last = [](int slot, std::int64_t c, bool first, bool) {
      return joined(first, tn::en::ordinal::ordinalize(tn::en::number_to_words(groupValue(c, slot))));
    };
  }
  return number;
}

// "zweitausendvierundzwanzig": a count below a hundred joins the thousands
// before it.
std::string germanJoined(int slot, std::int64_t c, bool first, bool adjacent, const std::string& text) {
  if (first || (slot == 0 && adjacent && c <= 99)) return text;
  return " " + text;
}

ThousandsNumber germanNumber(Words words) {
  ThousandsNumber number;
  number.zero = tn::de::number_to_words(0);
  number.item = [](int slot, std::int64_t c, bool first, bool adjacent) {
    return germanJoined(slot, c, first, adjacent, tn::de::number_to_words(groupValue(c, slot)));
  };
  if (words == Words::ordinal || words == Words::ordinal_en || words == Words::ordinal_er || words == Words::ordinal_es) {
    number.zero.reset();
    // The last group's ordinal is the rule's own for its value; a larger
    // last group (the rest all zeros) takes "ste".
    const std::string ending = words == Words::ordinal_en   ? "n"
                               : words == Words::ordinal_er ? "r"
                               : words == Words::ordinal_es ? "s"
                                                            : "";
    number.last = [ending](int slot, std::int64_t c, bool first, bool adjacent) {
      const std::string text = slot == 0 ? *tn::de::ordinal::parse(std::to_string(c) + ".")
                                         : tn::de::number_to_words(groupValue(c, slot)) + "ste";
      return germanJoined(slot, c, first, adjacent, text + ending);
    };
  }
  return number;
}

ThousandsNumber frenchNumber(Words words) {
  ThousandsNumber number;
  number.zero = tn::fr::number_to_words(0);
  // After larger groups a group reads as it does after "mille" ("mille deux cents").
  auto text = [](int slot, std::int64_t c, bool first) {
    if (slot == 0 && !first) {
      const std::string after = tn::fr::number_to_words(1000 + c);
      return after.substr(after.find(' ') + 1);
    }
    return tn::fr::number_to_words(groupValue(c, slot));
  };
  number.item = [text](int slot, std::int64_t c, bool first, bool) { return joined(first, text(slot, c, first)); };
  if (words == Words::ordinal) {
    number.zero.reset();
    number.last = [text](int slot, std::int64_t c, bool first, bool) {
      return joined(first, tn::fr::ordinal::ordinal_words(text(slot, c, first)));
    };
  }
  return number;
}

// Spanish counts of millions and billions run to 999999: the thousands of a
// count stand before its scale word ("mil quinientos millones").
void spanishNumber(Sketch& g, State from, State to, Words words) {
  constexpr int kSlots = kMaxDigits / 3;
  auto below = [](std::int64_t c) { return tn::es::number_to_words(c); };
  // Before "mil" and the scale words a final "uno" is shortened.
  auto scaled = [](std::int64_t c) { return tn::es::money::apocope(tn::es::number_to_words(c)); };
  auto shortened = [words](std::string text) {
    if (words == Words::apocope) return tn::es::money::apocope(text);
    return words == Words::feminine ? tn::es::cardinal::feminine(text) : text;
  };
  // text of slot j with count c; `higher`: the slot above within the same
  // scale (5 over 4, 3 over 2) was nonzero.
  auto item = [&](int j, std::int64_t c, bool first, bool higher) -> std::optional<std::string> {
    const std::string space = first ? "" : " ";
    switch (j) {
      case 5:
      case 3:
        if (c == 0) return std::string();
        return space + (c == 1 ? std::string("mil") : scaled(c) + " mil");
      case 4:
      case 2: {
        const char* plural = j == 4 ? " billones" : " millones";
        const char* single = j == 4 ? "un billon" : "un millon";
        if (higher) return (c == 0 ? std::string() : " " + scaled(c)) + plural;
        if (c == 0) return std::string();
        return space + (c == 1 ? std::string(single) : scaled(c) + plural);
      }
      case 1:
        if (c == 0) return std::string();
        return space + (c == 1 ? std::string("mil") : scaled(c) + " mil");
      default:
        if (c == 0) return std::string();
        return space + below(c);
    }
  };
  g.path(from, "0", "cero", to);
  // next[j][higher]: slot j read next. With the shortened last words an
  // item that is not the last leaves a nonzero slot to come (`pending`), so
  // each number has one reading.
  const bool distinctLast = words == Words::apocope || words == Words::feminine;
  std::array<std::array<State, 2>, kSlots> next{};
  std::array<std::array<State, 2>, kSlots> pending{};
  std::array<State, kSlots> zeros{};
  for (int j = 0; j < kSlots; ++j) {
    next[j] = {g.add(), g.add()};
    pending[j] = {g.add(), g.add()};
    zeros[j] = g.add();
  }
  // A count of the upper slot of a scale makes the lower one "higher"; the
  // lower one then speaks the scale word whatever its count.
  auto upper = [](int j) { return j == 5 || j == 3; };
  auto target = [&](int j, bool higher, bool spoken) {
    if (j == 0) return to;
    return (distinctLast && spoken) ? pending[j - 1][higher ? 1 : 0] : next[j - 1][higher ? 1 : 0];
  };
  auto zerosAfter = [&](int j) { return j == 0 ? to : zeros[j - 1]; };
  for (int j = 0; j < kSlots; ++j) {
    g.path(zeros[j], "000", "", zerosAfter(j));
    for (int higher = 0; higher < 2; ++higher) {
      for (const bool isPending : {false, true}) {
        if (isPending && !distinctLast) continue;
        const State here = isPending ? pending[j][higher] : next[j][higher];
        for (std::int64_t c = 0; c <= 999; ++c) {
          const std::string text = *item(j, c, false, higher != 0);
          const bool makesHigher = upper(j) && c != 0;
          const bool spoken = isPending || !text.empty();
          // Nothing spoken from here on: the last words were spoken before.
          if (text.empty()) {
            if (j > 0 || !isPending) g.path(here, padded(c, 3), "", target(j, makesHigher, spoken));
            continue;
          }
          if (!distinctLast || makesHigher) {
            if (j > 0 || !distinctLast) g.path(here, padded(c, 3), text, target(j, makesHigher, true));
            continue;
          }
          if (j > 0) g.path(here, padded(c, 3), text, target(j, false, true));
          g.path(here, padded(c, 3), shortened(text), zerosAfter(j));
        }
      }
    }
    for (std::int64_t c = 1; c <= 999; ++c) {
      const std::string digits = std::to_string(c);
      const std::string text = *item(j, c, true, false);
      const bool makesHigher = upper(j);
      if (!distinctLast || makesHigher) {
        if (j > 0 || !distinctLast) g.path(from, digits, text, target(j, makesHigher, true));
        continue;
      }
      if (j > 0) g.path(from, digits, text, target(j, false, true));
      g.path(from, digits, shortened(text), zerosAfter(j));
    }
  }
}

// Hindi groups: the last three digits, then two digits each for hazaar,
// lakh, crore and arab, then the count of kharab in pairs of digits, whose
// hundreds nest ("ek sau chauraasi sau chhiyaalees kharab").
void hindiNumber(Sketch& g, State from, State to) {
  const auto& words = tn::hi::HUNDRED_WORDS;
  auto restText = [&](std::int64_t c) {
    std::string text;
    if (c >= 100) text = std::string(words[static_cast<std::size_t>(c / 100)]) + " sau";
    if (c % 100 != 0) text += (text.empty() ? "" : " ") + std::string(words[static_cast<std::size_t>(c % 100)]);
    return text;
  };
  static constexpr const char* kScales[] = {"hazaar", "lakh", "crore", "arab"};
  g.path(from, "0", "shunya", to);
  // slot[k]: the two-digit slot k (0 hazaar to 3 arab) is read next; rest: the last three digits.
  const State rest = g.add();
  std::array<State, 4> slot{};
  for (State& s : slot) s = g.add();
  auto afterSlot = [&](int k) { return k == 0 ? rest : slot[static_cast<std::size_t>(k - 1)]; };
  valuePaths(g, rest, to, 3, 0, 999, [&](std::int64_t c) { return c == 0 ? std::string() : " " + restText(c); });
  canonicalValuePaths(g, from, to, 1, 999, [&](std::int64_t c) { return restText(c); });
  for (int k = 0; k < 4; ++k) {
    auto scaled = [&](std::int64_t c, bool first) -> std::string {
      if (c == 0) return "";
      return (first ? "" : " ") + std::string(words[static_cast<std::size_t>(c)]) + " " + kScales[k];
    };
    valuePaths(g, slot[static_cast<std::size_t>(k)], afterSlot(k), 2, 0, 99,
               [&](std::int64_t c) { return scaled(c, false); });
    canonicalValuePaths(g, from, afterSlot(k), 1, 99, [&](std::int64_t c) { return scaled(c, true); });
  }
  // The kharab count: a first pair of one or two digits, then whole pairs
  // each after "sau", then "kharab" (at most seven digits fit 18).
  const State pairs = g.add();
  canonicalValuePaths(g, from, pairs, 1, 99, [&](std::int64_t c) { return std::string(words[static_cast<std::size_t>(c)]); });
  State current = pairs;
  for (int more = 0; more <= 3; ++more) {
    g.path(current, "", " kharab", slot[3]);
    if (more == 3) break;
    const State next = g.add();
    valuePaths(g, current, next, 2, 0, 99, [&](std::int64_t c) {
      return c == 0 ? std::string(" sau") : " sau " + std::string(words[static_cast<std::size_t>(c)]);
    });
    current = next;
  }
}

// A group of four digits is cut into its first two digits (the head) and
// its last two (the tail), so that a language's words of the group are
// drawn as 100 heads and a few hundred tails instead of 10,000 paths. The
// head's words lead into one of `classes` states, a class of what they
// said; the tail's words follow from that class. Class 0 is the head "00",
// which said nothing.
struct FourDigitWords {
  std::function<int(std::int64_t head)> headClass;
  std::function<std::string(std::int64_t head)> head;
  std::function<std::string(int headClass, std::int64_t tail)> tail;
  int classes = 1;
};

// The states after the heads, and the tails from each to `to`; a group of
// value 0 is left to the caller.
std::vector<State> groupTails(Sketch& g, State to, const FourDigitWords& words) {
  std::vector<State> after(static_cast<std::size_t>(words.classes));
  for (State& s : after) s = g.add();
  for (int c = 0; c < words.classes; ++c) {
    for (std::int64_t tail = c == 0 ? 1 : 0; tail <= 99; ++tail) {
      g.path(after[static_cast<std::size_t>(c)], padded2(tail), words.tail(c, tail), to);
    }
  }
  return after;
}

// A group of four digits, zeros in front included, of value 1 to 9999;
// `before` is said before each head's words.
void paddedGroup(Sketch& g, State from, State to, const FourDigitWords& words,
                 const std::function<std::string(std::int64_t head)>& before) {
  const std::vector<State> after = groupTails(g, to, words);
  for (std::int64_t head = 0; head <= 99; ++head) {
    g.path(from, padded2(head), before(head) + words.head(head),
           after[static_cast<std::size_t>(words.headClass(head))]);
  }
}

// A group written without zeros in front, of value 1 to 9999: below 100 it
// has no head, from 100 to 999 a head of one digit.
void canonicalGroup(Sketch& g, State from, State to, const FourDigitWords& words) {
  const std::vector<State> after = groupTails(g, to, words);
  for (std::int64_t value = 1; value <= 99; ++value) {
    g.path(from, std::to_string(value), words.tail(0, value), to);
  }
  for (std::int64_t head = 1; head <= 99; ++head) {
    g.path(from, std::to_string(head), words.head(head), after[static_cast<std::size_t>(words.headClass(head))]);
  }
}

// The tail's words as the rule says them after a head of class `headClass`,
// taken from the rule's words of a whole group with a head of that class.
FourDigitWords groupWords(const std::function<std::string(std::int64_t)>& rule,
                          const std::vector<std::int64_t>& classHeads,
                          const std::function<int(std::int64_t head)>& headClass) {
  FourDigitWords words;
  words.classes = static_cast<int>(classHeads.size());
  words.headClass = headClass;
  words.head = [rule](std::int64_t head) { return head == 0 ? std::string() : rule(head * 100); };
  words.tail = [rule, classHeads](int c, std::int64_t tail) {
    const std::int64_t head = classHeads[static_cast<std::size_t>(c)];
    if (head == 0) return rule(tail);
    if (tail == 0) return std::string();
    const std::string before = rule(head * 100);
    const std::string whole = rule(head * 100 + tail);
    if (whole.compare(0, before.size(), before) != 0) {
      throw std::logic_error("a group's words do not begin with its head's");
    }
    return whole.substr(before.size());
  };
  return words;
}

// Japanese groups: thousands, hundreds, tens and units words joined by
// spaces; a head either said nothing or something.
FourDigitWords japaneseGroup() {
  return groupWords([](std::int64_t v) { return tn::ja::number_to_words(v); }, {0, 1},
                    [](std::int64_t head) { return head == 0 ? 0 : 1; });
}

// Chinese groups: "ling" stands where a zero comes between spoken digits,
// so a head that said thousands but no hundreds is a class of its own; and
// "shi" alone reads ten to nineteen of a group below twenty.
FourDigitWords chineseGroup() {
  return groupWords([](std::int64_t v) { return tn::zh::number_to_words(v); }, {0, 10, 11},
                    [](std::int64_t head) { return head == 0 ? 0 : head % 10 == 0 ? 1 : 2; });
}

std::string spaceBefore(std::int64_t) { return " "; }

// Japanese: groups of four digits named man, oku, man oku (10^12) and kei;
// the last group's words are `last`'s, which may end in a counter's form.
void japaneseNumber(Sketch& g, State from, State to, const FourDigitWords& last) {
  g.path(from, "0", "zero", to);
  // next[j][manOku]: slot j is read next; for slot 2, whether slot 3 (man
  // oku) was said, after which slot 2 says "oku" even when zero.
  constexpr int kSlots = 5;
  static constexpr const char* kScales[] = {"", " man", " oku", " man", " kei"};
  std::array<std::array<State, 2>, kSlots> next{};
  for (auto& pair : next) pair = {g.add(), g.add()};
  auto after = [&](int j, bool manOku) { return j == 0 ? to : next[static_cast<std::size_t>(j - 1)][manOku ? 1 : 0]; };
  const FourDigitWords group = japaneseGroup();
  for (int j = 0; j < kSlots; ++j) {
    for (int manOku = 0; manOku < 2; ++manOku) {
      if (manOku == 1 && j != 2) continue;
      const State here = next[static_cast<std::size_t>(j)][static_cast<std::size_t>(manOku)];
      g.path(here, "0000", manOku == 1 ? " oku" : "", after(j, false));
      const State spoken = g.add();
      paddedGroup(g, here, spoken, j == 0 ? last : group, spaceBefore);
      g.path(spoken, "", kScales[j], after(j, j == 3));
    }
    const State top = g.add();
    canonicalGroup(g, from, top, j == 0 ? last : group);
    g.path(top, "", kScales[j], after(j, j == 3));
  }
}

void japaneseNumber(Sketch& g, State from, State to) { japaneseNumber(g, from, to, japaneseGroup()); }

// Chinese: groups of four digits named wan, yi, zhao and jing; "ling" before
// a last group below a thousand after larger groups.
void chineseNumber(Sketch& g, State from, State to, bool counting) {
  g.path(from, "0", "ling", to);
  static constexpr const char* kScales[] = {"", " wan", " yi", " zhao", " jing"};
  constexpr int kSlots = 5;
  std::array<State, kSlots> next{};
  for (State& s : next) s = g.add();
  auto after = [&](int j) { return j == 0 ? to : next[static_cast<std::size_t>(j - 1)]; };
  const FourDigitWords group = chineseGroup();
  // The first group says the leading two of a count.
  const FourDigitWords first =
      counting ? groupWords([](std::int64_t v) { return tn::zh::count_words(v); }, {0, 10, 11},
                            [](std::int64_t head) { return head == 0 ? 0 : head % 10 == 0 ? 1 : 2; })
               : group;
  for (int j = 0; j < kSlots; ++j) {
    const State here = next[static_cast<std::size_t>(j)];
    g.path(here, "0000", "", after(j));
    const State spoken = g.add();
    if (j == 0) {
      paddedGroup(g, here, spoken, group, [](std::int64_t head) { return head < 10 ? " ling " : " "; });
    } else {
      paddedGroup(g, here, spoken, group, spaceBefore);
    }
    g.path(spoken, "", kScales[j], after(j));
    const State top = g.add();
    canonicalGroup(g, from, top, first);
    g.path(top, "", kScales[j], after(j));
  }
}

}  // namespace

void japaneseCountWords(Sketch& g, State from, State to, const std::function<std::string(std::int64_t)>& words) {
  japaneseNumber(g, from, to, groupWords(words, {0, 1}, [](std::int64_t head) { return head == 0 ? 0 : 1; }));
}

const std::set<int>& digitBytes() {
  static const std::set<int> bytes = byteRange('0', '9');
  return bytes;
}

const std::set<int>& nonZeroDigitBytes() {
  static const std::set<int> bytes = byteRange('1', '9');
  return bytes;
}

void valuePaths(Sketch& g, State from, State to, int width, std::int64_t low, std::int64_t high,
                const std::function<std::optional<std::string>(std::int64_t)>& text) {
  for (std::int64_t value = low; value <= high; ++value) {
    if (const std::optional<std::string> spoken = text(value)) g.path(from, padded(value, width), *spoken, to);
  }
}

void canonicalValuePaths(Sketch& g, State from, State to, std::int64_t low, std::int64_t high,
                         const std::function<std::optional<std::string>(std::int64_t)>& text) {
  for (std::int64_t value = low; value <= high; ++value) {
    if (const std::optional<std::string> spoken = text(value)) g.path(from, std::to_string(value), *spoken, to);
  }
}

namespace {

// A run of ASCII digits without a zero in front, or "0" alone.
void unpaddedInteger(Sketch& g, State from, State to) {
  g.path(from, "0", "0", to);
  unpaddedDigits(g, {from}, to, kMaxDigits);
}

}  // namespace

void writtenInteger(Sketch& g, State from, State to, const IntegerShape& shape) {
  if (shape.unpadded) {
    unpaddedInteger(g, from, to);
  } else {
    plainInteger(g, from, to);
  }
  for (const std::string& separator : shape.separators) {
    groupedInteger(g, from, to, separator, false);
    if (shape.indian) groupedInteger(g, from, to, separator, true);
  }
}

void groupedOnlyInteger(Sketch& g, State from, State to, const std::string& separator) {
  groupedInteger(g, from, to, separator, false);
}

void plainInteger(Sketch& g, State from, State to) {
  std::vector<State> significant(kMaxDigits + 1);
  for (State& s : significant) s = g.add();
  digitStep(g, from, 0, [&](int s) { return significant[static_cast<std::size_t>(s)]; });
  for (int s = 0; s <= kMaxDigits; ++s) {
    digitStep(g, significant[static_cast<std::size_t>(s)], s,
              [&](int n) { return significant[static_cast<std::size_t>(n)]; });
    integerEnd(g, significant[static_cast<std::size_t>(s)], s, to);
  }
}

void copiedDigits(Sketch& g, State from, State to, int most) {
  State current = from;
  for (int i = 0; i < most; ++i) {
    const State next = g.add();
    g.copyBytes(current, digitBytes(), next);
    g.arc(next, 0, 0, to);
    current = next;
  }
}

void unpaddedDigits(Sketch& g, std::initializer_list<State> entries, State to, int most) {
  State current = g.add();
  for (const State entry : entries) g.copyBytes(entry, nonZeroDigitBytes(), current);
  for (int read = 1; read < most; ++read) {
    g.arc(current, 0, 0, to);
    const State next = g.add();
    g.copyBytes(current, digitBytes(), next);
    current = next;
  }
  g.arc(current, 0, 0, to);
}

void numberWords(Sketch& g, State from, State to, Language language, Words words) {
  switch (language) {
    case Language::en: return thousandsNumber(g, from, to, englishNumber(words));
    case Language::de: return thousandsNumber(g, from, to, germanNumber(words));
    case Language::fr: return thousandsNumber(g, from, to, frenchNumber(words));
    case Language::es: return spanishNumber(g, from, to, words);
    case Language::hi: return hindiNumber(g, from, to);
    case Language::ja: return japaneseNumber(g, from, to);
    case Language::zh: return chineseNumber(g, from, to, words == Words::counting);
  }
  throw std::logic_error("no number words");
}

}  // namespace oskeline::grammar_builder
