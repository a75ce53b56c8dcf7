#include "libs/oskeline/src/normalize.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/whitelist.h"
#include "libs/oskeline/src/sentence_pieces.h"
#include "libs/oskeline/src/written_gates.h"
#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/cardinal.h"
#include "libs/oskeline/src/tn/de/date.h"
#include "libs/oskeline/src/tn/es/cardinal.h"
#include "libs/oskeline/src/tn/fr/cardinal.h"
#include "libs/oskeline/src/tn/hi/date.h"
#include "libs/oskeline/src/tn/hi/nukta.h"
#include "libs/oskeline/src/tn/hi/telephone.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"
#include "libs/oskeline/src/tn/time_rules.h"
#include "libs/oskeline/src/tn/units.h"
#include "libs/oskeline/src/tn/zh/number_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace oskeline {

namespace {

using text_routines::trim;

// --- Languages -----------------------------------------------------------

enum class Language { en, de, es, fr, hi, ja, zh };

// Byte for byte: "EN", "en-US" and every other code are English.
Language languageOf(std::string_view code) {
  if (code == "de") return Language::de;
  if (code == "es") return Language::es;
  if (code == "fr") return Language::fr;
  if (code == "hi") return Language::hi;
  if (code == "ja") return Language::ja;
  if (code == "zh") return Language::zh;
  return Language::en;
}

std::string_view codeOf(Language language) {
  switch (language) {
    case Language::de: return "de";
    case Language::es: return "es";
    case Language::fr: return "fr";
    case Language::hi: return "hi";
    case Language::ja: return "ja";
    case Language::zh: return "zh";
    case Language::en: break;
  }
  return "en";
}

// --- Spoken to written: whole-text chains ------------------------------------

using SpokenStep = Rule SpokenRules::*;
using SpokenSet = SpokenRules;

// German and Spanish.
constexpr std::array<SpokenStep, 13> kGermanChain = {
    &SpokenSet::custom_rules, &SpokenSet::whitelist, &SpokenSet::punctuation, &SpokenSet::time,
    &SpokenSet::date,         &SpokenSet::money,     &SpokenSet::measure,     &SpokenSet::electronic,
    &SpokenSet::ordinal,      &SpokenSet::fraction,  &SpokenSet::decimal,     &SpokenSet::cardinal,
    &SpokenSet::telephone};
constexpr std::array<SpokenStep, 14> kFrenchChain = {
    &SpokenSet::custom_rules, &SpokenSet::whitelist, &SpokenSet::punctuation, &SpokenSet::word,
    &SpokenSet::time,         &SpokenSet::date,      &SpokenSet::money,       &SpokenSet::measure,
    &SpokenSet::electronic,   &SpokenSet::fraction,  &SpokenSet::ordinal,     &SpokenSet::decimal,
    &SpokenSet::cardinal,     &SpokenSet::telephone};
constexpr std::array<SpokenStep, 13> kEnglishChain = {
    &SpokenSet::custom_rules, &SpokenSet::whitelist, &SpokenSet::punctuation, &SpokenSet::word,
    &SpokenSet::time,         &SpokenSet::date,      &SpokenSet::money,       &SpokenSet::measure,
    &SpokenSet::decimal,      &SpokenSet::telephone, &SpokenSet::electronic,  &SpokenSet::ordinal,
    &SpokenSet::cardinal};
// With aviation on, the aviation reading comes right after the word rule.
constexpr std::array<SpokenStep, 14> kEnglishAviationChain = {
    &SpokenSet::custom_rules,      &SpokenSet::whitelist, &SpokenSet::punctuation, &SpokenSet::word,
    &SpokenSet::cardinal_aviation, &SpokenSet::time,      &SpokenSet::date,        &SpokenSet::money,
    &SpokenSet::measure,           &SpokenSet::decimal,   &SpokenSet::telephone,   &SpokenSet::electronic,
    &SpokenSet::ordinal,           &SpokenSet::cardinal};

RuleResult firstAnswer(const SpokenRules& rules, std::span<const SpokenStep> chain, std::string_view text) {
  for (const SpokenStep step : chain) {
    if (RuleResult answer = (rules.*step)(text)) return answer;
  }
  return std::nullopt;
}

// Exactly the six letters "second", in any mix of ASCII case.
bool is_second(std::string_view text) { return text_routines::ascii_lower(text) == "second"; }

std::string normalizeEnglish(std::string_view text, const NormalizeOptions& options, const SpokenRules& rules) {
  const std::span<const SpokenStep> chain = options.aviation ? std::span<const SpokenStep>(kEnglishAviationChain)
                                                             : std::span<const SpokenStep>(kEnglishChain);
  const bool skipOrdinal = options.keep_second_word && is_second(text);
  for (const SpokenStep step : chain) {
    if (step == &SpokenSet::ordinal && skipOrdinal) continue;
    if (RuleResult answer = (rules.*step)(text)) return std::move(*answer);
  }
  return std::string(text);
}

constexpr std::array<std::string_view, 7> kTrailingMarks = {"!", "?", ".", ",", ";", ":", "\u2026"};

// The text before a final mark of `kTrailingMarks`, and the mark.
std::optional<std::pair<std::string_view, std::string_view>> split_trailing_punctuation(std::string_view text) {
  for (const std::string_view mark : kTrailingMarks) {
    if (text.ends_with(mark)) return std::pair{text.substr(0, text.size() - mark.size()), mark};
  }
  return std::nullopt;
}

// Two words, the first reading as a number of at least 10: its digits, a
// space and the second word as written.
std::optional<std::string> frenchNumberAndWord(std::string_view text, const SpokenRules& rules) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.size() != 2) return std::nullopt;
  const std::optional<__int128> value = rules.words_to_number(text_routines::unicode_lower(words[0]));
  if (!value || *value < 10) return std::nullopt;
  return fmt::format("{} {}", *value, words[1]);
}

