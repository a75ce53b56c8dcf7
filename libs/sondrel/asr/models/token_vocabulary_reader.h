// Reads a vocabulary file's JSON: an array of strings (the piece at index i
// has id i) or an object whose keys are token ids. A key is an id when it is
// one optional sign and ASCII digits that fit 64 bits ("+8" and "08" give 8;
// " 8", "8.0" and overflows are skipped). Members are visited in the parsed
// object's key order (byte order), a later one replacing an earlier one of
// the same id, so "7" beats "07" and "+7"; of identical keys the file's last
// wins. Pieces are kept exactly as spelled. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

struct VocabularyParseFailure {
  enum class Kind {
    notJson,           // no JSON text, or a top level that is neither array nor object
    unexpectedFormat,  // an array or object holding a non-string
  };
  Kind kind;
  std::string description;
};

[[nodiscard]] std::expected<TokenVocabulary, VocabularyParseFailure> parseTokenVocabulary(std::string_view bytes);

// The id of an object key, under the rule above.
std::optional<std::int64_t> vocabularyKeyId(std::string_view key);

}  // namespace sondrel
