/*
 * Runs `TextNormalizer` against a scripted C interface whose answers name the function that was
 * called, so an expected string such as "S:two dollars" shows both the path taken and the text
 * that was passed. A resolver that can leave names out stands in for the program's symbols, and a
 * tagger keyed by byte offset decides which words are hidden. The scripted functions share one
 * static record of calls, rules and unreleased strings. The fixture resets that record before each
 * test and afterwards requires that no returned string is left unreleased.
 */
#include "libs/sondrel/runtime/text_normalizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "core/testing/starting_values.h"

namespace sondrel {
namespace {

// What the scripted interface saw, and how it answers.
struct ScriptedInterface {
  // An entry is the same text that the function answers with, and it is recorded even when the
  // answer is null.
  std::vector<std::string> calls;  // "<function>:<argument>"
  // Makes the text functions answer null, as if the interface had failed on the input.
  bool nullResults = false;
  bool nullVersion = false;
  // Strings handed out less strings released: above zero means a leak, below zero a second
  // release.
  int liveStrings = 0;
  // Only the spoken side is kept, since the tests ask just for the count and for removal by spoken
  // form.
  std::set<std::string> rules;
};

// The interface consists of plain C function pointers, which carry no state, so the scripted
// functions reach their record through this one static object.
ScriptedInterface& scripted() {
  static ScriptedInterface interface;
  return interface;
}

char* scriptedAnswer(const char* tag, const char* input) {
  scripted().calls.push_back(std::string(tag) + ":" + input);
  // Returns before the allocation, so a null answer leaves `liveStrings` untouched and there is
  // nothing to release.
  if (scripted().nullResults) return nullptr;
  const std::string answer = std::string(tag) + ":" + input;
  // The extra byte holds the closing NUL. The memory comes from `malloc` because `scriptedFree`
  // gives it back with `free`.
  char* result = static_cast<char*>(std::malloc(answer.size() + 1));
  std::memcpy(result, answer.c_str(), answer.size() + 1);
  ++scripted().liveStrings;
  return result;
}

char* scriptedNormalize(const char* input) { return scriptedAnswer("N", input); }
char* scriptedSentence(const char* input) { return scriptedAnswer("S", input); }
char* scriptedMaxSpan(const char* input, std::uint32_t limit) {
  // The limit becomes part of the tag, so "M4:" proves that the number 4 arrived along with the
  // text.
  return scriptedAnswer(("M" + std::to_string(limit)).c_str(), input);
}
char* scriptedTn(const char* input) { return scriptedAnswer("T", input); }
char* scriptedTnSentence(const char* input) { return scriptedAnswer("TS", input); }
void scriptedFree(char* s) {
  --scripted().liveStrings;
  std::free(s);
}
void scriptedAddRule(const char* spoken, const char*) { scripted().rules.insert(spoken); }
bool scriptedRemoveRule(const char* spoken) { return scripted().rules.erase(spoken) > 0; }
void scriptedClearRules() { scripted().rules.clear(); }
std::size_t scriptedRuleCount() { return scripted().rules.size(); }
// A literal that the caller must not release, so it does not enter into `liveStrings`.
const char* scriptedVersion() { return scripted().nullVersion ? nullptr : "0.3.0"; }

// Resolves every function of the interface (the max-span one included)
// except the names left out.
TextNormalizer::SymbolResolver scriptedResolver(std::set<std::string> missing = {}) {
  const std::map<std::string, void*> symbols = {
      {"oskeline_normalize", reinterpret_cast<void*>(&scriptedNormalize)},
      {"oskeline_normalize_sentence", reinterpret_cast<void*>(&scriptedSentence)},
      {"oskeline_normalize_sentence_with_max_span", reinterpret_cast<void*>(&scriptedMaxSpan)},
      {"oskeline_tn_normalize", reinterpret_cast<void*>(&scriptedTn)},
      {"oskeline_tn_normalize_sentence", reinterpret_cast<void*>(&scriptedTnSentence)},
      {"oskeline_free_string", reinterpret_cast<void*>(&scriptedFree)},
      {"oskeline_add_rule", reinterpret_cast<void*>(&scriptedAddRule)},
      {"oskeline_remove_rule", reinterpret_cast<void*>(&scriptedRemoveRule)},
      {"oskeline_clear_rules", reinterpret_cast<void*>(&scriptedClearRules)},
      {"oskeline_rule_count", reinterpret_cast<void*>(&scriptedRuleCount)},
      {"oskeline_version", reinterpret_cast<void*>(&scriptedVersion)},
  };
  // Both containers are captured by copy, because the resolver is used after this function has
  // returned.
  return [symbols, missing](const char* name) -> void* {
    // A name left out resolves to null, just as an unknown one does, which is the answer `dlsym`
    // gives for a missing symbol.
    if (missing.contains(name)) return nullptr;
    const auto found = symbols.find(name);
    return found == symbols.end() ? nullptr : found->second;
  };
}

// Classes by byte offset; every other offset has none.
class ScriptedTagging final : public korvello::LexicalClassTagging {
public:
  explicit ScriptedTagging(std::map<std::size_t, korvello::LexicalClass> classes) : classes_(std::move(classes)) {}
  // The text is ignored and the offset alone decides, so a word is hidden only if the normalizer
  // asks at exactly the byte the test has listed.
  std::optional<korvello::LexicalClass> lexicalClass(std::string_view, std::size_t byteOffset) const override {
    const auto found = classes_.find(byteOffset);
    if (found == classes_.end()) return std::nullopt;
    return found->second;
  }

private:
  std::map<std::size_t, korvello::LexicalClass> classes_;
};

ASRResult resultWithText(std::string text) {
  ASRResult result;
  result.text = std::move(text);
  return result;
}

class TextNormalizerTest : public ::testing::Test {
protected:
  // A fresh record keeps calls, rules and the null switches of one test from reaching the next.
  void SetUp() override { scripted() = ScriptedInterface{}; }
  void TearDown() override { EXPECT_EQ(scripted().liveStrings, 0) << "a returned string was not released once"; }

