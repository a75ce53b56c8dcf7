/*
 * Turns German number words into a value and writes that value as digits. decompose_compound cuts
 * the text into single number words, words_to_number adds them up with the tables ONES, TENS and
 * SCALES, and parse checks the span first and puts the sign in front. The reader sums what it is
 * given, so the checks in parse decide which spans with blanks count as one number. The date,
 * decimal and fraction rules call the reader directly and get none of these checks.
 */
#include "libs/oskeline/src/itn/de/cardinal.h"

#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>

namespace oskeline::itn::de::cardinal {

namespace {

NumberTable buildGermanOnes(const void*) {
  return makeTable<std::int64_t>({{"null", 0}, {"eins", 1}, {"ein", 1}, {"eine", 1}, {"einer", 1}, {"zwei", 2},
                                  {"drei", 3}, {"vier", 4}, {"fünf", 5}, {"sechs", 6}, {"sieben", 7},
                                  {"acht", 8}, {"neun", 9}, {"zehn", 10}, {"elf", 11}, {"zwölf", 12},
                                  {"dreizehn", 13}, {"vierzehn", 14}, {"fünfzehn", 15}, {"sechzehn", 16},
                                  {"siebzehn", 17}, {"achtzehn", 18}, {"neunzehn", 19}});
}

NumberTable buildGermanTens(const void*) {
  return makeTable<std::int64_t>({{"zwanzig", 20}, {"dreißig", 30}, {"dreissig", 30}, {"vierzig", 40},
                                  {"fünfzig", 50}, {"sechzig", 60}, {"siebzig", 70}, {"achtzig", 80},
                                  {"neunzig", 90}});
}

// Singular and plural share a value. The values are 128 bits wide because ten "trillionen" are
// already 10^19, above the signed 64-bit limit of about 9.2 * 10^18.
WideNumberTable buildGermanScales(const void*) {
  return makeTable<__int128>({{"hundert", powerOfTen(2)}, {"tausend", powerOfTen(3)},
                              {"million", powerOfTen(6)}, {"millionen", powerOfTen(6)},
                              {"milliarde", powerOfTen(9)}, {"milliarden", powerOfTen(9)},
                              {"billion", powerOfTen(12)}, {"billionen", powerOfTen(12)},
                              {"billiarde", powerOfTen(15)}, {"billiarden", powerOfTen(15)},
                              {"trillion", powerOfTen(18)}, {"trillionen", powerOfTen(18)}});
}

WordList buildGermanPassthrough(const void*) {
  return {"null", "eins", "ein", "eine", "einer", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"};
}

// The pieces a compound is cut into, tried in this order from the left:
// longer scale words before their shorter forms, teens and tens before the
// ones they begin with ("achtzehn", "achtzig" before "acht"), "einer" before
// "eine" and "eins", and these before "ein".
constexpr auto kGermanCompoundPieces = std::to_array<std::string_view>({
    "trillionen", "trillion", "billiarden", "billiarde", "billionen", "billion",  "milliarden", "milliarde",
    "millionen",  "million",  "tausend",    "hundert",   "und",       "neunzehn", "achtzehn",   "siebzehn",
    "sechzehn",   "fünfzehn", "vierzehn",   "dreizehn",  "zwölf",     "elf",      "neunzig",    "achtzig",
    "siebzig",    "sechzig",  "fünfzig",    "vierzig",   "dreißig",   "dreissig", "zwanzig",    "sieben",
    "einer",      "eine",     "eins",       "ein",       "neun",      "acht",     "fünf",       "vier",
    "drei",       "zwei",     "sechs",      "zehn",      "null"});

// Words that make a span with blanks a number for the cardinal rule.
constexpr auto kGermanNumberMarkers = std::to_array<std::string_view>({
    "milliarden", "billiarden", "millionen", "milliarde", "billionen", "billiarde", "hundert",
    "tausend",    "million",    "billion",   "trillion",  "trillionen", "und",      "minus"});
// Pieces that mark a long word as a compound number.
constexpr auto kGermanCompoundMarkers = std::to_array<std::string_view>({
    "hundert", "tausend", "million", "milliard", "billion", "billiard", "trillion", "und"});

template <typename Table>
bool germanTableHas(const Table& table, std::string_view word) {
  return table.deref().find(word) != table.deref().end();
}

// The pieces of one word joined by blanks, or nothing when the word does not
// split wholly.
std::optional<std::string> splitGermanCompound(std::string_view word) {
  // Greedy from the left with no way back: the first piece in list order that begins the rest is
  // taken for good. "sechsundsechzig" loses "sechs", then "und", then "sechzig".
  std::string out;
  std::string_view rest = word;
  while (!rest.empty()) {
    if (rest.size() < 3) return std::nullopt;
    bool found = false;
    for (const std::string_view piece : kGermanCompoundPieces) {
      if (rest.starts_with(piece)) {
        if (!out.empty()) out += ' ';
        out += piece;
        rest.remove_prefix(piece.size());
        found = true;
        break;
      }
    }
    // A stretch that fits no piece drops the pieces found so far, so callers do not see half a
    // split.
    if (!found) return std::nullopt;
  }
  return out;
}

// Both return true when the result fits. On overflow the target holds a wrapped value, so the
// caller has to give up the whole number.
bool addGerman(__int128& into, __int128 value) { return !__builtin_add_overflow(into, value, &into); }
bool multiplyGerman(__int128& into, __int128 value) { return !__builtin_mul_overflow(into, value, &into); }

}  // namespace

const Lazy<NumberTable> ONES(buildGermanOnes);
const Lazy<NumberTable> TENS(buildGermanTens);
const Lazy<WideNumberTable> SCALES(buildGermanScales);
const Lazy<WordList> PASSTHROUGH(buildGermanPassthrough);

std::string decompose_compound(std::string_view text) {
  // The words below are views into this copy, so it has to live until the loop ends.
  std::string copy(text);
  for (char& c : copy) {
    if (c == '-') c = ' ';
  }
  std::string out;
  for (const std::string_view word : text_routines::split_white_space(copy)) {
    if (!out.empty()) out += ' ';
    if (germanTableHas(ONES, word) || germanTableHas(TENS, word) || germanTableHas(SCALES, word) ||
        word == "und" || word == "minus") {
      out += word;
    } else if (std::optional<std::string> pieces = splitGermanCompound(word)) {
      out += *pieces;
    } else {
      out += word;
    }
  }
  return out;
}

std::string decompose_compound_public(std::string_view text) { return decompose_compound(text); }

std::optional<__int128> words_to_number(std::string_view text) {
  // Only an "und" with a blank on both sides goes: "ein und zwanzig" becomes "ein zwanzig".
  const std::string joined =
      text_routines::replace_all(text_routines::replace_all(decompose_compound(text), " und ", " "), "  ", " ");
  const std::vector<std::string_view> words = text_routines::split_white_space(joined);
  if (words.empty()) return std::nullopt;
  const NumberTable& ones = ONES.deref();
  const NumberTable& tens = TENS.deref();
  // A lone word is looked up in the ones and tens only, so "hundert" by itself is nothing, while
  // "hundertelf" splits into two words and reads as 111.
  if (words.size() == 1) {
    if (const auto one = ones.find(words[0]); one != ones.end()) {
      if (one->second == 0) return std::nullopt;
      return one->second;
    }
    if (const auto ten = tens.find(words[0]); ten != tens.end()) return ten->second;
    return std::nullopt;
  }
  const WideNumberTable& scales = SCALES.deref();
  // current is the open group, thousands the closed thousand groups, total the closed groups from
  // a million up. "zwei millionen dreihunderttausend" puts 2000000 into total, then 3 * 100 * 1000
  // = 300000 into thousands, and the sum is 2300000.
  __int128 total = 0;
  __int128 thousands = 0;
  __int128 current = 0;
  for (const std::string_view word : words) {
    if (const auto scale = scales.find(word); scale != scales.end()) {
      if (scale->second == 100) {
        // "hundert" multiplies the open group and leaves it open: 19 becomes 1900, and "neunzig"
        // then makes it 1990.
        if (current == 0) {
          current = 100;
        } else if (!multiplyGerman(current, 100)) {
          return std::nullopt;
        }
      } else if (scale->second == 1000) {
        __int128 group = current <= 1 ? 1 : current;
        if (!multiplyGerman(group, 1000) || !addGerman(thousands, group)) return std::nullopt;
        current = 0;
      } else {
        // A scale from a million up also takes in the thousands before it, so "zwei tausend
        // millionen" is 2000 * 10^6. Both lower sums are then cleared, or they would count again
        // at the end.
        __int128 group = current;
        if (!addGerman(group, thousands)) return std::nullopt;
        if (group <= 1) group = 1;
        if (!multiplyGerman(group, scale->second) || !addGerman(total, group)) return std::nullopt;
        current = 0;
        thousands = 0;
      }
    } else if (const auto one = ones.find(word); one != ones.end()) {
      // Ones and tens are added with no check of their order, so "zwei drei" gives 5.
      if (!addGerman(current, one->second)) return std::nullopt;
    } else if (const auto ten = tens.find(word); ten != tens.end()) {
      if (!addGerman(current, ten->second)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  __int128 result = total;
  // 0 is given as nothing, so a caller that wants "null" has to handle the word itself.
  if (!addGerman(result, thousands) || !addGerman(result, current) || result == 0) return std::nullopt;
  return result;
}

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = text_routines::trim(lowered);
  if (text.empty()) return std::nullopt;
  for (const std::string_view word : PASSTHROUGH.deref()) {
    if (text == word) return std::string(text);
  }
  if (text.find(' ') != std::string_view::npos) {
    bool numberLike = false;
    for (const std::string_view word : text_routines::split_white_space(text)) {
      for (const std::string_view marker : kGermanNumberMarkers) numberLike = numberLike || word == marker;
      // In longer words a marker may stand anywhere: "dreihundert" has 11 bytes and holds
      // "hundert". The size is in bytes, so an umlaut counts as two.
      if (word.size() > 9) {
        for (const std::string_view marker : kGermanCompoundMarkers) {
          numberLike = numberLike || word.find(marker) != std::string_view::npos;
        }
      }
    }
    // A row of plain number words is left to the telephone rule.
    if (!numberLike) return std::nullopt;
  }
  bool negative = false;
  // Cut only after the marker check, because "minus" is itself a marker and lets "minus fünf"
  // through.
  if (text.size() >= 6 && text.starts_with("minus ")) {
    negative = true;
    text.remove_prefix(6);
  }
  const std::optional<__int128> value = words_to_number(text);
  if (!value) return std::nullopt;
  return fmt::format("{}{}", negative ? "-" : "", *value);
}

}  // namespace oskeline::itn::de::cardinal
