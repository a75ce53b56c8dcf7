// The StyleTTS2 constants and messages, the text cleaner's symbol table and
// the phonemizer on maps made here, with a scripted word model that records
// the words it is asked.
#include "libs/sondrel/tts/styletts2/styletts2_phonemizer.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/oskeline_tn_stub.h"

namespace sondrel {
namespace {

// Each row pins a factory's message and its numeric code, 0 to 9. what() and errorDescription()
// must give the same text, so a change to either shows up here.
TEST(StyleTTS2Types, MessagesAndTheComputedChunkLength) {
  struct MessageRow {
    StyleTTS2Error error;
    int code;
    const char* message;
  };
  const MessageRow rows[] = {
      {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), 0,
       "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
      {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad graph"), 1,
       "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad graph)"},
      {StyleTTS2Error::downloadFailed("offline"), 2, "StyleTTS2 download failed: offline"},
      {StyleTTS2Error::unsupportedReferenceAudio("no mel frame"), 3,
       "StyleTTS2 reference audio could not be loaded: no mel frame"},
      {StyleTTS2Error::textTooLong(70, 64), 4, "Text produced 70 tokens; StyleTTS2 max bucket holds 64."},
      {StyleTTS2Error::noBucketAvailable(300), 5, "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
      {StyleTTS2Error::phonemizationFailed("x"), 6, "StyleTTS2 phonemization failed: x"},
      {StyleTTS2Error::inferenceFailed("bert", "no output"), 7, "StyleTTS2 bert inference failed: no output"},
      {StyleTTS2Error::invalidTensorShape("decoder", "[1, 512]", "[1, 3]"), 8,
       "StyleTTS2 decoder tensor shape mismatch: expected [1, 512], got [1, 3]"},
      {StyleTTS2Error::notInitialized(), 9, "StyleTTS2 manager has not been initialized. Call initialize() first."},
  };
  for (const MessageRow& row : rows) {
    EXPECT_EQ(row.error.errorDescription(), row.message);
    EXPECT_STREQ(row.error.what(), row.message);
    EXPECT_EQ(row.error.code(), row.code) << row.message;
    EXPECT_EQ(row.error.domain(), "StyleTTS2Error");
  }
  // Checked when compiling, so a changed limit stops the build instead of failing a run.
  static_assert(StyleTTS2Constants::maxPhonemeChunkChars == 255);
}

TEST(StyleTTS2TextCleaner, MapsCharactersToTheirIdsAndDropsTheRest) {
  struct CleanerRow {
    const char* text;
    std::vector<std::int32_t> ids;
  };
  const CleanerRow rows[] = {
      {";", {1}},
      {".", {4}},
      {"\u2014", {9}},
      {" ", {16}},
      {"A", {17}},
      {"z", {68}},
      {"\u0259", {83}},
      {"\u02C8", {156}},
      {"\u2198", {173}},
      {"'\u0329", {174}},
      {"'", {175}},
      {"\u1D7B", {176}},
      {"c\u0327", {78}},  // decomposed, matches the composed symbol
      {"n\u0329", {}},    // one cluster the table lacks, dropped whole
      {"", {}},
      {"h\u0259l\u02C8o\u028A 7", {50, 83, 54, 156, 57, 135, 16}},
  };
  // With false as the second argument no leading id is added. The last row ends in " 7": the space
  // becomes 16 and the digit, which has no symbol, adds nothing.
  for (const CleanerRow& row : rows) {
    EXPECT_EQ(StyleTTS2TextCleaner::encode(row.text, false), row.ids) << row.text;
  }
  // With true, a 0 is put in front even when the text is empty.
  EXPECT_EQ(StyleTTS2TextCleaner::encode("", true), (std::vector<std::int32_t>{0}));
  const std::vector<std::string>& symbols = StyleTTS2TextCleaner::symbols();
  ASSERT_EQ(symbols.size(), static_cast<std::size_t>(StyleTTS2TextCleaner::vocabularySize));
  // Equal sizes mean that no two entries of symbols() share a dictionary key.
  EXPECT_EQ(StyleTTS2TextCleaner::dictionary().size(), symbols.size());
  // Round trip: the symbol at index i must encode to exactly the one id i, including symbols made
  // of more than one scalar.
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_EQ(StyleTTS2TextCleaner::encode(symbols[i], false), (std::vector<std::int32_t>{static_cast<int>(i)}))
        << symbols[i];
  }
}

// A word model answering from a script and recording each word asked; a
// word scripted as "!throw" fails.
struct StyleTTS2ScriptedWords {
  // A word that is absent and a word scripted as nullopt both make the model answer nullopt.
  std::map<std::string, std::optional<std::vector<std::string>>> answers;
  // Shared with the models handed out, so a test can read the words after the model has been moved
  // into a phonemizer.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

