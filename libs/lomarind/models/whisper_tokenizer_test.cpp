/*
 * Each test runs against a real WhisperTokenizerWrapper rather than a mock: a folder of tokenizer
 * files is written under a scratch directory that lives for one test, loaded, and wrapped by
 * make(). The token ids below belong to that fixture, so they change together with it. The tables
 * cover the fallback order of the special tokens, the two ways of splitting tokens into words, and
 * the choice between them by the language of the text.
 */
#include "libs/lomarind/models/whisper_tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace lomarind {
namespace {

using ::testing::ElementsAre;
using Ids = std::vector<int64_t>;

// Token ids of the fixture: byte tokens are their byte's value.
constexpr int64_t kHello = 259, kSpaceWor = 263, kLd = 264, kComma = ',', kEllipsis = 277, kRealReplacement = 279;
// "é" is C3 A9 in UTF-8, so the first token ends in half a character and only both together decode
// to " café". Byte tokens equal their byte, hence A9 = 169.
constexpr int64_t kSpaceCafA = 270, kCopyright = 169;               // " caf" + C3 | A9
// "日" is E6 97 A5 and "本" is E6 9C AC; each pair of tokens carries one of them, and the second
// pair breaks just before the last byte, AC = 172.
constexpr int64_t kSpaceAe = 271, kLAcuteYen = 272, kAeL = 273, kNot = 172;  // " 日本"
constexpr int64_t kTime0 = 50364, kTime2 = 50365;

class WhisperTokenizerTest : public ::testing::Test {
protected:
  // The folder name carries both flags, for example "tokenizer-10" for an unknown token without a
  // no-speech token, so the four variants of one test do not overwrite each other.
  WhisperTokenizerWrapper make(testing::WhisperTokenizerFolderOptions options = {}) {
    const auto folder = testing::writeWhisperTokenizerFolder(
        scratch_ / ("tokenizer-" + std::to_string(options.unknownToken) + std::to_string(options.noSpeechToken)),
        options);
    return WhisperTokenizerWrapper(testing::loadTokenizerFolder(folder), folder);
  }

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs this writable string, and scratch_
    // can take the path only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "lomarind-tokenizer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  std::filesystem::path scratch_;
};

// The two flags give all four combinations, which separates the fallbacks: without "<|nospeech|>"
// the id is 50257 when an unknown token exists and the fixed 50362 when it does not.
TEST_F(WhisperTokenizerTest, SpecialTokensComeFromTheVocabularyThenTheUnknownTokenThenFixedIds) {
  const SpecialTokens fixedIds;
  const struct {
    bool unknownToken, noSpeechToken;
    int64_t noSpeech, whitespace;
  } cases[] = {
      {true, true, 50362, 50257},   // the space is "Ġ" in a byte-level vocabulary: the unknown token
      {false, true, 50362, 220},
      {true, false, 50257, 50257},  // a missing "<|nospeech|>" is the unknown token
      {false, false, 50362, 220},
  };
  for (const auto& c : cases) {
    const auto tokenizer = make({.unknownToken = c.unknownToken, .noSpeechToken = c.noSpeechToken});
    // Starting from the defaults means that each field not overridden below is checked as well.
    SpecialTokens expected = fixedIds;
    expected.noSpeechToken = c.noSpeech;
    expected.whitespaceToken = c.whitespace;
    EXPECT_EQ(tokenizer.specialTokens(), expected) << c.unknownToken << c.noSpeechToken;
    EXPECT_EQ(tokenizer.specialTokens().endToken, tokenizer.specialTokens().specialTokenBegin);
    // One id per code found ("zh" has two names); never "<|fr|>" at a text id,
    // nor the unknown token that the other codes resolve to.
    EXPECT_THAT(tokenizer.allLanguageTokens(), ElementsAre(50259, 50260, 50261, 50262, 50266));
  }
}

TEST_F(WhisperTokenizerTest, ForwardsToTheTokenizer) {
  const auto tokenizer = make();
  EXPECT_EQ(tokenizer.encode(" Hello world"), (Ids{260, 265}));
  EXPECT_EQ(tokenizer.decode({50258, 260, kTime0}), "<|startoftranscript|> Hello<|0.00|>");
  EXPECT_EQ(tokenizer.convertIdToToken(kEllipsis), "...");
  EXPECT_EQ(tokenizer.convertIdToToken(60000), std::nullopt);
  // Timestamps advance by 0.02 seconds from 50364, so 30.00 seconds is 1500 steps on: 50364 + 1500
  // = 51864.
  EXPECT_EQ(tokenizer.convertTokenToId("<|30.00|>"), 51864);
}

// A special token opens a word but does not close it: "Hello" has no leading space and joins
// "<|0.00|>", while "<|0.02|>" stands alone because the comma after it opens a word itself.
TEST_F(WhisperTokenizerTest, SpaceSplit) {
  const auto tokenizer = make();
  const struct {
    const char* name;
    Ids tokens;
    std::vector<std::string> words;
    std::vector<Ids> wordTokens;
  } cases[] = {
      {"space and punctuation start words", {kHello, kSpaceWor, kLd, kComma},
       {"Hello", " world", ","}, {{kHello}, {kSpaceWor, kLd}, {kComma}}},
      {"three full stops are not one scalar", {kHello, kEllipsis}, {"Hello..."}, {{kHello, kEllipsis}}},
      {"a timestamp is a word of its own", {kTime0, kHello, kSpaceWor, kTime2, kComma},
       {"<|0.00|>Hello", " wor", "<|0.02|>", ","}, {{kTime0, kHello}, {kSpaceWor}, {kTime2}, {kComma}}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const WordTokens split = tokenizer.splitToWordTokens(c.tokens);
    EXPECT_EQ(split.words, c.words) << c.name;
    EXPECT_EQ(split.wordTokens, c.wordTokens) << c.name;
  }
}

// These cases call the character split directly, whatever the language. Half of "é" decodes to a
// replacement character that the whole text lacks, so the group stays open; the fixture's real
// U+FFFD is also in the whole text and closes its group.
TEST_F(WhisperTokenizerTest, CharacterSplit) {
  const auto tokenizer = make();
  const struct {
    const char* name;
    Ids tokens;
    std::vector<std::string> words;
    std::vector<Ids> wordTokens;
  } cases[] = {
      {"a character over two tokens is one word", {kSpaceCafA, kCopyright}, {" café"}, {{kSpaceCafA, kCopyright}}},
      {"two such characters", {kSpaceAe, kLAcuteYen, kAeL, kNot}, {" 日", "本"}, {{kSpaceAe, kLAcuteYen}, {kAeL, kNot}}},
      {"a real replacement character ends a word", {kHello, kRealReplacement, kLd},
       {"Hello", "\uFFFD", "ld"}, {{kHello}, {kRealReplacement}, {kLd}}},
  };
  for (const auto& c : cases) {
    const WordTokens split = tokenizer.splitByCharacters(c.tokens);
    EXPECT_EQ(split.words, c.words) << c.name;
    EXPECT_EQ(split.wordTokens, c.wordTokens) << c.name;
  }
}

TEST_F(WhisperTokenizerTest, TextWrittenWithoutSpacesSplitsByCharactersEvenWithSpaces) {
  const auto tokenizer = make();
  Ids tokens = tokenizer.encode("こんにちは 世界");
  // The timestamp is put in front to show that it becomes its own group and does not disturb the
  // language choice.
  tokens.insert(tokens.begin(), kTime0);
  EXPECT_THAT(tokenizer.splitToWordTokens(tokens).words,
              ElementsAre("<|0.00|>", "こ", "ん", "に", "ち", "は", " ", "世", "界"));
  // Chinese splits by characters too; the same letters in Latin text do not decide.
  EXPECT_THAT(tokenizer.splitToWordTokens({kSpaceAe, kLAcuteYen, kAeL, kNot}).words, ElementsAre(" 日", "本"));
  // English dominates here, so the split is at spaces and " 日本" stays one word, unlike in the call
  // above.
  EXPECT_THAT(tokenizer.splitToWordTokens(tokenizer.encode("Hello world 日本")).words,
              ElementsAre("Hello", " world", " 日本"));
}

}  // namespace
}  // namespace lomarind
