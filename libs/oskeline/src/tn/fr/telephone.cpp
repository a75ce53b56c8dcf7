#include "libs/oskeline/src/tn/fr/telephone.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/fr/number_words.h"

#include <algorithm>

namespace oskeline::tn::fr::telephone {

namespace {

bool isFrenchPhoneSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }
bool isFrenchPhoneDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string> split_digit_groups(std::string_view text) {
  std::vector<std::string> groups;
  std::string run;
  for (const char c : text) {
    if (isFrenchPhoneDigit(c)) {
      run += c;
    } else if (isFrenchPhoneSeparator(c) && !run.empty()) {
      groups.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) groups.push_back(std::move(run));
  return groups;
}

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  if (text.empty()) return std::nullopt;
  if (std::count_if(text.begin(), text.end(), isFrenchPhoneDigit) < 7) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return isFrenchPhoneDigit(c) || isFrenchPhoneSeparator(c) || c == '+'; })) {
    return std::nullopt;
  }
  if (std::none_of(text.begin(), text.end(), isFrenchPhoneSeparator)) return std::nullopt;
  const bool plus = text.front() == '+';
  const std::vector<std::string> groups = split_digit_groups(plus ? text.substr(1) : text);
  if (groups.empty()) return std::nullopt;
  std::string spoken;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) spoken += ", ";
    if (g == 0 && plus) spoken += "plus ";
    for (std::size_t i = 0; i < groups[g].size(); ++i) {
      if (i > 0) spoken += ' ';
      spoken += *digit_word(static_cast<char32_t>(groups[g][i]));
    }
  }
  return spoken;
}

}  // namespace oskeline::tn::fr::telephone
