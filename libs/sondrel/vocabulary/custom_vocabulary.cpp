/*
 * Reads terms from a JSON document or from plain lines of text, cleans them, and can attach CTC
 * token ids. The JSON path fills a config that keeps absent values absent, then a context where
 * defaults replace them; the text path builds the context directly and keeps its initial
 * thresholds. Both paths drop a term whose text is empty after sanitizeTerm. The token path
 * detects the format, then rebuilds the term list with the ids the tokenizer gives. The loaders
 * share no mutable state in this code; each call returns its own values.
 */
#include "libs/sondrel/vocabulary/custom_vocabulary.h"

#include <cmath>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/vocabulary/context_biasing_constants.h"
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Json;
using korvello::JsonError;

constexpr std::string_view kVocabularyByteOrderMark = "\xEF\xBB\xBF";

// Reads a double and narrows it, so digits beyond float precision are lost.
std::optional<float> vocabularyFloat(const Json& object, std::string_view key) {
  const auto value = korvello::optionalDouble(object, key);
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

// Absent or null gives none; anything but an array of the element kind fails.
template <class T>
std::optional<std::vector<T>> vocabularyArray(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  const auto wrong = [key] {
    return JsonError(JsonError::Kind::wrongType, "\"" + std::string(key) + "\" has the wrong type");
  };
  if (!it->is_array()) throw wrong();
  std::vector<T> values;
  for (const Json& element : *it) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!element.is_string()) throw wrong();
      values.push_back(element.get<std::string>());
    } else {
      // A number with a fraction, such as 1.5, is refused rather than truncated.
      if (!element.is_number_integer()) throw wrong();
      values.push_back(element.get<std::int64_t>());
    }
  }
  return values;
}

// CR and LF each end a line on their own, so "\r\n" yields one extra empty line, which the text
// loader skips.
bool isVocabularyNewline(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' || c == U'\u2028' ||
         c == U'\u2029';
}

// The second loop stops at `start`, so text that is all white space gives an empty string. The
// result is a copy and does not depend on the viewed buffer.
std::u32string trimmedVocabularyText(std::u32string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && korvello::text::isWhitespaceOrNewline(text[start])) ++start;
  while (end > start && korvello::text::isWhitespaceOrNewline(text[end - 1])) --end;
  return std::u32string(text.substr(start, end - start));
}

