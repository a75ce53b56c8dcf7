/*
 * Turns token ids into text while diverting language tags out of the stream, and finds the tag id
 * for a language. Decoding joins the pieces first and normalises spacing afterwards, because a run
 * of spaces can span two pieces.
 */
#include "libs/sondrel/streaming/nemotron_multilingual_tokenizer.h"

#include "core/text/text.h"

namespace sondrel {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
  NemotronMultilingualDecoded decoded;
  std::string text;
  for (const std::int64_t id : ids) {
    const auto piece = base_.piece(id);
    if (langTagTokenIds_.contains(id)) {
      // A tag id without a piece is dropped and leaves the language open for a later tag.
      if (!decoded.detectedLanguage && piece) {
        const std::size_t characters = korvello::text::graphemeCount(*piece);
        // A piece not wrapped in angle brackets is kept whole as the language; "<>" gives an empty
        // string, not an absent value.
        if (characters >= 2 && piece->starts_with('<') && piece->ends_with('>')) {
          decoded.detectedLanguage = piece->substr(1, piece->size() - 2);
        } else {
          decoded.detectedLanguage = *piece;
        }
      }
      continue;
    }
    if (piece) text += *piece;
  }
  // "▁" as spaces and both ends trimmed of spaces and tabs, then runs of
  // spaces collapsed.
  text = wordPieceText(std::move(text));
  std::string collapsed;
  collapsed.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed.push_back(c);
  }
  decoded.text = std::move(collapsed);
  return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
  const std::string tag = "<" + language + ">";
  for (const std::int64_t id : langTagTokenIds_) {
    // An id without a piece never equals the tag. The set is ordered, so the lowest matching id
    // wins.
    if (base_.piece(id) == tag) return id;
  }
  return std::nullopt;
}

}  // namespace sondrel
