/*
 * Selects a candidate prompt by byte length, the first entry winning over the second, and then
 * lets the SHA-256 digest decide.
 */
#include "domain/settings/former_summary_prompt.h"

#include "core/sha256.h"

namespace korvello {

const std::array<FormerSummaryPrompt, 2>& formerDefaultSummaryPrompts() {
  static constexpr std::array<FormerSummaryPrompt, 2> kPrompts = {{{5235, ""}, {2241, ""}}};
  return kPrompts;
}

bool isFormerDefaultSummaryPrompt(std::string_view text, bool checksSecond,
                                  const std::array<FormerSummaryPrompt, 2>& prompts) {
  const FormerSummaryPrompt* expected = nullptr;
  if (text.size() == prompts[0].utf8Length) {
    expected = &prompts[0];
  } else if (checksSecond && text.size() == prompts[1].utf8Length) {
    expected = &prompts[1];
  }
  // An entry without a digest can match nothing, so no hash is computed for it.
  if (expected == nullptr || expected->sha256Hex.empty()) return false;
  return sha256Hex(text) == expected->sha256Hex;
}

}  // namespace korvello
