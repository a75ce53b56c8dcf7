// The synthesizers' normalizers, with a stand-in of the normalization
// interface and through the real library, and the English lexicon cache on
// the committed espeak-ng lexicon.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/testing/starting_values.h"
#include "libs/oskeline/oskeline.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/megabyte_text.h"
#include "libs/sondrel/testing/oskeline_tn_stub.h"
#include "libs/sondrel/tts/frontend/lexicon_asset_cache.h"
#include "libs/sondrel/tts/frontend/text_normalizers.h"

namespace sondrel {
namespace {

using testing::OskelineTnStub;

// The functions the normalizers look up by name have the interface's types.
static_assert(std::is_same_v<decltype(&oskeline_tn_fst), OskelineTnFunctions::Normalize>);
static_assert(std::is_same_v<decltype(&oskeline_free_string), OskelineTnFunctions::Free>);

// One written text and the reading the rules alone must give; equal strings mean that no rule may
// touch the input.
struct EnglishNormalizationRow {
  std::string input;
  std::string expected;
};

// The unchanged rows pin the refusals. "1,234" and "10:30" stay because a number may neither
// follow nor run into a comma or colon with a digit, "the 2th" because 2 takes "nd", and "1985s"
// because a decade must end in 0. "2100 items" is read as a cardinal since the year rule stops at
// 2099.
const std::vector<EnglishNormalizationRow>& englishRuleRows() {
  static const std::vector<EnglishNormalizationRow> rows = {
      {"Meet at 3:30 pm", "Meet at three thirty p m"},
      {"at 11:05 A.M.", "at eleven oh five a m"},
      {"the 1980s", "the nineteen eighties"},
      {"the '90s", "the nineties"},
      {"pi is 3.14", "pi is three point one four"},
      {"the 21st", "the twenty first"},
      {"the 2th", "the 2th"},
      {"agent 007", "agent zero zero seven"},
      {"in 1999", "in nineteen ninety nine"},
      {"2100 items", "two thousand one hundred items"},
      {"42", "forty two"},
      {"1,234", "1,234"},
      {"10:30", "10:30"},
      {"1985s", "1985s"},
      {"1000000000000000000", "1000000000000000000"},
      {"the 1000000000000000011th", "the 1000000000000000011th"},
  };
  return rows;
}

// A null answer and an answer equal to the input both send the text on to the rules, so one table
// serves for both.
TEST(EnglishTextNormalizerTest, RulesRunOnNullAndUnchangedAnswers) {
  for (OskelineTnStub::Answer answer : {OskelineTnStub::Answer::null, OskelineTnStub::Answer::sameText}) {
    OskelineTnStub stub(answer);
    for (const EnglishNormalizationRow& row : englishRuleRows()) {
      EXPECT_EQ(EnglishTextNormalizer::normalize(row.input), row.expected) << row.input;
      EXPECT_EQ(stub.lastLanguage(), "en");
    }
    // The stub is new for each kind of answer, so its counters start afresh and one call per row
    // is expected.
    EXPECT_EQ(stub.calls(), static_cast<int>(englishRuleRows().size()));
    // A null answer leaves nothing to release; every other answer has to be released exactly once.
    EXPECT_EQ(stub.frees(), answer == OskelineTnStub::Answer::null ? 0 : stub.calls());
    EXPECT_EQ(stub.outstanding(), 0);
  }
}

// Each rule rebuilds the text once: rewriting it in place moved the rest of
// the text once per number, a minute for two megabytes of them.
TEST(EnglishTextNormalizerTest, MegabytesOfNumbersAreReadInSeconds) {
  // With null answers the time measured is that of the rules, and the input holds one number for
  // every two bytes.
  OskelineTnStub stub(OskelineTnStub::Answer::null);
  testing::expectEachWithinTheTimeBound(
      {{"numbers one apart", testing::repeatedTo("1 ", 2 * testing::kMegabyte)}},
      [](const std::string& text) { return EnglishTextNormalizer::normalize(text).size(); });
  // A slash does not bar a number from matching, so "1/2/3" gives three matches in one pass. This
  // checks that the text between matches and a match at the very end both survive the rebuilding.
  EXPECT_EQ(EnglishTextNormalizer::normalize("1/2/3 the 21st"), "one/two/three the twenty first");
}

// Once the interface returns something other than the input, the rules must not run: the "42" in
// the answer stays as digits.
TEST(EnglishTextNormalizerTest, AnotherAnswerIsReturnedAsItCame) {
  OskelineTnStub stub(OskelineTnStub::Answer::otherText, "spoken 42");
  EXPECT_EQ(EnglishTextNormalizer::normalize("written 42"), "spoken 42");
  EXPECT_EQ(OskelineTextNormalizer::normalize("x", OskelineTextNormalizer::Language::french), "spoken 42");
  // One answer came through each normalizer, and each of them has to release its own.
  EXPECT_EQ(stub.frees(), 2);
  EXPECT_EQ(stub.outstanding(), 0);
}

TEST(OskelineTextNormalizerTest, LanguagesAndNullAnswers) {
  OskelineTnStub stub(OskelineTnStub::Answer::null);
  // Outside the English normalizer there is no rule pass to fall back on, so the digits come back
  // as digits.
  EXPECT_EQ(OskelineTextNormalizer::normalize("42", OskelineTextNormalizer::Language::hindi), "42");
  EXPECT_EQ(stub.lastLanguage(), "hi");
  EXPECT_EQ(stub.lastInput(), "42");
  EXPECT_EQ(OskelineTextNormalizer::languageFromRawValue("zh"), OskelineTextNormalizer::Language::mandarin);
  // Codes are compared exactly, so the upper-case form names no language.
  EXPECT_EQ(OskelineTextNormalizer::languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(OskelineTextNormalizer::rawValue(OskelineTextNormalizer::Language::german), "de");
}

TEST(TextNormalizersNul, ATextHoldingANulNeverReachesTheInterface) {
  OskelineTnStub stub(OskelineTnStub::Answer::otherText, "lost");
  // The length is given because construction from a plain literal would stop at the NUL. The five
  // bytes are "a", NUL, a space, "4" and "2".
  const std::string text("a\0 42", 5);
  EXPECT_EQ(OskelineTextNormalizer::normalize(text, OskelineTextNormalizer::Language::english), text);
  // The rules still run on such a text and step over the NUL. The expected length is 12: three
  // bytes kept in front, then nine for "forty two".
  EXPECT_EQ(EnglishTextNormalizer::normalize(text), std::string("a\0 forty two", 12));
  EXPECT_EQ(stub.calls(), 0);
}

TEST(TextNormalizersReal, TheGrammarsThroughTheLinkedLibrary) {
#ifndef KORVELLO_SONDREL_TESTS_LINK_OSKELINE
  GTEST_SKIP() << "this build links no normalization library";
#else
  // The grammars read a number as the written-to-spoken rules do, "and" included.
  EXPECT_EQ(EnglishTextNormalizer::normalize("-1,234"), "minus one thousand two hundred and thirty four");
  // The rules refuse a number with a comma, so the spoken reading expected above can only come
  // from the library.
  EXPECT_EQ(EnglishTextNormalizer::applyRules("-1,234"), "-1,234");
  // U+095C has a canonical decomposition into U+0921 and U+093C, so a changed result shows that
  // the grammar ran even though no number is involved.
  EXPECT_EQ(OskelineTextNormalizer::normalize("\u095C", OskelineTextNormalizer::Language::hindi), "\u0921\u093C");
  // From here on the interface counts as missing: English falls back to its rules and Hindi
  // returns its input, both without an error.
  const auto absent = OskelineTnStub::absent();
  EXPECT_EQ(EnglishTextNormalizer::normalize("-1,234"), "-1,234");
  EXPECT_EQ(EnglishTextNormalizer::normalize("42"), "forty two");
  EXPECT_EQ(OskelineTextNormalizer::normalize("\u095C", OskelineTextNormalizer::Language::hindi), "\u095C");
#endif
}

// --- The lexicon cache -------------------------------------------------------

class LexiconAssetCacheTest : public ::testing::Test {
protected:
  std::filesystem::path folder() const { return scratch_.path(); }
  std::filesystem::path file() const { return folder() / "us_lexicon_cache.json"; }
  void write(std::string_view contents) const { korvello::writeFileContents(file().string(), contents); }
  // Copies the committed lexicon to the place where the cache looks for it, so a test can
  // overwrite or remove the file without touching the original.
  void writeFixture() const { write(korvello::readFileContents(KORVELLO_TTS_LEXICON)); }

  // The coroutine refers to `cache` and `allowed` by reference, so this call has to block until it
  // is done; `allowed` lives only as long as the call.
  void load(LexiconAssetCache& cache, TtsTextSet allowed) const {
    korvello::testing::blockingWait([&]() -> korvello::Task<void> {
      co_await cache.ensureLoaded(folder(), std::move(allowed));
    });
  }
  // The failure's text, or "" when the load succeeds.
  std::string loadFailure(LexiconAssetCache& cache, TtsTextSet allowed) const {
    // Only a TTSError is turned into text. Any other exception leaves this helper and fails the
    // test.
    try {
      load(cache, std::move(allowed));
    } catch (const TTSError& error) {
      EXPECT_EQ(error.errorCase(), TTSError::Case::processingFailed);
      return error.text();
    }
    return "";
  }
  // Returns the maps by value, so a test can hold on to one state and compare it with a later one.
  static LexiconAssetCache::Lexicons lexicons(LexiconAssetCache& cache) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<LexiconAssetCache::Lexicons> { co_return co_await cache.lexicons(); });
  }

