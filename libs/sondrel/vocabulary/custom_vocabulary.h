// The user's custom vocabulary: terms with optional aliases, weights,
// thresholds and token ids, plus list-wide thresholds, read from a JSON
// document or a line-based text file, sanitised, and optionally tokenized for
// the CTC keyword spotter.
//
//   auto [vocab, models] = co_await CustomVocabularyContext::loadWithCtcTokens(path, CtcModelVariant::ctc110m);
//
// Plain values; the loaders may run on any thread. The JSON reader logs its
// warnings under the category "CustomVocabulary".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/json_fwd.h"
#include "libs/sondrel/vocabulary/ctc_models.h"

namespace sondrel {

// Domain "CustomVocabularyError".
class CustomVocabularyError : public korvello::Error {
public:
  enum class Case { invalidEncoding = 0 };
  // "Vocabulary file is not valid UTF-8: <path>".
  static CustomVocabularyError invalidEncoding(const std::filesystem::path& file);
  Case errorCase() const { return Case::invalidEncoding; }

private:
  explicit CustomVocabularyError(std::string description);
};

struct CustomVocabularyTerm {
  std::string text;
  std::optional<float> weight;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::vector<std::int64_t>> tokenIds;
  std::optional<std::vector<std::int64_t>> ctcTokenIds;
  std::optional<float> minSimilarity;  // within 0...1 when present
  std::string textLowercased;

  // Clamps `minSimilarity` (below 0 and NaN to 0, above 1 to 1).
  explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                std::optional<float> minSimilarity = std::nullopt);

  // Throws JsonError for a missing "text" or a wrong-typed key.
  static CustomVocabularyTerm fromJson(const korvello::Json& object);
  korvello::Json toJson() const;

  friend bool operator==(const CustomVocabularyTerm&, const CustomVocabularyTerm&) = default;
};

// The JSON document as written.
struct CustomVocabularyConfig {
  std::optional<float> alpha;
  std::vector<CustomVocabularyTerm> terms;
  std::optional<float> minCtcScore;
  std::optional<float> minSimilarity;
  std::optional<float> minCombinedConfidence;
  std::optional<std::int64_t> minTermLength;

  static CustomVocabularyConfig fromJson(const korvello::Json& object);
  korvello::Json toJson() const;
};

struct CustomVocabularyContext {
  std::vector<CustomVocabularyTerm> terms;
  float alpha = 0.5f;
  float minCtcScore = -12.0f;
  float minSimilarity = 0.52f;
  float minCombinedConfidence = 0.54f;
  std::int64_t minTermLength = 3;

  // A JSON document; throws FileError or JsonError.
  static CustomVocabularyContext load(const std::filesystem::path& file);
  // The text format; throws FileError or CustomVocabularyError.
  static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
  // JSON when the first byte after a byte-order mark and white space is "{".
  static CustomVocabularyContext loadDetectingFormat(const std::filesystem::path& file);

  struct WithCtcTokens;
  // The variant's models from the standard cache (fetched when missing), the
  // file's terms with their CTC token ids, and the models.
  static korvello::Task<WithCtcTokens> loadWithCtcTokens(std::string path, CtcModelVariant variant,
                                                         ModelAccess access = hubModelAccess());
};

struct CustomVocabularyContext::WithCtcTokens {
  CustomVocabularyContext vocab;
  CtcModels models;
};

// The sanitised text and its warnings.
std::pair<std::string, std::vector<std::string>> sanitizeTerm(std::string_view text);

}  // namespace sondrel
