/*
 * Turns a whole spoken Spanish telephone number into digits with dashes, or refuses it. The text
 * is lowered and split once, and the later steps pass word indexes into that one list. The
 * extension is looked for first, because its index is the end for both the country code and the
 * digits. What lies between is read by spanishDigits and cut into groups by groupSpanishDigits:
 * "más uno cinco cinco cinco uno dos tres cuatro" becomes "+1-555-1234".
 */
#include "libs/oskeline/src/itn/es/telephone.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace oskeline::itn::es::telephone {

namespace {

using SpanishWords = std::vector<std::string_view>;

std::string joinSpanishWords(const SpanishWords& words, std::size_t from, std::size_t to) {
  return text_routines::join_words(SpanishWords(words.begin() + static_cast<std::ptrdiff_t>(from),
                                                words.begin() + static_cast<std::ptrdiff_t>(to)));
}

// The country code after "más": one digit word, or a number of 10 to 999 in
// up to three words that another number word follows. The code and the
// index where the digits start.
struct SpanishCountryCode {
  __int128 code = 0;
  // Counts from word 0 of the list, "más" included, so parse can use it as the start for
  // spanishDigits.
  std::size_t digits_from = 0;
};

std::optional<SpanishCountryCode> spanishCountryCode(const SpanishWords& words) {
  if (words.size() < 2) return std::nullopt;
  if (const std::optional<int> digit = cardinal::word_to_digit(words[1])) return SpanishCountryCode{*digit, 2};
  const std::size_t left = words.size() - 1;
  // The longest run goes first, so "doscientos doce" before more digits is 212 and not 200 with
  // twelve left over.
  for (std::size_t length = std::min<std::size_t>(3, left); length >= 1; --length) {
    const std::optional<__int128> code = cardinal::words_to_number(joinSpanishWords(words, 1, 1 + length));
    if (!code || *code < 10 || *code > 999) continue;
    const std::size_t next = 1 + length;
    // A code that uses up the list would leave no number to write, so a shorter run is tried.
    if (next >= words.size()) continue;
    if (cardinal::word_to_digit(words[next]) || cardinal::words_to_number(words[next]) || words[next] == "triple") {
      return SpanishCountryCode{*code, next};
    }
  }
  return std::nullopt;
}

// The digits said from `from` to `to`, or nothing when a word is no digit
// or number below 100.
std::optional<std::string> spanishDigits(const SpanishWords& words, std::size_t from, std::size_t to) {
  std::string digits;
  for (std::size_t i = from; i < to;) {
    if (words[i] == "triple" && i + 1 < to) {
      if (const std::optional<int> digit = cardinal::word_to_digit(words[i + 1])) {
        // "triple cinco" adds "555" and uses two words. Without a digit word after it, "triple" is
        // read below like any other word.
        digits.append(3, static_cast<char>('0' + *digit));
        i += 2;
        continue;
      }
    }
    // "treinta y cuatro" is two digits.
    if (i + 2 < to && words[i + 1] == "y") {
      const std::optional<__int128> pair = cardinal::words_to_number(joinSpanishWords(words, i, i + 3));
      if (pair && *pair >= 10 && *pair <= 99) {
        digits += fmt::format("{}", *pair);
        i += 3;
        continue;
      }
    }
    if (const std::optional<__int128> value = cardinal::words_to_number(words[i])) {
      // One larger value refuses the whole text, not just this word.
      if (*value >= 100) return std::nullopt;
      digits += fmt::format("{}", *value);
    } else if (const std::optional<int> digit = cardinal::word_to_digit(words[i])) {
      digits += static_cast<char>('0' + *digit);
    } else {
      return std::nullopt;
    }
    ++i;
  }
  // Reached with an empty range, as when "más uno" ends the number and `from` equals `to`.
  if (digits.empty()) return std::nullopt;
  return digits;
}

// The sizes in each case add up to the length, so no digit is lost: "5551234567" gives
// "555-123-4567". Other lengths stay in one piece.
std::string groupSpanishDigits(std::string_view digits) {
  std::vector<std::size_t> groups;
  switch (digits.size()) {
    case 7: groups = {3, 4}; break;
    case 8: groups = {4, 4}; break;
    case 9: groups = {3, 3, 3}; break;
    case 10: groups = {3, 3, 4}; break;
    default: return std::string(digits);
  }
  std::string out;
  std::size_t at = 0;
  for (const std::size_t size : groups) {
    if (!out.empty()) out += '-';
    out += digits.substr(at, size);
    at += size;
  }
  return out;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  if (text.find(' ') == std::string_view::npos) return std::nullopt;
  const SpanishWords words = text_routines::split_white_space(text);
  std::size_t end = words.size();
  std::optional<__int128> extension;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // All words after "extensión" must read as one number. If they don't, the word stays among the
    // digits and spanishDigits has to deal with it.
    if (words[i] != "extensión") continue;
    if (const std::optional<__int128> number =
            cardinal::words_to_number(joinSpanishWords(words, i + 1, words.size()))) {
      extension = number;
      end = i;
      break;
    }
  }
  if (end == 0) return std::nullopt;
  std::optional<SpanishCountryCode> country;
  // The list is cut at `end` so that the code can't reach into the extension. Without a code,
  // reading starts at word 0, "más" included.
  if (words[0] == "más") country = spanishCountryCode(SpanishWords(words.begin(), words.begin() + end));
  const std::optional<std::string> digits = spanishDigits(words, country ? country->digits_from : 0, end);
  if (!digits) return std::nullopt;
  std::string out;
  if (country) out += fmt::format("+{}-", country->code);
  out += groupSpanishDigits(*digits);
  if (extension) out += fmt::format(" ext. {}", *extension);
  return out;
}

}  // namespace oskeline::itn::es::telephone
