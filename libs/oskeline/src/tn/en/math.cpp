/*
 * Reads equations as words by setting each operator apart with spaces, splitting at white space
 * and translating token by token. One token that is neither operator, whole number nor plain
 * letters refuses the whole text.
 */
#include "libs/oskeline/src/tn/en/math.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"

#include <utility>
#include <vector>

namespace oskeline::tn::en::math {

namespace {

constexpr std::pair<char, std::string_view> kEnglishOperatorWords[] = {
    {'+', "plus"}, {'-', "minus"}, {'*', "times"}, {'/', "divided by"}, {'=', "equals"}};

// Serves both as the test for an operator and as the lookup of its word.
std::optional<std::string_view> operatorWord(char c) {
  for (const auto& [symbol, word] : kEnglishOperatorWords) {
    if (symbol == c) return word;
  }
  return std::nullopt;
}

bool isMathName(std::string_view token) {
  for (const char c : token) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return !token.empty();
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  // Without an equals sign nothing is read here, so "3/4" or "2-3" is refused.
  if (trimmed.find('=') == std::string_view::npos) return std::nullopt;
  std::string spaced;
  for (const char c : trimmed) {
    if (operatorWord(c)) {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  std::vector<std::string> words;
  for (const std::string_view token : text_routines::split_white_space(spaced)) {
    if (token.size() == 1 && operatorWord(token[0])) {
      words.emplace_back(*operatorWord(token[0]));
    } else if (text_routines::all_ascii_digits(token)) {
      const std::optional<std::int64_t> value = text_routines::parse_i64(token);
      // A number too large for 64 bits refuses the whole equation.
      if (!value) return std::nullopt;
      words.push_back(number_to_words(*value));
    } else if (isMathName(token)) {
      words.emplace_back(token);
    } else {
      // Mixed tokens end here, such as "2x" or "3.5".
      return std::nullopt;
    }
  }
  return text_routines::join_words(words);
}

}  // namespace oskeline::tn::en::math
