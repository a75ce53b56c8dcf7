#include "core/text/text_trimming.h"

#include <gtest/gtest.h>

#include <string>

namespace korvello {
namespace {

TEST(TextTrimming, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00A0\u2003Hallo Welt\u3000\n", "Hallo Welt"},  // no-break, em and ideographic spaces
      {"a \n b", "a \n b"},
      {"\u200Bword", "\u200Bword"},  // a zero-width space is not white space
      {" \xFF x ", "\xFF x"},         // an invalid byte ends the trimming as a visible character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(trimmingWhitespaceAndNewlines(c.text)), c.trimmed) << c.text;
    EXPECT_EQ(isBlankText(c.text), c.trimmed.empty()) << c.text;
  }
}

}  // namespace
}  // namespace korvello
