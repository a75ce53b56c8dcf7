// The ranges that German, Spanish, French, Hindi, Japanese and Chinese read
// alike: two numbers of one to four digits ("6-12", "45–67", "45〜67"), two
// clock times ("10:00〜20:00") or a number and a measure or an amount ("5-10
// km", "5-10 €") around
// a hyphen, an en dash or a wave dash, read with the language's word for
// "to". A hyphen between three and four digits is a telephone number's. Each
// language hands its words and rules in a record. Pure; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace oskeline::tn::range_rules {

struct RangeLanguage {
  std::string_view joint;  // " bis ", spaces included
  // Read where the first number is not below the second and neither is
  // above 20 (a score, "3-2"); empty: the joint.
  std::string_view score_joint;
  std::string (*words)(std::int64_t value);  // a side's number words
  Rule time;
  Rule measure;
  // The ordinal mark that may stand before a range ("第45-67"), and its words.
  std::string_view ordinal_mark = {};
  std::string_view ordinal_words = {};
  // An amount with its currency after it ("5-10 €"); none: no such range.
  Rule money = nullptr;
  // Read between three or more numbers joined by hyphens (an address's
  // "3-1-1"), none of them a minus, and between two that are no range
  // unless `score_mark` follows; empty: no such chain.
  std::string_view chain_joint = {};
  // With a chain joint: the mark after a score that tells it from an
  // address ("3-1で勝った"), kept after the reading.
  std::string_view score_mark = {};
  // The word after a score that tells it from a range ("3-1 से जीता"),
  // kept after the reading; with it a score may reach 99 and is read
  // nowhere else.
  std::string_view score_word = {};
};

// The marks that part the two sides: "-", "–", "〜" and "～".
inline constexpr std::u32string_view kRangeMarks = U"-\u2013\u301C\uFF5E";

// One to four ASCII digits, no zero in front but "0" alone.
bool is_range_number(std::string_view text);

RuleResult read_range(std::string_view text, const RangeLanguage& language);

}  // namespace oskeline::tn::range_rules
