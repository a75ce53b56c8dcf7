// Written-to-spoken normalization for the synthesizers.
//
// `OskelineTextNormalizer` runs the text-normalization library's grammars
// (`oskeline_tn_fst`) for one of seven languages; `EnglishTextNormalizer`
// runs them for English and, when they fail or change nothing, spells out
// times, decades, decimals, ordinals, zero-led digit strings, years and
// integers with the say-as rules.
//
//   EnglishTextNormalizer::normalize("Meet at 3:30 pm");  // "Meet at three thirty p m" by the rules
//
// The two C functions are found once, by name, among the running program's
// symbols; the application links no normalization library, so there every
// call counts as a null result. A text holding a NUL never reaches them (the
// interface would read only up to it). Thread rule: any thread; the library
// is called synchronously.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sondrel {

namespace OskelineTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

std::string_view rawValue(Language language);  // "en", "zh", "ja", "fr", "es", "de", "hi"
std::optional<Language> languageFromRawValue(std::string_view raw);

// The grammars' normalization, or the text unchanged on a null result.
std::string normalize(std::string_view text, Language language);

}  // namespace OskelineTextNormalizer

namespace EnglishTextNormalizer {

std::string normalize(std::string_view text);
// The rule-based pass alone.
std::string applyRules(std::string_view text);

}  // namespace EnglishTextNormalizer

// The two interface functions the normalizers call.
struct OskelineTnFunctions {
  using Normalize = char* (*)(const char* input, const char* language);
  using Free = void (*)(char* text);
  Normalize tnFst = nullptr;
  Free freeString = nullptr;
};

// Test hook: replaces the functions found by name (a pair with a null member
// acts as an absent interface), or restores them with nullopt; returns the
// replacement it displaced. Only the library's test support calls it.
std::optional<OskelineTnFunctions> exchangeOskelineTnFunctions(std::optional<OskelineTnFunctions> replacement);

}  // namespace sondrel
