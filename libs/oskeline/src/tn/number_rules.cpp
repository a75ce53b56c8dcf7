/*
 * Turns written cardinals, decimals, versions, codes and telephone numbers into spoken words. Each
 * reader checks the whole form of the text first and gives nullopt when it does not fit, rather
 * than reading a part of it. What differs between languages comes in through the language structs
 * or function arguments: word functions, separators, marks and word lists. Digits that must keep
 * their zeros go to the digit reader, other numbers to the word function. The functions keep no
 * state between calls.
 */
#include "libs/oskeline/src/tn/number_rules.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/number_grouping.h"

#include <algorithm>

namespace oskeline::tn::number_rules {

namespace {

// Compares the byte itself, so the locale plays no part and a byte of a multi-byte character is
// simply not a digit.
bool isNumberRuleDigit(char c) { return c >= '0' && c <= '9'; }
bool isTelephoneSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

// True for empty text as well. read_decimal relies on that for ",5"; other callers check the
// length themselves.
bool allNumberRuleDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isNumberRuleDigit); }

// Puts `first` and `second` into the first two "{}" of the pattern, in that order. "{} komma {}"
// with "drei" and "eins vier" gives "drei komma eins vier". A third "{}" is copied as it stands,
// and inserted text is not searched again.
std::string fillDecimalTemplate(std::string_view pattern, std::string_view first, std::string_view second) {
  std::string out;
  const std::string_view fills[] = {first, second};
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (next < 2 && pattern.substr(i, 2) == "{}") {
      out += fills[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

RuleResult read_cardinal(std::string_view text, const CardinalLanguage& language) {
  std::string_view rest = text_routines::trim(text);
  if (rest.empty()) return std::nullopt;
  const bool negative = rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  // A number with a leading zero, such as "007", is read digit by digit, because its value would
  // lose the zeros. A lone "0" is too short for this branch and goes to the word function.
  // Languages without a digit reader skip the branch.
  if (language.digits && rest.size() >= 2 && rest.front() == '0' && allNumberRuleDigits(rest)) {
    return (negative ? std::string(language.minus) : std::string()) + language.digits(rest);
  }
  // Separators stand only between groups, so "1.5" or "12 34" is no number.
  if (!number_grouping::groups_thousands(rest, language.separators) &&
      !(language.indian_grouping && number_grouping::groups_indian(rest, language.separators))) {
    return std::nullopt;
  }
  // The grouping is already checked, so dropping the separators is enough: "1.234" becomes "1234".
  // The sign was removed before, so the limit applies to the digits alone, and a number too large
  // for 64 bits gives nullopt.
  const std::optional<std::int64_t> value = text_routines::parse_i64(text_routines::collect_digits(rest));
  if (!value) return std::nullopt;
  // Nothing is put between the two parts, so `minus` has to carry its own space.
  return (negative ? std::string(language.minus) : std::string()) + language.words(*value);
}

RuleResult read_lettered_number(std::string_view text, const CardinalLanguage& language) {
  text = text_routines::trim(text);
  // One to four digits and a letter, as in "12a". The length limit also means that the digits fit
  // 64 bits, so the parse result below can be used unchecked.
  if (text.size() < 2 || text.size() > 5 || text.front() == '0') return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  const char letter = static_cast<char>(text_routines::ascii_lower(text.substr(text.size() - 1)).front());
  // "x" is left out because "12x" is a times sign, not a house number.
  if (!text_routines::all_ascii_digits(digits) || letter < 'a' || letter > 'z' || letter == 'x') return std::nullopt;
  return language.words(*text_routines::parse_i64(digits)) + " " + letter;
}

// Reads two or three capital letters directly followed by one to four digits. The letters are kept
// as written: "AB123" becomes "AB " and the words for 123. As the digits are few and do not begin
// with zero, the parse results need no check.
RuleResult read_letter_prefixed_number(std::string_view text, const CardinalLanguage& language) {
  text = text_routines::trim(text);
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
  const std::string_view digits = text.substr(letters);
  if (letters < 2 || letters > 3 || digits.empty() || digits.size() > 4 || digits.front() == '0' ||
      !text_routines::all_ascii_digits(digits)) {
    return std::nullopt;
  }
  const std::string head = std::string(text.substr(0, letters)) + " ";
  if (digits.size() < 4) return head + language.words(*text_routines::parse_i64(digits));
  // Four digits are read as two pairs: "AB1234" gives 12 and then 34. The first pair cannot begin
  // with zero, the second can, so pair_words takes it.
  return head + language.words(*text_routines::parse_i64(digits.substr(0, 2))) + " " + pair_words(digits.substr(2), language);
}

// The pair must hold exactly two digits, since both are used without a length check. "05" becomes
// the digit reading of "0" and the word for 5; a language without a digit reader gets the word for
// 5 alone.
std::string pair_words(std::string_view pair, const CardinalLanguage& language) {
  if (pair.front() != '0' || !language.digits) return language.words(*text_routines::parse_i64(pair));
  return language.digits(pair.substr(0, 1)) + " " + language.words(pair[1] - '0');
}

RuleResult read_decimal(std::string_view text, const DecimalLanguage& language) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::string_view number = trimmed;
  std::string_view scale;
  // The first listed word that ends the text wins, so a longer scale word must be listed before a
  // shorter one that it ends with. Otherwise a part of it stays in the fraction and the number is
  // refused.
  for (const std::string_view word : language.scale_words) {
    if (!trimmed.ends_with(word)) continue;
    const std::string_view before = text_routines::trim_end(trimmed.substr(0, trimmed.size() - word.size()));
    // A scale word with nothing before it has no number to scale.
    if (before.empty()) continue;
    number = before;
    scale = word;
    break;
  }
  char separator = ',';
  if (language.separator == DecimalSeparator::point_only ||
      (language.separator == DecimalSeparator::point_else_comma && number.find('.') != std::string_view::npos)) {
    separator = '.';
  }
  const std::size_t at = number.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  // This part may be empty, or empty once the sign is gone, as in ",5" and "-,5".
  std::string_view integer = number.substr(0, at);
  const std::string_view fraction = number.substr(at + 1);
  const bool negative = integer.starts_with('-');
  if (negative) integer.remove_prefix(1);
  // Splitting at the first separator leaves any second mark in one of the two parts, where this
  // check refuses it: "1.234,5" split at the comma has the integer part "1.234".
  if (!allNumberRuleDigits(integer) || fraction.empty() || !allNumberRuleDigits(fraction)) return std::nullopt;
  // "1.000" in Spanish is a thousand: the cardinal rule reads it.
  if (separator == language.thousands_mark &&
      number_grouping::marks_thousands(negative ? number.substr(1) : number, language.thousands_mark,
                                       language.other_mark, language.indian_grouping)) {
    return std::nullopt;
  }
  // Stays 0 when no integer part was written, so ",5" is spoken with the word for zero.
  std::int64_t value = 0;
  if (!integer.empty()) {
    const std::optional<std::int64_t> parsed = text_routines::parse_i64(integer);
    if (!parsed) return std::nullopt;
    value = *parsed;
  }
  // The sign lives in the choice of pattern, not in the value. "-0,5" would otherwise lose its
  // minus, as the integer part is 0.
  std::string spoken = fillDecimalTemplate(negative ? language.negative : language.positive, language.words(value),
                                           language.digits(fraction));
  if (!scale.empty()) spoken += " " + std::string(scale);
  return spoken;
}

namespace {

// The groups must have passed dottedGroups, which makes front() and the unchecked parse valid. A
// group with a leading zero is read digit by digit and others as numbers, so "1.10.05" is 1, 10
// and then "0", "5". A lone "0" is not padded and takes the word function.
RuleResult readDottedGroups(const std::vector<std::string_view>& groups, NumberWords words, DigitReading digits,
                            std::string_view point) {
  std::string spoken;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) spoken += " " + std::string(point) + " ";
    const bool padded = groups[g].size() > 1 && groups[g].front() == '0';
    spoken += padded ? digits(groups[g]) : words(*text_routines::parse_i64(groups[g]));
  }
  return spoken;
}

// The limit of three digits keeps each group well inside 64 bits. An empty group, as in "1..2", is
// refused.
bool dottedGroups(const std::vector<std::string_view>& groups) {
  return std::all_of(groups.begin(), groups.end(), [](std::string_view group) {
    return !group.empty() && group.size() <= 3 && allNumberRuleDigits(group);
  });
}

}  // namespace

