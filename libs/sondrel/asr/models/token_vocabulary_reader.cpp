/*
 * Parses vocabulary JSON into a map from token id to piece, choosing by the top-level type. An
 * array numbers its strings in order; an object has its keys turned into ids by vocabularyKeyId,
 * and members whose key gives none are left out. Failures, a caught JSON error among them, come
 * back as values.
 */
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"

#include <algorithm>
#include <charconv>

#include "core/json.h"

namespace sondrel {

std::optional<std::int64_t> vocabularyKeyId(std::string_view key) {
  const std::size_t digitsStart = !key.empty() && (key[0] == '+' || key[0] == '-') ? 1 : 0;
  // Covers the empty key and a lone sign, so key[0] exists from here on.
  if (key.size() == digitsStart) return std::nullopt;
  // Without this check "+-8" would lose its plus below and be read as -8.
  if (!std::all_of(key.begin() + static_cast<std::ptrdiff_t>(digitsStart), key.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  const std::string_view number = key[0] == '+' ? key.substr(1) : key;
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return id;
}

std::expected<TokenVocabulary, VocabularyParseFailure> parseTokenVocabulary(std::string_view bytes) {
  using Kind = VocabularyParseFailure::Kind;
  korvello::Json document;
  try {
    document = korvello::parseBoundedJson(bytes);
  } catch (const korvello::JsonError& error) {
    return std::unexpected(VocabularyParseFailure{Kind::notJson, error.what()});
  }
  TokenVocabulary vocabulary;
  if (document.is_array()) {
    std::int64_t id = 0;
    for (const auto& piece : document) {
      if (!piece.is_string()) return std::unexpected(VocabularyParseFailure{Kind::unexpectedFormat, "array holds a non-string"});
      vocabulary.emplace(id++, piece.get<std::string>());
    }
    return vocabulary;
  }
  if (document.is_object()) {
    for (const auto& [key, piece] : document.items()) {
      // Checked before the key, so a non-string fails the whole parse even under a key that would
      // be skipped.
      if (!piece.is_string()) {
        return std::unexpected(VocabularyParseFailure{Kind::unexpectedFormat, "object holds a non-string value"});
      }
      if (const auto id = vocabularyKeyId(key)) vocabulary[*id] = piece.get<std::string>();
    }
    return vocabulary;
  }
  return std::unexpected(
      VocabularyParseFailure{Kind::notJson, "The top-level JSON value is neither an array nor an object"});
}

}  // namespace sondrel
