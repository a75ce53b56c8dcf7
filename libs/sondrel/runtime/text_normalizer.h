// `TextNormalizer`: rewrites recognized text between its spoken and its
// written form through the text-normalization library's C interface
// (`oskeline_*`), found by name at run time among the symbols the running
// program exports, so that the library works, without normalization, where
// no normalizer is present. Every operation falls back to giving its input
// back unchanged (false, 0 or nothing where it returns no text).
//
//   const TextNormalizer& itn = TextNormalizer::shared();
//   std::string written = itn.normalizeSentence("two hundred dollars");
//
// The application links no normalization library and exports nothing, so
// there the lookup finds nothing and every operation takes its fallback.
// The sentence operations first hide the symbol words of
// `protectedSymbolWords()` that the lexical-class tagger calls a noun, verb,
// adjective or adverb behind private-use placeholders, so that the
// normalizer leaves them alone, and restore them afterwards. A text holding
// a NUL character takes the fallback without reaching the interface, which
// would read it only up to that character.
//
// Thread rule: immutable after construction; any thread. The custom rules
// rely on the interface's own lock. Ownership rule: the symbol namespace
// handle of `shared()` stays open for the life of the process; every text
// the interface returns is released through `oskeline_free_string` once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "libs/sondrel/runtime/asr_result.h"
#include "platform/language/lexical_class_tagging.h"

namespace sondrel {

class TextNormalizer {
public:
  // The address of an exported function, or null; called with each of the
  // interface's names during construction only.
  using SymbolResolver = std::function<void*(const char* name)>;

  struct ProtectedText {
    std::string text;
    // Each placeholder (one code point, UTF-8) with the word it hides.
    std::vector<std::pair<std::string, std::string>> placeholders;
  };

  // "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent".
  static const std::set<std::string, std::less<>>& protectedSymbolWords();

  // Created on first use: the running program's symbols and the platform's tagger.
  static const TextNormalizer& shared();
  // The running program's global symbol namespace (`dlopen` without a file
  // name, `dlsym`); empty when it cannot be opened.
  static SymbolResolver processSymbolResolver();

  // An empty resolver stands for a namespace that could not be opened.
  TextNormalizer(const SymbolResolver& resolver, std::shared_ptr<const korvello::LexicalClassTagging> tagging);
  TextNormalizer();

  // The three required functions were found.
  bool isNativeAvailable() const { return isNativeAvailable_; }
  bool isTnAvailable() const { return isNativeAvailable_ && oskelineTnNormalizeSentence_ != nullptr; }

  std::string normalize(std::string_view text) const;
  std::string normalizeSentence(std::string_view text) const;
  std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
  // The text through the sentence path; a changed text gives a new result
  // without performance metrics, an unchanged one the result as it was.
  ASRResult normalize(const ASRResult& result) const;
  std::string tnNormalize(std::string_view text) const;
  std::string tnNormalizeSentence(std::string_view text) const;

  void addRule(std::string_view spoken, std::string_view written) const;
  bool removeRule(std::string_view spoken) const;
  void clearRules() const;
  std::int64_t ruleCount() const;
  std::optional<std::string> version() const;

  // The words split at spaces, each listed word the tagger classes as a
  // noun, verb, adjective or adverb replaced by the next private-use code
  // point from U+E000 that does not occur in the text, joined with single
  // spaces. A text without a listed word comes back as it is.
  ProtectedText protectSymbolWords(std::string_view text) const;

  const korvello::Logger& logger() const { return logger_; }

private:
  using TextFunction = char* (*)(const char*);
  using MaxSpanFunction = char* (*)(const char*, std::uint32_t);
  using FreeFunction = void (*)(char*);
  using AddRuleFunction = void (*)(const char*, const char*);
  using RemoveRuleFunction = bool (*)(const char*);
  using ClearRulesFunction = void (*)();
  using RuleCountFunction = std::size_t (*)();
  using VersionFunction = const char* (*)();

  // The function's text, or the input when the function or the release is
  // missing or the result is null.
  std::string callText(TextFunction function, std::string_view text) const;
  std::string rawSentence(std::string_view text, std::optional<std::uint32_t> maxSpanTokens) const;
  std::string protectedSentence(std::string_view text, std::optional<std::uint32_t> maxSpanTokens) const;

  korvello::Logger logger_{"Sondrel", "ITN"};
  std::shared_ptr<const korvello::LexicalClassTagging> tagging_;
  bool isNativeAvailable_ = false;
  TextFunction oskelineNormalize_ = nullptr;
  TextFunction oskelineNormalizeSentence_ = nullptr;
  MaxSpanFunction oskelineNormalizeSentenceMaxSpan_ = nullptr;
  TextFunction oskelineTnNormalize_ = nullptr;
  TextFunction oskelineTnNormalizeSentence_ = nullptr;
  FreeFunction oskelineFreeString_ = nullptr;
  AddRuleFunction oskelineAddRule_ = nullptr;
  RemoveRuleFunction oskelineRemoveRule_ = nullptr;
  ClearRulesFunction oskelineClearRules_ = nullptr;
  RuleCountFunction oskelineRuleCount_ = nullptr;
  VersionFunction oskelineVersion_ = nullptr;
};

}  // namespace sondrel
