/*
 * Joins numbers written in Devanagari digits across a hyphen or slash, spoken or typed, so "१२ बटा
 * ३" becomes "१२/३". process walks the words once and grows a run from digit words and connectors;
 * a word outside a run passes through unchanged.
 */
#include "libs/oskeline/src/itn/hi/address.h"

#include "libs/oskeline/src/itn/hi/cardinal.h"
#include "libs/oskeline/src/itn/hi/telephone.h"
#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::hi::address {

namespace {

std::optional<std::string_view> hindiConnector(std::string_view word) {
  if (word == "-" || word == "हाइफन" || word == "हाइफ़न") return "-";
  if (word == "/" || word == "बटा") return "/";
  return std::nullopt;
}

// A digit word with one trailing "," behind at least one digit.
bool isDigitWordWithComma(std::string_view word) {
  return word.size() > 1 && word.back() == ',' && telephone::is_devanagari_digit_word(word.substr(0, word.size() - 1));
}

}  // namespace

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.size()) {
    if (!telephone::is_devanagari_digit_word(words[i]) && !isDigitWordWithComma(words[i])) {
      pieces.emplace_back(words[i]);
      ++i;
      continue;
    }
    // Numbers join only through a connector: two neighbouring numbers stay
    // apart ("१२ ३४, दिल्ली").
    std::string run;
    std::size_t j = i;
    // At the top of each turn words[j] is a digit word, with or without a comma; the test before
    // the loop and the last check in it see to that.
    while (true) {
      if (isDigitWordWithComma(words[j])) {
        run += words[j];
        ++j;
        break;
      }
      run += words[j];
      ++j;
      if (j + 1 >= words.size()) break;
      const auto connector = hindiConnector(words[j]);
      if (!connector) break;
      // The connector is consumed only once a number is known to follow, so "१२ बटा गली" keeps its
      // बटा as typed.
      if (!telephone::is_devanagari_digit_word(words[j + 1]) && !isDigitWordWithComma(words[j + 1])) break;
      run += *connector;
      ++j;
    }
    pieces.push_back(std::move(run));
    i = j;
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::address
