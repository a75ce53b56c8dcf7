/*
 * Passes text through C functions looked up by name at construction, and gives the input back
 * where they are absent. The constructor fills the function pointers once; after that the methods
 * only read them, so a null pointer is how a method learns that its function is missing. Sentence
 * calls hide certain words behind placeholder characters, run the best sentence function available
 * and put the words back. The other text calls go straight through `callText`, which also releases
 * the returned string.
 */
#include "libs/sondrel/runtime/text_normalizer.h"

#include <dlfcn.h>

#include <limits>
#include <unordered_set>

#include "core/text/text.h"
#include "core/text/utf16_text.h"

namespace sondrel {
namespace {

// The interface reads a text up to its first NUL: such a text never reaches it.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Surrogates (U+D800 to U+DFFF) and values past U+10FFFF have no valid UTF-8 form, so they cannot
// serve as placeholders.
bool isUnicodeScalar(char32_t codePoint) { return codePoint < 0x110000 && (codePoint < 0xD800 || codePoint > 0xDFFF); }

// A word without a class compares unequal to all four and so stays visible to the normalizer.
bool hidesSymbolWord(std::optional<korvello::LexicalClass> lexicalClass) {
  using korvello::LexicalClass;
  return lexicalClass == LexicalClass::noun || lexicalClass == LexicalClass::verb ||
         lexicalClass == LexicalClass::adjective || lexicalClass == LexicalClass::adverb;
}

void replaceAll(std::string& text, std::string_view target, std::string_view replacement) {
  // An empty target is found at every position, so the loop below would not move on when the
  // replacement is empty too, and would keep growing the text otherwise.
  if (target.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the target is not
  // replaced again.
  for (std::size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size())) {
    text.replace(at, target.size(), replacement);
  }
}

}  // namespace

const std::set<std::string, std::less<>>& TextNormalizer::protectedSymbolWords() {
  // Entries must be lowercase, because `protectSymbolWords` looks up the lowercased form of each
  // word.
  static const std::set<std::string, std::less<>> words = {"period", "dash", "colon", "pipe",   "slash",
                                                           "dot",    "plus", "hash",  "percent"};
  return words;
}

const TextNormalizer& TextNormalizer::shared() {
  static const TextNormalizer instance;
  return instance;
}

TextNormalizer::SymbolResolver TextNormalizer::processSymbolResolver() {
  // The handle is never closed: the functions found through it stay valid
  // for the life of the process.
  void* handle = ::dlopen(nullptr, RTLD_NOW);
  // The empty resolver makes the constructor stop early and leave every function pointer null.
  if (handle == nullptr) return {};
  return [handle](const char* name) { return ::dlsym(handle, name); };
}

TextNormalizer::TextNormalizer()
    : TextNormalizer(processSymbolResolver(), std::make_shared<korvello::ProductionLexicalClassTagging>()) {}

TextNormalizer::TextNormalizer(const SymbolResolver& resolver,
                               std::shared_ptr<const korvello::LexicalClassTagging> tagging)
    : tagging_(std::move(tagging)) {
  if (!resolver) return;
  void* normalize = resolver("oskeline_normalize");
  void* freeString = resolver("oskeline_free_string");
  void* version = resolver("oskeline_version");
  // Without any of the three the interface counts as absent: every pointer stays empty.
  if (normalize == nullptr || freeString == nullptr || version == nullptr) return;
  oskelineNormalize_ = reinterpret_cast<TextFunction>(normalize);
  oskelineFreeString_ = reinterpret_cast<FreeFunction>(freeString);
  oskelineVersion_ = reinterpret_cast<VersionFunction>(version);
  // From here on a name may resolve to null without harm to the rest: the method that uses the
  // pointer tests it and takes its own fallback.
  oskelineNormalizeSentence_ = reinterpret_cast<TextFunction>(resolver("oskeline_normalize_sentence"));
  oskelineNormalizeSentenceMaxSpan_ =
      reinterpret_cast<MaxSpanFunction>(resolver("oskeline_normalize_sentence_with_max_span"));
  oskelineTnNormalize_ = reinterpret_cast<TextFunction>(resolver("oskeline_tn_normalize"));
  oskelineTnNormalizeSentence_ = reinterpret_cast<TextFunction>(resolver("oskeline_tn_normalize_sentence"));
  oskelineAddRule_ = reinterpret_cast<AddRuleFunction>(resolver("oskeline_add_rule"));
  oskelineRemoveRule_ = reinterpret_cast<RemoveRuleFunction>(resolver("oskeline_remove_rule"));
  oskelineClearRules_ = reinterpret_cast<ClearRulesFunction>(resolver("oskeline_clear_rules"));
  oskelineRuleCount_ = reinterpret_cast<RuleCountFunction>(resolver("oskeline_rule_count"));
  isNativeAvailable_ = true;
}

std::string TextNormalizer::callText(TextFunction function, std::string_view text) const {
  if (function == nullptr || oskelineFreeString_ == nullptr || holdsNul(text)) return std::string(text);
  // A view need not end in a NUL, which the C function relies on to find the end, so it gets a
  // copy that does.
  const std::string argument(text);
  char* result = function(argument.c_str());
  if (result == nullptr) return argument;
  // The text is copied out before the release; afterwards `result` points to freed memory.
  std::string decoded = korvello::text::replacingInvalidUtf8(result);
  oskelineFreeString_(result);
  return decoded;
}

std::string TextNormalizer::normalize(std::string_view text) const {
  if (!isNativeAvailable_) return std::string(text);
  return callText(oskelineNormalize_, text);
}

std::string TextNormalizer::rawSentence(std::string_view text, std::optional<std::uint32_t> maxSpanTokens) const {
  // This branch has no NUL check of its own, since `normalizeSentence` and the `ASRResult`
  // overload refuse such texts before they get here. Where the span-limited function is missing,
  // the limit is dropped and the plain sentence function runs instead.
  if (maxSpanTokens && oskelineNormalizeSentenceMaxSpan_ != nullptr && oskelineFreeString_ != nullptr) {
    const std::string argument(text);
    char* result = oskelineNormalizeSentenceMaxSpan_(argument.c_str(), *maxSpanTokens);
    if (result == nullptr) return argument;
    std::string decoded = korvello::text::replacingInvalidUtf8(result);
    oskelineFreeString_(result);
    return decoded;
  }
  // A null result of the sentence function is the answer; it does not fall
  // through to the whole-text function.
  if (oskelineNormalizeSentence_ != nullptr && oskelineFreeString_ != nullptr) {
    return callText(oskelineNormalizeSentence_, text);
  }
  return normalize(text);
}

std::string TextNormalizer::protectedSentence(std::string_view text, std::optional<std::uint32_t> maxSpanTokens) const {
  const ProtectedText protectedText = protectSymbolWords(text);
  std::string result = rawSentence(protectedText.text, maxSpanTokens);
  // Replacing every occurrence is sound because a placeholder is chosen so that it does not occur
  // in the original text. The word returns in its original spelling: a hidden "Period" comes back
  // with its capital.
  for (const auto& [placeholder, word] : protectedText.placeholders) replaceAll(result, placeholder, word);
  return result;
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
  if (!isNativeAvailable_ || holdsNul(text)) return std::string(text);
  return protectedSentence(text, std::nullopt);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
  if (!isNativeAvailable_ || holdsNul(text)) return std::string(text);
  return protectedSentence(text, maxSpanTokens);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
  if (!isNativeAvailable_ || holdsNul(result.text)) return result;
  std::string text = protectedSentence(result.text, std::nullopt);
  // Equal text keeps the whole result, metrics included; only a real change costs the metrics.
  if (text == result.text) return result;
  ASRResult changed = result;
  changed.text = std::move(text);
  changed.performanceMetrics.reset();
  return changed;
}

// No availability test is needed: when a required function is missing the constructor leaves this
// pointer null too, and `callText` then returns the input.
std::string TextNormalizer::tnNormalize(std::string_view text) const { return callText(oskelineTnNormalize_, text); }

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
  return callText(oskelineTnNormalizeSentence_, text);
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
  if (oskelineAddRule_ == nullptr || holdsNul(spoken) || holdsNul(written)) return;
  // Both temporary strings live until the end of the full expression, so the pointers stay valid
  // during the call but not after it.
  oskelineAddRule_(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
  if (oskelineRemoveRule_ == nullptr || holdsNul(spoken)) return false;
  return oskelineRemoveRule_(std::string(spoken).c_str());
}

void TextNormalizer::clearRules() const {
  if (oskelineClearRules_ != nullptr) oskelineClearRules_();
}

std::int64_t TextNormalizer::ruleCount() const {
  if (oskelineRuleCount_ == nullptr) return 0;
  const std::size_t count = oskelineRuleCount_();
  // A count above the signed maximum is held at that maximum instead of turning negative. Where
  // `size_t` has 32 bits, the cast limit becomes its largest value and the comparison is simply
  // false.
  return count > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(count);
}

std::optional<std::string> TextNormalizer::version() const {
  if (!isNativeAvailable_ || oskelineVersion_ == nullptr) return std::nullopt;
  const char* version = oskelineVersion_();
  if (version == nullptr) return std::nullopt;
  return korvello::text::replacingInvalidUtf8(version);
}

TextNormalizer::ProtectedText TextNormalizer::protectSymbolWords(std::string_view text) const {
  std::vector<std::string_view> words;
  // Runs of spaces yield empty pieces, which are skipped. In "  two  period " the pieces kept
  // start at bytes 2 and 7; the last pass starts at 14, the text's size, finds nothing and ends
  // the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto& listed = protectedSymbolWords();
  std::vector<std::string> lowered;
  bool anyListed = false;
  for (std::string_view word : words) {
    // `lowered[i]` belongs to `words[i]`; the loop below relies on the two lists staying in step.
    lowered.push_back(korvello::text::lowercasedUtf8(word));
    anyListed = anyListed || listed.contains(lowered.back());
  }
  // Only this return keeps the original spacing. Once a listed word is present the text is rebuilt
  // with single spaces, even if no word ends up hidden: "a period  dash" becomes "a period dash".
  if (!anyListed) return ProtectedText{std::string(text), {}};

  // A private-use character already in the text cannot stand for a word:
  // restoring it would turn the character into that word.
  std::unordered_set<char32_t> occurring;
  for (char32_t codePoint : korvello::text::toUtf32(text)) occurring.insert(codePoint);
  char32_t next = 0xE000;
  ProtectedText result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    bool hidden = false;
    if (listed.contains(lowered[i]) && words.size() > 1) {
      // The offset is that of the word's first occurrence in the whole text, so in "periodic
      // period" the tag at byte 0 decides for the second word.
      const std::size_t at = text.find(word);
      if (at != std::string_view::npos && tagging_ && hidesSymbolWord(tagging_->lexicalClass(text, at))) {
        while (isUnicodeScalar(next) && occurring.contains(next)) ++next;
        if (isUnicodeScalar(next)) {
          std::string placeholder = korvello::text::fromUtf32(std::u32string(1, next));
          result.placeholders.emplace_back(placeholder, std::string(word));
          if (!result.text.empty()) result.text += ' ';
          result.text += placeholder;
          ++next;
          hidden = true;
        }
      }
    }
    // This also takes in a listed word for which no free code point was left; it stays readable in
    // the text.
    if (!hidden) {
      if (!result.text.empty()) result.text += ' ';
      result.text += word;
    }
  }
  return result;
}

}  // namespace sondrel