std::string normalizeSpanRules(std::string_view text, Language language, const SpokenRules& rules) {
  const std::span<const SpokenStep> chain = language == Language::fr ? std::span<const SpokenStep>(kFrenchChain)
                                                                     : std::span<const SpokenStep>(kGermanChain);
  if (RuleResult answer = firstAnswer(rules, chain, text)) return std::move(*answer);
  if (const auto split = split_trailing_punctuation(text)) {
    const std::string_view before = trim(split->first);
    if (!before.empty()) {
      // The mark stands apart from the answer, after one space.
      if (RuleResult answer = firstAnswer(rules, chain, before)) return *answer + " " + std::string(split->second);
    }
  }
  if (language == Language::fr) {
    if (std::optional<std::string> answer = frenchNumberAndWord(text, rules)) return std::move(*answer);
  }
  return std::string(text);
}

// --- Spoken to written: rewriters --------------------------------------------

using RewriteStep = Rewriter RewriteRules::*;
using RewriteSet = RewriteRules;

constexpr std::array<RewriteStep, 11> kHindiRewriters = {
    &RewriteSet::whitelist, &RewriteSet::money,     &RewriteSet::date,    &RewriteSet::time,
    &RewriteSet::measure,   &RewriteSet::fraction,  &RewriteSet::ordinal, &RewriteSet::decimal,
    &RewriteSet::cardinal,  &RewriteSet::telephone, &RewriteSet::address};
constexpr std::array<RewriteStep, 6> kJapaneseRewriters = {&RewriteSet::fraction, &RewriteSet::decimal,
                                                           &RewriteSet::date,     &RewriteSet::time,
                                                           &RewriteSet::ordinal,  &RewriteSet::cardinal};
constexpr std::array<RewriteStep, 8> kChineseRewriters = {
    &RewriteSet::whitelist, &RewriteSet::money, &RewriteSet::fraction, &RewriteSet::time,
    &RewriteSet::decimal,   &RewriteSet::date,  &RewriteSet::ordinal,  &RewriteSet::cardinal};

std::string rewriteAll(std::string text, const RewriteRules& rules, std::span<const RewriteStep> chain) {
  for (const RewriteStep step : chain) text = (rules.*step)(text);
  return text;
}

// Each precomposed nukta consonant becomes its consonant and U+093C.
std::string decomposeNukta(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    const tn::hi::NuktaPair* pair = nullptr;
    for (const auto& candidate : tn::hi::kNuktaPairs) {
      if (candidate.precomposed == c.value) pair = &candidate;
    }
    if (pair) {
      text_routines::append_utf8(out, pair->consonant);
      text_routines::append_utf8(out, tn::hi::kNukta);
    } else {
      out.append(text.substr(position, c.size));
    }
    position += c.size;
  }
  return out;
}

