// The whitelist rules of the seven languages: one lookup of the trimmed text
// in the language's table, and in English also dotted capital initials. The
// tables live with the word tables, which the grammar builder reads too.
#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

#include <string>

namespace oskeline::tn {

namespace {

// A miss gives std::nullopt, which lets the English rule go on to its other readings.
RuleResult lookUpWhitelist(const Lazy<TextTable>& whitelist, std::string_view text) {
  const TextTable& table = whitelist.deref();
  const auto found = table.find(text_routines::trim(text));
  if (found == table.end()) return std::nullopt;
  return std::string(found->second);
}

// "U.S.A.", "U. S. A." and "U.S.A" are the letters "USA".
RuleResult englishInitials(std::string_view text) {
  // Spaces separate pieces too, so without this test "U S A" would pass as initials.
  if (text.find('.') == std::string_view::npos) return std::nullopt;
  std::string letters;
  std::size_t pieceLength = 0;
  std::size_t pieces = 0;
  // Ends the run of bytes since the last dot or space. An empty run, as between the dot and the
  // space of "U. S.", is accepted but not counted; any other must be a single capital, so "Dr. A"
  // fails at "Dr".
  const auto closePiece = [&]() {
    if (pieceLength == 0) return true;
    ++pieces;
    const bool initial = pieceLength == 1 && letters.back() >= 'A' && letters.back() <= 'Z';
    pieceLength = 0;
    return initial;
  };
  for (const char c : text) {
    if (c == '.' || c == ' ') {
      if (!closePiece()) return std::nullopt;
      continue;
    }
    letters += c;
    ++pieceLength;
  }
  // The last piece may have no dot after it, as in "U.S.A", so it is closed here. At least two
  // pieces are needed, which refuses "A.".
  if (!closePiece() || pieces < 2) return std::nullopt;
  return letters;
}

}  // namespace

// Reads a height such as 5'11" as "five feet eleven inches", for 1 to 8 feet and 0 to 11 inches.
RuleResult en::whitelist::height(std::string_view text) {
  text = text_routines::trim(text);
  // The size test comes first so that an empty text is never indexed.
  if (text.size() < 3 || text[0] < '1' || text[0] > '8') return std::nullopt;
  std::string_view rest = text.substr(1);
  std::size_t feetMark = 0;
  // The prime sign takes three bytes in UTF-8 and the apostrophe one, so the length of the mark
  // found is kept for the cut below; zero means that neither follows the digit.
  for (const std::string_view mark : {std::string_view("'"), std::string_view("\u2032")}) {
    if (rest.starts_with(mark)) feetMark = mark.size();
  }
  if (feetMark == 0) return std::nullopt;
  rest.remove_prefix(feetMark);
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 2 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  // All that remains must be the mark itself, so a third digit or any trailing text is refused.
  const std::string_view inchMark = rest.substr(digits);
  if (inchMark != "\"" && inchMark != "\u2033") return std::nullopt;
  const int feet = text[0] - '0';
  const int inches = digits == 1 ? rest[0] - '0' : (rest[0] - '0') * 10 + (rest[1] - '0');
  // Twelve inches would be another foot. A padded count such as 5'07" is refused too, while the
  // single digit of 5'0" is accepted.
  if (inches > 11 || (digits == 2 && rest[0] == '0')) return std::nullopt;
  return number_to_words(feet) + (feet == 1 ? " foot " : " feet ") + number_to_words(inches) +
         (inches == 1 ? " inch" : " inches");
}

RuleResult en::whitelist::parse(std::string_view text) {
  // The table is asked first, so an entry written with dots gets its listed spoken form instead of
  // being reduced to its letters.
  if (RuleResult spoken = lookUpWhitelist(WHITELIST, text)) return spoken;
  if (RuleResult spoken = height(text)) return spoken;
  return englishInitials(text_routines::trim(text));
}

// In these definitions WHITELIST is looked up in the namespace of the function being defined, so
// the identical bodies each read their own language's table.
RuleResult de::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult es::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult fr::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult hi::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult ja::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult zh::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }

}  // namespace oskeline::tn
