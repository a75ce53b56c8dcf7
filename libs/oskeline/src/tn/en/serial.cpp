/*
 * Turns a code of letters, digits, symbols, hyphens and slashes into words. parse checks each
 * character and settles the special shapes first, then cuts the text at every hyphen or slash and
 * passes the pieces to speakSerialSegment, which appends to one output string. The separators are
 * copied through as they stand, so "AB-12" becomes "AB-twelve". One segment that cannot be read
 * refuses the whole text.
 */
#include "libs/oskeline/src/tn/en/serial.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"

#include <algorithm>

namespace oskeline::tn::en::serial {

namespace {

struct SerialSymbol {
  char32_t symbol;
  std::string_view word;
};

// Serves both as vocabulary and as the test of which symbols parse admits, so a new entry also
// widens the texts this rule answers.
constexpr SerialSymbol kSerialSymbols[] = {
    {U'#', "hash"},        {U'$', "dollar"},    {U'%', "percent"}, {U'&', "and"},
    {U'*', "asterisk"},    {U'+', "plus"},      {U'=', "equals"},  {U'@', "at"},
    {U'\u00A3', "pound"},  {U'\u00A5', "yen"},  {U'\u20A9', "won"}, {U'\u20AC', "euro"},
};

std::string_view serialSymbolWord(char32_t c) {
  for (const SerialSymbol& symbol : kSerialSymbols) {
    if (symbol.symbol == c) return symbol.word;
  }
  return {};
}

bool isSerialLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSerialDigit(char c) { return c >= '0' && c <= '9'; }

// Joins with a space except at the start or right after a copied separator: "-5" gives "-five",
// not "- five".
void appendSerialWords(std::string& out, std::string_view words) {
  if (!out.empty() && out.back() != '-' && out.back() != '/') out += ' ';
  out += words;
}

// The words of one segment between "-" and "/"; nothing when a long round
// number is beyond the 64-bit range.
bool speakSerialSegment(std::string& out, std::string_view segment) {
  // Decided per segment, not per text: the digits of "AB1234" are spelled one by one, while in
  // "AB-1234" they stand in a segment of their own and are read as a number.
  const bool lettered = std::any_of(segment.begin(), segment.end(), isSerialLetter);
  std::size_t at = 0;
  while (at < segment.size()) {
    const char c = segment[at];
    if (isSerialLetter(c) || isSerialDigit(c)) {
      const bool letters = isSerialLetter(c);
      std::size_t end = at;
      while (end < segment.size() && (letters ? isSerialLetter(segment[end]) : isSerialDigit(segment[end]))) ++end;
      const std::string_view run = segment.substr(at, end - at);
      at = end;
      if (letters) {
        appendSerialWords(out, run);
        continue;
      }
      bool asNumber = false;
      if (lettered) {
        // Beside letters, a number is one or two digits, or a first digit followed by zeros alone:
        // "B52" is "B fifty two", "A100" "A one hundred", but "X1001" "X one zero zero one".
        const bool roundRun = run.size() >= 3 && run.find_first_not_of('0', 1) == std::string_view::npos;
        asNumber = run.front() != '0' && (run.size() <= 2 || roundRun);
      } else {
        // Without letters up to four digits make a number: "1234" is one, "12345" is spelled. A
        // leading zero forces spelling in both branches.
        asNumber = run.front() != '0' && run.size() <= 4;
      }
      if (!asNumber) {
        appendSerialWords(out, spell_digits(run));
        continue;
      }
      const std::optional<std::int64_t> value = text_routines::parse_i64(run);
      if (!value) return false;
      appendSerialWords(out, number_to_words(*value));
      continue;
    }
    // parse has admitted only table symbols besides letters, digits and separators, so this lookup
    // finds a word. The step is the decoded size because a sign such as U+20AC takes several
    // bytes.
    const text_routines::CodePoint symbol = text_routines::decode_at(segment, at);
    appendSerialWords(out, serialSymbolWord(symbol.value));
    at += symbol.size;
  }
  return true;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view t = text_routines::trim(text);
  if (t.empty()) return std::nullopt;
  for (std::size_t at = 0; at < t.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(t, at);
    // The ASCII test has to precede the casts: U+0141 cut down to a char would be 0x41 and pass
    // for 'A'.
    const bool allowed = (c.value < 0x80 && (isSerialLetter(static_cast<char>(c.value)) ||
                                             isSerialDigit(static_cast<char>(c.value)))) ||
                         c.value == U'-' || c.value == U'/' || !serialSymbolWord(c.value).empty();
    if (!allowed) return std::nullopt;
    at += c.size;
  }
  if (std::none_of(t.begin(), t.end(), isSerialDigit)) return std::nullopt;
  // "A1", "CO2": capitals and a final 0, 1 or 2 are left to other rules.
  if (t.size() > 1 && std::all_of(t.begin(), t.end() - 1, [](char c) { return c >= 'A' && c <= 'Z'; }) &&
      (t.back() == '0' || t.back() == '1' || t.back() == '2')) {
    return std::nullopt;
  }
  if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
    const std::string_view before = t.substr(0, slash);
    const std::string_view after = t.substr(slash + 1);
    // Digits, a slash and a single letter are a rate: "5/s" is "five per S". "5/st" and "24/7"
    // miss this shape and go on to the segments.
    if (!before.empty() && text_routines::all_ascii_digits(before) && after.size() == 1 &&
        isSerialLetter(after.front())) {
      const std::optional<std::int64_t> value = text_routines::parse_i64(before);
      if (!value) return std::nullopt;
      return number_to_words(*value) + " per " + text_routines::ascii_upper(after);
    }
  }
  std::string out;
  std::size_t start = 0;
  // Runs one step past the last character so that the final segment is spoken too. After a
  // trailing hyphen, as in "AB1-", that segment is empty and adds nothing.
  for (std::size_t at = 0; at <= t.size(); ++at) {
    if (at < t.size() && t[at] != '-' && t[at] != '/') continue;
    if (!speakSerialSegment(out, t.substr(start, at - start))) return std::nullopt;
    if (at < t.size()) out += t[at];
    start = at + 1;
  }
  if (out == t) return std::nullopt;
  return out;
}

}  // namespace oskeline::tn::en::serial
