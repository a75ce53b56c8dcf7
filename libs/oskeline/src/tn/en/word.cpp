/*
 * Rewrites a single word that mixes letters, digits and symbols. parse cuts it into runs of
 * letters, runs of digits and single symbols, collects a spoken token for each, and notes which
 * kinds it met. Those notes decide at the end whether the word is answered at all, and only then
 * are the tokens joined.
 */
#include "libs/oskeline/src/tn/en/word.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"

#include <vector>

namespace oskeline::tn::en::word {

namespace {

struct WordSymbol {
  char32_t symbol;
  std::string_view name;
};

// A symbol absent from this table makes parse refuse the whole word; the hyphen is absent, so
// "e-mail" gets no answer.
constexpr WordSymbol kWordSymbols[] = {
    {U'#', "hash"},          {U'$', "dollar"},        {U'%', "percent"},
    {U'&', "and"},           {U'*', "asterisk"},      {U'+', "plus"},
    {U'/', "slash"},         {U'=', "equal sign"},    {U'@', "at"},
    {U'^', "circumflex"},    {U'_', "underscore"},    {U'|', "vertical bar"},
    {U'~', "tilde"},         {U'\u00A3', "pound"},    {U'\u00A5', "yen"},
    {U'\u00A7', "section"},  {U'\u00A9', "copyright"}, {U'\u00AE', "registered trademark"},
    {U'\u00B0', "degree"},   {U'\u00BA', "degree"},   {U'\u20A9', "won"},
    {U'\u20AC', "euro"},     {U'\u2122', "trademark"},
};

std::string_view wordSymbolName(char32_t c) {
  for (const WordSymbol& symbol : kWordSymbols) {
    if (symbol.symbol == c) return symbol.name;
  }
  return {};
}

bool isWordLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool isWordDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view t = text_routines::trim(text);
  if (t.empty()) return std::nullopt;
  // One word: found before anything is copied.
  for (std::size_t at = 0; at < t.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(t, at);
    if (text_routines::is_white_space(c.value)) return std::nullopt;
    at += c.size;
  }
  // Only the exact pair is left alone, in either case; "and/or/but" is still read with "slash".
  if (text_routines::ascii_lower(t) == "and/or") return std::nullopt;
  std::vector<std::string> tokens;
  bool symbol = false;
  bool letter = false;
  bool digit = false;
  bool lower = false;
  std::size_t at = 0;
  while (at < t.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(t, at);
    if (text_routines::is_white_space(c.value)) return std::nullopt;
    if (isWordLetter(c.value) || isWordDigit(c.value)) {
      const bool letters = isWordLetter(c.value);
      std::size_t end = at;
      // Goes byte by byte without decoding: all bytes of a multi-byte character are 0x80 or above,
      // so a run stops in front of one.
      while (end < t.size() && (letters ? isWordLetter(static_cast<unsigned char>(t[end]))
                                        : isWordDigit(static_cast<unsigned char>(t[end])))) {
        if (t[end] >= 'a' && t[end] <= 'z') lower = true;
        ++end;
      }
      const std::string_view run = t.substr(at, end - at);
      // Digits are spelled one by one whatever their count, so "50%" is "five zero percent".
      tokens.push_back(letters ? std::string(run) : spell_digits(run));
      (letters ? letter : digit) = true;
      at = end;
      continue;
    }
    const std::string_view name = wordSymbolName(c.value);
    if (name.empty()) return std::nullopt;
    tokens.emplace_back(name);
    symbol = true;
    at += c.size;
  }
  // One symbol is reason enough to answer. Without one the word needs letters, digits and a
  // lower-case letter: "mp3" becomes "mp three", while "MP3", "hello" and "2024" are refused.
  if (!symbol && !(letter && digit && lower)) return std::nullopt;
  std::string spoken = text_routines::join_words(tokens);
  if (spoken == t) return std::nullopt;
  return spoken;
}

}  // namespace oskeline::tn::en::word
