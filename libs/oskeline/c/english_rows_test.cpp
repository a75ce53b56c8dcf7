// The English rules as a caller of liboskeline.so meets them: each worked
// example through the whole-text chain and the sentence form, every result
// released with oskeline_free_string.
#include "libs/oskeline/oskeline.h"
#include "libs/oskeline/src/itn/en/example_rows_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace oskeline {
namespace {

// The results come from malloc, so unique_ptr's default delete would be the wrong way to release
// them.
struct OskelineStringFree {
  void operator()(char* s) const { oskeline_free_string(s); }
};

// Takes over the library's string and returns a C++ copy, which is made before the owner releases
// the original. A null result is reported and then read as empty text, so the caller's comparison
// still runs.
std::string englishRowsTaken(char* result) {
  const std::unique_ptr<char, OskelineStringFree> owned(result);
  EXPECT_NE(result, nullptr);
  return result ? std::string(result) : std::string();
}

std::string englishNormalized(const std::string& input) { return englishRowsTaken(oskeline_normalize(input.c_str())); }

// Rows that an earlier rule of the chain answers first.
const std::map<std::string, std::string, std::less<>>& englishEarlierAnswers() {
  // The keys are row inputs and the values what the whole chain returns for them; the transparent
  // comparator lets find take a row's input as it is.
  static const std::map<std::string, std::string, std::less<>> answers = {
      {"one twenty", "01:20"},                   // time, before cardinal
      {"o o seven", "007"},                      // telephone, before cardinal
      {"h d m i two", "hdmi2"},                  // word, before telephone
      {"meet at five dot thirty", "5.30"},       // telephone, before electronic
      // decimal, before cardinal
      {"fifteen hundred thousand", "1500 thousand"},
      {"one thousand million", "1000 million"},
      {"nine twenty five", "09:25"},             // time, before telephone
  };
  return answers;
}

TEST(EnglishRowsThroughTheLibrary, EveryAnsweringRowComesOutOfTheChain) {
  for (const auto& [rule, rows] : itn::en::example_rows::kChainRuleRows) {
    for (const itn::en::example_rows::Row& row : rows) {
      // A row without a result says only that its own rule declines, and another rule may still
      // answer, so nothing is expected of the chain.
      if (!row.result) continue;
      const auto earlier = englishEarlierAnswers().find(row.input);
      // The earlier rule's answer wins over the row's own result: "one twenty" must come out as
      // "01:20", the time reading.
      const std::string expected = earlier != englishEarlierAnswers().end() ? earlier->second : std::string(*row.result);
      EXPECT_EQ(englishNormalized(std::string(row.input)), expected) << rule << ": " << row.input;
    }
  }
  for (const itn::en::example_rows::Row& row : itn::en::example_rows::kAviationRows) {
    // The temporary string lives until the whole expression ends, so its pointer stays valid
    // during the call. Each of these rows must hold a result, as it is read without a test.
    EXPECT_EQ(englishRowsTaken(oskeline_normalize_with_options(std::string(row.input).c_str(), 1, 0)), *row.result)
        << row.input;
  }
}

TEST(EnglishRowsThroughTheLibrary, WholeTextsAndSentences) {
  struct Case {
    std::string input;
    std::string result;
  };
  // Includes texts that must stay as they are, and one with outer spaces, which are dropped while
  // the capitals of "PM" carry over to "P.M.".
  const Case whole[] = {
      {"a hundred", "100"},
      {"one million two hundred thousand", "1200000"},
      {"one thousand five hundred dollars", "$1500"},
      {"  nine thirty PM ", "09:30 P.M."},
      {"five apples", "five apples"},
      {"the doctorate", "the doctorate"},
      {"second", "2nd"},
  };
  for (const Case& c : whole) EXPECT_EQ(englishNormalized(c.input), c.result) << c.input;
  // With the last argument 1 the capitalized word is kept; with 0 it becomes "2nd", just like the
  // lower-case row above.
  EXPECT_EQ(englishRowsTaken(oskeline_normalize_with_options("Second", 0, 1)), "Second");
  EXPECT_EQ(englishRowsTaken(oskeline_normalize_with_options("Second", 0, 0)), "2nd");

  const Case sentences[] = {
      {"I paid five dollars and twenty cents yesterday", "I paid $5.20 yesterday"},
      {"we met on march fifth at nine thirty p m", "we met on march 5 at 09:30 p.m."},
      {"the doctor saw twenty patients", "the dr. saw 20 patients"},
      {"flight one twenty", "flight 01:20"},
  };
  for (const Case& c : sentences) {
    EXPECT_EQ(englishRowsTaken(oskeline_normalize_sentence(c.input.c_str())), c.result) << c.input;
  }
  // The first option turns the reading of "one twenty" from the time "01:20" in the last row above
  // into the plain number 120.
  EXPECT_EQ(englishRowsTaken(oskeline_normalize_sentence_with_options("flight one twenty", 1, 0, 0)), "flight 120");
}

}  // namespace
}  // namespace oskeline
