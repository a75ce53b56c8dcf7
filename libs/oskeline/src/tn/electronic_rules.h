// The electronic addresses that German, Spanish, French, Hindi, Japanese and
// Chinese read alike: an e-mail address ("info@beispiel.de" is "info at
// beispiel punkt d e") or a web address starting with "http://", "https://"
// or "www." in any case, with no white space in it, its words read as
// words. Each language hands its words in a record. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <array>
#include <cstdint>
#include <span>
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
  std::string_view hashtag = {};            // the word a hashtag is read with; none reads none
};

// The generic top-level domains, which are read as words ("com").
std::span<const std::string_view> generic_top_level_domains();

// An address read: runs of letters as words when they can be spoken as
// words, else letter by letter (no vowel, "www", a country's top-level
// domain in a `domain`), digits by name, the five symbols by word, a full
// stop the dot word, everything else dropped.
std::string verbalize(std::string_view text, const ElectronicLanguage& language, bool domain);

RuleResult read_electronic(std::string_view text, const ElectronicLanguage& language);

// The letters of a hashtag: ASCII letters and the Latin letters of
// U+00C0 to U+024F but the signs of multiplication and division.
bool is_hashtag_letter(char32_t c);

// "#Sommer2024": `word` (the language's word for the mark), the letters as
// written, then the digits as a number in `number_words`, or digit by digit
// by `digits` where a zero leads them; a tag opens with a letter ("#1" is
// no tag) and its digits, if any, end it. Else nothing.
RuleResult read_hashtag(std::string_view text, std::string_view word, std::string (*number_words)(std::int64_t),
                        const std::array<std::string_view, 10>& digits);

}  // namespace oskeline::tn::electronic_rules
