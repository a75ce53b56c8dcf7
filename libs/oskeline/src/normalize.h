// The library's rule-based normalization, in two directions:
//  - spoken to written (`normalize…`): number words, dates, amounts and the
//    like become digits and symbols; in English, German, Spanish and French
//    the custom rules are tried first;
//  - written to spoken (`tn_normalize…`): digits, symbols and abbreviations
//    become words.
// A whole-text form tries a fixed chain of rules on the whole trimmed input
// and gives the first answer, else the trimmed input; a sentence form
// rewrites expressions inside running text (span search), spans holding at
// most `max_span` pieces (0 and 1 both mean one piece, and no span holds
// more than `kMaxSpanPieces`, 32).
//
//   normalize_with_lang("zwei.", "de");   // the German chain, then its retry without the "."
//   tn_normalize_sentence_lang("Tél. 01 23 45 67 89", "fr");
//
// Language codes are compared byte for byte with "en", "de", "es", "fr",
// "hi", "ja" and "zh"; any other code ("EN", "en-US", "") is English.
// Nothing fails: white space alone gives "". No function uses the
// grammars. Any thread, at once.
//
// The overloads that take a `RuleBook` are the same functions over another
// set of rules (tests use them); the others use `production_rules()`.
#pragma once

#include "libs/oskeline/src/rule_sets.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oskeline {

struct NormalizeOptions {
  // The most pieces of a span in the sentence form; absent means 16.
  // `normalize_with_options` ignores it.
  std::optional<std::size_t> max_span = std::nullopt;
  // Number words are read with the aviation cardinal rule.
  bool aviation = false;
  // "second" alone never becomes an ordinal.
  bool keep_second_word = false;
  bool operator==(const NormalizeOptions&) const = default;
};

inline constexpr std::size_t kDefaultMaxSpan = 16;

std::string normalize(std::string_view input);
std::string normalize_with_lang(std::string_view input, std::string_view lang);
std::string normalize_with_options(std::string_view input, const NormalizeOptions& options);
std::string normalize_sentence(std::string_view input);
std::string normalize_sentence_with_options(std::string_view input, const NormalizeOptions& options);
std::string tn_normalize(std::string_view input);
std::string tn_normalize_lang(std::string_view input, std::string_view lang);
std::string tn_normalize_sentence(std::string_view input);
std::string tn_normalize_sentence_lang(std::string_view input, std::string_view lang);
std::string tn_normalize_sentence_with_max_span(std::string_view input, std::size_t max_span);
std::string tn_normalize_sentence_with_max_span_lang(std::string_view input, std::string_view lang,
                                                     std::size_t max_span);

std::string normalize_with_lang(std::string_view input, std::string_view lang, const RuleBook& rules);
std::string normalize_with_options(std::string_view input, const NormalizeOptions& options, const RuleBook& rules);
std::string normalize_sentence_with_options(std::string_view input, const NormalizeOptions& options,
                                            const RuleBook& rules);
std::string tn_normalize_lang(std::string_view input, std::string_view lang, const RuleBook& rules);
std::string tn_normalize_sentence_with_max_span_lang(std::string_view input, std::string_view lang,
                                                     std::size_t max_span, const RuleBook& rules);

}  // namespace oskeline