RuleResult read_dotted_number(std::string_view text, NumberWords words, DigitReading digits, std::string_view point) {
  const std::vector<std::string_view> groups = text_routines::split_bounded(text_routines::trim(text), U'.', 64);
  // With two groups the text could be a decimal, so at least three are needed here.
  if (groups.size() < 3 || !dottedGroups(groups)) return std::nullopt;
  // Groups of three after the first look like thousands: "1.000.000" is left alone, while "1.2.3"
  // is read.
  const bool thousands = std::all_of(groups.begin() + 1, groups.end(), [](std::string_view group) { return group.size() == 3; });
  if (thousands) return std::nullopt;
  return readDottedGroups(groups, words, digits, point);
}

// Takes two groups and makes no thousands test, unlike read_dotted_number. It therefore suits text
// already known to be a version, where "1.5" is not a decimal.
RuleResult read_version_groups(std::string_view text, NumberWords words, DigitReading digits, std::string_view point) {
  const std::vector<std::string_view> groups = text_routines::split_bounded(text_routines::trim(text), U'.', 64);
  if (groups.size() < 2 || !dottedGroups(groups)) return std::nullopt;
  return readDottedGroups(groups, words, digits, point);
}

RuleResult read_lettered_version(std::string_view text, std::string_view lead, NumberWords words, DigitReading digits,
                                 std::string_view point) {
  text = text_routines::trim(text);
  // The digit must follow the "v" directly. Without this test "v 2.1" would pass, because
  // read_version_groups trims what it is given. "v2" passes here but fails there, having one
  // group.
  if (text.size() < 2 || (text[0] != 'v' && text[0] != 'V') || text[1] < '0' || text[1] > '9') return std::nullopt;
  RuleResult groups = read_version_groups(text.substr(1), words, digits, point);
  if (!groups) return std::nullopt;
  return std::string(lead) + *groups;
}