  StyleTTS2WordModel model() const {
    // The script is copied when model() is called, so answers added later reach just the models
    // made after that. The asked list is shared by pointer and keeps growing for all of them.
    return [answers = answers, asked = asked](std::string word) -> korvello::Task<std::optional<std::vector<std::string>>> {
      // Recorded before the lookup, so words that throw or have no answer are listed too.
      asked->push_back(word);
      const auto found = answers.find(word);
      if (found == answers.end()) co_return std::nullopt;
      if (found->second && found->second->size() == 1 && found->second->front() == "!throw") {
        throw std::runtime_error("model broke");
      }
      co_return found->second;
    };
  }
};

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
  // The lambda may capture by reference because blockingWait returns the finished string, while
  // phonemizer and text are still alive.
  std::string phonemize(const StyleTTS2Phonemizer& phonemizer, const std::string& text) {
    return korvello::testing::blockingWait(
        [&]() -> korvello::Task<std::string> { co_return co_await phonemizer.phonemize(text); });
  }
  // Returns the message of the expected failure. A call that succeeds yields "(no error)", which
  // then fails the caller's comparison, and an exception of another type leaves this method and
  // fails the test.
  std::string failureOf(const StyleTTS2Phonemizer& phonemizer, const std::string& text) {
    try {
      phonemize(phonemizer, text);
    } catch (const StyleTTS2Error& error) {
      EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::phonemizationFailed);
      return error.errorDescription();
    }
    return "(no error)";
  }
  std::vector<std::string> logLines() const { return log_.lines("StyleTTS2Phonemizer"); }

  testing::OskelineTnStub stub_{testing::OskelineTnStub::Answer::null};
  testing::LogCapture log_;
};

const LexiconWordMap kStyleTTS2Letters = {
    {"A", {"\u02C8", "A"}}, {"I", {"\u02C8", "I"}}, {"U", {"j", "u"}},
    {"S", {"\u025B", "s"}}, {"F", {"\u025B", "f"}}, {"B", {"b", "i"}}};

TEST_F(StyleTTS2PhonemizerTest, WordsAndPunctuationMakeSpaceSeparatedPieces) {
  StyleTTS2ScriptedWords words;
  const StyleTTS2Phonemizer phonemizer({{"hello", {"h", "\u0259", "l", "O"}}, {"world", {"w", "\u025C", "d"}}}, {},
                                       words.model());
  EXPECT_EQ(StyleTTS2Phonemizer::splitIntoWordTokens("Hello, world."),
            (std::vector<std::string>{"Hello", ",", "world", "."}));
  EXPECT_EQ(phonemize(phonemizer, "Hello, world."), "h\u0259lo\u028A , w\u025Cd .");
  // Text of nothing but punctuation succeeds, because a mark counts as resolved.
  EXPECT_EQ(phonemize(phonemizer, " ?! "), "? !");
  EXPECT_TRUE(words.asked->empty());
  // Apostrophe and hyphen stay inside a word. The tab separates words and vanishes, while the
  // slash separates them and stays as a token.
  EXPECT_EQ(StyleTTS2Phonemizer::splitIntoWordTokens("don't well-known\tx/y"),
            (std::vector<std::string>{"don't", "well-known", "x", "/", "y"}));
}

