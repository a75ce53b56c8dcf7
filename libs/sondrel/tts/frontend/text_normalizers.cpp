/*
 * Turns written text into spoken words, first through a C library looked up in the running process
 * and then, for English, through a chain of regular-expression rules. Incoming text is made valid
 * UTF-8, handed to the library with a language code, and the answer is copied and released. The
 * English path goes on to the rules when there is no answer or an unchanged one; each rule
 * rewrites the output of the one before. A rule's handler gets the captured groups and either
 * returns a reading or refuses, which leaves the match as written. The only state that changes
 * after first use is the replacement pair, guarded by a mutex.
 */
#include "libs/sondrel/tts/frontend/text_normalizers.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "core/text/regex.h"
#include "libs/sondrel/runtime/text_normalizer.h"
#include "libs/sondrel/tts/frontend/say_as_interpreter.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {
namespace {

// The lookup runs once, on first use, and its outcome is kept until the process ends, a failed
// lookup included. Initialization of a local static is thread-safe, so callers need no lock.
const OskelineTnFunctions& foundOskelineFunctions() {
  static const OskelineTnFunctions found = [] {
    OskelineTnFunctions functions;
    const TextNormalizer::SymbolResolver resolver = TextNormalizer::processSymbolResolver();
    if (!resolver) return functions;
    auto* tn = reinterpret_cast<OskelineTnFunctions::Normalize>(resolver("oskeline_tn_fst"));
    auto* release = reinterpret_cast<OskelineTnFunctions::Free>(resolver("oskeline_free_string"));
    // The pair is taken whole or not at all: without the release function, a result could not be
    // given back.
    if (tn == nullptr || release == nullptr) return functions;
    functions.tnFst = tn;
    functions.freeString = release;
    return functions;
  }();
  return found;
}

std::mutex& oskelineOverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold oskelineOverrideMutex() for as long as the returned reference is in use.
std::optional<OskelineTnFunctions>& oskelineOverride() {
  static std::optional<OskelineTnFunctions> value;
  return value;
}

// Returns a copy, so the caller works with a matching pair even if another thread swaps the
// replacement right after the lock is released, and the library call itself runs unlocked.
OskelineTnFunctions currentOskelineFunctions() {
  {
    std::lock_guard lock(oskelineOverrideMutex());
    // A replacement with null members is still a replacement: it hides the functions found by name
    // instead of falling through to them.
    if (oskelineOverride()) return *oskelineOverride();
  }
  return foundOskelineFunctions();
}

// The interface's result, or none for a null result, a missing interface or
// a text it would read only in part.
std::optional<std::string> callTnFst(const std::string& text, std::string_view language) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  const OskelineTnFunctions functions = currentOskelineFunctions();
  if (functions.tnFst == nullptr || functions.freeString == nullptr) return std::nullopt;
  // A string_view need not end in a NUL, which the C function relies on, so the code is copied
  // into a string first.
  const std::string code(language);
  char* result = functions.tnFst(text.c_str(), code.c_str());
  if (result == nullptr) return std::nullopt;
  // The answer is copied into an owned string before its buffer is released; swapping the two
  // steps would read freed memory.
  std::string normalized = tts_text::validUtf8(result);
  functions.freeString(result);
  return normalized;
}

using EnglishRuleHandler = std::optional<std::string> (*)(const std::vector<std::string>& groups);

// Tells the handlers whether a reading still holds a character with a numeric value. That is their
// sign that the say-as rules left the number unspoken, and they then refuse the match.
bool englishContainsNumber(std::string_view text) {
  for (std::string_view character : tts_text::characters(text)) {
    if (tts_text::hasNumericValueCharacter(character)) return true;
  }
  return false;
}

// Turns the hyphens of compound numbers into spaces: "twenty-first" becomes "twenty first".
std::string englishCleaned(std::string text) {
  for (char& c : text) {
    if (c == '-') c = ' ';
  }
  return text;
}

std::string englishSayAs(std::string_view content, std::string_view interpretation) {
  return SayAsInterpreter::interpret(content, interpretation, std::nullopt);
}