// A separator closes the current run, and several in a row close it once, so "(030) 1234567" gives
// "030" and "1234567" with no empty group. Other characters are skipped without closing a run.
std::vector<std::string> split_digit_groups(std::string_view text) {
  std::vector<std::string> groups;
  std::string run;
  for (const char c : text) {
    if (isNumberRuleDigit(c)) {
      run += c;
    } else if (isTelephoneSeparator(c) && !run.empty()) {
      groups.push_back(std::move(run));
      // A moved-from string has unspecified contents, so it must be cleared before it collects the
      // next run.
      run.clear();
    }
  }
  if (!run.empty()) groups.push_back(std::move(run));
  return groups;
}

namespace {

// "912 345 678": nine digits in three groups of three after single spaces.
bool groupedNine(std::string_view text, std::string_view firsts) {
  // Eleven bytes are nine digits and the two spaces. An empty `firsts` turns this form off for a
  // language.
  if (firsts.empty() || text.size() != 11 || text[3] != ' ' || text[7] != ' ') return false;
  for (const std::size_t at : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
    if (!isNumberRuleDigit(text[at])) return false;
  }
  // A last group of "000" looks like a round number, so it is not taken as a telephone number
  // here.
  return firsts.find(text[0]) != std::string_view::npos && text.substr(8) != "000";
}

// The text must not be empty. "plus" is spoken before the first group with nothing added between,
// so `language.plus` has to bring its own space.
std::string readGroups(std::string_view text, const TelephoneLanguage& language) {
  const bool plus = text.front() == '+';
  const std::vector<std::string> groups = split_digit_groups(plus ? text.substr(1) : text);
  std::string spoken;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) spoken += ", ";
    if (g == 0 && plus) spoken += language.plus;
    spoken += language.digits(groups[g]);
  }
  return spoken;
}

