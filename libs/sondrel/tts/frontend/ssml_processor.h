// `SSMLProcessor`: rewrites the SSML elements `phoneme`, `sub` and `say-as`
// of a text into plain text for a synthesizer and collects the phoneme
// pronunciations the text asks for. Three regular expressions over the whole
// text, no XML parser: each element is an opening tag with attributes, plain
// content and its closing tag; any other markup passes through as written.
//
//   SSMLProcessor::process("Say <sub alias='World Health Organization'>WHO</sub>.").text
//   // "Say World Health Organization."
//
// Thread rule: compiled expressions built once; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sondrel {

struct TtsPhoneticOverride {
  // Words before the element in the text as it stood when the element was
  // rewritten (the markup of earlier elements counted).
  std::int64_t wordIndex = 0;
  std::vector<std::string> tokens;        // `ph` trimmed, split at spaces
  std::vector<std::string> scalarTokens;  // every scalar of `ph`, spaces included
  std::string raw;                        // `ph` as written
  std::string word;                       // the content, trimmed of spaces and tabs
  friend bool operator==(const TtsPhoneticOverride&, const TtsPhoneticOverride&) = default;
};

struct SSMLProcessingResult {
  std::string text;
  std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending by word index
  friend bool operator==(const SSMLProcessingResult&, const SSMLProcessingResult&) = default;
};

struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;  // "ipa" when absent
    std::string phonemes;
    std::string content;
    friend bool operator==(const Phoneme&, const Phoneme&) = default;
  };
  struct Sub {
    std::string alias;
    std::string content;
    friend bool operator==(const Sub&, const Sub&) = default;
  };
  struct SayAs {
    std::string interpretation;
    std::optional<std::string> format;
    std::string content;
    friend bool operator==(const SayAs&, const SayAs&) = default;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  TagType type;
  std::size_t begin = 0;  // byte range of the whole element
  std::size_t end = 0;
  friend bool operator==(const SSMLParsedTag&, const SSMLParsedTag&) = default;
};

namespace SSMLTagParser {
// The recognised elements, last element first.
std::vector<SSMLParsedTag> parse(std::string_view text);
}  // namespace SSMLTagParser

namespace SSMLProcessor {
SSMLProcessingResult process(std::string_view text);
// Words of `text` followed by a non-word character (a word running to the end is not counted).
std::int64_t wordIndex(std::string_view textBefore);
}  // namespace SSMLProcessor

}  // namespace sondrel