TEST_F(StyleTTS2PhonemizerTest, FailsOnlyWhenNoTokenResolves) {
  StyleTTS2ScriptedWords words;
  const StyleTTS2Phonemizer phonemizer({{"known", {"n"}}}, {}, words.model());
  EXPECT_EQ(failureOf(phonemizer, "zyx"),
            "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='zyx')");
  // The message quotes the first 40 characters of the untrimmed input: 2 spaces and 38 of the 50
  // letters.
  const std::string longWord = "  " + std::string(50, 'q');
  EXPECT_EQ(failureOf(phonemizer, longWord), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P "
                                             "(input='  " + std::string(38, 'q') + "')");
  // The full stop resolves, so the same unknown word that failed above is now passed through as
  // written.
  EXPECT_EQ(phonemize(phonemizer, "zyx."), "zyx .");
  // "zyx" appears twice because the model is asked again on the second call; its missing answer is
  // not remembered.
  EXPECT_EQ(*words.asked, (std::vector<std::string>{"zyx", std::string(50, 'q'), "zyx"}));
  EXPECT_EQ(logLines().front(), "NOTICE G2P returned nil for 'zyx'; passing graphemes");
}

// Checks the order in which sources are tried: spelled-out override, exact case-sensitive entry,
// case-sensitive entry under the lower-case key, then the lower-case map. The entries for "polish"
// carry 1, 2 and 3 so the output shows which source won.
TEST_F(StyleTTS2PhonemizerTest, LetterNamesAcronymsAndLookupOrder) {
  StyleTTS2ScriptedWords words;
  LexiconWordMap caseSensitive = kStyleTTS2Letters;
  caseSensitive["Polish"] = {"p", "1"};
  caseSensitive["polish"] = {"p", "2"};
  const LexiconWordMap lower = {{"ai", {"x"}}, {"us", {"\u028C", "s"}}, {"nasa", {"n", "\u00E6"}},
                                {"polish", {"p", "3"}}, {"nice", {"n", "A"}}};
  const StyleTTS2Phonemizer phonemizer(lower, caseSensitive, words.model());
  struct LookupRow {
    const char* text;
    const char* phonemes;
  };
  const LookupRow rows[] = {
      {"AI", "\u02C8e\u026A \u02C8a\u026A"},  // spelled ahead of the entry "ai"
      {"US", "ju \u025Bs"},
      {"Ai", "x"},
      {"us", "\u028Cs"},
      {"NASA", "n\u00E6"},  // a known acronym comes from the lexicon
      {"FBI", "\u025Bf bi \u02C8a\u026A"},
      {"Polish", "p1"},   // exact, case-sensitive
      {"POLISH", "p2"},   // the key, case-sensitive
      {"Nice", "ne\u026A"},  // the key, lower case, diphthong expanded
  };
  for (const LookupRow& row : rows) EXPECT_EQ(phonemize(phonemizer, row.text), row.phonemes) << row.text;
  // The lexicons or the letter names resolve all rows, so the word model is never consulted.
  EXPECT_TRUE(words.asked->empty());
}

TEST_F(StyleTTS2PhonemizerTest, UnspellableOverrideLogsAndLooksUp) {
  StyleTTS2ScriptedWords words;
  // There is a letter entry for "S" but none for "U", so "US" cannot be spelled and the lower-case
  // entry "us" is used.
  const StyleTTS2Phonemizer phonemizer({{"us", {"\u028C", "s"}}}, {{"S", {"s"}}}, words.model());
  EXPECT_EQ(phonemize(phonemizer, "US"), "\u028Cs");
  ASSERT_FALSE(logLines().empty());
  EXPECT_EQ(logLines().front(), "NOTICE Letter-name override 'US' unspellable (missing per-letter lexicon entries); "
                                "falling back to the bundled pronunciation");
}

