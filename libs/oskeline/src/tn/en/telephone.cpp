/*
 * Reads telephone numbers in two ways. A hyphenated text is first tried as a number with capital
 * words in it, whose digit parts are spoken as whole numbers; whatever that refuses goes to the
 * shared reader in number_rules, with the English words and marks that language() supplies. Both
 * readings see the text already trimmed.
 */
#include "libs/oskeline/src/tn/en/telephone.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

#include <algorithm>
#include <vector>

namespace oskeline::tn::en::telephone {

namespace {

bool isEnglishLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "1-800-CALL-NOW": capital letter parts and digit parts joined by hyphens,
// the digit parts read as numbers.
RuleResult letteredNumber(std::string_view text) {
  // A text of n bytes has at most n + 1 parts, so the bound leaves room for every hyphen.
  const std::vector<std::string_view> parts = text_routines::split_bounded(text, U'-', text.size() + 1);
  if (parts.size() < 3) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
  bool anyDigits = false;
  bool anyLetters = false;
  for (const std::string_view part : parts) {
    if (part.empty()) return std::nullopt;
    if (text_routines::all_ascii_digits(part)) {
      // Checked here so that the second loop can dereference the same parse without a test of its
      // own.
      if (!text_routines::parse_i64(part)) return std::nullopt;
      anyDigits = true;
    } else if (std::all_of(part.begin(), part.end(), isEnglishLetter)) {
      anyLetters = true;
    } else {
      return std::nullopt;
    }
  }
  // A number of digits alone, such as "123-456-789", is left to the shared reader, which speaks it
  // digit by digit.
  if (!anyDigits || !anyLetters) return std::nullopt;
  std::string spoken;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool digits = text_routines::all_ascii_digits(parts[i]);
    spoken += digits ? number_to_words(*text_routines::parse_i64(parts[i])) : std::string(parts[i]);
    // The mark depends on the part just spoken: a comma after digits, a plain space after letters,
    // nothing after the last part. "1-800-CALL-NOW" becomes "one, eight hundred, CALL NOW".
    if (i + 1 < parts.size()) spoken += digits ? ", " : " ";
  }
  return spoken;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.find('-') != std::string_view::npos) {
    // A refusal is not final here, since ordinary numbers such as "555-1234" also contain hyphens.
    if (RuleResult lettered = letteredNumber(trimmed)) return lettered;
  }
  return number_rules::read_telephone(trimmed, language());
}

const number_rules::TelephoneLanguage& language() {
  // Each written word stands beside its spoken one. Most keep their spelling and case; the short
  // forms of "telephone" are written out.
  static constexpr number_rules::CallingWord kEnglishCallingWords[] = {
      {"Call", "Call"},   {"call", "call"}, {"Phone", "Phone"}, {"phone", "phone"}, {"Tel.", "telephone"},
      {"Tel", "telephone"}, {"tel.", "telephone"}, {"Fax", "Fax"}, {"fax", "fax"}, {"Dial", "Dial"},
      {"dial", "dial"}};
  static constexpr std::string_view kEnglishServiceNumbers[] = {"911", "999", "112", "111", "988"};
  static constexpr std::string_view kEnglishServiceWordsBefore[] = {"Dial", "dial", "Call", "call", "dialed", "called"};
  // The values are matched by position, so their order must follow TelephoneLanguage. Static
  // storage keeps the returned reference valid after the call.
  static constexpr number_rules::TelephoneLanguage kEnglishTelephone{"plus ",
                                                                     spell_digits,
                                                                     U" ",
                                                                     "",
                                                                     kEnglishCallingWords,
                                                                     number_rules::Postcode::none,
                                                                     {},
                                                                     {},
                                                                     0,
                                                                     kEnglishServiceNumbers,
                                                                     kEnglishServiceWordsBefore};
  return kEnglishTelephone;
}

}  // namespace oskeline::tn::en::telephone