// --- Written to spoken -------------------------------------------------------

using WrittenStep = Rule WrittenRules::*;
using WrittenSet = WrittenRules;

constexpr std::array<WrittenStep, 14> kEnglishWrittenChain = {
    &WrittenSet::whitelist,  &WrittenSet::math,    &WrittenSet::roman,     &WrittenSet::money,
    &WrittenSet::measure,    &WrittenSet::date,    &WrittenSet::time,      &WrittenSet::fraction,
    &WrittenSet::electronic, &WrittenSet::range,   &WrittenSet::telephone, &WrittenSet::ordinal,
    &WrittenSet::decimal,    &WrittenSet::cardinal};
// A class a language lacks (Roman numerals in Japanese) is null and skipped.
constexpr std::array<WrittenStep, 13> kWrittenChain = {
    &WrittenSet::whitelist, &WrittenSet::roman,      &WrittenSet::money,    &WrittenSet::measure,
    &WrittenSet::date,      &WrittenSet::time,       &WrittenSet::fraction, &WrittenSet::electronic,
    &WrittenSet::range,     &WrittenSet::telephone,  &WrittenSet::ordinal,  &WrittenSet::decimal,
    &WrittenSet::cardinal};

const WrittenRules& writtenRulesOf(Language language, const RuleBook& rules) {
  switch (language) {
    case Language::de: return rules.written_de;
    case Language::es: return rules.written_es;
    case Language::fr: return rules.written_fr;
    case Language::hi: return rules.written_hi;
    case Language::ja: return rules.written_ja;
    case Language::zh: return rules.written_zh;
    case Language::en: break;
  }
  return rules.written_en;
}

// --- Span classifiers --------------------------------------------------------

template <typename Step>
struct ClassStep {
  Step rule;
  std::uint8_t priority;
  // What a span must hold for the class to read it; a sentence offers the
  // rules so many spans that this test, done once per span, saves most of
  // the work.
  WrittenGate gate = WrittenGate::none;
};

constexpr std::array<ClassStep<WrittenStep>, 17> kEnglishWrittenClasses = {{
    {&WrittenSet::whitelist, 100},
    {&WrittenSet::math, 96},
    {&WrittenSet::roman, 94},
    {&WrittenSet::money, 95, WrittenGate::digit},
    {&WrittenSet::measure, 90, WrittenGate::numeral},
    {&WrittenSet::address, 89, WrittenGate::digit},
    {&WrittenSet::date, 88, WrittenGate::digit},
    {&WrittenSet::time, 85, WrittenGate::numeral},
    {&WrittenSet::fraction, 81, WrittenGate::digit},
    {&WrittenSet::electronic, 82},
    {&WrittenSet::range, 79, WrittenGate::digit},
    {&WrittenSet::telephone, 78, WrittenGate::digit},
    {&WrittenSet::ordinal, 75, WrittenGate::numeral},
    {&WrittenSet::decimal, 73, WrittenGate::version},
    {&WrittenSet::cardinal, 70, WrittenGate::numeral},
    {&WrittenSet::serial, 65, WrittenGate::digit},
    {&WrittenSet::word, 60},
}};
// A telephone number may follow its calling word ("Tel. 030 …"), an
// ordinal its article ("den 3.") and a count its capitals ("LH400"): they
// open on a digit anywhere.
constexpr std::array<ClassStep<WrittenStep>, 13> kWrittenClasses = {{
    {&WrittenSet::whitelist, 100},
    {&WrittenSet::roman, 94},
    {&WrittenSet::money, 95, WrittenGate::digit},
    {&WrittenSet::measure, 90, WrittenGate::numeral},
    {&WrittenSet::date, 88, WrittenGate::digit},
    {&WrittenSet::time, 85, WrittenGate::numeral},
    {&WrittenSet::fraction, 81, WrittenGate::digit},
    {&WrittenSet::electronic, 82},
    {&WrittenSet::range, 79, WrittenGate::digit},
    {&WrittenSet::telephone, 78, WrittenGate::digit},
    {&WrittenSet::ordinal, 75, WrittenGate::digit},
    {&WrittenSet::decimal, 73, WrittenGate::version},
    {&WrittenSet::cardinal, 70, WrittenGate::digit},
}};

