#include "libs/oskeline/src/itn/en/word.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace oskeline::itn::en::word {

namespace {

// A spelled letter. "a" and "o" are words of their own ("a hundred",
// "o o seven"), so they spell nothing here.
bool spelledLetter(std::string_view word) {
  if (word.size() != 1) return false;
  const char c = static_cast<char>(word[0] | 0x20);
  return ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z')) && c != 'a' && c != 'o';
}

bool asciiPunctuation(char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.size() >= 2 && std::all_of(words.begin(), words.end() - 1, spelledLetter)) {
    if (const std::optional<__int128> value = cardinal::words_to_number(words.back())) {
      std::string letters;
      for (auto word = words.begin(); word != words.end() - 1; ++word) letters += *word;
      return fmt::format("{}{}", letters, *value);
    }
  }
  // A number with a mark after it: the mark stands apart ("21 .").
  if (text.size() >= 2 && asciiPunctuation(text.back())) {
    if (RuleResult number = cardinal::parse(text.substr(0, text.size() - 1))) {
      return fmt::format("{} {}", *number, text.back());
    }
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::en::word