// A list that is present in the result has at least one entry: {"\t", "a"} becomes {"a"}, while
// {"\t"} becomes none. Order and duplicates are kept, and the warnings from sanitizeTerm are
// discarded.
std::optional<std::vector<std::string>> sanitizedAliases(const std::optional<std::vector<std::string>>& aliases) {
  if (!aliases) return std::nullopt;
  std::vector<std::string> kept;
  for (const std::string& alias : *aliases) {
    std::string clean = sanitizeTerm(alias).first;
    if (!clean.empty()) kept.push_back(std::move(clean));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

CustomVocabularyError::CustomVocabularyError(std::string description)
    : korvello::Error("CustomVocabularyError", 0, std::move(description)) {}

CustomVocabularyError CustomVocabularyError::invalidEncoding(const fs::path& file) {
  return CustomVocabularyError("Vocabulary file is not valid UTF-8: " + file.string());
}

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(minSimilarity) {
  if (this->minSimilarity) {
    const float value = *this->minSimilarity;
    // NaN is tested by name because it fails both comparisons and would otherwise pass through
    // unchanged. For example 1.7 becomes 1 and -0.2 becomes 0.
    this->minSimilarity = std::isnan(value) || value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  }
  // The parameter `text` has been moved from by now, so the member must be named through `this`.
  // The lowercase copy is made only here; code that later changes `text` has to refresh it.
  textLowercased = korvello::text::lowercasedUtf8(this->text);
}

// Keys not named here are ignored. The arguments are evaluated in an unspecified order, so when
// several keys are wrong, the one named by the error may vary between compilers.
CustomVocabularyTerm CustomVocabularyTerm::fromJson(const Json& object) {
  if (!object.is_object()) throw JsonError(JsonError::Kind::wrongType, "A vocabulary term is not an object");
  return CustomVocabularyTerm(korvello::requireString(object, "text"), vocabularyFloat(object, "weight"),
                              vocabularyArray<std::string>(object, "aliases"),
                              vocabularyArray<std::int64_t>(object, "tokenIds"),
                              vocabularyArray<std::int64_t>(object, "ctcTokenIds"),
                              vocabularyFloat(object, "minSimilarity"));
}

// An absent optional writes no key at all. The lowercase copy is not written either, since the
// constructor derives it again on reading.
Json CustomVocabularyTerm::toJson() const {
  Json object = Json::object();
  object["text"] = text;
  if (weight) object["weight"] = *weight;
  if (aliases) object["aliases"] = *aliases;
  if (tokenIds) object["tokenIds"] = *tokenIds;
  if (ctcTokenIds) object["ctcTokenIds"] = *ctcTokenIds;
  if (minSimilarity) object["minSimilarity"] = *minSimilarity;
  return object;
}

// "terms" must be present but may be empty, and a single bad term throws and so refuses the whole
// document. The list-wide thresholds are taken as written; the clamp in the term constructor
// applies to a term's own minSimilarity.
CustomVocabularyConfig CustomVocabularyConfig::fromJson(const Json& object) {
  if (!object.is_object()) throw JsonError(JsonError::Kind::wrongType, "A vocabulary document is not an object");
  const Json& termsJson = korvello::requireMember(object, "terms");
  if (!termsJson.is_array()) throw JsonError(JsonError::Kind::wrongType, "\"terms\" is not an array");
  CustomVocabularyConfig config;
  config.alpha = vocabularyFloat(object, "alpha");
  for (const Json& term : termsJson) config.terms.push_back(CustomVocabularyTerm::fromJson(term));
  config.minCtcScore = vocabularyFloat(object, "minCtcScore");
  config.minSimilarity = vocabularyFloat(object, "minSimilarity");
  config.minCombinedConfidence = vocabularyFloat(object, "minCombinedConfidence");
  config.minTermLength = korvello::optionalInt64(object, "minTermLength");
  return config;
}

Json CustomVocabularyConfig::toJson() const {
  Json object = Json::object();
  if (alpha) object["alpha"] = *alpha;
  Json termsJson = Json::array();
  for (const CustomVocabularyTerm& term : terms) termsJson.push_back(term.toJson());
  // Written even when the list is empty, because fromJson requires the key.
  object["terms"] = std::move(termsJson);
  if (minCtcScore) object["minCtcScore"] = *minCtcScore;
  if (minSimilarity) object["minSimilarity"] = *minSimilarity;
  if (minCombinedConfidence) object["minCombinedConfidence"] = *minCombinedConfidence;
  if (minTermLength) object["minTermLength"] = *minTermLength;
  return object;
}

// Only white space is ever altered, and only when the text holds a control or format character.
// The warnings are advice and come in a fixed order; they never cause text to be removed, so "!!!"
// comes back unchanged with one warning.
std::pair<std::string, std::vector<std::string>> sanitizeTerm(std::string_view input) {
  using korvello::text::generalCategory;
  using korvello::text::isWhitespaceOrNewline;
  std::vector<std::string> warnings;
  std::u32string text = korvello::text::toUtf32(input);

  bool hasControl = false;
  for (char32_t c : text) {
    const std::string_view category = generalCategory(c);
    // Tab and newline are in category Cc, so either one switches on the rebuild. The whole text is
    // scanned first because one such character anywhere affects every run of white space.
    if (category == "Cc" || category == "Cf") hasControl = true;
  }
  if (hasControl) {
    warnings.emplace_back("contains control characters");
    // A run of white space that holds anything but U+0020 (a tab, a
    // newline, a no-break space) becomes one space inside the text and
    // nothing at its ends, so that "Hello<TAB>World" stays two words.
    std::u32string rebuilt;
    for (std::size_t i = 0; i < text.size();) {
      if (!isWhitespaceOrNewline(text[i])) {
        rebuilt.push_back(text[i++]);
        continue;
      }
      // In "a \t\n b" the run goes from index 1 to 5 and has text on both sides, so the result is
      // "a b". In "\tKubernetes" the run starts at 0 and vanishes.
      std::size_t end = i;
      bool plainSpaces = true;
      while (end < text.size() && isWhitespaceOrNewline(text[end])) {
        if (text[end] != U' ') plainSpaces = false;
        ++end;
      }
      // A run of U+0020 alone keeps its full length, even at the ends of the text.
      if (plainSpaces) {
        rebuilt.append(text, i, end - i);
      } else if (i > 0 && end < text.size()) {
        rebuilt.push_back(U' ');
      }
      i = end;
    }
    text = std::move(rebuilt);
  }
  std::string sanitized = korvello::text::fromUtf32(text);

  // Any difference after folding shows that a diacritic was present; the folded form itself is not
  // kept.
  if (korvello::text::foldingDiacritics(sanitized) != sanitized) {
    warnings.emplace_back("contains diacritics - consider adding ASCII alias");
  }
  bool hasDigit = false;
  bool hasUnusual = false;
  // Looks at the rebuilt text, so a tab already turned into a space is not reported as unusual:
  // "Hello\tWorld" gets the control warning alone.
  for (char32_t c : text) {
    const std::string_view category = generalCategory(c);
    if (category == "Nd") hasDigit = true;
    // Digits are not in this set, so "R2D2" gets both the number and the unusual-character
    // warning.
    const bool usual = category.front() == 'L' || category.front() == 'M' || category == "Zs" || c == U'\t' ||
                       c == U'\'' || c == U'-';
    if (!usual) hasUnusual = true;
  }
  if (hasDigit) warnings.emplace_back("contains numbers");
  if (hasUnusual) warnings.emplace_back("contains unusual characters");
  return {std::move(sanitized), std::move(warnings)};
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
  const AppLogger logger("CustomVocabulary");
  const CustomVocabularyConfig config =
      CustomVocabularyConfig::fromJson(korvello::readJsonFile(file.string()));
  CustomVocabularyContext context;
  // Wrong-typed values have already thrown in fromJson, so an empty optional here means the
  // document gave no value.
  context.alpha = config.alpha.value_or(ContextBiasingConstants::defaultAlpha);
  context.minCtcScore = config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore);
  context.minSimilarity = config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
  context.minCombinedConfidence =
      config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence);
  context.minTermLength = config.minTermLength.value_or(3);
  for (const CustomVocabularyTerm& term : config.terms) {
    auto [clean, warnings] = sanitizeTerm(term.text);
    if (!warnings.empty()) {
      std::string joined;
      for (const std::string& warning : warnings) joined += (joined.empty() ? "" : ", ") + warning;
      logger.warning("Term '" + term.text + "': " + joined);
    }
    // Checked after the warnings are logged, so a term of one tab logs two messages: the control
    // characters, then the skip.
    if (clean.empty()) {
      logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
      continue;
    }
    // The constructor receives the cleaned text, so the lowercase copy matches it and not the text
    // in the document.
    context.terms.emplace_back(std::move(clean), term.weight, sanitizedAliases(term.aliases), term.tokenIds,
                               term.ctcTokenIds, term.minSimilarity);
  }
  return context;
}