TEST_F(StyleTTS2PhonemizerTest, DiphthongsExpandOnlyInPhonemes) {
  StyleTTS2ScriptedWords words;
  words.answers["qoz"] = std::vector<std::string>{"k", "O", "Y"};
  words.answers["Broke"] = std::vector<std::string>{"!throw"};
  words.answers["blank"] = std::vector<std::string>{"b", "W"};
  // "WOW" cannot be spelled (no "W" entry) and the model has no answer: passed as written.
  const StyleTTS2Phonemizer phonemizer({{"blank", {}}}, {{"O", {"I"}}}, words.model());
  EXPECT_EQ(phonemize(phonemizer, "qoz WOW Broke blank"), "ko\u028A\u0254\u026A WOW Broke ba\u028A");
  EXPECT_EQ(*words.asked, (std::vector<std::string>{"qoz", "WOW", "Broke", "blank"}));
  // The function itself replaces these capitals wherever they stand, so keeping graphemes out of
  // it is up to its caller.
  EXPECT_EQ(StyleTTS2Phonemizer::expandDiphthongs("AOIYW x"), "e\u026Ao\u028Aa\u026A\u0254\u026Aa\u028A x");
  const std::vector<std::string> lines = logLines();
  // Searched for rather than read from the front, since "WOW" has no answer either and comes
  // first.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN G2P failed for 'Broke': model broke; passing graphemes"),
            lines.end());
}

TEST_F(StyleTTS2PhonemizerTest, BlankTextAndTheDebugLine) {
  StyleTTS2ScriptedWords words;
  const StyleTTS2Phonemizer withLexicon({{"hi", {"h"}}}, {}, words.model());
  // Blank text gives an empty string without an error or a log line, unlike text whose words all
  // fail to resolve.
  EXPECT_EQ(phonemize(withLexicon, "   \n"), "");
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(phonemize(withLexicon, "hi, hi"), "h , h");
  // Three tokens but two hits: the comma is counted as a token and as neither kind of lookup.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"DEBUG Phonemized 3 tokens \u2014 lexicon hits: 2, G2P fallback: 0"}));
  log_.clear();
  // Scripted after withLexicon took its copy, so just the model made below knows this answer.
  words.answers["hi"] = std::vector<std::string>{"h"};
  const StyleTTS2Phonemizer g2pOnly({}, {}, words.model());
  EXPECT_EQ(phonemize(g2pOnly, "hi"), "h");
  // With both lexicons empty the summary line is not written.
  EXPECT_TRUE(logLines().empty());
  const std::vector<std::int32_t> ids = korvello::testing::blockingWait(
      [&]() -> korvello::Task<std::vector<std::int32_t>> { co_return co_await g2pOnly.encode("hi."); });
  // The leading 0, then "h", the space between pieces and the full stop.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 50, 16, 4}));
}

// Reports the constants under their own names; integers are widened to 64 bits first.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "StyleTTS2Constants", answers) {
  answers.value("defaultBeta", StyleTTS2Constants::defaultBeta);
  answers.value("melFilterSampleRate", static_cast<std::int64_t>(StyleTTS2Constants::melFilterSampleRate));
  answers.value("refSplit", static_cast<std::int64_t>(StyleTTS2Constants::refSplit));
  answers.value("sampleRate", static_cast<std::int64_t>(StyleTTS2Constants::sampleRate));
  answers.value("styleDim", static_cast<std::int64_t>(StyleTTS2Constants::styleDim));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "StyleTTS2Phonemizer", answers) {
  // Built from empty maps and no word model, since just its logger is read.
  const StyleTTS2Phonemizer phonemizer({}, {});
  answers.text("logger.subsystem", phonemizer.logger().subsystem());
  answers.text("logger.category", phonemizer.logger().category());
}

}  // namespace
}  // namespace sondrel
