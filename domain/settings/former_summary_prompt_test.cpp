#include "domain/settings/former_summary_prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "core/sha256.h"

namespace korvello {
namespace {

TEST(FormerSummaryPromptTest, OnlyATextOfTheExactLengthAndDigestMatches) {
  const std::string longer(5235, 'L');
  const std::string shorter(2241, 'S');
  const std::string longerDigest = sha256Hex(longer);
  const std::string shorterDigest = sha256Hex(shorter);
  const std::array<FormerSummaryPrompt, 2> prompts = {{{5235, longerDigest}, {2241, shorterDigest}}};
  std::string changed = longer;
  changed[100] = 'M';                   // same length, one character differs
  std::string withLineFeed = longer;
  withLineFeed.push_back('\n');         // a trailing line feed changes the length
  const std::string other(2241, 'T');   // the shorter length, another digest

  EXPECT_TRUE(isFormerDefaultSummaryPrompt(longer, true, prompts));
  EXPECT_TRUE(isFormerDefaultSummaryPrompt(shorter, true, prompts));
  EXPECT_FALSE(isFormerDefaultSummaryPrompt("", true, prompts));
  EXPECT_FALSE(isFormerDefaultSummaryPrompt(changed, true, prompts));
  EXPECT_FALSE(isFormerDefaultSummaryPrompt(withLineFeed, true, prompts));
  EXPECT_FALSE(isFormerDefaultSummaryPrompt(other, true, prompts));
  // The shipped table has no digests: nothing is recognized.
  EXPECT_FALSE(isFormerDefaultSummaryPrompt(longer));
  EXPECT_FALSE(isFormerDefaultSummaryPrompt(shorter));
}

}  // namespace
}  // namespace korvello
