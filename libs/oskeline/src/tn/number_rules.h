// The procedures that the cardinal, decimal and telephone rules of German,
// Spanish, French, Hindi, Japanese and Chinese share: each language hands
// its own words and marks in a record. Pure functions; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::tn::number_rules {

using NumberWords = std::string (*)(std::int64_t value);
using DigitReading = std::string (*)(std::string_view digits);

struct CardinalLanguage {
  // The characters that may separate groups of thousands (UTF-8 text).
  std::u32string_view separators;
  std::string_view minus;  // with its trailing space
  NumberWords words;
  bool indian_grouping = false;  // "1,00,000" is grouped as well
  // How digits are read one by one: a plain run with a zero in front
  // ("0815", "0049") is a code, each of its zeros said.
  DigitReading digits = nullptr;
};

// An optional "-", then digits grouped in thousands by one of the
// separators; a value beyond the signed 64-bit range gives nothing. Two or
// more digits without a separator and with a zero first are read digit by
// digit, of any length.
RuleResult read_cardinal(std::string_view text, const CardinalLanguage& language);

// One to four digits, the first no zero, and one letter other than "x"
// (a house number "17b", "4K"): the number's words, then the letter in
// small case; else nothing.
RuleResult read_lettered_number(std::string_view text, const CardinalLanguage& language);

// Two or three capital letters and one to four digits, the first no zero
// (a flight "LH400", a model "PS5"): the letters as written, then the
// number's words, four digits as two pairs as a flight's are said ("LH1234"
// is "LH zwoelf vierunddreissig"); else nothing.
RuleResult read_letter_prefixed_number(std::string_view text, const CardinalLanguage& language);

// Two digits as the second pair of such a number: their number, or after a
// zero the zero's digit and the number ("05" is "null fuenf").
std::string pair_words(std::string_view pair, const CardinalLanguage& language);

enum class DecimalSeparator {
  comma_only,
  point_only,
  point_else_comma,  // "." when the text holds one, else ","
};

struct DecimalLanguage {
  DecimalSeparator separator;
  std::string_view positive;  // "{} komma {}": number words, then the fraction's digits
  std::string_view negative;
  std::span<const std::string_view> scale_words;  // in the order they are tried
  NumberWords words;
  DigitReading digits;
  // A number whose chosen separator is this mark and that passes the
  // thousands-mark test is an integer, left to the cardinal rule.
  char thousands_mark = '\0';
  char other_mark = '\0';
  bool indian_grouping = false;
  // Before the groups of a version written with its letter ("v2.4.1"): the
  // language's word for a version and what joins it to them.
  std::string_view version_lead = "";
};

// An optional "-", an integer part (may be empty), the separator, at least
// one fraction digit, then optionally one of the scale words.
RuleResult read_decimal(std::string_view text, const DecimalLanguage& language);

// The maximal runs of ASCII digits, in order: a run ends at a separator
// (space, "(", ")", "-", "."); any other character is skipped without ending
// it. No empty runs.
// "2.4.1", "10.0.3": three or more groups of one to three ASCII digits
// between full stops, each read as a number (digit by digit with a zero in
// front), `point` between them; a number grouped in thousands
// ("1.234.567") is none.
RuleResult read_dotted_number(std::string_view text, NumberWords words, DigitReading digits, std::string_view point);
// The groups of a version its letter or word names ("v2.4.1", "Version
// 1.2"): two or more, read as read_dotted_number reads them, even in
// thousands.
RuleResult read_version_groups(std::string_view text, NumberWords words, DigitReading digits, std::string_view point);
// "v2.4.1", "V10.0.3": the letter said as `lead`, then the groups as
// read_version_groups reads them; a letter before one group ("V8") names no
// version.
RuleResult read_lettered_version(std::string_view text, std::string_view lead, NumberWords words, DigitReading digits,
                                 std::string_view point);

std::vector<std::string> split_digit_groups(std::string_view text);

// A word before a number that says it is one to call, and how it is spoken.
struct CallingWord {
  std::string_view written;
  std::string_view spoken;
};

enum class Postcode {
  none,
  // Five digits before a capitalized name ("10115 Berlin"); `round` refuses
  // a last pair "00", which a count has and a postcode has not.
  before_name,
  before_name_round,
  // Six digits after a name ("जयपुर 302001"), the first 1 to 8 and the last
  // three no "000".
  after_name,
};

struct TelephoneLanguage {
  std::string_view plus;  // with its trailing space
  DigitReading digits;    // the language's digit reading
  // The language's thousands marks among the separators: a number they
  // group in thousands ("3.645.000", "2 165 423") is a cardinal.
  std::u32string_view thousands_marks = U"";
  // The first digits of the language's numbers of nine digits written in
  // three groups of three ("912 345 678"), which are telephone numbers
  // though they look grouped in thousands; empty: none.
  std::string_view grouped_nine_first = "";
  std::span<const CallingWord> calling_words = {};
  Postcode postcode = Postcode::none;
  // The words a postcode of six digits follows without a space ("邮编100000"),
  // or after a colon or a "is" ("邮编：100000", "邮编是100000"); empty: none.
  std::span<const std::string_view> postcode_words = {};
  // The words a postcode of `postcode_length` digits follows after a space
  // ("PLZ 10115", "código postal 28013"), read digit by digit.
  std::span<const std::string_view> postcode_markers = {};
  std::size_t postcode_length = 0;
  // The short numbers of emergencies and services ("112"), read digit by
  // digit after a word that dials them ("wähle 112") or before one ("112 पर
  // कॉल"); elsewhere they are counts.
  std::span<const std::string_view> service_numbers = {};
  std::span<const std::string_view> service_words_before = {};
  std::span<const std::string_view> service_words_after = {};
  // The first digits of the language's mobile numbers of ten digits written
  // as one run ("9876543210"), read digit by digit; empty: none.
  std::string_view mobile_ten_first = "";
};

// At least seven ASCII digits, only digits, separators and "+", and at least
// one separator, and not grouped in thousands by one of the language's
// thousands marks (but after a calling word, or in the language's grouping
// of nine digits): the digit groups read digit by digit, joined by ", ", a
// leading "+" spoken before the first group. A calling word before the
// number is spoken before it; a postcode and its name are read as the
// postcode's digits and the name as written.
RuleResult read_telephone(std::string_view text, const TelephoneLanguage& language);

// The words of a version in Japanese and Chinese text, which a lettered
// version may follow at once ("版本v2.4.1"): the word is then said once.
inline constexpr std::string_view kCjkVersionWords[] = {"\u7248\u672C", "\u30D0\u30FC\u30B8\u30E7\u30F3"};

// "版本v2.4.1": one of `kCjkVersionWords` and a lettered version, read as
// the word as written and the version's groups; else nothing.
RuleResult read_named_lettered_version(std::string_view text, NumberWords words, DigitReading digits,
                                       std::string_view point);

// "KX-350": ASCII letters, a hyphen and one to six digits, the first no
// zero: the letters as written, then the number's words (the hyphen is no
// minus).
RuleResult read_lettered_code(std::string_view text, NumberWords words);

// The digits of a postcode of the language in `text`, a postcode and its
// name: five digits and a name after them, or a name and six digits.
bool is_postcode(std::string_view text, const TelephoneLanguage& language);

}  // namespace oskeline::tn::number_rules
