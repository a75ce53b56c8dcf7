/*
 * Speaks Hindi ordinals from digits with a Devanagari or Latin ending, and from Roman numerals
 * beside a name or a century word. devanagariOrdinal is the core: parse calls it on the text
 * itself, while after_name and roman turn a numeral into digits, add one candidate ending after
 * another and let it accept one that suits the number. parse does not try Roman numerals; a caller
 * that wants them calls roman, which itself tries after_name first. The tables are constant and
 * nothing is kept between calls.
 */
#include "libs/oskeline/src/tn/hi/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/roman_rules.h"

#include <algorithm>

#include <array>
#include <cstdint>

namespace oskeline::tn::hi::ordinal {

namespace {

// Indexed by value, with 0 as a filler. From 5 on every word ends in "vaan", which
// devanagariOrdinal relies on when it swaps that ending.
constexpr std::array<std::string_view, 11> kHindiFixedOrdinals = {
    "",           "pehla",      "doosra",   "teesra",  "chautha", "paanchvaan",
    "chhathvaan", "saatvaan",   "aathvaan", "nauvaan", "dasvaan"};

// The Devanagari endings of an ordinal: the consonant of its word ("ल" for
// pehla, "र" for doosra and teesra, "थ" for chautha, "ठ" for chhatha, "व" for
// the rest) and the vowel of its form: masculine "ा", feminine "ी",
// oblique "े" ("3रे", "21वीं").
enum class HindiOrdinalForm { masculine, feminine, oblique };

// The consonant is a Latin key that is only compared with "v" and with the consonant in
// kHindiOwnOrdinals; it never reaches the spoken text.
struct HindiOrdinalEnding {
  std::string_view ending;
  std::string_view consonant;
  HindiOrdinalForm form;
};

// No ending here is the tail of another, so at most one can match a text and the order of the
// entries does not matter. A new ending that breaks this would make the order count.
constexpr HindiOrdinalEnding kHindiOrdinalEndings[] = {
    {"\u0935\u093E\u0902", "v", HindiOrdinalForm::masculine}, {"\u0935\u093E\u0901", "v", HindiOrdinalForm::masculine},
    {"\u0935\u093E", "v", HindiOrdinalForm::masculine},         {"\u0935\u0940\u0902", "v", HindiOrdinalForm::feminine},
    {"\u0935\u0940", "v", HindiOrdinalForm::feminine},          {"\u0935\u0947\u0902", "v", HindiOrdinalForm::oblique},
    {"\u0935\u0947", "v", HindiOrdinalForm::oblique},           {"\u0932\u093E", "l", HindiOrdinalForm::masculine},
    {"\u0932\u0940", "l", HindiOrdinalForm::feminine},          {"\u0932\u0947", "l", HindiOrdinalForm::oblique},
    {"\u0930\u093E", "r", HindiOrdinalForm::masculine},         {"\u0930\u0940", "r", HindiOrdinalForm::feminine},
    {"\u0930\u0947", "r", HindiOrdinalForm::oblique},           {"\u0925\u093E", "th", HindiOrdinalForm::masculine},
    {"\u0925\u0940", "th", HindiOrdinalForm::feminine},         {"\u0925\u0947", "th", HindiOrdinalForm::oblique},
    {"\u0920\u093E", "thh", HindiOrdinalForm::masculine},       {"\u0920\u0940", "thh", HindiOrdinalForm::feminine},
    {"\u0920\u0947", "thh", HindiOrdinalForm::oblique},
};

// The stems of the ordinals with words of their own, and the consonant
// their Devanagari ending takes.
struct HindiOwnOrdinal {
  // The word without its final vowel, which the form of the ending supplies: "teesr" becomes
  // "teesra", "teesri" or "teesre".
  std::string_view stem;
  std::string_view consonant;
};
// Indexed by value from 0 to 6. The empty entries at 0 and 5 mark numbers without a stem of their
// own, and 5 then goes the regular way.
constexpr HindiOwnOrdinal kHindiOwnOrdinals[] = {
    {"", ""}, {"pehl", "l"}, {"doosr", "r"}, {"teesr", "r"}, {"chauth", "th"}, {"", ""}, {"chhath", "thh"}};

// Reads digits followed by one of the endings, and refuses an ending that does not belong to the
// number. "3री" finds the stem "teesr" and gives "teesri"; "21वीं" takes "ikkeesvaan" and swaps
// its ending to give "ikkeesveen".
RuleResult devanagariOrdinal(std::string_view text) {
  for (const HindiOrdinalEnding& ending : kHindiOrdinalEndings) {
    if (!text.ends_with(ending.ending)) continue;
    const std::string_view digits = text.substr(0, text.size() - ending.ending.size());
    // Since no other ending can match, a failure here ends the search instead of moving on to the
    // next entry.
    if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
    const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
    // Digits too large for 64 bits give no value, and zero has no ordinal.
    if (!value || *value == 0) return std::nullopt;
    const std::string_view vowel = ending.form == HindiOrdinalForm::masculine  ? "a"
                                   : ending.form == HindiOrdinalForm::feminine ? "i"
                                                                               : "e";
    // The table stops at 6, so a larger value gets a null pointer and the regular form.
    const HindiOwnOrdinal* own = *value <= 6 ? &kHindiOwnOrdinals[static_cast<std::size_t>(*value)] : nullptr;
    // 6 can go both ways: with "ठी" it takes its own stem and gives "chhathi", with "वीं" it goes
    // on to the regular form, "chhathveen".
    if (own && !own->stem.empty() && ending.consonant != "v") {
      // "2ला" stops here: the stem of 2 wants "r", not "l".
      if (own->consonant != ending.consonant) return std::nullopt;
      return std::string(own->stem) + std::string(vowel);
    }
    // Turns away 1 to 4 with a "v" ending, such as "3वाँ", and larger numbers with any other
    // ending, such as "7ला".
    if (ending.consonant != "v" || *value <= 4) return std::nullopt;
    const std::string_view suffix = ending.form == HindiOrdinalForm::masculine  ? "vaan"
                                    : ending.form == HindiOrdinalForm::feminine ? "veen"
                                                                                : "ven";
    const std::string words = *value <= 10 ? std::string(kHindiFixedOrdinals[static_cast<std::size_t>(*value)])
                                           : number_to_words(*value) + "vaan";
    // Both sources of words end in the four bytes of "vaan" here, because 1 to 4 have already
    // returned. Without that check "pehla" would be cut down to "p".
    return words.substr(0, words.size() - 4) + std::string(suffix);
  }
  return std::nullopt;
}

// Words that number what they name, after which a Roman numeral is a count
// ("कक्षा XII" is "कक्षा baarah", "Class X"); after any other name it is
// a regnal ordinal ("लुई XIV").
constexpr std::string_view kHindiRomanKeywords[] = {
    "\u0915\u0915\u094D\u0937\u093E", "\u0915\u094D\u0932\u093E\u0938", "\u092D\u093E\u0917",
    "\u0905\u0927\u094D\u092F\u093E\u092F", "\u0916\u0902\u0921", "\u0905\u0928\u0941\u091A\u094D\u091B\u0947\u0926",
    "\u0927\u093E\u0930\u093E", "\u091A\u0930\u0923", "\u092A\u094D\u0932\u0947\u0907\u0902\u0917",
    "\u091F\u093E\u0907\u092A", "\u092A\u093E\u0930\u094D\u091F", "Class", "Part", "Chapter", "Playing", "Type", "Phase"};

// Devanagari words of two characters or more that are no names: before a
// numeral they point, join or relate ("यह XV सदी" is a century).
constexpr std::string_view kHindiNonNames[] = {
    "\u092F\u0939", "\u0935\u0939", "\u092F\u0947", "\u0935\u0947", "\u0907\u0938", "\u0909\u0938",
    "\u0907\u0928", "\u0909\u0928", "\u0907\u0938\u0940", "\u0909\u0938\u0940", "\u0915\u093E",
    "\u0915\u0940", "\u0915\u0947", "\u0915\u094B", "\u0928\u0947", "\u0938\u0947", "\u092E\u0947\u0902",
    "\u092A\u0930", "\u0924\u0915", "\u0914\u0930", "\u092F\u093E", "\u092D\u0940", "\u0939\u0940",
    "\u0924\u094B", "\u0939\u0948", "\u0939\u0948\u0902", "\u0925\u093E", "\u0925\u0940", "\u0925\u0947",
    "\u090F\u0915", "\u0939\u0930", "\u0915\u094B\u0908", "\u0915\u0941\u091B", "\u0905\u092A\u0928\u093E",
    "\u0905\u092A\u0928\u0940", "\u0905\u092A\u0928\u0947", "\u092C\u093E\u0926", "\u092A\u0939\u0932\u0947"};

// A name in Devanagari letters of two characters or more, or in Latin ones
// with a capital first.
bool isName(std::string_view word) {
  if (roman_rules::is_capitalized_name(word)) return true;
  // These words would pass the letter test below, so they have to be turned away before it.
  if (std::find(std::begin(kHindiNonNames), std::end(kHindiNonNames), word) != std::end(kHindiNonNames)) return false;
  std::size_t characters = 0;
  for (std::size_t position = 0; position < word.size(); ++characters) {
    const text_routines::CodePoint c = text_routines::decode_at(word, position);
    // The range stops just before the danda, so a word that carries that mark or Devanagari digits
    // is no name.
    if (c.value < 0x0900 || c.value > 0x0963) return false;
    position += c.size;
  }
  // Counts code points, not bytes or syllables: a consonant with its vowel sign already makes two.
  return characters >= 2;
}

}  // namespace

std::span<const std::string_view> roman_keywords() { return kHindiRomanKeywords; }
std::span<const std::string_view> non_names() { return kHindiNonNames; }

// Reads one word and a Roman numeral, keeping the word as written: "लुई XIV" gives "लुई
// chaudahvaan". The split is at the first space, so a name of two words leaves a numeral with
// other letters in it and is refused.
RuleResult after_name(std::string_view text) {
  text = text_routines::trim(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, space);
  const std::string_view numeral = text.substr(space + 1);
  // A lone "I" is the English word more often than a first.
  if (numeral == "I" || numeral.find_first_not_of("IVX") != std::string_view::npos) return std::nullopt;
  const std::optional<int> value = roman_rules::roman_value(numeral);
  if (!value) return std::nullopt;
  // Has to come before the name test, as "Class" and "कक्षा" would pass as names too; "Class X" is
  // then "Class das" and not "Class dasvaan".
  if (std::find(std::begin(kHindiRomanKeywords), std::end(kHindiRomanKeywords), name) != std::end(kHindiRomanKeywords)) {
    return std::string(name) + " " + number_to_words(*value);
  }
  if (!isName(name)) return std::nullopt;
  // The masculine ending each number takes ("14वाँ", "2रा", "4था", "1ला").
  for (const std::string_view ending : {"\u0935\u093E\u0901", "\u0930\u093E", "\u0925\u093E", "\u0932\u093E"}) {
    // devanagariOrdinal accepts just one of these four endings for a given number: the first from
    // 5 on, "रा" for 2 and 3, "था" for 4 and "ला" for 1.
    if (const RuleResult ordinal = devanagariOrdinal(std::to_string(*value) + std::string(ending))) {
      return std::string(name) + " " + *ordinal;
    }
  }
  return std::nullopt;
}

// The words for a century, "सदी" and "शताब्दी", which roman requires after the numeral. The array
// is static, so the span stays valid after the return.
std::span<const std::string_view> century_words() {
  static constexpr std::string_view kCenturyWords[] = {"\u0938\u0926\u0940", "\u0936\u0924\u093E\u092C\u094D\u0926\u0940"};
  return kCenturyWords;
}

// Tries a name before the numeral first, then a numeral before a century word. "XV सदी" fails in
// after_name, because "सदी" is no numeral, and gives "pandrahveen सदी" here.
RuleResult roman(std::string_view text) {
  text = text_routines::trim(text);
  if (RuleResult named = after_name(text)) return named;
  const std::size_t space = text.find(' ');
  // A numeral of a single letter is not read in front of a century word, though after_name takes
  // "V" or "X" behind a name.
  if (space == std::string_view::npos || space < 2) return std::nullopt;
  const std::string_view numeral = text.substr(0, space);
  const std::string_view noun = text.substr(space + 1);
  const auto words = century_words();
  if (numeral.find_first_not_of("IVX") != std::string_view::npos ||
      std::find(words.begin(), words.end(), noun) == words.end()) {
    return std::nullopt;
  }
  const std::optional<int> value = roman_rules::roman_value(numeral);
  if (!value) return std::nullopt;
  // The feminine ending each number takes ("15वीं", "2री", "4थी", "6ठी", "1ली").
  for (const std::string_view ending : {"\u0935\u0940\u0902", "\u0930\u0940", "\u0925\u0940", "\u0920\u0940", "\u0932\u0940"}) {
    // The attempts run in the order listed and the first accepted ending wins: for "II" the "वीं"
    // is refused and "री" gives "doosri".
    if (const RuleResult ordinal = devanagariOrdinal(std::to_string(*value) + std::string(ending))) {
      return *ordinal + " " + std::string(noun);
    }
  }
  return std::nullopt;
}

// Reads digits with a Devanagari ending first, then with a Latin one. The Latin suffix only marks
// the text as an ordinal; the number alone picks the word, so "3rd" gives "teesra" and "23rd"
// gives "teisvaan".
RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  if (text.size() < 2) return std::nullopt;
  if (RuleResult devanagari = devanagariOrdinal(text)) return devanagari;
  std::size_t suffix = 0;
  if (text.size() >= 4 && (text.ends_with("vaan") || text.ends_with("veen"))) {
    suffix = 4;
  } else if (text.size() > 2 && (text.ends_with("th") || text.ends_with("st") || text.ends_with("nd") ||
                                 text.ends_with("rd"))) {
    suffix = 2;
  } else {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - suffix);
  // A suffix without digits, such as "vaan" alone, ends here.
  if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
  const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
  if (!value || *value == 0) return std::nullopt;
  // The table covers 1 to 10 because adding "vaan" would go wrong for some of them: 6 is
  // "chhathvaan", while number_to_words gives "chhah".
  if (*value <= 10) return std::string(kHindiFixedOrdinals[static_cast<std::size_t>(*value)]);
  return number_to_words(*value) + "vaan";
}

}  // namespace oskeline::tn::hi::ordinal