// Digits, separators and "+", at least seven digits and one separator, no
// hyphen or full stop first or last.
bool telephoneShaped(std::string_view text) {
  // The emptiness test comes first because front() and back() need at least one character.
  if (text.empty() || text.front() == '-' || text.front() == '.' || text.back() == '-' || text.back() == '.') {
    return false;
  }
  if (std::count_if(text.begin(), text.end(), isNumberRuleDigit) < 7) return false;
  // Bytes of a multi-byte character are none of these, so any non-ASCII
  // character is refused.
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return isNumberRuleDigit(c) || isTelephoneSeparator(c) || c == '+'; })) {
    return false;
  }
  // A bare run of digits is refused: without a separator it may be any long number.
  return std::any_of(text.begin(), text.end(), isTelephoneSeparator);
}

// In Unicode this range holds the independent vowels and the consonants of Devanagari, not its
// vowel signs or digits.
bool isDevanagariLetter(char32_t c) { return c >= 0x0904 && c <= 0x0939; }

}  // namespace

bool is_postcode(std::string_view text, const TelephoneLanguage& language) {
  text = text_routines::trim(text);
  const std::size_t space = text.find(' ');
  // Exactly one space is allowed, between the code and a name of one word.
  if (space == std::string_view::npos || text.find(' ', space + 1) != std::string_view::npos) return false;
  switch (language.postcode) {
    case Postcode::none: return false;
    case Postcode::before_name:
    case Postcode::before_name_round: {
      const std::string_view digits = text.substr(0, space);
      const std::string_view name = text.substr(space + 1);
      if (digits.size() != 5 || !allNumberRuleDigits(digits)) return false;
      // In this mode "25000 Name" is refused as a likely round amount, and "25013 Name" is
      // accepted.
      if (language.postcode == Postcode::before_name_round && digits.ends_with("00")) return false;
      return name.size() >= 2 && name.front() >= 'A' && name.front() <= 'Z';
    }
    case Postcode::after_name: {
      const std::string_view name = text.substr(0, space);
      const std::string_view digits = text.substr(space + 1);
      // Six digits that begin with 1 to 8 and do not end in "000".
      if (digits.size() != 6 || !allNumberRuleDigits(digits) || digits.front() == '0' || digits.front() == '9' ||
          digits.ends_with("000")) {
        return false;
      }
      const char32_t first = text_routines::decode_at(name, 0).value;
      return (first >= U'A' && first <= U'Z') || isDevanagariLetter(first);
    }
  }
  return false;
}