// Whether a span ends with a word unit apart from its number ("5 in", not
// "5in"), or is that unit's abbreviation alone ("in.").
bool endsWithSpacedWordUnit(Language language, std::string_view span) {
  std::string_view text = span;
  if (text.ends_with('.')) text.remove_suffix(1);
  const std::size_t space = text.find_last_of(' ');
  if (space == std::string_view::npos) return text.size() < span.size() && tn::is_word_unit(codeOf(language), text);
  return tn::is_word_unit(codeOf(language), text.substr(space + 1));
}

// Marks after which a word unit ends its measure; any other character
// above ASCII may begin a word ("in München").
bool isPunctuation(char32_t c) {
  if (c < 0x80) return !((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'));
  return std::u32string_view(
             U"\u00AB\u00BB\u0964\u0965\u2013\u2014\u2019\u201C\u201D\u2026\u3001\u3002\uFF01\uFF0C\uFF1F")
             .find(c) != std::u32string_view::npos;
}

// A word unit is a unit only where the sentence cannot go on with it: at
// the end, before punctuation, before a dimension sign ("5 in x 3 in") or
// before another measure ("2 in 5 mm"); before any other word ("at 5 in the
// morning", "the 3 in 1 printer") it is the word. Its abbreviation alone
// ("come in.") is the word too: a measure reads "12 in." through its number.
bool readsAsWordUnit(const WrittenRules& rules, Language language, std::string_view span,
                     std::string_view following) {
  if (!endsWithSpacedWordUnit(language, span)) return true;
  if (span.find(' ') == std::string_view::npos) return false;
  const std::vector<std::string_view> next = text_routines::split_white_space(following);
  if (next.empty()) return true;
  const std::string_view first = next.front();
  if (first == "x" || first == "X" || first == "\u00D7") return true;
  if (isPunctuation(text_routines::decode_at(first, 0).value)) return true;
  if (rules.measure(first)) return true;
  return next.size() > 1 && rules.measure(std::string(first) + " " + std::string(next[1])).has_value();
}

bool isCapitalizedName(std::string_view word) {
  if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z') return false;
  return std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "Elm St", "Sunset Dr": after a name the abbreviation is the street's;
// before a name ("St. Louis", "Visit St Mary's", "Ask Dr Jones") it is the
// whitelist's saint or doctor. Its full stop is the abbreviation's where the
// sentence goes on ("Elm St. now"), the sentence's where it ends.
std::optional<std::string> streetAfterName(std::string_view span, std::string_view following) {
  static constexpr std::pair<std::string_view, std::string_view> kStreets[] = {{"St", "Street"}, {"Dr", "Drive"}};
  const std::size_t space = span.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view name = span.substr(0, space);
  const std::string_view abbreviation = span.substr(space + 1);
  const auto street = std::find_if(std::begin(kStreets), std::end(kStreets),
                                   [&](const auto& entry) { return entry.first == abbreviation; });
  if (street == std::end(kStreets) || !isCapitalizedName(name)) return std::nullopt;
  std::vector<std::string_view> next = text_routines::split_white_space(following);
  if (!next.empty() && next.front() == ".") next.erase(next.begin());
  if (!next.empty() && next.front()[0] >= 'A' && next.front()[0] <= 'Z') return std::nullopt;
  return std::string(name) + " " + std::string(street->second);
}

// "12 Elm St. now": the span without the abbreviation's full stop where a
// street's abbreviation after a name takes it and the sentence goes on in
// lower case; a stop before the end or a capital stays the sentence's.
std::optional<std::string_view> streetStopDropped(std::string_view span, std::string_view following) {
  if (!span.ends_with('.')) return std::nullopt;
  const std::string_view before = text_routines::trim(span.substr(0, span.size() - 1));
  const std::size_t space = before.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view last = before.substr(space + 1);
  if (last != "St" && last != "Dr") return std::nullopt;
  const std::vector<std::string_view> next = text_routines::split_white_space(following);
  if (next.empty() || next.front()[0] < 'a' || next.front()[0] > 'z') return std::nullopt;
  if (!streetAfterName(before.substr(before.rfind(' ', space - 1) + 1), following)) return std::nullopt;
  return before;
}

// The first word of what follows a span; empty at the end of the text.
std::string_view firstFollowing(std::string_view following) {
  const std::vector<std::string_view> next = text_routines::split_white_space(following);
  return next.empty() ? std::string_view() : next.front();
}

bool endsClause(std::string_view following) {
  const std::string_view next = firstFollowing(following);
  return next.empty() || isPunctuation(text_routines::decode_at(next, 0).value);
}

// Whether a class's answer for a span stands in its place in the sentence:
// a clock time with the hour's letter is no measure, a German or Hindi year
// is a count before a noun ("1749 Menschen", "1869
// log"), a Hindi postcode ends its clause, and a German ordinal's full stop
// that ends the text is the sentence's ("bis 67.").
bool fitsItsPlace(Language language, Rule WrittenRules::*rule, std::string_view span,
                  std::string_view following) {
  // "21.30 h" is the clock's, not a decimal of hours.
  if ((language == Language::de || language == Language::es) && rule == &WrittenSet::measure &&
      tn::time_rules::hour_letter_time(text_routines::trim(span))) {
    return false;
  }
  if (language == Language::de) {
    if (rule == &WrittenSet::date && tn::de::date::bare_year(span)) {
      const std::string_view next = firstFollowing(following);
      return next.empty() || next[0] < 'A' || next[0] > 'Z';
    }
    if (rule == &WrittenSet::ordinal && following.empty() && span.find(' ') == std::string_view::npos) return false;
  }
  if (language == Language::hi) {
    if (rule == &WrittenSet::date && tn::hi::date::bare_year(span)) {
      const std::string_view next = firstFollowing(following);
      const auto postpositions = tn::hi::date::year_postpositions();
      return endsClause(following) || std::find(postpositions.begin(), postpositions.end(), next) != postpositions.end();
    }
    if (rule == &WrittenSet::telephone && tn::number_rules::is_postcode(span, tn::hi::telephone::language())) {
      return endsClause(following);
    }
  }
  return true;
}

// The order, not the priority, decides which class answers a span.
std::optional<SpanAnswer> classifyWritten(const WrittenRules& rules,
                                          std::span<const ClassStep<WrittenStep>> classes, Language language,
                                          std::string_view span, std::string_view following) {
  // "版本v2.4.1": the version's word written before it is said once.
  if (language == Language::ja || language == Language::zh) {
    const bool ja = language == Language::ja;
    RuleResult named = tn::number_rules::read_named_lettered_version(
        span, ja ? tn::ja::number_to_words : tn::zh::number_to_words,
        ja ? tn::ja::spell_digits : tn::zh::spell_digits, ja ? "ten" : "dian");
    if (named) return SpanAnswer{std::move(*named), 70};
  }
  if (!readsAsWordUnit(rules, language, span, following)) return std::nullopt;
  // A mark with a space after it is the sentence's, not a number's: ", 250
  // ml" is no decimal, ", 14 March" no date of the comma.
  if (span.size() > 1 && (span[0] == ',' || span[0] == '.' || span[0] == ';' || span[0] == ':') && span[1] == ' ') {
    return std::nullopt;
  }
  // The comma after an expression is the sentence's; so is the full stop
  // that ends an English text, which only an abbreviation reads.
  if (span.size() > 1 && (span.ends_with(',') || span.ends_with(';'))) return std::nullopt;
  if (language == Language::en) {
    if (const std::optional<std::string_view> stopless = streetStopDropped(span, following)) {
      return classifyWritten(rules, classes, language, *stopless, following);
    }
    std::optional<std::string> street = streetAfterName(span, following);
    if (street) return SpanAnswer{std::move(*street), 100};
  }
  // "21 personas", "1 heure", "21 años": a count agrees with the noun after it.
  if (language == Language::es || language == Language::fr) {
    RuleResult agreed = language == Language::es ? tn::es::cardinal::with_feminine_noun(span)
                                                 : tn::fr::cardinal::with_feminine_noun(span);
    if (!agreed && language == Language::es) agreed = tn::es::cardinal::with_masculine_noun(span);
    if (agreed) return SpanAnswer{std::move(*agreed), 70};
  }
  // "KX-350": a model's letters, then its number.
  if (language == Language::ja || language == Language::zh) {
    RuleResult code = tn::number_rules::read_lettered_code(
        span, language == Language::ja ? tn::ja::number_to_words : tn::zh::number_to_words);
    if (code) return SpanAnswer{std::move(*code), 70};
  }
  // "1 Stunde": the German one before a noun is its article.
  if (language == Language::de) {
    if (RuleResult agreed = tn::de::cardinal::with_noun_after_one(span)) return SpanAnswer{std::move(*agreed), 70};
  }
  // So is a full stop before the next sentence's capital ("$5. Then").
  const bool nextSentence = following.size() > 1 && following[0] == ' ' && following[1] >= 'A' && following[1] <= 'Z';
  const bool sentenceStop =
      language == Language::en && (following.empty() || nextSentence) && span.size() > 1 && span.ends_with('.');
  const WrittenGates open = written_gates_of(span);
  // Elsewhere the full stop that ends the text stays the sentence's when a
  // reading takes it with an abbreviation ("usw.", "Karl V.", "am 3.").
  const bool keepStop = language != Language::en && following.empty() && span.ends_with('.');
  for (const auto& step : classes) {
    if (!(rules.*(step.rule)) || !open.admits(step.gate)) continue;
    if (sentenceStop && step.rule != &WrittenSet::whitelist) continue;
    RuleResult answer = (rules.*(step.rule))(span);
    if (!answer || !fitsItsPlace(language, step.rule, span, following)) continue;
    if (keepStop && !answer->ends_with('.')) *answer += '.';
    return SpanAnswer{std::move(*answer), step.priority};
  }
  return std::nullopt;
}

// An "and" at either end of a span joins the sentence's words, not a
// number's: "nineteen ninety nine and ships", "flour and three liters".
bool edgedByAnd(std::string_view span) {
  const std::vector<std::string_view> all = text_routines::split_white_space(span);
  return all.size() > 1 &&
         (text_routines::ascii_lower(all.front()) == "and" || text_routines::ascii_lower(all.back()) == "and");
}

// Words after which "ten to three" is still the clock's: the end of the
// sentence, a mark, or a word that says when. Before any other word the
// numbers count it ("two to three days", "five to ten people").
bool clockMayGoOnWith(std::string_view following) {
  static constexpr std::string_view kWhenWords[] = {"now",  "today", "tonight", "tomorrow", "yesterday", "this",
                                                    "sharp", "then", "and",    "or",       "in",        "on"};
  const std::vector<std::string_view> next = text_routines::split_white_space(following);
  if (next.empty() || isPunctuation(text_routines::decode_at(next.front(), 0).value)) return true;
  const std::string first = text_routines::ascii_lower(next.front());
  return std::find(std::begin(kWhenWords), std::end(kWhenWords), first) != std::end(kWhenWords);
}

// Words before "four to two" that make it a score, a vote or a range
// ("they won four to two", "the vote was six to three", "from eight to
// four"); a word that says when ("at five to nine") keeps it the clock's.
bool countsBefore(std::string_view preceding) {
  static constexpr std::string_view kClockWords[] = {"at", "by", "until", "till", "before", "after", "around", "about"};
  static constexpr std::string_view kRangeWords[] = {"from", "between"};
  static constexpr std::string_view kScoreWords[] = {
      "won",   "win",      "wins",    "winning", "lost",  "lose",   "loses", "losing", "beat",  "beats",
      "beaten", "defeated", "score",   "scored",  "scores", "vote",  "votes", "voted",  "led",   "leads",
      "leading", "trailed", "trailing", "drew",   "tied"};
  const std::string lowered = text_routines::ascii_lower(preceding);
  const std::vector<std::string_view> before = text_routines::split_white_space(lowered);
  if (before.empty()) return false;
  const auto among = [](std::string_view word, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  if (among(before.back(), kClockWords)) return false;
  if (among(before.back(), kRangeWords)) return true;
  return std::any_of(before.begin(), before.end(), [&](std::string_view word) { return among(word, kScoreWords); });
}

// "ten to three" without a marker, read as the clock's "02:50".
bool isBareMinutesTo(std::string_view span, std::string_view answer) {
  return text_routines::ascii_lower(span).find(" to ") != std::string::npos && answer.size() == 5 && answer[2] == ':';
}

// The English spoken-to-written classes of a span, with their conditions.
std::optional<SpanAnswer> classifySpoken(const SpokenRules& rules, const NormalizeOptions& options,
                                         std::string_view span, std::size_t words, std::string_view following,
                                         std::string_view preceding) {
  static constexpr std::array<ClassStep<SpokenStep>, 13> kClasses = {{
      {&SpokenSet::custom_rules, 110},
      {&SpokenSet::whitelist, 100},
      {&SpokenSet::punctuation, 98},
      {&SpokenSet::money, 95},
      {&SpokenSet::measure, 90},
      {&SpokenSet::cardinal_aviation, 89},
      {&SpokenSet::date, 88},
      {&SpokenSet::time, 85},
      {&SpokenSet::electronic, 82},
      {&SpokenSet::decimal, 80},
      {&SpokenSet::telephone, 78},
      {&SpokenSet::ordinal, 75},
      {&SpokenSet::cardinal, 70},
  }};
  // A telephone number spoken digit by digit has at least seven words, all
  // digits; a shorter run is a number ("codes one two three").
  constexpr std::size_t kTelephoneWords = 7;
  const auto spokenDigits = [&] {
    const std::vector<std::string_view> all = text_routines::split_white_space(span);
    return all.size() >= kTelephoneWords && std::all_of(all.begin(), all.end(), [](std::string_view w) {
             return itn::en::cardinal::digit_word_to_char(text_routines::ascii_lower(w)).has_value();
           });
  };
  for (const auto& step : kClasses) {
    if (step.rule == &SpokenSet::cardinal_aviation && !options.aviation) continue;
    if (step.rule == &SpokenSet::ordinal && options.keep_second_word && words == 1 && is_second(trim(span)))
      continue;
    if (step.rule == &SpokenSet::cardinal && (options.aviation || words > 4)) continue;
    if (step.rule == &SpokenSet::telephone && (words < kTelephoneWords || !spokenDigits())) continue;
    // A phrase inside a longer span would keep the span's other words from
    // their own rules ("the doctor saw twenty patients").
    if (step.rule == &SpokenSet::whitelist && !itn::en::whitelist::is_phrase(span)) continue;
    const bool fixedPhrase = step.rule == &SpokenSet::custom_rules || step.rule == &SpokenSet::whitelist ||
                             step.rule == &SpokenSet::punctuation;
    if (!fixedPhrase && edgedByAnd(span)) continue;
    RuleResult answer = (rules.*(step.rule))(span);
    if (!answer) continue;
    if (step.rule == &SpokenSet::time && isBareMinutesTo(span, *answer) &&
        (!clockMayGoOnWith(following) || countsBefore(preceding))) {
      continue;
    }
    return SpanAnswer{std::move(*answer), step.priority};
  }
  return std::nullopt;
}

std::string replacingBacktickPairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && i + 1 < text.size() && text[i + 1] == '`') {
      out += '"';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// --- Spoken to written --------------------------------------------------------

std::string normalize_with_options(std::string_view input, const NormalizeOptions& options,
                                   const RuleBook& rules) {
  const std::string_view text = trim(input);
  if (text.empty()) return {};
  return normalizeEnglish(text, options, rules.spoken_en);
}

std::string normalize_with_lang(std::string_view input, std::string_view lang, const RuleBook& rules) {
  const std::string_view text = trim(input);
  if (text.empty()) return {};
  switch (const Language language = languageOf(lang)) {
    case Language::de: return normalizeSpanRules(text, language, rules.spoken_de);
    case Language::es: return normalizeSpanRules(text, language, rules.spoken_es);
    case Language::fr: return normalizeSpanRules(text, language, rules.spoken_fr);
    case Language::hi: return rewriteAll(decomposeNukta(text), rules.rewrite_hi, kHindiRewriters);
    case Language::ja: return rewriteAll(std::string(text), rules.rewrite_ja, kJapaneseRewriters);
    case Language::zh: return rewriteAll(std::string(text), rules.rewrite_zh, kChineseRewriters);
    case Language::en: break;
  }
  return normalizeEnglish(text, {}, rules.spoken_en);
}

std::string normalize_sentence_with_options(std::string_view input, const NormalizeOptions& options,
                                            const RuleBook& rules) {
  const std::string_view text = trim(input);
  return span_search(text, options.max_span.value_or(kDefaultMaxSpan),
                     [&](std::string_view span, std::size_t words, std::string_view following,
                         std::string_view preceding) {
                       return classifySpoken(rules.spoken_en, options, span, words, following, preceding);
                     });
}

std::string normalize(std::string_view input) { return normalize_with_options(input, {}, production_rules()); }

std::string normalize_with_lang(std::string_view input, std::string_view lang) {
  return normalize_with_lang(input, lang, production_rules());
}

std::string normalize_with_options(std::string_view input, const NormalizeOptions& options) {
  return normalize_with_options(input, options, production_rules());
}

std::string normalize_sentence(std::string_view input) {
  return normalize_sentence_with_options(input, {}, production_rules());
}

std::string normalize_sentence_with_options(std::string_view input, const NormalizeOptions& options) {
  return normalize_sentence_with_options(input, options, production_rules());
}

// --- Written to spoken --------------------------------------------------------

std::string tn_normalize_lang(std::string_view input, std::string_view lang, const RuleBook& rules) {
  const std::string minusRead = text_routines::with_hyphen_minus(text_routines::with_ascii_digits(trim(input)));
  const std::string_view text = minusRead;
  if (text.empty()) return {};
  const Language language = languageOf(lang);
  const WrittenRules& written = writtenRulesOf(language, rules);
  const std::span<const WrittenStep> chain = language == Language::en
                                                 ? std::span<const WrittenStep>(kEnglishWrittenChain)
                                                 : std::span<const WrittenStep>(kWrittenChain);
  for (const WrittenStep step : chain) {
    if (!(written.*step)) continue;
    if (RuleResult answer = (written.*step)(text)) return std::move(*answer);
  }
  return std::string(text);
}

std::string tn_normalize_sentence_with_max_span_lang(std::string_view input, std::string_view lang,
                                                     std::size_t max_span, const RuleBook& rules) {
  // No rule ever sees a backtick pair: it reads as a double quotation mark;
  // nor a minus sign, which word processors write for the hyphen, nor a
  // full-width or Devanagari digit, read as its ASCII digit; a times sign
  // between digits stands apart as in a spaced dimension.
  const std::string text = replacingBacktickPairs(text_routines::with_spaced_times_sign(
      text_routines::with_hyphen_minus(text_routines::with_ascii_digits(trim(input)))));
  const Language language = languageOf(lang);
  const WrittenRules& written = writtenRulesOf(language, rules);
  const std::span<const ClassStep<WrittenStep>> classes =
      language == Language::en ? std::span<const ClassStep<WrittenStep>>(kEnglishWrittenClasses)
                               : std::span<const ClassStep<WrittenStep>>(kWrittenClasses);
  return span_search(text, max_span, [&](std::string_view span, std::size_t, std::string_view following, std::string_view) {
    return classifyWritten(written, classes, language, span, following);
  });
}

std::string tn_normalize(std::string_view input) { return tn_normalize_lang(input, "en", production_rules()); }

std::string tn_normalize_lang(std::string_view input, std::string_view lang) {
  return tn_normalize_lang(input, lang, production_rules());
}

std::string tn_normalize_sentence(std::string_view input) {
  return tn_normalize_sentence_with_max_span_lang(input, "en", kDefaultMaxSpan, production_rules());
}

std::string tn_normalize_sentence_lang(std::string_view input, std::string_view lang) {
  return tn_normalize_sentence_with_max_span_lang(input, lang, kDefaultMaxSpan, production_rules());
}

std::string tn_normalize_sentence_with_max_span(std::string_view input, std::size_t max_span) {
  return tn_normalize_sentence_with_max_span_lang(input, "en", max_span, production_rules());
}

std::string tn_normalize_sentence_with_max_span_lang(std::string_view input, std::string_view lang,
                                                     std::size_t max_span) {
  return tn_normalize_sentence_with_max_span_lang(input, lang, max_span, production_rules());
}

}  // namespace oskeline
