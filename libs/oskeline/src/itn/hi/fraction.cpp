/*
 * Writes spoken fractions as n/d or w n/d in one pass from left to right, trying the forms in a
 * fixed order at each word. A form that fits consumes its words and restarts the loop; one that
 * does not falls through to the next, down to copying the word. Prefixes that belong to a larger
 * number or a clock time stay in words. The बटा reader returns its text with a word count, so the
 * सही form can build on it and the loop knows how far to advance.
 */
#include "libs/oskeline/src/itn/hi/fraction.h"

#include "libs/oskeline/src/text_routines.h"

#include <array>

namespace oskeline::itn::hi::fraction {

namespace {

// The most numerator or whole-part words before "बटा" or "सही".
constexpr std::size_t kHindiFractionLead = 12;

// The position of `marker` behind at least one number-ish word from
// `start`, within the lead's reach, or nothing.
std::optional<std::size_t> hindiFindAfterNumbers(cardinal::Words words, std::size_t start, std::string_view marker) {
  for (std::size_t k = start; k < words.size() && k < start + kHindiFractionLead; ++k) {
    if (words[k] == marker) {
      // A marker with nothing in front has no number to its left, which is why बटा चार stays as it
      // is.
      if (k == start) return std::nullopt;
      return k;
    }
    if (!cardinal::is_number_ish(words[k])) return std::nullopt;
  }
  return std::nullopt;
}

std::string hindiWithQuarterFraction(std::int64_t value, std::string_view fraction) {
  return cardinal::to_devanagari(value) + " " + std::string(fraction);
}

}  // namespace

bool is_time_word(std::string_view word) {
  constexpr std::array<std::string_view, 5> kHindiTimeWords = {"बजे", "बजकर", "बजके", "घंटा", "घंटे"};
  for (const std::string_view time_word : kHindiTimeWords) {
    if (word == time_word) return true;
  }
  return false;
}

bool has_scale_ahead(cardinal::Words words, std::size_t position) {
  for (std::size_t k = position; k < words.size() && k < position + cardinal::MAX_NUMBER_RUN; ++k) {
    if (!cardinal::is_number_ish(words[k])) return false;
    if (cardinal::scale_value(words[k])) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::size_t>> read_hi_fraction(cardinal::Words words, std::size_t start) {
  if (start >= words.size()) return std::nullopt;
  const auto over = hindiFindAfterNumbers(words, start, "बटा");
  if (!over) return std::nullopt;
  const auto numerator = cardinal::words_to_number(words.subspan(start, *over - start));
  if (!numerator || *over + 1 >= words.size()) return std::nullopt;
  const auto end = cardinal::number_ish_run_end(words, *over + 1);
  if (!end || *end == *over + 1) return std::nullopt;
  const auto denominator = cardinal::words_to_number(words.subspan(*over + 1, *end - *over - 1));
  if (!denominator) return std::nullopt;
  return std::pair{cardinal::to_devanagari(*numerator) + "/" + cardinal::to_devanagari(*denominator), *end - start};
}

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<std::string> pieces;
  std::size_t o = 0;
  while (o < words.size()) {
    const std::string_view word = words[o];
    const bool has_next = o + 1 < words.size();
    if (word == "आधा" || word == "पाव") {
      pieces.emplace_back(word == "आधा" ? "१/२" : "१/४");
      ++o;
      continue;
    }
    // Just one word is taken as the numerator, and the result is not reduced: दो चौथाई becomes
    // २/४.
    if (has_next && cardinal::word_to_value(word) && (words[o + 1] == "चौथाई" || words[o + 1] == "तिहाई")) {
      pieces.push_back(cardinal::to_devanagari(*cardinal::word_to_value(word)) +
                       (words[o + 1] == "चौथाई" ? "/४" : "/३"));
      o += 2;
      continue;
    }
    // This has to be tried while the loop still stands on the whole part. For दो सही तीन बटा चार
    // the marker is at 1 and the fraction covers 3 words, so the loop resumes at 1 + 1 + 3 = 5.
    if (const auto with = hindiFindAfterNumbers(words, o, "सही")) {
      const auto whole = cardinal::words_to_number(words.subspan(o, *with - o));
      const auto fraction = read_hi_fraction(words, *with + 1);
      if (whole && fraction) {
        pieces.push_back(cardinal::to_devanagari(*whole) + " " + fraction->first);
        o = *with + 1 + fraction->second;
        continue;
      }
    }
    if (const auto fraction = read_hi_fraction(words, o)) {
      pieces.push_back(fraction->first);
      o += fraction->second;
      continue;
    }
    if (word == "ढाई" || word == "डेढ़") {
      // Before a number these words multiply it, as in ढाई सौ for 250, and before a time word they
      // tell a time, so both stay in words here.
      if (has_next && (cardinal::is_number_ish(words[o + 1]) || is_time_word(words[o + 1]))) {
        pieces.emplace_back(word);
      } else {
        pieces.emplace_back(word == "ढाई" ? "२ १/२" : "१ १/२");
      }
      ++o;
      continue;
    }
    if (cardinal::is_fraction_prefix(word)) {
      // सवा is one quarter more: alone it is 1¼, as डेढ़ alone is 1½.
      const std::string_view lone = word == "सवा" ? "१ १/४" : word == "साढ़े" ? "१/२" : "३/४";
      const std::string_view fraction = word == "सवा" ? "१/४" : word == "साढ़े" ? "१/२" : "३/४";
      if (!has_next) {
        pieces.emplace_back(lone);
        ++o;
        continue;
      }
      // With a scale ahead the prefix changes the scaled number: साढ़े तीन सौ is 350, not 3½
      // followed by a hundred.
      if (has_scale_ahead(words, o + 1) || is_time_word(words[o + 1])) {
        pieces.emplace_back(word);
        ++o;
        continue;
      }
      std::size_t end = o + 1;
      while (end < words.size() && end - o - 1 < cardinal::MAX_NUMBER_RUN + 1 &&
             cardinal::is_hi_number_word(words[end])) {
        ++end;
      }
      const auto value = cardinal::words_to_number(words.subspan(o + 1, end - o - 1));
      if (end > o + 1 && value) {
        // सवा and साढ़े add to the number, but पौने takes a quarter off, so the whole part drops
        // by one: पौने चार is 4 - ¼, shown as ३ ३/४.
        const std::int64_t shown = word == "सवा" || word == "साढ़े" ? *value : *value - 1;
        pieces.push_back(hindiWithQuarterFraction(shown, fraction));
        o = end;
      } else {
        // With no readable number behind it, the prefix is written by itself and only one word is
        // consumed, so सवा किलो keeps किलो.
        pieces.emplace_back(lone);
        ++o;
      }
      continue;
    }
    pieces.emplace_back(word);
    ++o;
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::fraction
