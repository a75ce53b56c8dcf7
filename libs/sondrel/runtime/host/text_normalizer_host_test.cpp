// The bridge in a program that exports the normalization interface: the
// real run-time lookup (dlopen of the program itself, dlsym) finds the
// stand-in of fake_oskeline.c.
#include <gtest/gtest.h>

#include "libs/sondrel/runtime/text_normalizer.h"

extern "C" int fake_oskeline_live_strings(void);
extern "C" int fake_oskeline_calls(void);

namespace sondrel {
namespace {

TEST(TextNormalizerHost, FindsTheExportedInterfaceAtRunTime) {
  const TextNormalizer& bridge = TextNormalizer::shared();
  ASSERT_TRUE(bridge.isNativeAvailable());
  EXPECT_TRUE(bridge.isTnAvailable());
  EXPECT_EQ(bridge.version(), "0.3.0");

  EXPECT_EQ(bridge.normalize("two dollars"), "N:two dollars");
  EXPECT_EQ(bridge.normalizeSentence("  two  dollars "), "S:  two  dollars ");
  // No function for a span limit: the sentence function serves it.
  EXPECT_EQ(bridge.normalizeSentence("two dollars", 4), "S:two dollars");
  EXPECT_EQ(bridge.tnNormalize("$2"), "T:$2");
  EXPECT_EQ(bridge.tnNormalizeSentence("$2"), "TS:$2");
  EXPECT_EQ(bridge.normalize("null"), "null");
  EXPECT_EQ(bridge.normalize("invalid"), "N:\uFFFD\uFFFD ok");
  // Every string handed out was released, once.
  EXPECT_EQ(fake_oskeline_live_strings(), 0);

  // A NUL inside a text never reaches the interface.
  const int callsBefore = fake_oskeline_calls();
  const std::string withNul("two\0 dollars", 12);
  EXPECT_EQ(bridge.normalize(withNul), withNul);
  EXPECT_EQ(bridge.normalizeSentence(withNul), withNul);
  EXPECT_EQ(bridge.tnNormalizeSentence(withNul), withNul);
  bridge.addRule(withNul, "x");
  EXPECT_FALSE(bridge.removeRule(withNul));
  EXPECT_EQ(fake_oskeline_calls(), callsBefore);

  bridge.clearRules();
  bridge.addRule("gonna", "going to");
  bridge.addRule("wanna", "want to");
  EXPECT_EQ(bridge.ruleCount(), 2);
  EXPECT_TRUE(bridge.removeRule("gonna"));
  EXPECT_FALSE(bridge.removeRule("gonna"));
  EXPECT_EQ(bridge.ruleCount(), 1);
  bridge.clearRules();
  EXPECT_EQ(bridge.ruleCount(), 0);
}

}  // namespace
}  // namespace sondrel
