/*
 * Reads a JSON vocabulary once into two maps, one by the original key and one by numeric id, and
 * turns token ids into text through the second. Decoding joins the raw pieces first and cleans the
 * result in a single step, so spaces between words survive and only the outer ones go.
 */
#include "libs/sondrel/streaming/tokenizer.h"

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/text.h"
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"

namespace sondrel {

std::string wordPieceText(std::string text) {
  static constexpr std::string_view mark = "\u2581";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    text.replace(at, mark.size(), " ");
  }
  // Trimming works on code points, because a space separator can take several bytes in UTF-8.
  const std::u32string scalars = korvello::text::toUtf32(text);
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && korvello::text::isHorizontalWhitespace(scalars[first])) ++first;
  while (last > first && korvello::text::isHorizontalWhitespace(scalars[last - 1])) --last;
  if (first == 0 && last == scalars.size()) return text;
  return korvello::text::fromUtf32(scalars.substr(first, last - first));
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
  const korvello::Json document = korvello::readJsonFile(vocabPath.string());
  if (!document.is_object()) {
    throw korvello::JsonError(korvello::JsonError::Kind::wrongType,
                              "The vocabulary " + vocabPath.string() + " is not a JSON object");
  }
  for (const auto& [key, piece] : document.items()) {
    if (!piece.is_string()) {
      throw korvello::JsonError(korvello::JsonError::Kind::wrongType,
                                "The vocabulary " + vocabPath.string() + " holds a value that is not a string at " + key);
    }
    vocab_[key] = piece.get<std::string>();
    // A key that yields no id stays in `vocab_` only. Where keys share an id, the last one read
    // wins.
    if (const auto id = vocabularyKeyId(key)) idToToken_[*id] = piece.get<std::string>();
  }
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
  std::string text;
  for (const std::int64_t id : ids) {
    // Unknown ids add nothing and raise no error.
    if (const auto found = idToToken_.find(id); found != idToToken_.end()) text += found->second;
  }
  return wordPieceText(std::move(text));
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
  const auto found = idToToken_.find(id);
  if (found == idToToken_.end()) return std::nullopt;
  return found->second;
}

}  // namespace sondrel
