// Recognizes the summary prompts that earlier versions shipped as their
// default, by UTF-8 length and SHA-256 digest, without carrying the texts.
// Pure functions, usable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace korvello {

struct FormerSummaryPrompt {
  std::size_t utf8Length;
  std::string_view sha256Hex;  // lower-case hexadecimal; empty: no such prompt was shipped
};

// The two former prompts: 5,235 and 2,241 bytes. No release of this
// application shipped them, so their digests are empty and nothing matches.
const std::array<FormerSummaryPrompt, 2>& formerDefaultSummaryPrompts();

// True when the text has the length of one entry and its digest; the text is
// hashed only when a length matches. `checksSecond` enables the second entry.
bool isFormerDefaultSummaryPrompt(std::string_view text, bool checksSecond = true,
                                  const std::array<FormerSummaryPrompt, 2>& prompts = formerDefaultSummaryPrompts());

}  // namespace korvello
