// The spoken-to-written rules where threads meet: eight threads that use
// every table first, together, and must agree with one thread alone; and,
// in the address-sanitizer build, random texts given to the Spanish rules.
#include "libs/oskeline/oskeline.h"
#include "libs/oskeline/src/itn/en/example_rows_test_support.h"
#include "libs/oskeline/src/itn/es/spanish_random_texts_test_support.h"
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/testing/spanish_chain_rows.h"
#include "libs/oskeline/testing/threads_meeting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oskeline {
namespace {

struct EnglishThreadStringFree {
  void operator()(char* s) const { oskeline_free_string(s); }
};

std::string englishThreadNormalized(const std::string& input) {
  const std::unique_ptr<char, EnglishThreadStringFree> result(oskeline_normalize(input.c_str()));
  return result ? std::string(result.get()) : std::string("<null>");
}

std::vector<std::string> englishThreadRowInputs() {
  std::vector<std::string> inputs;
  for (const auto& table : itn::en::example_rows::kChainRuleRows) {
    for (const auto& row : table.rows) inputs.emplace_back(row.input);
  }
  for (const auto& row : itn::en::example_rows::kAviationRows) inputs.emplace_back(row.input);
  for (const auto& row : itn::en::example_rows::kNumberReaderRows) inputs.emplace_back(row.input);
  return inputs;
}

// CTest runs each test in a process of its own, so no English table of the
// library is built before the threads meet.
TEST(EnglishRulesThreads, EightThreadsBuildTheTablesAndAgreeWithOne) {
  const std::vector<std::string> inputs = englishThreadRowInputs();
  const auto answers = testing::answersOfThreadsMeeting(
      inputs.size(), 37, [&](std::size_t row) { return englishThreadNormalized(inputs[row]); });
  for (int t = 0; t < testing::kMeetingThreads; ++t) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::size_t row = (i + static_cast<std::size_t>(t) * 37) % inputs.size();
      ASSERT_EQ(answers[static_cast<std::size_t>(t)][i], englishThreadNormalized(inputs[row])) << inputs[row];
    }
  }
}

// Rows that reach every German and French rule and table.
const std::vector<testing::LanguageChainRow> kChainRowsForThreads = {
    {"de", "zwei tausend", "2000"},
    {"de", "zwei millionen", "2 millionen"},
    {"de", "hundert millionen", "100000000"},
    {"de", "drei viertel liter", "3/4 l"},
    {"de", "zwei euro fünfzig.", "€2,50 ."},
    {"de", "zwei drei", "zwei drei"},
    {"de", "Zum Beispiel Berlin", "z.B. Berlin"},
    {"de", "Fragezeichen", "?"},
    {"de", "halb drei", "02:30 Uhr"},
    {"de", "dritter mai zweitausendzwanzig", "3. Mai 2020"},
    {"de", "a punkt b", "a.b"},
    {"de", "der zwanzigste", "der 20."},
    {"de", "drei komma eins vier", "3,14"},
    {"de", "eins zwei drei vier fünf sechs sieben", "123-4567"},
    {"fr", "deux mille", "2 mille"},
    {"fr", "mille", "1000"},
    {"fr", "cinquième", "5ᵉ"},
    {"fr", "Madame", "Mᵐᵉ"},
    {"fr", "vingt pommes", "20 pommes"},
    {"fr", "trois pommes", "trois pommes"},
    {"fr", "point virgule", ";"},
    {"fr", "té vé a", "TVA"},
    {"fr", "quinze heures trente", "15 h 30"},
    {"fr", "premier mai", "1ᵉʳ mai"},
    {"fr", "vingt euros et cinquante centimes", "20,50 €"},
    {"fr", "cinq kilomètres", "5 km"},
    {"fr", "jean arobase exemple", "jean@exemple"},
    {"fr", "trois quarts", "3/4"},
    {"fr", "trois virgule quatorze", "3,14"},
    {"fr", "zéro six douze trente-quatre cinquante-six soixante-dix-huit", "06 12 34 56 78"},
};

TEST(GermanFrenchThreads, EightThreadsBuildingTheTablesTogetherAgreeWithOne) {
  // CTest runs each test in a process of its own, so the threads below are
  // the first to use every table and build it together.
  const auto answers = testing::answersOfThreadsMeeting(kChainRowsForThreads.size(), 0, [](std::size_t row) {
    return normalize_with_lang(kChainRowsForThreads[row].spoken, kChainRowsForThreads[row].lang);
  });
  for (std::size_t i = 0; i < kChainRowsForThreads.size(); ++i) {
    const testing::LanguageChainRow& row = kChainRowsForThreads[i];
    const std::string alone = normalize_with_lang(row.spoken, row.lang);
    EXPECT_EQ(alone, row.written) << row.spoken;
    for (const auto& threadAnswers : answers) EXPECT_EQ(threadAnswers[i], alone) << row.spoken;
  }
}

// CTest runs each test in a process of its own, so the threads below are the
// first to use every Spanish table and build it together.
TEST(SpanishRulesThreads, EightThreadsBuildingTheTablesTogetherAgreeWithOne) {
  const auto& rows = testing::kSpanishChainRows;
  const auto answers = testing::answersOfThreadsMeeting(
      rows.size(), 17, [&](std::size_t row) { return normalize_with_lang(rows[row].spoken, "es"); });
  for (int t = 0; t < testing::kMeetingThreads; ++t) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t row = (i + static_cast<std::size_t>(t) * 17) % rows.size();
      const std::string alone = normalize_with_lang(rows[row].spoken, "es");
      EXPECT_EQ(alone, rows[row].written) << rows[row].spoken;
      EXPECT_EQ(answers[static_cast<std::size_t>(t)][i], alone) << rows[row].spoken;
    }
  }
}

// The normal build gives 20000 texts in the property test; here a few
// thousand are enough for the address and undefined-behaviour checks.
TEST(SpanishRulesUnderTheAddressSanitizer, RandomTextsAnswerValidUtf8OrNothing) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the normal build covers it in the property test";
#else
  testing::expectSpanishRulesAnswerValidUtf8(2000);
#endif
}

}  // namespace
}  // namespace oskeline