  // Every token of the fixture, so that nothing is filtered.
  static TtsTextSet everyToken() {
    TtsTextSet tokens;
    const auto root = nlohmann::json::parse(korvello::readFileContents(KORVELLO_TTS_LEXICON));
    // Both sections feed the set, since a token used only by case-sensitive words would otherwise
    // be filtered out.
    for (const char* key : {"lower", "caseSensitive"}) {
      for (const auto& [word, list] : root[key].items()) {
        for (const auto& token : list) tokens.insert(token.get<std::string>());
      }
    }
    return tokens;
  }

private:
  // GoogleTest builds a new fixture object for each test, so every test starts with its own
  // directory and no lexicon file in it.
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("tts-lexicon");
};

TEST_F(LexiconAssetCacheTest, ALoadWithCaseSensitiveWordsIsKept) {
  writeFixture();
  LexiconAssetCache cache;
  testing::LogCapture log;
  load(cache, everyToken());
  EXPECT_EQ(log.lines("LexiconAssetCache"), (std::vector<std::string>{"INFO Loaded lexicon cache: 30 entries"}));
  const auto maps = lexicons(cache);
  EXPECT_EQ(maps.word.at("button"), (std::vector<std::string>{"b", "ˈ", "ʌ", "ʔ", "n̩"}));
  EXPECT_EQ(maps.caseSensitive.size(), 6u);
  // A second load that read this file would fail, so the empty failure text below proves that the
  // first result was kept, even with a different allowed set.
  write("garbage");
  EXPECT_EQ(loadFailure(cache, {"x"}), "");
  EXPECT_EQ(lexicons(cache).word, maps.word);
}

TEST_F(LexiconAssetCacheTest, FiltersTokensAndKeepsTheFirstAllowedSet) {
  writeFixture();
  LexiconAssetCache cache;
  // Two of the five tokens of "button" are allowed; the two must come back in their original
  // order.
  load(cache, {"b", "n\u0329"});
  const auto maps = lexicons(cache);
  EXPECT_EQ(maps.word.at("button"), (std::vector<std::string>{"b", "n̩"}));
  // Filtering shortens the token lists but drops no word: the count is the same 30 as with every
  // token allowed.
  EXPECT_EQ(maps.word.size(), 30u);
  // A word whose tokens are all refused keeps an empty list.
  ASSERT_TRUE(maps.word.contains("m"));
  EXPECT_TRUE(maps.word.at("m").empty());
  // Asking again with a wider set changes nothing, because a kept lexicon is not filtered anew.
  // The set of the first successful load decides.
  load(cache, everyToken());
  EXPECT_EQ(lexicons(cache).word.at("button"), (std::vector<std::string>{"b", "n̩"}));
}

// A load is kept for good only if it brought case-sensitive words. Here that section is empty, so
// the second call has to see the new file.
TEST_F(LexiconAssetCacheTest, WithoutCaseSensitiveWordsEveryCallReadsAgain) {
  write(R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
  LexiconAssetCache cache;
  load(cache, {"x"});
  write(R"({"lower": {"b": ["x"]}, "caseSensitive": {}})");
  load(cache, {"x"});
  EXPECT_TRUE(lexicons(cache).word.contains("b"));
}

TEST_F(LexiconAssetCacheTest, FailuresAndWhenTheyClearTheCache) {
  LexiconAssetCache cache;
  EXPECT_EQ(loadFailure(cache, {"x"}), "Missing lexicon cache (expected us_lexicon_cache.json)");
  // This lexicon has no case-sensitive words, so each later load reads the disk again and can meet
  // the failures below.
  write(R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
  load(cache, {"x"});

  // An entry in the case-sensitive section alone does not count: with "lower" empty the load fails
  // all the same.
  write(R"({"lower": {}, "caseSensitive": {"A": ["x"]}})");
  EXPECT_EQ(loadFailure(cache, {"x"}), "us_lexicon_cache.json had no entries within the allowed token set");
  std::filesystem::remove(file());
  EXPECT_EQ(loadFailure(cache, {"x"}), "Missing lexicon cache (expected us_lexicon_cache.json)");
  // Neither a missing file nor one without entries clears the cache; the word from the earlier
  // load is still there.
  EXPECT_TRUE(lexicons(cache).word.contains("a"));

  // Unparsable text, a missing section, a string in place of a token list, a token that is no
  // string, and a top level that is no object. Unlike the two failures above, these empty the
  // cache.
  for (const char* malformed : {"not json", R"({"lower": {"a": ["x"]}})", R"({"lower": {"a": "x"}, "caseSensitive": {}})",
                                R"({"lower": {"a": [1]}, "caseSensitive": {}})", "[]"}) {
    // Each round first loads a good lexicon; without it, the emptiness checked below would prove
    // nothing after the first round.
    write(R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
    load(cache, {"x"});
    write(malformed);
    EXPECT_TRUE(loadFailure(cache, {"x"}).starts_with("Failed to load lexicon cache: ")) << malformed;
    EXPECT_TRUE(lexicons(cache).word.empty()) << malformed;
    EXPECT_FALSE(korvello::testing::blockingWait([&]() -> korvello::Task<bool> { co_return co_await cache.isLoaded(); }));
  }
}

// Reads the maps of a cache that was never loaded and reports whether the word map starts out
// empty.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "LexiconAssetCache", answers) {
  LexiconAssetCache cache;
  const auto maps = korvello::testing::blockingWait(
      [&]() -> korvello::Task<LexiconAssetCache::Lexicons> { co_return co_await cache.lexicons(); });
  answers.state("wordToPhonemes", korvello::testing::emptiness(maps.word));
}

}  // namespace
}  // namespace sondrel
