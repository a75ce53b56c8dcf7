// `LexicalClassTagging`: the lexical class (part of speech) of a word in a
// text, as a natural-language tagger reads it.
//
//   ProductionLexicalClassTagging tagging;
//   tagging.lexicalClass("set the period", 8);  // the class of "period", if any
//
// Debian packages no part-of-speech tagger: the production tagging finds no
// class for any word. Tests script their own.
//
// Thread rule: implementations are immutable and called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvello {

enum class LexicalClass { noun, verb, adjective, adverb, otherWord };

class LexicalClassTagging {
public:
  virtual ~LexicalClassTagging() = default;
  // The class of the word of `text` (UTF-8) that holds the byte at
  // `byteOffset`; none when the tagger gives that word no class.
  virtual std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t byteOffset) const = 0;
};

class ProductionLexicalClassTagging final : public LexicalClassTagging {
public:
  std::optional<LexicalClass> lexicalClass(std::string_view, std::size_t) const override { return std::nullopt; }
};

}  // namespace korvello