// Changes the letters A to Z only; the bytes of multi-byte UTF-8 characters lie outside that range
// and stay as they are.
std::string englishLoweredAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Groups are hour, minutes and the first letter of the am/pm mark. "3:30 pm" asks for the time
// "3:30", gets "three thirty" and adds " p m".
std::optional<std::string> englishTimeRule(const std::vector<std::string>& g) {
  const std::string spoken = englishCleaned(englishSayAs(g[1] + ":" + g[2], "time"));
  if (englishContainsNumber(spoken)) return std::nullopt;
  return spoken + (englishLoweredAscii(g[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> englishDecadeRule(const std::vector<std::string>& g) {
  const std::string& digits = g[1];
  const std::optional<std::int64_t> n = SayAsInterpreter::readInteger(digits);
  // Only a number ending in 0 names a decade, so "1985s" is refused here, and "00s" is refused
  // because its value is zero.
  if (digits.empty() || digits.back() != '0' || !n || *n == 0) return std::nullopt;
  // Four digits are read as a year, two as a cardinal: "1980" gives "nineteen eighty" and "90"
  // gives "ninety".
  const std::string spoken = englishCleaned(englishSayAs(digits, digits.size() == 4 ? "year" : "cardinal"));
  if (spoken.empty() || englishContainsNumber(spoken)) return std::nullopt;
  std::vector<std::string> words;
  std::size_t start = 0;
  // Splits at spaces and skips empty pieces. After the last word `end` is the length, so `start`
  // passes it and the loop stops.
  while (start <= spoken.size()) {
    std::size_t end = spoken.find(' ', start);
    if (end == std::string::npos) end = spoken.size();
    if (end > start) words.push_back(spoken.substr(start, end - start));
    start = end + 1;
  }
  if (words.empty()) return std::nullopt;
  // Only the last word takes the plural: "eighty" becomes "eighties", while a word without a final
  // y just gains an s. Words are stored only when non-empty, so back() is valid.
  std::string& last = words.back();
  if (last.back() == 'y') {
    last.replace(last.size() - 1, 1, "ies");
  } else {
    last += 's';
  }
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// The whole part is read as one number, the fraction digit by digit: "3.14" becomes "three point
// one four". If either part cannot be read, the match stays as written.
std::optional<std::string> englishDecimalRule(const std::vector<std::string>& g) {
  const std::string whole = englishCleaned(englishSayAs(g[1], "cardinal"));
  const std::string fraction = englishSayAs(g[2], "digits");
  if (englishContainsNumber(whole) || englishContainsNumber(fraction)) return std::nullopt;
  return whole + " point " + fraction;
}

std::optional<std::string> englishOrdinalRule(const std::vector<std::string>& g) {
  const std::optional<std::int64_t> n = SayAsInterpreter::readInteger(g[1]);
  if (!n) return std::nullopt;
  const std::int64_t lastTwo = *n % 100;
  std::string_view expected = "th";
  // 11, 12 and 13 keep "th" in every hundred, so the last two digits are tested before the last
  // one: 111 takes "th", but 21 takes "st".
  if (lastTwo != 11 && lastTwo != 12 && lastTwo != 13) {
    switch (*n % 10) {
      case 1: expected = "st"; break;
      case 2: expected = "nd"; break;
      case 3: expected = "rd"; break;
      default: break;
    }
  }
  // A suffix that does not fit the number refuses the match, so "2th" stays as written.
  if (englishLoweredAscii(g[2]) != expected) return std::nullopt;
  const std::string spoken = englishCleaned(englishSayAs(g[1], "ordinal"));
  if (englishContainsNumber(spoken)) return std::nullopt;
  return spoken;
}

// Reads digit by digit, so the leading zeros are spoken: "007" becomes "zero zero seven".
std::optional<std::string> englishZeroLedRule(const std::vector<std::string>& g) {
  const std::string spoken = englishSayAs(g[1], "digits");
  if (englishContainsNumber(spoken)) return std::nullopt;
  return spoken;
}

std::optional<std::string> englishYearRule(const std::vector<std::string>& g) {
  const std::optional<std::int64_t> n = SayAsInterpreter::readInteger(g[1]);
  // Four digits outside 1000 to 2099 are left for the integer rule, which runs next: 1999 is read
  // as a year here, 2100 as a cardinal there.
  if (!n || *n < 1000 || *n > 2099) return std::nullopt;
  const std::string spoken = englishCleaned(englishSayAs(g[1], "year"));
  if (englishContainsNumber(spoken)) return std::nullopt;
  return spoken;
}

std::optional<std::string> englishIntegerRule(const std::vector<std::string>& g) {
  const std::string spoken = englishCleaned(englishSayAs(g[1], "cardinal"));
  if (englishContainsNumber(spoken)) return std::nullopt;
  return spoken;
}

// Holds the expression by reference, so the Regex must outlive the rule; the table below refers to
// function-local statics for that reason.
struct EnglishRule {
  const korvello::text::Regex& expression;
  EnglishRuleHandler handler;
};

// The order matters for bare digit runs: "007" and "1999" fit the integer expression too, so the
// zero-led and year rules must come before it. The lookbehind common to all seven keeps a match
// from starting inside a word or a longer number. Where a rule also forbids a following `.`, `,`
// or `:` with a digit, "1.2.3" stays whole, while "42." at the end of a sentence is still read.
const std::array<EnglishRule, 7>& englishRules() {
  // Hours run from 1 to 12 and minutes from 00 to 59. "13:30 pm" matches nowhere: 13 is no hour
  // here, and "3:30" may not start right after a digit.
  static const korvello::text::Regex times(
      R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))");
  // An apostrophe in front belongs to the match and so vanishes from the result: "'90s" becomes
  // "nineties".
  static const korvello::text::Regex decades(R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))");
  static const korvello::text::Regex decimals(
      R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
  static const korvello::text::Regex ordinals(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))");
  static const korvello::text::Regex zeroLed(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
  static const korvello::text::Regex years(R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))");
  static const korvello::text::Regex integers(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
  static const std::array<EnglishRule, 7> rules = {{{times, englishTimeRule},
                                                    {decades, englishDecadeRule},
                                                    {decimals, englishDecimalRule},
                                                    {ordinals, englishOrdinalRule},
                                                    {zeroLed, englishZeroLedRule},
                                                    {years, englishYearRule},
                                                    {integers, englishIntegerRule}}};
  return rules;
}

// The matches never overlap: the text is built once, each match replaced by
// its rule's reading or kept, instead of being rewritten in place from the
// last match back, which moves the rest of the text once per match.
std::string applyEnglishRule(const EnglishRule& rule, std::string text) {
  const korvello::text::RegexSearch search = rule.expression.allMatches(text);
  if (search.matches.empty()) return text;
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  std::vector<std::string> groups;
  for (const korvello::text::RegexGroupMatch& match : search.matches) {
    // Group 0 is the whole match, so a handler finds its first capture at index 1. The vector is
    // emptied and reused for each match.
    groups.clear();
    for (std::size_t group = 0; group < match.groups.size(); ++group) {
      groups.emplace_back(korvello::text::groupText(text, match, group));
    }
    // Copies the text between the previous match and this one. For "a 42 b" that is "a "; the
    // reading follows, `copied` moves to 4, and the final append adds " b".
    result.append(text, copied, match.range.begin - copied);
    if (std::optional<std::string> replacement = rule.handler(groups)) {
      result += *replacement;
    } else {
      result.append(text, match.range.begin, match.range.end - match.range.begin);
    }
    copied = match.range.end;
  }
  result.append(text, copied);
  return result;
}

// Indexed by the value of `Language`, so the codes must stay in the order of the enumerators; both
// conversions below rely on it.
constexpr std::array<std::string_view, 7> kOskelineLanguageCodes = {"en", "zh", "ja", "fr", "es", "de", "hi"};

}  // namespace

// Swaps under the lock and hands back the previous replacement, so a caller can put it back later
// and nested replacements unwind in turn.
std::optional<OskelineTnFunctions> exchangeOskelineTnFunctions(std::optional<OskelineTnFunctions> replacement) {
  std::lock_guard lock(oskelineOverrideMutex());
  return std::exchange(oskelineOverride(), replacement);
}

namespace OskelineTextNormalizer {

std::string_view rawValue(Language language) { return kOskelineLanguageCodes[static_cast<std::size_t>(language)]; }

std::optional<Language> languageFromRawValue(std::string_view raw) {
  // The comparison is exact, so "EN" or a code with a region gives no language.
  for (std::size_t index = 0; index < kOskelineLanguageCodes.size(); ++index) {
    if (kOskelineLanguageCodes[index] == raw) return static_cast<Language>(index);
  }
  return std::nullopt;
}

std::string normalize(std::string_view rawText, Language language) {
  std::string text = tts_text::validUtf8(rawText);
  // Any non-null answer is taken, even one that is empty or equals the input.
  if (std::optional<std::string> normalized = callTnFst(text, rawValue(language))) return *normalized;
  return text;
}

}  // namespace OskelineTextNormalizer

namespace EnglishTextNormalizer {

std::string normalize(std::string_view rawText) {
  const std::string text = tts_text::validUtf8(rawText);
  // The comparison uses the cleaned text that was sent, not `rawText`; otherwise repaired bytes
  // alone would pass for a change and the rules would be skipped.
  if (std::optional<std::string> normalized = callTnFst(text, "en"); normalized && *normalized != text) {
    return *normalized;
  }
  return applyRules(text);
}

std::string applyRules(std::string_view rawText) {
  std::string text = tts_text::validUtf8(rawText);
  // Each rule sees the words its predecessors put in. A handler's reading holds no digits, so
  // later rules cannot match inside it.
  for (const EnglishRule& rule : englishRules()) text = applyEnglishRule(rule, std::move(text));
  return text;
}

}  // namespace EnglishTextNormalizer

}  // namespace sondrel
