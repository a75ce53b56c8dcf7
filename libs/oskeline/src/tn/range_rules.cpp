/*
 * Reads two numbers, times or amounts joined by a range mark, and also scores and short chains
 * such as "1-2-3". read_range first strips a score mark, a score word and an ordinal mark from the
 * ends, then splits at the first range mark and tries the forms from the most specific to the
 * least. The language record supplies the words and joints, and an empty text in it switches the
 * form off. The order matters, since several forms return nothing at once instead of passing the
 * text on.
 */
#include "libs/oskeline/src/tn/range_rules.h"

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <vector>

namespace oskeline::tn::range_rules {

namespace {

// Views into the caller's text, valid only as long as that text.
struct Sides {
  std::string_view left;
  std::string_view right;
};

// The trimmed texts around the first range mark, both non-empty.
std::optional<Sides> sidesOf(std::string_view text) {
  // Steps by whole code points, because a range mark may take several bytes.
  for (std::size_t position = 0; position < text.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    if (kRangeMarks.find(c.value) != std::u32string_view::npos) {
      const Sides sides{text_routines::trim(text.substr(0, position)),
                        text_routines::trim(text.substr(position + c.size))};
      // The first mark decides: a text that begins with one gives nothing, even if a second mark
      // follows.
      if (sides.left.empty() || sides.right.empty()) return std::nullopt;
      return sides;
    }
    position += c.size;
  }
  return std::nullopt;
}

// "€5-10": the sign before the first amount serves the second too.
RuleResult signFirst(const Sides& sides, const RangeLanguage& language) {
  if (!language.money) return std::nullopt;
  // Counts the bytes before the first digit. In "€5" that is 3, the UTF-8 length of the sign,
  // which leaves "5" as the number.
  std::size_t digits = 0;
  while (digits < sides.left.size() && (sides.left[digits] < '0' || sides.left[digits] > '9')) ++digits;
  if (digits == 0 || digits == sides.left.size()) return std::nullopt;
  const std::string_view number = sides.left.substr(digits);
  // The first amount is read only to prove that it is one; its words are dropped, so the currency
  // is said once.
  if (!is_range_number(number) || !is_range_number(sides.right) || !language.money(sides.left)) return std::nullopt;
  // For "€5-10" this builds "€10", and its reading follows the words for 5 and the joint.
  const RuleResult amount = language.money(std::string(sides.left.substr(0, digits)) + std::string(sides.right));
  if (!amount) return std::nullopt;
  return language.words(*text_routines::parse_i64(number)) + std::string(language.joint) + *amount;
}

}  // namespace

// A number from 0 to 9999 without a leading zero: "0" passes, "05" does not. Callers rely on this
// when they dereference parse_i64 unchecked.
bool is_range_number(std::string_view text) {
  if (text.empty() || text.size() > 4 || !text_routines::all_ascii_digits(text)) return false;
  return text.size() == 1 || text.front() != '0';
}

RuleResult read_range(std::string_view text, const RangeLanguage& language) {
  std::string_view trimmed = text_routines::trim(text);
  std::string_view scoreMark;
  // The emptiness tests are needed because any text ends with an empty one.
  if (!language.chain_joint.empty() && !language.score_mark.empty() && trimmed.ends_with(language.score_mark)) {
    scoreMark = language.score_mark;
    trimmed = text_routines::trim(trimmed.substr(0, trimmed.size() - scoreMark.size()));
  }
  // Three or four numbers joined by "-" are read as a chain; with any other count or a part that
  // is no range number, the text goes on to the forms below.
  if (!language.chain_joint.empty() && scoreMark.empty() && std::count(trimmed.begin(), trimmed.end(), '-') >= 2) {
    const std::vector<std::string_view> groups = text_routines::split_bounded(trimmed, U'-', 5);
    const bool chained = groups.size() >= 3 && groups.size() <= 4 &&
                         std::all_of(groups.begin(), groups.end(), [](std::string_view g) { return is_range_number(g); });
    if (chained) {
      std::string chain;
      for (const std::string_view group : groups) {
        if (!chain.empty()) chain += language.chain_joint;
        chain += language.words(*text_routines::parse_i64(group));
      }
      return chain;
    }
  }
  std::string_view scoreWord;
  if (!language.score_word.empty() && trimmed.ends_with(language.score_word)) {
    const std::string_view head = trimmed.substr(0, trimmed.size() - language.score_word.size());
    // The score word counts only after a blank; otherwise it stays part of the text.
    if (head.ends_with(' ')) {
      scoreWord = language.score_word;
      trimmed = text_routines::trim(head);
    }
  }
  std::string before;
  // The ordinal words go before a plain pair of numbers only; the times, amounts and units below
  // refuse a text that had the mark.
  if (!language.ordinal_mark.empty() && trimmed.starts_with(language.ordinal_mark)) {
    trimmed = text_routines::trim(trimmed.substr(language.ordinal_mark.size()));
    before = std::string(language.ordinal_words);
  }
  const std::optional<Sides> sides = sidesOf(trimmed);
  if (!sides) return std::nullopt;
  // Only a score takes its mark.
  if (!scoreMark.empty() && (!is_range_number(sides->left) || !is_range_number(sides->right))) return std::nullopt;
  if (!scoreWord.empty() && (!is_range_number(sides->left) || !is_range_number(sides->right))) return std::nullopt;
  const std::string joint(language.joint);
  // A colon on the left settles that these are times: if either side fails, no other form is
  // tried.
  if (sides->left.find(':') != std::string_view::npos) {
    const RuleResult from = language.time(sides->left);
    const RuleResult to = language.time(sides->right);
    if (!from || !to || !before.empty()) return std::nullopt;
    return *from + joint + *to;
  }
  if (before.empty()) {
    if (RuleResult reading = signFirst(*sides, language)) return reading;
  }
  if (!is_range_number(sides->left)) return std::nullopt;
  const std::int64_t from = *text_routines::parse_i64(sides->left);
  if (is_range_number(sides->right)) {
    // "555-1234" is a telephone number.
    if (sides->left.size() == 3 && sides->right.size() == 4) return std::nullopt;
    const std::int64_t to = *text_routines::parse_i64(sides->right);
    // A score never rises: "3-1" and "2-2" may be scores, "1-3" is a range. A language without a
    // score word takes scores up to 20, so "21-5" is none; one with a score word needs it in the
    // text and goes up to 99.
    const bool score = !language.score_joint.empty() && from >= to &&
                       (language.score_word.empty() ? from <= 20 : !scoreWord.empty() && from <= 99);
    if (!scoreWord.empty()) {
      if (!score) return std::nullopt;
      return language.words(from) + std::string(language.score_joint) + language.words(to) + " " + std::string(scoreWord);
    }
    if (!language.chain_joint.empty() && (score || !scoreMark.empty())) {
      // With a chain joint, a score mark on a pair that is no score, or an ordinal mark before a
      // score, gives nothing.
      if (!before.empty() || !score) return std::nullopt;
      const bool hyphen = trimmed.find('-') != std::string_view::npos;
      // A bare hyphen takes the chain joint; a score mark or another range mark takes the score
      // joint.
      const std::string_view between = scoreMark.empty() && hyphen ? language.chain_joint : language.score_joint;
      return language.words(from) + std::string(between) + language.words(to) + std::string(scoreMark);
    }
    return before + language.words(from) + std::string(score ? language.score_joint : language.joint) +
           language.words(to);
  }
  // "5-10 km", "5-10km", "5-10 €": a whole number before the unit.
  std::size_t digits = 0;
  while (digits < sides->right.size() && sides->right[digits] >= '0' && sides->right[digits] <= '9') ++digits;
  // Refuses a right side of digits alone that is no range number, such as "05", and a fraction
  // such as "10.5 km".
  if (!before.empty() || digits == sides->right.size() || sides->right[digits] == '.' || sides->right[digits] == ',' ||
      !is_range_number(sides->right.substr(0, digits))) {
    return std::nullopt;
  }
  // The whole right side goes to the reader, so in "5-10 km" the unit is said once, after both
  // numbers. Only money is tested before its call; a language has to supply measure.
  RuleResult measure = language.measure(sides->right);
  if (!measure && language.money) measure = language.money(sides->right);
  if (!measure) return std::nullopt;
  return language.words(from) + joint + *measure;
}

}  // namespace oskeline::tn::range_rules
