// The JSON vocabulary of the streaming recognizers (an object of decimal id
// keys to sentencepiece pieces) and the text of a token id sequence.
//
//   Tokenizer tokenizer(folder / "tokenizer.json");
//   std::string text = tokenizer.decode({42, 7});  // "▁" becomes a space, ends trimmed
//
// Keys read as ids under the vocabulary key rule of the Parakeet sets ("7"
// beats "07" and "+7"). Immutable after construction; any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

class Tokenizer {
public:
  // Throws korvello::FileError when the file cannot be read, JsonError
  // (syntax) for no JSON, JsonError (wrongType) naming the file for a top
  // level that is not an object or a value that is not a string.
  explicit Tokenizer(const std::filesystem::path& vocabPath);

  // Pieces of the known ids, concatenated, "▁" as a space, tabs and space
  // separators trimmed at both ends (line breaks kept).
  std::string decode(const std::vector<std::int64_t>& ids) const;
  std::optional<std::string> piece(std::int64_t id) const;
  std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

  const std::map<std::string, std::string>& vocab() const { return vocab_; }
  const TokenVocabulary& idToToken() const { return idToToken_; }

private:
  std::map<std::string, std::string> vocab_;
  TokenVocabulary idToToken_;
};

// Replaces every "▁" by a space and trims tabs and space separators (not
// line breaks) from both ends; the text step shared by the recognizers.
std::string wordPieceText(std::string text);

}  // namespace sondrel
