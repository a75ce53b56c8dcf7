// Every signed 64-bit value has words in each of the six languages: plain
// lower-case ASCII words (French also hyphens) with single blanks.
#include "libs/oskeline/src/tn/number_rows_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace oskeline::tn {
namespace {

// Tells whether the words are lower-case ASCII letters with single blanks between them and none at
// either end; `hyphens` admits "-" too.
bool isPlainSpokenNumber(const std::string& words, bool hyphens) {
  // The test for empty text comes first because front() and back() need a character.
  if (words.empty() || words.front() == ' ' || words.back() == ' ') return false;
  char previous = '\0';
  for (const char c : words) {
    const bool allowed = (c >= 'a' && c <= 'z') || c == ' ' || (hyphens && c == '-');
    if (!allowed || (c == ' ' && previous == ' ')) return false;
    previous = c;
  }
  return true;
}

TEST(NumberWordsProperty, EverySixtyFourBitValueHasPlainWordsInEveryLanguage) {
  // A new seed for each run; the failure message prints it, and setting it here repeats the same
  // values.
  const std::uint32_t seed = std::random_device{}();
  std::mt19937_64 random(seed);
  std::vector<std::int64_t> values;
  for (std::int64_t value = 0; value <= 100'000; ++value) values.push_back(value);
  // The cast keeps all 64 bits, so about half of these values are negative.
  for (int i = 0; i < 10'000; ++i) values.push_back(static_cast<std::int64_t>(random()));
  values.push_back(std::numeric_limits<std::int64_t>::max());
  // The minimum has no positive counterpart in 64 bits, so words made by plain negation would
  // overflow here.
  values.push_back(std::numeric_limits<std::int64_t>::min());
  for (const number_rows::LanguageNumberWords& language : number_rows::kLanguageNumberWords) {
    const bool hyphens = language.name == "fr";
    for (const std::int64_t value : values) {
      const std::string words = language.words(value);
      ASSERT_TRUE(isPlainSpokenNumber(words, hyphens))
          << language.name << " " << value << ": \"" << words << "\", seed " << seed;
    }
  }
}

}  // namespace
}  // namespace oskeline::tn
