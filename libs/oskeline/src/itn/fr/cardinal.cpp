/*
 * Reads French number words into a 128-bit value and writes values as digits. words_to_number does
 * the arithmetic: it builds the group under way in `current` and moves it to `total` when a scale
 * word from "mille" upwards closes it. parse wraps it for whole phrases, declining those better
 * left as words and handling the minus sign. The three tables and words_to_number are open to
 * other rules, so a change to them reaches beyond parse.
 */
#include "libs/oskeline/src/itn/fr/cardinal.h"

#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>

namespace oskeline::itn::fr::cardinal {

namespace {

// Seventeen to nineteen need no entry: "dix-sept" is read as two words, 10 + 7.
NumberTable buildFrenchOnes(const void*) {
  return makeTable<std::int64_t>({{"zero", 0}, {"un", 1}, {"une", 1}, {"deux", 2}, {"trois", 3}, {"quatre", 4},
                                  {"cinq", 5}, {"six", 6}, {"sept", 7}, {"huit", 8}, {"neuf", 9}, {"dix", 10},
                                  {"onze", 11}, {"douze", 12}, {"treize", 13}, {"quatorze", 14}, {"quinze", 15},
                                  {"seize", 16}});
}

// The tens are simply added to what follows, so "soixante-dix" is 60 + 10 and "soixante et onze"
// is 60 + 11.
NumberTable buildFrenchTens(const void*) {
  return makeTable<std::int64_t>({{"trente", 30}, {"quarante", 40}, {"cinquante", 50}, {"soixante", 60},
                                  {"septante", 70}, {"huitante", 80}, {"octante", 80}, {"nonante", 90}});
}

// "cent" shares this table but not the treatment of the others: it multiplies the open group
// without closing it.
WideNumberTable buildFrenchScales(const void*) {
  return makeTable<__int128>({{"cent", powerOfTen(2)}, {"cents", powerOfTen(2)}, {"mille", powerOfTen(3)},
                              {"million", powerOfTen(6)}, {"millions", powerOfTen(6)},
                              {"milliard", powerOfTen(9)}, {"milliards", powerOfTen(9)},
                              {"billion", powerOfTen(12)}, {"billions", powerOfTen(12)},
                              {"billiard", powerOfTen(15)}, {"billiards", powerOfTen(15)},
                              {"trillion", powerOfTen(18)}, {"trillions", powerOfTen(18)}});
}

// Single digits stay words when they are the whole phrase.
constexpr auto kFrenchDigitWords =
    std::to_array<std::string_view>({"un", "une", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"});
// Pieces that make a phrase with spaces a number, anywhere in it ("mil"
// covers "mille", "million" and "milliard").
constexpr auto kFrenchNumberMarkers =
    std::to_array<std::string_view>({"cent", "mil", "billion", "billiard", "trillion", " et "});

// Both helpers return false on overflow and leave a wrapped value in `into`, so the caller has to
// give up at once.
bool addFrench(__int128& into, __int128 value) { return !__builtin_add_overflow(into, value, &into); }
bool multiplyFrench(__int128& into, __int128 value) { return !__builtin_mul_overflow(into, value, &into); }

}  // namespace

const Lazy<NumberTable> ONES(buildFrenchOnes);
const Lazy<NumberTable> TENS(buildFrenchTens);
const Lazy<WideNumberTable> SCALES(buildFrenchScales);

std::optional<__int128> words_to_number(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) {
    if (c == '-') c = ' ';
  }
  // Only an "et" between two words is dropped. One at the start or end of the text stays, and the
  // reader refuses it as an unknown word.
  const std::string joined =
      text_routines::replace_all(text_routines::replace_all(copy, " et ", " "), "  ", " ");
  const std::vector<std::string_view> words = text_routines::split_white_space(joined);
  if (words.empty()) return std::nullopt;
  const NumberTable& ones = ONES.deref();
  const NumberTable& tens = TENS.deref();
  const WideNumberTable& scales = SCALES.deref();
  __int128 total = 0;
  __int128 current = 0;
  // What the last unit or tens word added: "quatre" before "vingt" makes
  // eighty.
  __int128 previous = 0;
  for (const std::string_view word : words) {
    if (const auto scale = scales.find(word); scale != scales.end()) {
      // "deux cent mille" makes `current` 2, then 200; "mille" adds 200 * 1000 to `total` and
      // empties `current` for the next group.
      if (scale->second == 100) {
        if (current == 0) {
          current = 100;
        } else if (!multiplyFrench(current, 100)) {
          return std::nullopt;
        }
      } else {
        // A scale word with nothing before it counts once: "mille" alone is 1000.
        __int128 group = current == 0 ? 1 : current;
        if (!multiplyFrench(group, scale->second) || !addFrench(total, group)) return std::nullopt;
        current = 0;
      }
      // Without this reset, the "quatre" of "quatre cent vingt" would still count before "vingt"
      // and give 476 instead of 420.
      previous = 0;
    } else if (const auto one = ones.find(word); one != ones.end()) {
      if (!addFrench(current, one->second)) return std::nullopt;
      previous = one->second;
    } else if (const auto ten = tens.find(word); ten != tens.end()) {
      if (!addFrench(current, ten->second)) return std::nullopt;
      previous = ten->second;
    } else if (word == "vingt" || word == "vingts") {
      if (previous >= 2 && previous <= 4) {
        // The units already counted are taken twenty times.
        if (!addFrench(current, 19 * previous)) return std::nullopt;
        // Now 40, 60 or 80, outside the range tested above, so another "vingt" adds a plain 20.
        previous *= 20;
      } else {
        if (!addFrench(current, 20)) return std::nullopt;
        previous = 20;
      }
    } else {
      return std::nullopt;
    }
  }
  __int128 result = total;
  // Adds the last group, which no scale word closed.
  if (!addFrench(result, current) || result == 0) return std::nullopt;
  return result;
}

std::string write_grouped(__int128 value) {
  const std::string digits = fmt::format("{}", value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever the digits left are a multiple of three: "1234567" is split before
    // index 1 and index 4, giving "1 234 567".
    if (i > 0 && digits.size() >= 4 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = text_routines::trim(lowered);
  // Other rules may still take these words, as returning nothing only means that this rule
  // declines.
  for (const std::string_view digit : kFrenchDigitWords) {
    if (text == digit) return std::nullopt;
  }
  // Answered here so that a lone "zero" never reaches the telephone rule.
  if (text == "zero") return std::string(text);
  // The test applies only to phrases with spaces, so "vingt-deux" skips it and is read as 22.
  if (text.find(' ') != std::string_view::npos) {
    bool numberLike = false;
    for (const std::string_view marker : kFrenchNumberMarkers) {
      numberLike = numberLike || text.find(marker) != std::string_view::npos;
    }
    // Equal first and last positions mean a single space, so "moins" with one word passes. "moins
    // cent vingt" has two spaces but passes through "cent" and gives "-120".
    const bool signedWord = text.starts_with("moins ") && text.find(' ') == text.rfind(' ');
    // Plain words without a scale word or "et" ("vingt deux") are declined.
    if (!numberLike && !signedWord) return std::nullopt;
  }
  bool negative = false;
  if (text.size() >= 6 && text.starts_with("moins ")) {
    negative = true;
    text.remove_prefix(6);
  }
  // "moins zero" ends here with nothing, since the reader refuses 0; "-0" can't be written.
  const std::optional<__int128> value = words_to_number(text);
  if (!value) return std::nullopt;
  return fmt::format("{}{}", negative ? "-" : "", *value);
}

}  // namespace oskeline::itn::fr::cardinal