// Each line is `term` or `term: alias, alias`, and a line starting with '#' is a comment. Warnings
// from sanitizeTerm are dropped here without logging.
CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& file) {
  std::string bytes = korvello::readFileContents(file.string());
  // Must go before decoding, or U+FEFF would stand ahead of a '#' on the first line and the
  // comment would be read as a term.
  if (bytes.starts_with(kVocabularyByteOrderMark)) bytes.erase(0, kVocabularyByteOrderMark.size());
  if (!korvello::text::isValidUtf8(bytes)) throw CustomVocabularyError::invalidEncoding(file);
  const std::u32string text = korvello::text::toUtf32(bytes);
  CustomVocabularyContext context;
  std::size_t start = 0;
  // `start` may equal the size, for an empty file or after a final newline. The substring is then
  // empty, the line is skipped, and `start` moves past the size to end the loop.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isVocabularyNewline(text[end])) ++end;
    const std::u32string line = trimmedVocabularyText(std::u32string_view(text).substr(start, end - start));
    // Advanced before the `continue` statements below; otherwise a skipped line would be read
    // forever.
    start = end + 1;
    if (line.empty() || line.front() == U'#') continue;
    // Only the first colon separates, so "a:b:c" is the term "a" with the alias "b:c".
    const std::size_t colon = line.find(U':');
    if (colon == std::u32string::npos) {
      std::string clean = sanitizeTerm(korvello::text::fromUtf32(line)).first;
      if (!clean.empty()) context.terms.emplace_back(std::move(clean), 10.0f);
      continue;
    }
    std::string clean =
        sanitizeTerm(korvello::text::fromUtf32(trimmedVocabularyText(std::u32string_view(line).substr(0, colon))))
            .first;
    // A line such as ": alias" has no term, so its aliases go with it.
    if (clean.empty()) continue;
    std::vector<std::string> aliases;
    const std::u32string_view rest = std::u32string_view(line).substr(colon + 1);
    std::size_t pieceStart = 0;
    // For " k8s, kube," the commas are at 4 and 10. The last pass starts at 11, the size, finds an
    // empty piece and skips it.
    while (pieceStart <= rest.size()) {
      std::size_t comma = rest.find(U',', pieceStart);
      if (comma == std::u32string_view::npos) comma = rest.size();
      const std::u32string piece = trimmedVocabularyText(rest.substr(pieceStart, comma - pieceStart));
      if (!piece.empty()) aliases.push_back(korvello::text::fromUtf32(piece));
      pieceStart = comma + 1;
    }
    // A line such as "term:" leaves `aliases` empty, which sanitizedAliases turns into none.
    context.terms.emplace_back(std::move(clean), 10.0f, sanitizedAliases(aliases));
  }
  return context;
}