// Tries the special forms first and the general shape last. The order matters: service numbers and
// postcodes may have fewer than the seven digits that telephoneShaped asks for, and would be
// refused there. Words around a number are copied as written, while its digits are read one by
// one.
RuleResult read_telephone(std::string_view text, const TelephoneLanguage& language) {
  text = text_routines::trim(text);
  if (text.empty()) return std::nullopt;
  for (const std::string_view marker : language.postcode_markers) {
    if (!text.starts_with(marker) || text.size() <= marker.size() || text[marker.size()] != ' ') continue;
    const std::string_view digits = text_routines::trim(text.substr(marker.size()));
    if (digits.size() == language.postcode_length && allNumberRuleDigits(digits)) {
      return std::string(marker) + " " + language.digits(digits);
    }
  }
  const auto service = [&](std::string_view number) {
    return std::find(language.service_numbers.begin(), language.service_numbers.end(), number) !=
           language.service_numbers.end();
  };
  for (const std::string_view word : language.service_words_before) {
    // The extra one is the space, so at least one character remains for the number.
    if (text.size() > word.size() + 1 && text.starts_with(word) && text[word.size()] == ' ' &&
        service(text.substr(word.size() + 1))) {
      return std::string(word) + " " + language.digits(text.substr(word.size() + 1));
    }
  }
  for (const std::string_view word : language.service_words_after) {
    if (text.size() > word.size() + 1 && text.ends_with(word) && text[text.size() - word.size() - 1] == ' ' &&
        service(text.substr(0, text.size() - word.size() - 1))) {
      return language.digits(text.substr(0, text.size() - word.size() - 1)) + " " + std::string(word);
    }
  }
  for (const std::string_view word : language.postcode_words) {
    if (!text.starts_with(word)) continue;
    std::string_view marker = text.substr(0, word.size());
    // If one of these marks follows the word, it becomes part of the marker and is repeated in the
    // spoken text. No space is needed between the marker and the six digits.
    for (const std::string_view colon : {std::string_view("\uFF1A"), std::string_view(":"), std::string_view("\u662F"),
                                         std::string_view("\u4E3A")}) {
      if (text.substr(word.size()).starts_with(colon)) marker = text.substr(0, word.size() + colon.size());
    }
    const std::string_view digits = text_routines::trim(text.substr(marker.size()));
    if (digits.size() == 6 && allNumberRuleDigits(digits)) return std::string(marker) + language.digits(digits);
  }
  if (is_postcode(text, language)) {
    // is_postcode has found exactly one space, so this search succeeds.
    const std::size_t space = text.find(' ');
    if (language.postcode == Postcode::after_name) {
      return std::string(text.substr(0, space)) + " " + language.digits(text.substr(space + 1));
    }
    return language.digits(text.substr(0, space)) + " " + std::string(text.substr(space + 1));
  }
  if (const std::size_t space = text.find(' '); space != std::string_view::npos) {
    const std::string_view word = text.substr(0, space);
    for (const CallingWord& calling : language.calling_words) {
      const std::string_view number = text_routines::trim(text.substr(space + 1));
      // The word alone proves nothing; what follows must itself have the shape of a telephone
      // number.
      if (calling.written == word && telephoneShaped(number)) {
        return std::string(calling.spoken) + " " + readGroups(number, language);
      }
    }
  }
  // Must come before the thousands test below, since "912 345 678" is also a well-formed number
  // grouped by spaces and could be refused there.
  if (groupedNine(text, language.grouped_nine_first)) return readGroups(text, language);
  // Ten digits without a separator would fail telephoneShaped, so this form is recognised by its
  // first digit and exact length before that test.
  if (!language.mobile_ten_first.empty() && text.size() == 10 && allNumberRuleDigits(text) &&
      language.mobile_ten_first.find(text[0]) != std::string_view::npos) {
    return language.digits(text);
  }
  // A hyphen or full stop before the first digit or after the last is the
  // sentence's (its final full stop), never the number's.
  if (!telephoneShaped(text)) return std::nullopt;
  // "1.234.567" has seven digits and separators and so looks like a telephone number, but where
  // the full stop marks thousands it is a cardinal.
  if (!language.thousands_marks.empty() && number_grouping::groups_thousands(text, language.thousands_marks)) {
    return std::nullopt;
  }
  return readGroups(text, language);
}

// Reads a version word directly followed by "v" and a number. The word is kept as written and
// replaces the spoken lead, which is why the lead passed on is empty. If the groups do not fit,
// the next word is tried.
RuleResult read_named_lettered_version(std::string_view text, NumberWords words, DigitReading digits,
                                       std::string_view point) {
  for (const std::string_view word : kCjkVersionWords) {
    if (!text.starts_with(word)) continue;
    const std::string_view rest = text.substr(word.size());
    if (rest.empty() || (rest[0] != 'v' && rest[0] != 'V')) continue;
    if (RuleResult groups = read_lettered_version(rest, "", words, digits, point)) return std::string(word) + *groups;
  }
  return std::nullopt;
}

// "AB-123" becomes "AB" and the words for 123. The split is at the first hyphen, so a second one
// lands among the digits and is refused. Six digits at most keep the unchecked parse within range.
RuleResult read_lettered_code(std::string_view text, NumberWords words) {
  const std::size_t hyphen = text.find('-');
  if (hyphen == 0 || hyphen == std::string_view::npos) return std::nullopt;
  const std::string_view letters = text.substr(0, hyphen);
  const std::string_view digits = text.substr(hyphen + 1);
  const bool lettersOnly = std::all_of(letters.begin(), letters.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!lettersOnly || digits.empty() || digits.size() > 6 || digits.front() == '0' || !allNumberRuleDigits(digits)) {
    return std::nullopt;
  }
  return std::string(letters) + " " + words(*text_routines::parse_i64(digits));
}

}  // namespace oskeline::tn::number_rules
