// The Hindi, Japanese and Chinese rules where the sanitizers look: eight
// threads meeting at the first use of every table, a Hindi text deep enough
// to overflow a reader that recursed or ran without bound, the ordinal
// look-back that once reached past its pieces, and random texts.
#include "libs/oskeline/src/itn/hi/ordinal.h"
#include "libs/oskeline/src/itn/hindi_japanese_chinese_random_texts_test_support.h"
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/testing/threads_meeting.h"

#include "core/testing/thread_processor_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace oskeline {
namespace {

// Rows that reach every Hindi, Japanese and Chinese step and table.
const std::vector<testing::LanguageChainRow> kRewriterThreadRows = {
    {"zh", "三点十五分见", "03:15见"},
    {"zh", "脱氧核糖核酸和一百美元", "DNA和US$100"},
    {"zh", "二零二四年三月五日第三名三分之一", "2024年3月5日第3名1/3"},
    {"zh", "负三点五万一", "-3.510,001"},
    {"ja", "二千二十四年三月五日月曜日に三時十五分", "2024年3月5日(月)に3時15分"},
    {"ja", "三分の一と三点一四と三番目と三から五日", "1/3と3.14と3番目と3〜5日"},
    {"hi", "मैं सौ बार आया।", "मैं १०० बार आया।"},
    {"hi", "दो करो\u095C", "२०००००००"},
    {"hi", "साढ़े चार", "४:३०"},
    {"hi", "साढ़े तीन किलो", "३ १/२ किलो"},
    {"hi", "सवा किलो", "१ १/४ किलो"},
    {"hi", "दो तीन दिन", "२ ३ दिन"},
    {"hi", "पचास साठ लोग", "५० ६० लोग"},
    {"hi", "डॉक्टर शर्मा के पास सौ रुपये", "डॉ. शर्मा के पास ₹१००"},
    {"hi", "पाँच जनवरी दो हज़ार चौबीस", "५ जनवरी, २०२४"},
    {"hi", "पौने दो लीटर", "१.७५ L"},
    {"hi", "तीन दशमलव एक चार और पाँचवीं", "३.१४ और ५वीं"},
    {"hi", "प्लस ९१ ९८७६५४३२१० और १२ बटा ३४", "+९१ ९८७६५४३२१० और १२/३४"},
};

// CTest runs each test in a process of its own, so the threads below are the
// first to use every table and build it together.
TEST(RewriterThreads, EightThreadsBuildingTheTablesTogetherAgreeWithOne) {
  const auto& rows = kRewriterThreadRows;
  const auto answers = testing::answersOfThreadsMeeting(
      rows.size(), 5, [&](std::size_t row) { return normalize_with_lang(rows[row].spoken, rows[row].lang); });
  for (int t = 0; t < testing::kMeetingThreads; ++t) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const testing::LanguageChainRow& row = rows[(i + static_cast<std::size_t>(t) * 5) % rows.size()];
      const std::string alone = normalize_with_lang(row.spoken, row.lang);
      EXPECT_EQ(alone, row.written) << row.spoken;
      EXPECT_EQ(answers[static_cast<std::size_t>(t)][i], alone) << row.spoken;
    }
  }
}

TEST(RewriterDepth, AHundredThousandHundredsGoThroughTheHindiChain) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "single-threaded; the address sanitizer's larger frames test the depth";
#endif
  std::string text;
  for (int k = 0; k < 100000; ++k) text += "सौ ";
  text += "में";
  const auto started = korvello::testing::threadProcessorTime();
  const std::string written = normalize_with_lang(text, "hi");
  const auto elapsed = korvello::testing::threadProcessorTime() - started;
  // Fifteen words make one number, 15 × 100, and the telephone step joins
  // the long run of numbers.
  EXPECT_TRUE(written.starts_with("१५००१५००"));
  EXPECT_TRUE(written.ends_with(" में"));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(elapsed, std::chrono::seconds(5));
#else
  (void)elapsed;
#endif
}

TEST(RewriterDepth, OrdinalLookBackStaysWithinItsPieces) {
  EXPECT_EQ(itn::hi::ordinal::process("दो सौ अठाहरवीं सौवां"), "२१८वीं १००वां");
  EXPECT_EQ(itn::hi::ordinal::process("मेरी कक्षा दो सौ अठाहरवीं सौवां"), "मेरी कक्षा २१८वीं १००वां");
}

// The normal build runs the same texts in the property test.
TEST(RewriterRandomTextsUnderTheAddressSanitizer, EveryStepAndChainAnswersValidUtf8) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the normal build covers it in the property test";
#else
  testing::expectRewritersAnswerValidUtf8(20000);
#endif
}

}  // namespace
}  // namespace oskeline
