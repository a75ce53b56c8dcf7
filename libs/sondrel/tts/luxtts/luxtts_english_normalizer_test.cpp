// The LuxTTS English normalizer: spoken numbers, money, fractions, decimals,
// ordinals, abbreviations and punctuation.
#include "libs/sondrel/tts/luxtts/luxtts_english_normalizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <vector>

#include "libs/sondrel/testing/megabyte_text.h"

namespace sondrel {
namespace {

// The inserted words carry their own blanks; the rows compare words.
std::string luxTtsSqueezed(const std::string& text) {
  // Extraction with >> splits at any run of whitespace, so leading, trailing and doubled blanks
  // disappear: "  twelve  dollars,  fifty  cents " becomes "twelve dollars, fifty cents". Text
  // holding nothing but blanks gives "".
  std::istringstream words(text);
  std::string word, joined;
  while (words >> word) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// Each row pins one reading. Commas are dropped before a number is read, so "1,234" is 1234 and
// falls in the year range as "twelve thirty-four", while "12,345" lies above it and is read in
// full. 1000 and 3000 sit just outside the range of 1001 to 2999. Twenty digits exceed a 64-bit
// integer, whose largest value has nineteen, so such a run is read digit by digit, and a dollar
// sign before it stays in the text.
TEST(LuxTtsEnglishNormalizerTest, SpokenForms) {
  // In "$12.5" the single decimal counts as tens of cents, giving fifty, whereas the three
  // decimals of "$1.999" are not cents and the whole amount is read as a decimal number.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"1,234", "twelve thirty-four"},
      {"12,345", "twelve thousand, three hundred forty-five"},
      {"1234567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
      {"1500", "fifteen hundred"},
      {"1905", "nineteen oh five"},
      {"2024", "twenty twenty-four"},
      {"2005", "two thousand five"},
      {"2000", "two thousand"},
      {"2010", "twenty ten"},
      {"1000", "one thousand"},
      {"3000", "three thousand"},
      {"$12.50", "twelve dollars, fifty cents"},
      {"$12.5", "twelve dollars, fifty cents"},
      {"$1.01", "one dollar, one cent"},
      {"$1", "one dollar"},
      {"$0.75", "seventy-five cents"},
      {"$0", "zero dollars"},
      {"$0.00", "zero dollars"},
      {"$1.999", "one point nine hundred ninety-nine dollars"},
      {"£1", "one pounds"},
      {"1/2", "one half"},
      {"1/4", "one quarter"},
      {"3/4", "three quarters"},
      {"5/2", "five halves"},
      {"2/3", "two thirds"},
      {"1/3", "one third"},
      {"12/25", "twelve twenty-fifths"},
      {"5/100", "five one hundredths"},
      {"3.14", "three point fourteen"},
      {"3.05", "three point zero five"},
      {"12.5%", "twelve point five percent"},
      {"21st", "twenty-first"},
      {"2nd", "second"},
      {"100th", "one hundredth"},
      {"90th", "ninetieth"},
      {"12345678901234567890",
       "one two three four five six seven eight nine zero one two three four five six seven eight nine zero"},
      {"$12345678901234567890", "$ one two three four five six seven eight nine zero one two three four five six "
                                "seven eight nine zero"},
      {"Dr. Lee", "doctor. Lee"},
      {"St. Paul", "saint. Paul"},
      {"MR Smith", "mister Smith"},
      {"the best 1st", "the best first"},
      {"Mrs Drs etc", "misess doctors et cetera"},
      // Runs of digits, dots, commas and slashes are read from their first
      // character only; the readings stay those of the rules as written.
      {"1.2.3%", "one point two . three percent"},
      {"12/34/56", "twelve thirty-fourths / fifty-six"},
      {"1st2nd 3rd4", "first second third four"},
      {"3.14.15", "three point fourteen . fifteen"},
      {"a 12.5% b 1,234.5%", "a twelve point five percent b twelve thirty-four point five percent"},
      {"1/2/3", "one half / three"},
      {"7.5.%", "seven point five .%"},
      {".5%", ". five percent"},
      {"5%%", "five percent%"},
      {"x1/2y", "x one half y"},
      {"2nd/3rd", "second / third"},
  };
  for (const auto& [text, spoken] : rows) {
    // The input is streamed into the failure message because the loop would otherwise not show
    // which row broke.
    EXPECT_EQ(luxTtsSqueezed(LuxTtsEnglishNormalizer::normalize(text)), spoken) << text;
  }
}

// Here the output is compared without squeezing, so a change in the blanks around inserted words
// fails this test even where the spoken forms still match.
TEST(LuxTtsEnglishNormalizerTest, BlanksAndPunctuationAsWritten) {
  const std::vector<std::pair<std::string, std::string>> rows{
      {"Hello, world! How are you?", "Hello, world! How are you?"},
      {"\u201CHi\u201D\uFF0C she said\u2026 wait... \u00B7\u00B7\u00B7 \u2019tis",
       "\"Hi\", she said\u2026 wait\u2026 \u2026 'tis"},
      {"$12.50", "  twelve  dollars,  fifty  cents "},
      {"21st", " twenty-first "},
  };
  for (const auto& [text, normalized] : rows) EXPECT_EQ(LuxTtsEnglishNormalizer::normalize(text), normalized) << text;
  // An amount with two points does not split into dollars and cents, so it is passed on as written
  // with the unit behind it.
  EXPECT_EQ(LuxTtsEnglishNormalizer::dollarWords("1.2.3"), " 1.2.3 dollars ");
  EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalFromDigits("th"), "th");
  EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(-21), "minus twenty-one");
  // The smallest 64-bit value has no positive counterpart in its own type, which makes it the edge
  // case for a negative number's magnitude. Trillion is the largest scale named, so the 9,223,372
  // trillions are themselves read as a number.
  EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(std::numeric_limits<std::int64_t>::min()),
            "minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
            "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred eight");
}

// Long runs are where a pattern that retries from each character turns quadratic. The inputs cover
// unbroken digits, digits joined by commas or points, and many separate short numbers.
TEST(LuxTtsEnglishNormalizerTest, AMegabyteOfAnyRunNormalizesInSeconds) {
  testing::expectEachWithinTheTimeBound(
      {{"digits", std::string(testing::kMegabyte, '7')},
       {"a decimal point and digits", "3." + std::string(testing::kMegabyte - 2, '1')},
       {"digits and commas", testing::repeatedTo("1,")},
       {"digits and dots", testing::repeatedTo("1.")},
       {"numbers one apart", testing::repeatedTo("1'")}},
      [](const std::string& text) { return LuxTtsEnglishNormalizer::normalize(text).size(); });
}

}  // namespace
}  // namespace sondrel
