// The electronic addresses that German, Spanish, French, Hindi, Japanese and
// Chinese read alike, letter by letter: an e-mail address ("a.b@xy.de") or
// a web address starting with "http://", "https://" or "www." in any case,
// with no white space in it. Each language hands its words in a record.
// Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <string>
#include <string_view>

namespace oskeline::tn::electronic_rules {

struct ElectronicLanguage {
  std::string_view email;      // "{} at {}": local part, domain
  std::string_view dot;        // " punkt ", spaces included
  std::string_view http;       // the spoken "http://"
  std::string_view https;      // the spoken "https://"
  std::string_view colon;      // the words of ":", "/", "-", "_" and "~"
  std::string_view slash;
  std::string_view hyphen;
  std::string_view underscore;
  std::string_view tilde;
  std::array<std::string_view, 10> digits;  // the names of 0 to 9
};

// One piece spelled: letters lower-cased one by one, digits by name, the
// five symbols by word, everything else dropped.
std::string spell_piece(std::string_view piece, const ElectronicLanguage& language);
// The pieces between dots spelled and joined by the dot word; empty pieces
// stay empty.
std::string verbalize(std::string_view text, const ElectronicLanguage& language);

RuleResult read_electronic(std::string_view text, const ElectronicLanguage& language);

}  // namespace oskeline::tn::electronic_rules