  // By default every function resolves and no word has a class, so nothing is hidden unless a test
  // lists an offset.
  static TextNormalizer bridge(std::set<std::string> missing = {},
                               std::map<std::size_t, korvello::LexicalClass> classes = {}) {
    return TextNormalizer(scriptedResolver(std::move(missing)), std::make_shared<ScriptedTagging>(std::move(classes)));
  }
};

TEST_F(TextNormalizerTest, ThisProgramFindsWhatItLinksAndElseFallsBack) {
  const TextNormalizer& shared = TextNormalizer::shared();
  EXPECT_EQ(&shared, &TextNormalizer::shared());
  EXPECT_EQ(shared.logger().subsystem(), "Sondrel");
  EXPECT_EQ(shared.logger().category(), "ITN");
#ifdef KORVELLO_SONDREL_TESTS_LINK_OSKELINE
  // The speech-synthesis normalizers' tests link the normalization library.
  EXPECT_TRUE(shared.isNativeAvailable());
  EXPECT_TRUE(shared.isTnAvailable());
  EXPECT_EQ(shared.tnNormalize("$2"), "two dollars");
#else
  // This branch expects a program that exports none of the interface's names, so the shared
  // normalizer takes its fallbacks.
  EXPECT_FALSE(shared.isNativeAvailable());
  EXPECT_FALSE(shared.isTnAvailable());
  EXPECT_EQ(shared.version(), std::nullopt);
  EXPECT_EQ(shared.ruleCount(), 0);
  EXPECT_FALSE(shared.removeRule("gonna"));
  // The doubled spaces show that the text bypasses word protection: "period" is a listed word, and
  // protection would have rebuilt the text with single spaces.
  EXPECT_EQ(shared.normalizeSentence("  two  period  "), "  two  period  ");
  EXPECT_EQ(shared.normalizeSentence("  two  period  ", 3), "  two  period  ");
  EXPECT_EQ(shared.tnNormalize("$2"), "$2");
  // The metrics are present on purpose: the equality below would fail if the fallback dropped
  // them.
  const ASRResult result{"two period", 0.5f, 1, 0.1, std::nullopt, ASRPerformanceMetrics{}, std::nullopt, std::nullopt};
  EXPECT_EQ(shared.normalize(result), result);
#endif

  // An empty resolver (a namespace that would not open) falls back.
  const TextNormalizer unopened(TextNormalizer::SymbolResolver{}, nullptr);
  EXPECT_FALSE(unopened.isNativeAvailable());
  EXPECT_EQ(unopened.normalize("two"), "two");
}

TEST_F(TextNormalizerTest, AMissingRequiredFunctionClearsEveryPointer) {
  for (const char* required : {"oskeline_normalize", "oskeline_free_string", "oskeline_version"}) {
    SCOPED_TRACE(required);
    // Everything but the one name still resolves, so the fallbacks below show that the functions
    // that were found are ignored too.
    const TextNormalizer partial = bridge({required});
    EXPECT_FALSE(partial.isNativeAvailable());
    EXPECT_FALSE(partial.isTnAvailable());
    EXPECT_EQ(partial.tnNormalize("$2"), "$2");
    EXPECT_EQ(partial.tnNormalizeSentence("$2"), "$2");
    partial.addRule("gonna", "going to");
    partial.clearRules();
    EXPECT_EQ(partial.ruleCount(), 0);
    EXPECT_EQ(partial.version(), std::nullopt);
  }
  // The operations above must leave no trace: no text call was recorded, and the attempt to add a
  // rule never reached the interface.
  EXPECT_TRUE(scripted().calls.empty());
  EXPECT_TRUE(scripted().rules.empty());
}

TEST_F(TextNormalizerTest, EachOperationFallsBackWhereItsFunctionIsMissing) {
  // isTnAvailable follows the sentence function alone.
  const TextNormalizer noTnSentence = bridge({"oskeline_tn_normalize_sentence"});
  EXPECT_FALSE(noTnSentence.isTnAvailable());
  EXPECT_EQ(noTnSentence.tnNormalize("$2"), "T:$2");
  EXPECT_EQ(noTnSentence.tnNormalizeSentence("$2"), "$2");
  const TextNormalizer noTn = bridge({"oskeline_tn_normalize"});
  EXPECT_TRUE(noTn.isTnAvailable());
  EXPECT_EQ(noTn.tnNormalize("$2"), "$2");
  EXPECT_EQ(noTn.tnNormalizeSentence("$2"), "TS:$2");

  // The sentence path: the span-limit function, else the sentence
  // function, else the whole-text function.
  const TextNormalizer full = bridge();
  EXPECT_EQ(full.normalizeSentence("two dollars", 4), "M4:two dollars");
  EXPECT_EQ(full.normalizeSentence("two dollars"), "S:two dollars");
  // The limit of 4 is lost here without an error: the answer starts with "S:", not "M4:".
  EXPECT_EQ(bridge({"oskeline_normalize_sentence_with_max_span"}).normalizeSentence("two dollars", 4), "S:two dollars");
  EXPECT_EQ(bridge({"oskeline_normalize_sentence_with_max_span", "oskeline_normalize_sentence"})
                .normalizeSentence("two dollars", 4),
            "N:two dollars");
  EXPECT_EQ(full.normalize("two dollars"), "N:two dollars");
  EXPECT_EQ(full.version(), "0.3.0");

  // A null result is the input; the sentence function's does not fall through.
  scripted().nullResults = true;
  scripted().calls.clear();
  EXPECT_EQ(full.normalizeSentence("two dollars"), "two dollars");
  // Exactly one entry: a fall-through to the whole-text function would have added "N:two dollars".
  EXPECT_EQ(scripted().calls, (std::vector<std::string>{"S:two dollars"}));
  EXPECT_EQ(full.tnNormalize("$2"), "$2");
  scripted().nullVersion = true;
  EXPECT_EQ(full.version(), std::nullopt);

  full.addRule("gonna", "going to");
  // The length 7 keeps the NUL and the two letters behind it. The rule is refused as a whole
  // instead of being stored with "want", so the count stays at 1.
  full.addRule("wanna", std::string("want\0to", 7));
  EXPECT_EQ(full.ruleCount(), 1);
  // Read as a C string this would be plain "gonna" and would remove the rule; the refusal leaves
  // it in place for the next line to remove.
  EXPECT_FALSE(full.removeRule(std::string("gonna\0", 6)));
  EXPECT_TRUE(full.removeRule("gonna"));
  full.addRule("x", "y");
  full.clearRules();
  EXPECT_EQ(full.ruleCount(), 0);
}

TEST_F(TextNormalizerTest, ProtectsSymbolWordsTheTaggerClasses) {
  using korvello::LexicalClass;
  struct ProtectionCase {
    const char* name;
    std::string text;
    // Keys are byte offsets, not character positions, and they count into the original text,
    // before any spaces collapse.
    std::map<std::size_t, LexicalClass> classes;
    std::string seenByInterface;
    std::string result;  // the scripted sentence function answers "S:<what it saw>"
  };
  // Each of these characters takes three bytes in UTF-8. In the last case below that puts "period"
  // at byte 4, after one such character and a space, and "dash" at byte 15, after 3 + 1 + 6 + 1 +
  // 3 + 1 bytes.
  const std::string p0 = "\uE000";
  const std::string p1 = "\uE001";
  const std::string p2 = "\uE002";
  const ProtectionCase cases[] = {
      {"no listed word: unchanged, spacing included", "  two  dollars ", {}, "  two  dollars ", "S:  two  dollars "},
      {"a listed noun is hidden and the spaces collapse",
       "  two  period ",
       {{7, LexicalClass::noun}},
       "two " + p0,
       "S:two period"},
      {"every hidden word gets the next placeholder",
       "dash plus Period",
       {{0, LexicalClass::verb}, {5, LexicalClass::adjective}, {10, LexicalClass::adverb}},
       p0 + " " + p1 + " " + p2,
       "S:dash plus Period"},
      {"another class or none hides nothing",
       "a period  dash",
       {{2, LexicalClass::otherWord}},
       "a period dash",
       "S:a period dash"},
      {"one word alone is never hidden", "period", {{0, LexicalClass::noun}}, "period", "S:period"},
      {"the tag is read where the word first occurs, inside a longer word",
       "periodic period",
       {{0, LexicalClass::noun}},
       "periodic " + p0,
       "S:periodic period"},
      {"... and only there", "periodic period", {{9, LexicalClass::noun}}, "periodic period", "S:periodic period"},
      // The text's own private-use characters are skipped as placeholders,
      // so that restoring never turns them into words.
      {"private-use characters of the text",
       p0 + " period " + p1 + " dash",
       {{4, LexicalClass::noun}, {15, LexicalClass::noun}},
       p0 + " " + p2 + " " + p1 + " \uE003",
       "S:" + p0 + " period " + p1 + " dash"},
  };
  for (const ProtectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // `SetUp` runs once for the whole test, so the calls of the previous case must go before this
    // one expects a single entry.
    scripted().calls.clear();
    EXPECT_EQ(bridge({}, c.classes).normalizeSentence(c.text), c.result);
    // Checking the recorded call as well as the result matters: a word that was never hidden would
    // give the same final text as one hidden and restored.
    EXPECT_EQ(scripted().calls, (std::vector<std::string>{"S:" + c.seenByInterface}));
  }
  // The span-limited form and results protect the same way.
  scripted().calls.clear();
  // In "two period" the listed word starts at byte 4, which is where the tagger must be asked.
  EXPECT_EQ(bridge({}, {{4, LexicalClass::noun}}).normalizeSentence("two period", 7), "M7:two period");
  EXPECT_EQ(bridge({}, {{4, LexicalClass::noun}}).normalize(resultWithText("two period")).text, "S:two period");
  EXPECT_EQ(scripted().calls, (std::vector<std::string>{"M7:two " + p0, "S:two " + p0}));
}

TEST_F(TextNormalizerTest, ResultsKeepOrDropTheirMetrics) {
  ASRPerformanceMetrics metrics;
  metrics.rtfx = 12;
  // The optional fields carry values so that the comparison below shows that only the text and the
  // metrics change.
  const ASRResult result{"two dollars",
                         0.75f,
                         2.5,
                         0.3,
                         std::vector<TokenTiming>{{"two", 1, 0, 0.5, 0.9f}},
                         metrics,
                         std::vector<std::string>{"dollars"},
                         std::vector<std::string>{}};
  const ASRResult changed = bridge().normalize(result);
  ASRResult expected = result;
  expected.text = "S:two dollars";
  expected.performanceMetrics.reset();
  EXPECT_EQ(changed, expected);

  // A normalizer that changes nothing gives the result back as it was.
  scripted().nullResults = true;
  // The null answer yields the input text, which equals the original, so the metrics survive this
  // time.
  EXPECT_EQ(bridge().normalize(result), result);
  // The length 4 keeps the NUL at the end, and the text must come back with it.
  EXPECT_EQ(bridge().normalize(resultWithText(std::string("two\0", 4))).text, std::string("two\0", 4));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "TextNormalizer", answers) {
  // An empty resolver and no tagger are enough here, because the logger's names do not depend on
  // the interface.
  const TextNormalizer normalizer(TextNormalizer::SymbolResolver{}, nullptr);
  answers.text("logger.subsystem", normalizer.logger().subsystem());
  answers.text("logger.category", normalizer.logger().category());
}

}  // namespace
}  // namespace sondrel
