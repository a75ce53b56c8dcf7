/*
 * Rewrites a spoken decimal by pivoting on दशमलव: number words are gathered backwards,
 * single-digit words forwards, and both sides become one piece, while a दशमलव lacking either side
 * is copied as a word.
 */
#include "libs/oskeline/src/itn/hi/decimal.h"

#include "libs/oskeline/src/itn/hi/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::hi::decimal {

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<std::string> pieces;
  // Words before this one were used by an earlier conversion.
  std::size_t first_free = 0;
  std::size_t i = 0;
  while (i < words.size()) {
    if (words[i] != "दशमलव") {
      pieces.emplace_back(words[i]);
      ++i;
      continue;
    }
    std::size_t start = i;
    while (start > first_free && i - start <= cardinal::MAX_NUMBER_RUN && cardinal::is_number_ish(words[start - 1])) {
      --start;
    }
    const auto integer = start < i ? cardinal::words_to_number(words.subspan(start, i - start)) : std::nullopt;
    std::vector<int> digits;
    std::size_t end = i + 1;
    while (end < words.size()) {
      const auto value = cardinal::word_to_value(words[end]);
      if (!value || *value >= 10) break;
      digits.push_back(static_cast<int>(*value));
      ++end;
    }
    if (!integer || digits.empty()) {
      pieces.emplace_back(words[i]);
      ++i;
      continue;
    }
    // The integer words were already pushed one piece each, so they come off again before the
    // joined number goes in. For तीन दशमलव एक चार, start is 0 and i is 1, so one piece is dropped
    // and ३.१४ takes its place.
    pieces.resize(pieces.size() - (i - start));
    std::string written = cardinal::to_devanagari(*integer) + ".";
    cardinal::digits_to_devanagari(digits, written);
    pieces.push_back(std::move(written));
    i = end;
    first_free = end;
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::decimal