// Only peeks at the start; the chosen loader reads the file again. Anything that does not open
// with '{', including a JSON array or an empty file, is read as text.
CustomVocabularyContext CustomVocabularyContext::loadDetectingFormat(const fs::path& file) {
  const std::string bytes = korvello::readFileContents(file.string());
  std::size_t at = bytes.starts_with(kVocabularyByteOrderMark) ? kVocabularyByteOrderMark.size() : 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r')) ++at;
  if (at < bytes.size() && bytes[at] == '{') return load(file);
  return loadFromSimpleFormat(file);
}

// `path` is taken by value because the coroutine uses it after suspending, when a caller's string
// might be gone. The vocabulary file is read only after the models are loaded, so its errors
// surface late.
korvello::Task<CustomVocabularyContext::WithCtcTokens> CustomVocabularyContext::loadWithCtcTokens(
    std::string path, CtcModelVariant variant, ModelAccess access) {
  korvello::Task<fs::path> downloading = CtcModels::download(std::nullopt, variant, false, access);
  const fs::path directory = co_await std::move(downloading);
  korvello::Task<CtcModels> loading = CtcModels::load(directory, variant, access);
  CtcModels models = co_await std::move(loading);
  CustomVocabularyContext vocabulary = loadDetectingFormat(path);
  korvello::Task<std::shared_ptr<const CtcTokenizer>> tokenizing =
      CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
  const std::shared_ptr<const CtcTokenizer> tokenizer = co_await std::move(tokenizing);
  std::vector<CustomVocabularyTerm> terms;
  for (const CustomVocabularyTerm& term : vocabulary.terms) {
    std::vector<std::int64_t> ids = tokenizer->encode(term.text);
    // A term the tokenizer gives no ids for is dropped without a log message.
    if (ids.empty()) continue;
    // Token ids from the file are not carried over: tokenIds becomes none and ctcTokenIds is
    // replaced by the fresh ids.
    terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
  }
  // Replaced after the loop, which still iterates the old list. The thresholds in `vocabulary`
  // stay as loaded.
  vocabulary.terms = std::move(terms);
  co_return WithCtcTokens{std::move(vocabulary), std::move(models)};
}

}  // namespace sondrel
