// Random texts of the Hindi, Japanese and Chinese rules' vocabulary given to
// every step and chain. A failure names its seed; set
// OSKELINE_REWRITER_SEED to it to run the same texts again.
#include "libs/oskeline/src/itn/hindi_japanese_chinese_random_texts_test_support.h"

#include <gtest/gtest.h>

namespace oskeline {
namespace {

TEST(RewriterRandomTexts, EveryStepAndChainAnswersValidUtf8) { testing::expectRewritersAnswerValidUtf8(20000); }

}  // namespace
}  // namespace oskeline
