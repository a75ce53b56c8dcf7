// The whitelist rules of the seven languages: one lookup of the trimmed text
// in the language's table, and in English also dotted capital initials. The
// tables live with the word tables, which the grammar builder reads too.
#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

#include <string>

namespace oskeline::tn {

namespace {

RuleResult lookUpWhitelist(const Lazy<TextTable>& whitelist, std::string_view text) {
  const TextTable& table = whitelist.deref();
  const auto found = table.find(text_routines::trim(text));
  if (found == table.end()) return std::nullopt;
  return std::string(found->second);
}

// "U.S.A.", "U. S. A." and "U.S.A" are the letters "USA".
RuleResult englishInitials(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return std::nullopt;
  std::string letters;
  std::size_t pieceLength = 0;
  std::size_t pieces = 0;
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
  if (!closePiece() || pieces < 2) return std::nullopt;
  return letters;
}

}  // namespace

RuleResult en::whitelist::parse(std::string_view text) {
  if (RuleResult spoken = lookUpWhitelist(WHITELIST, text)) return spoken;
  return englishInitials(text_routines::trim(text));
}

RuleResult de::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult es::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult fr::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult hi::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult ja::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }
RuleResult zh::whitelist::parse(std::string_view text) { return lookUpWhitelist(WHITELIST, text); }

}  // namespace oskeline::tn
