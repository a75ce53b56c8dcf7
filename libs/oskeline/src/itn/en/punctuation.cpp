/*
 * Gives the mark for a spoken punctuation name, such as "," for "comma". parse lower-cases and
 * trims the text, then compares it with the names in a constant list until one is equal.
 */
#include "libs/oskeline/src/itn/en/punctuation.h"

#include "libs/oskeline/src/text_routines.h"

#include <string>
#include <utility>
#include <vector>

namespace oskeline::itn::en::punctuation {

// Only a whole text matches, so "forward slash" is not taken for "slash", and no name is listed
// twice, so the row order does not affect the result. Names may share a mark: "hyphen" and "dash"
// both give "-".
RuleResult parse(std::string_view text) {
  // (spoken name, mark) in a fixed order, built on first use.
  static const std::vector<std::pair<std::string_view, std::string_view>> PUNCTUATION = {
      {"exclamation point", "!"}, {"exclamation mark", "!"},  {"question mark", "?"},
      {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
      {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
      {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
      {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
      {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
      {"back slash", "\\"},       {"comma", ","},             {"colon", ":"},
      {"semicolon", ";"},         {"hyphen", "-"},            {"dash", "-"},
      {"ellipsis", "..."},        {"ampersand", "&"},         {"asterisk", "*"},
      {"at sign", "@"},           {"hash", "#"},              {"percent", "%"},
      {"plus", "+"},              {"equals", "="},            {"tilde", "~"},
      {"underscore", "_"},        {"pipe", "|"},              {"slash", "/"},
      {"period", "."},            {"dot", "."},
  };
  // The trimmed name is a view into this copy, which has to stay alive through the search.
  const std::string lowered = text_routines::unicode_lower(text);
  const std::string_view name = text_routines::trim(lowered);
  for (const auto& [spoken, mark] : PUNCTUATION) {
    // The list holds views of string literals; the caller gets a string of its own.
    if (spoken == name) return std::string(mark);
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::en::punctuation
