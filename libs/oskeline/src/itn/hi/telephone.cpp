/*
 * Joins runs of digit words into single telephone numbers in one pass from left to right. A plus
 * word, Devanagari digits and English digit names are tried in that order, each with its own least
 * length, and a word that starts no number is copied unchanged. The first two kinds share
 * collect_digit_words, which does the joining.
 */
#include "libs/oskeline/src/itn/hi/telephone.h"

#include "libs/oskeline/src/text_routines.h"

#include <array>

namespace oskeline::itn::hi::telephone {

namespace {

// Without a plus word, neighbouring numbers the cardinal step wrote ("दो
// तीन दिन" is "२ ३ दिन") are no telephone number: only a run this long is.
constexpr std::size_t kHindiBareTelephoneDigits = 7;
// Enough after a plus word or for English digit names, which mark a number more clearly than bare
// digits do.
constexpr std::size_t kHindiTelephoneDigits = 4;

bool isHindiPlusWord(std::string_view word) { return word == "+" || word == "plus" || word == "प्लस"; }

// Each Devanagari digit is three bytes.
std::size_t hindiDigitCount(std::string_view digits) { return digits.size() / 3; }

}  // namespace

bool is_devanagari_digit_word(std::string_view word) {
  if (word.empty()) return false;
  std::size_t position = 0;
  // Steps by whole code points, so one foreign character anywhere, such as the ":" of a written
  // time, rejects the word.
  while (position < word.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(word, position);
    if (c.value < 0x0966 || c.value > 0x096F) return false;
    position += c.size;
  }
  return true;
}

std::optional<std::pair<std::string, std::size_t>> collect_digit_words(cardinal::Words words, std::size_t position) {
  std::string digits;
  std::size_t end = position;
  while (end < words.size() && is_devanagari_digit_word(words[end])) digits += words[end++];
  // Counts digits, not words: "९८ ७६" is two words but passes with four digits.
  if (hindiDigitCount(digits) < kHindiTelephoneDigits) return std::nullopt;
  return std::pair{std::move(digits), end - position};
}

std::optional<std::string> english_digit_value(std::string_view word) {
  constexpr std::array<std::string_view, 10> kEnglishDigitWords = {"zero", "one", "two",   "three", "four",
                                                                   "five", "six", "seven", "eight", "nine"};
  // The place in the array is the digit's value, so the order must stay.
  for (std::size_t d = 0; d < kEnglishDigitWords.size(); ++d) {
    if (word == kEnglishDigitWords[d]) return cardinal::to_devanagari_digit(static_cast<int>(d));
  }
  return std::nullopt;
}

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i];
    if (isHindiPlusWord(word)) {
      // "+ ९१ ९८७६५" becomes "+९१ ९८७६५". Two digits take six bytes, and the least length of four
      // leaves at least two for the second part. If too few digits follow, the plus word is
      // copied.
      if (const auto digits = collect_digit_words(words, i + 1)) {
        // The first two digits are the country code.
        pieces.push_back("+" + digits->first.substr(0, 6) + " " + digits->first.substr(6));
        i += 1 + digits->second;
        continue;
      }
    }
    if (is_devanagari_digit_word(word)) {
      const auto digits = collect_digit_words(words, i);
      // A run of four to six digits passes collect_digit_words but is refused here, so its words
      // stay apart.
      if (digits && hindiDigitCount(digits->first) >= kHindiBareTelephoneDigits) {
        pieces.push_back(digits->first);
        i += digits->second;
        continue;
      }
    }
    if (english_digit_value(word)) {
      std::string digits;
      std::size_t end = i;
      while (end < words.size()) {
        const auto digit = english_digit_value(words[end]);
        if (!digit) break;
        digits += *digit;
        ++end;
      }
      // "one two three four" becomes "१२३४"; three such words stay in English because i has not
      // moved.
      if (hindiDigitCount(digits) >= kHindiTelephoneDigits) {
        pieces.push_back(std::move(digits));
        i = end;
        continue;
      }
    }
    pieces.emplace_back(word);
    ++i;
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::telephone
