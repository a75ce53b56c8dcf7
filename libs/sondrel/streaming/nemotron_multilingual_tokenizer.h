// The vocabulary of the multilingual Nemotron streaming model: the text of a
// token sequence without its language-tag tokens, the language the first
// tag names, a token's piece and the tag token of a language.
//
//   NemotronMultilingualTokenizer tokenizer(folder / "vocab.json", config.langTagTokenIds);
//   auto decoded = tokenizer.decode({tag, hallo, welt});  // "Hallo Welt", "de"
//
// Immutable after construction; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/sondrel/streaming/tokenizer.h"

namespace sondrel {

struct NemotronMultilingualDecoded {
  std::string text;
  std::optional<std::string> detectedLanguage;
  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
public:
  // Throws what `Tokenizer` throws for the vocabulary file.
  NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

  // Tag ids never reach the text; the first tag with a piece names the
  // language ("<de>" gives "de"). Spaces collapse to one, ends trimmed.
  NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
  std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
  // A tag id whose piece is exactly "<" + language + ">".
  std::optional<std::int64_t> langTagTokenId(const std::string& language) const;

  const Tokenizer& base() const { return base_; }
  const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

private:
  Tokenizer base_;
  std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace sondrel
