/*
 * Turns spoken English digit and number words into written phone numbers, dotted numbers, social
 * security numbers and mixed letter codes. parse lower-cases the text and tries the shapes in a
 * fixed order: dotted pieces, the "ssn" label, letter codes, and last the plain phone number. The
 * dotted and ssn branches are final, so a failure there gives nothing and does not fall through.
 * For phone and ssn text the words first become one plain string of digits, which is then cut into
 * groups by its length or by fixed positions, so the way the digits were spoken does not affect
 * the grouping.
 */
#include "libs/oskeline/src/itn/en/telephone.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace oskeline::itn::en::telephone {

namespace {

using PhoneWords = std::vector<std::string_view>;
using PhoneValue = std::optional<__int128>;

constexpr std::string_view kTeenWords[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kTensWords[] = {"twenty", "thirty",  "forty",  "fifty",
                                           "sixty",  "seventy", "eighty", "ninety"};
// A run of spelled letters is upper-cased when it equals one of these as a whole: "g p u" becomes
// "GPU", while "rtx" is not listed and stays lower-case.
constexpr std::string_view kHardwareWords[] = {"rx", "hdmi", "duv", "gtx", "amd", "cpu", "gpu", "usb"};
constexpr std::string_view kScaleWords[] = {"hundred",     "thousand",    "million",    "billion", "trillion",
                                            "quadrillion", "quintillion", "sextillion", "lakh",    "crore"};
// At least one of these must stand in the text before it is read as a plain phone number. The
// digit reader skips words without a value, so this test keeps ordinary sentences from reaching
// it.
constexpr std::string_view kTriggerWords[] = {
    "zero",     "one",     "two",     "three",     "four",     "five",     "six",    "seven",
    "eight",    "nine",    "oh",      "o",         "double",   "triple",   "ten",    "eleven",
    "twelve",   "thirteen", "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen",
    "twenty",   "thirty",  "forty",   "fifty",     "sixty",    "seventy",  "eighty", "ninety"};

template <typename List>
bool phoneListHas(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

bool is_teen_word(std::string_view word) { return phoneListHas(kTeenWords, word); }
bool is_tens_word(std::string_view word) { return phoneListHas(kTensWords, word); }
bool is_hardware_word(std::string_view word) { return phoneListHas(kHardwareWords, word); }

// Compares whole words, so a scale word inside a longer word does not count. parse uses it to turn
// away quantities such as "two hundred".
bool contains_scale_word(std::string_view text) {
  const PhoneWords words = text_routines::split_white_space(text);
  return std::any_of(words.begin(), words.end(), [](std::string_view w) { return phoneListHas(kScaleWords, w); });
}

// Reads two neighbouring words as one number, so "twenty" and "one" give 21. The result is empty
// when the pair does not read as a number.
PhoneValue pairValue(std::string_view first, std::string_view second) {
  return cardinal::words_to_number(fmt::format("{} {}", first, second));
}

// Writes plain decimal digits without padding, so a value of 5 adds one character. With `times` at
// 2 the whole number is repeated: 20 gives "2020".
void appendNumber(std::string& out, __int128 value, int times = 1) {
  for (int i = 0; i < times; ++i) fmt::format_to(std::back_inserter(out), "{}", value);
}

// "double" with the word after it: that digit or number twice; false when
// the next word is neither.
bool readDouble(const PhoneWords& words, std::size_t i, std::string& out) {
  // The bounds test comes before any use of words[i + 1], so a closing "double" is simply not a
  // match. On success the caller must step over two words, because this function does not move the
  // index.
  if (words[i] != "double" || i + 1 >= words.size()) return false;
  if (const auto digit = cardinal::digit_word_to_char(words[i + 1])) {
    out.append(2, *digit);
    return true;
  }
  if (const PhoneValue value = cardinal::words_to_number(words[i + 1])) {
    appendNumber(out, *value, 2);
    return true;
  }
  return false;
}

// The digits of spoken digits and numbers; nothing when there are none.
std::optional<std::string> words_to_digits(std::string_view text) {
  // Goes through the words from left to right and tries the longer readings first: "double" and
  // "triple" with their next word, then a digit, then a number with its neighbour, then a number
  // alone. A word that matches none of these adds nothing and the loop moves on.
  const PhoneWords words = text_routines::split_white_space(text);
  std::string out;
  for (std::size_t i = 0; i < words.size();) {
    if (readDouble(words, i, out)) {
      i += 2;
      continue;
    }
    // "triple" takes a digit word only, unlike "double", which also repeats numbers: "triple five"
    // gives "555".
    if (words[i] == "triple" && i + 1 < words.size()) {
      if (const auto digit = cardinal::digit_word_to_char(words[i + 1])) {
        out.append(3, *digit);
        i += 2;
        continue;
      }
    }
    if (const auto digit = cardinal::digit_word_to_char(words[i])) {
      out += *digit;
      ++i;
      continue;
    }
    if (const PhoneValue value = cardinal::words_to_number(words[i])) {
      if (i + 1 < words.size()) {
        // The pair is joined only when the second word changes the value, as in "twenty one", 21
        // against 20. Otherwise the first number is written alone and the second word gets its own
        // turn, so its digit is not lost.
        if (const PhoneValue joint = pairValue(words[i], words[i + 1]); joint && *joint != *value) {
          appendNumber(out, *joint);
          i += 2;
          continue;
        }
      }
      appendNumber(out, *value);
    }
    ++i;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One piece of a dotted number: digits and numbers, a word with its next
// word when the two read as one number; words without a value drop out.
std::string dottedPieceDigits(std::string_view piece) {
  // Digit words are taken before pairs, so "one ninety two" gives "1" and then 92, together "192".
  // Unlike words_to_digits, this reader has no "triple".
  const PhoneWords words = text_routines::split_white_space(piece);
  std::string out;
  for (std::size_t i = 0; i < words.size();) {
    if (readDouble(words, i, out)) {
      i += 2;
      continue;
    }
    if (const auto digit = cardinal::digit_word_to_char(words[i])) {
      out += *digit;
      ++i;
      continue;
    }
    // The pair must be tried before the single word, or "sixty eight" would be written as 60
    // followed by 8.
    if (i + 1 < words.size()) {
      if (const PhoneValue joint = pairValue(words[i], words[i + 1])) {
        appendNumber(out, *joint);
        i += 2;
        continue;
      }
    }
    if (const PhoneValue value = cardinal::words_to_number(words[i])) appendNumber(out, *value);
    ++i;
  }
  return out;
}

// Cuts the digits by their count: 7 as 3-4, 10 as 3-3-4, and 11 as a leading digit before the
// ten-digit form. Up to three digits stay whole, and the other lengths below 12 split after the
// third digit.
std::string groupedDigits(std::string_view d) {
  const std::size_t n = d.size();
  if (n <= 3) return std::string(d);
  if (n == 7) return fmt::format("{}-{}", d.substr(0, 3), d.substr(3));
  if (n == 10) return fmt::format("{}-{}-{}", d.substr(0, 3), d.substr(3, 3), d.substr(6));
  if (n == 11) return fmt::format("{} {}-{}-{}", d.substr(0, 1), d.substr(1, 3), d.substr(4, 3), d.substr(7));
  // Groups of 3, 4, n - 11 and 4 digits add up to n. With 13 digits that is 3, 4, 2 and 4;
  // starting at 12 keeps the third group from being empty.
  if (n >= 12) {
    return fmt::format("{} {} {} {}", d.substr(0, 3), d.substr(3, 4), d.substr(7, n - 11), d.substr(n - 4));
  }
  return fmt::format("{}-{}", d.substr(0, 3), d.substr(3));
}

// Expects trimmed, lower-cased text. A leading "plus " splits off a country code, and the
// remaining words go through words_to_digits and groupedDigits.
std::optional<std::string> format_phone_number(std::string_view t) {
  std::string code;
  std::string numberText(t);
  const bool plus = t.size() > 4 && t.starts_with("plus ");
  if (plus) {
    const PhoneWords words = text_routines::split_white_space(t.substr(5));
    std::size_t used = 0;
    const auto tens = [](std::string_view w) { return cardinal::TENS.deref().find(w) != cardinal::TENS.deref().end(); };
    // A tens word with its neighbour is tried first, so "plus forty four" gives the code 44 and
    // not 40 with a stray 4.
    if (words.size() >= 2 && tens(words[0])) {
      if (const PhoneValue value = pairValue(words[0], words[1]); value && *value >= 10 && *value <= 999) {
        code = fmt::format("{}", *value);
        used = 2;
      }
    }
    // Without such a pair the code is one digit word, or two when the next word is a digit as
    // well: "plus nine one" gives "91". A tens word that did not pair up stands alone as the code.
    if (used == 0 && !words.empty()) {
      if (const auto digit = cardinal::digit_word_to_char(words[0])) {
        code = *digit;
        used = 1;
        if (words.size() >= 2) {
          if (const auto second = cardinal::digit_word_to_char(words[1])) {
            code += *second;
            used = 2;
          }
        }
      } else if (tens(words[0])) {
        code = fmt::format("{}", cardinal::TENS.deref().at(words[0]));
        used = 1;
      }
    }
    // Only the words after the code are read for digits. If no code was found, numberText keeps
    // the full text and the result carries no "+".
    if (used > 0) numberText = text_routines::join_words(std::span(words).subspan(used));
  }
  const auto digits = words_to_digits(numberText);
  // One or two digits are too few for a phone number, unless "plus" was spoken.
  if (!digits || (!plus && digits->size() <= 2)) return std::nullopt;
  if (code.empty()) return groupedDigits(*digits);
  return fmt::format("+{} {}", code, groupedDigits(*digits));
}

// Spelled letters among numbers: "r t x thirty eighty" gives "rtx 3080".
// `t` is the typed text lower-cased: lower-casing makes no white space, so
// its words stand for the typed words one by one.
std::optional<std::string> letterCode(std::string_view typed, std::string_view t) {
  const PhoneWords words = text_routines::split_white_space(typed);
  const PhoneWords lowered = text_routines::split_white_space(t);
  // The words of both texts are matched by index below, so differing word counts make the reading
  // fail.
  if (words.size() < 2 || words.size() != lowered.size()) return std::nullopt;
  const auto letter = [](std::string_view w) { return w.size() == 1 && w[0] >= 'a' && w[0] <= 'z'; };
  const auto numberWord = [](std::string_view w) {
    return cardinal::digit_word_to_char(w) || is_teen_word(w) || is_tens_word(w);
  };
  // Needs a letter other than "o" and also a number word. "o" is left out because it is one of the
  // spoken forms among the number triggers and proves no spelled code.
  if (std::none_of(lowered.begin(), lowered.end(), [&](std::string_view w) { return letter(w) && w != "o"; }) ||
      std::none_of(lowered.begin(), lowered.end(), numberWord)) {
    return std::nullopt;
  }
  // When the text starts with a digit and holds nothing but letters and number words, it is
  // written without spaces: "five g" gives "5g".
  const bool strict = cardinal::digit_word_to_char(lowered[0]) &&
                      std::all_of(lowered.begin(), lowered.end(),
                                  [&](std::string_view w) { return letter(w) || numberWord(w); });
  std::string out;
  std::string letters;
  bool afterNumber = false;
  const auto spaceUnlessEnded = [&] {
    if (!out.empty() && out.back() != ' ') out += ' ';
  };
  const auto writeLetters = [&] { out += is_hardware_word(letters) ? text_routines::ascii_upper(letters) : letters; };
  for (std::size_t i = 0; i < words.size();) {
    const std::string_view w = lowered[i];
    if (letter(w) && w != "o") {
      letters += w;
      ++i;
      continue;
    }
    // Letters are collected until another kind of word arrives, so that the whole run can be
    // looked up in kHardwareWords. A run right after a number joins it; elsewhere, outside strict
    // mode, it gets a space on both sides. A lone "x" has no space after it: "core x five" gives
    // "core x5".
    if (!letters.empty()) {
      const bool spaced = !strict && !afterNumber;
      if (spaced) spaceUnlessEnded();
      writeLetters();
      if (spaced && letters != "x") out += ' ';
      letters.clear();
    }
    const std::string_view next = i + 1 < words.size() ? lowered[i + 1] : std::string_view();
    const PhoneValue value = cardinal::words_to_number(w);
    const bool tens = is_tens_word(w);
    // Dereferencing `value` and calling at(next) rely on the word lists: each teen and tens word
    // must be readable by cardinal::words_to_number, and each tens word must be a key of
    // cardinal::TENS. Keep them in step when adding a word.
    if ((tens || is_teen_word(w)) && is_tens_word(next)) {
      // "thirty eighty" is 3080, "nineteen ninety" 1990.
      const __int128 second = cardinal::TENS.deref().at(next);
      appendNumber(out, tens ? *value / 10 * 1000 + second : *value * 100 + second);
      afterNumber = true;
      i += 2;
    } else if (const PhoneValue joint = tens && !next.empty() ? pairValue(w, next) : std::nullopt;
               joint && *joint > *value) {
      appendNumber(out, *joint);
      afterNumber = true;
      i += 2;
    } else if (const auto digit = cardinal::digit_word_to_char(w)) {
      out += *digit;
      afterNumber = true;
      ++i;
    } else if (value && *value >= 10 && *value <= 99) {
      appendNumber(out, *value);
      afterNumber = true;
      ++i;
    } else {
      // Anything else, including numbers outside 10 to 99, is copied from the typed words and so
      // keeps its case.
      spaceUnlessEnded();
      out += words[i];
      afterNumber = false;
      ++i;
    }
  }
  if (!letters.empty()) writeLetters();
  // Text that comes out unchanged counts as no match, which lets parse go on to the phone number.
  if (out == typed) return std::nullopt;
  return out;
}

// "ssn" and nine digits, written 123-45-6789 after the label as typed.
RuleResult socialSecurityNumber(std::string_view typed) {
  const text_routines::LoweredText lowered = text_routines::lower_keeping_origins(typed);
  const std::string_view t = lowered.text;
  std::size_t at = t.find("ssn");
  // Lower-casing can change the length of the text, so a match counts only when both of its ends
  // map back to typed positions. The label is cut from the typed text at those offsets.
  while (at != std::string_view::npos && (!lowered.typed_offset(at) || !lowered.typed_offset(at + 3))) {
    at = t.find("ssn", at + 1);
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text_routines::trim_start(t.substr(at + 3));
  if (rest.starts_with("is ")) rest.remove_prefix(3);
  const auto digits = words_to_digits(rest);
  if (!digits || digits->size() < 9) return std::nullopt;
  const std::size_t labelStart = *lowered.typed_offset(at);
  const std::string_view label = typed.substr(labelStart, *lowered.typed_offset(at + 3) - labelStart);
  const std::string number =
      fmt::format("{}-{}-{}", digits->substr(0, 3), digits->substr(3, 2), digits->substr(5, 4));
  if (at == 0) return fmt::format("{} is {}", label, number);
  return fmt::format("{} {} is {}", text_routines::trim(t.substr(0, at)), label, number);
}

}  // namespace

// The order of the tests matters. Letter codes must come before the phone number, since
// words_to_digits would drop the letters and keep the digits alone.
RuleResult parse(std::string_view text) {
  const std::string_view typed = text_routines::trim(text);
  const std::string lowered = text_routines::unicode_lower(text);
  const std::string_view t = text_routines::trim(lowered);
  if (t.find(',') != std::string_view::npos || t.find(" point ") != std::string_view::npos) return std::nullopt;
  if (t.find(" dot ") != std::string_view::npos) {
    std::string written;
    for (std::size_t from = 0;;) {
      const std::size_t dot = t.find(" dot ", from);
      // For the last piece the length is npos, which makes substr run to the end. A piece without
      // digits rejects the whole text.
      const std::string digits = dottedPieceDigits(t.substr(from, dot == std::string_view::npos ? dot : dot - from));
      if (digits.empty()) return std::nullopt;
      if (from > 0) written += '.';
      written += digits;
      if (dot == std::string_view::npos) break;
      // Steps over the five characters of " dot ". The text is trimmed, so a separator cannot
      // stand at position 0, and `from` is 0 for the first piece alone.
      from = dot + 5;
    }
    return written;
  }
  if (t.find("ssn") != std::string_view::npos) return socialSecurityNumber(typed);
  if (auto code = letterCode(typed, t)) return code;
  const PhoneWords words = text_routines::split_white_space(t);
  if (std::none_of(words.begin(), words.end(), [](std::string_view w) { return phoneListHas(kTriggerWords, w); })) {
    return std::nullopt;
  }
  if (contains_scale_word(t)) return std::nullopt;
  return format_phone_number(t);
}

}  // namespace oskeline::itn::en::telephone
