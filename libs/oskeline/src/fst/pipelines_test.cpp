/*
 * Runs the language pipelines on their bundled grammars and compares whole spoken texts, then runs
 * a damaged member and random texts. Most tests go through a language's normalize, which loads its
 * grammars, cuts long texts and keeps words that have no reading. The random test calls the driver
 * directly, because that fallback would hide a dropped token. Loaded grammars and loadCount are
 * shared by the whole process, so the load test compares differences and needs a process in which
 * German has not been used yet.
 */
#include "libs/oskeline/src/fst/pipelines.h"

#include "core/testing/capturing_log_sink.h"
#include "core/text/text.h"
#include "libs/oskeline/src/fst/driver.h"
#include "libs/oskeline/testing/toy_grammar.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace oskeline::fst {
namespace {

using Normalize = std::optional<std::string> (*)(std::string_view);

// The function pointer lets one table mix languages. Comparing its optional result with `expected`
// also fails when a grammar did not load.
struct Case {
  Normalize normalize;
  std::string input;
  std::string expected;
};

// A language's first call loads each of its members once, whatever the text;
// later calls load nothing.
TEST(GrammarPipelines, FirstCallLoadsEveryMemberOfTheLanguageOnce) {
  const auto before = loadCount();
  // White space alone still loads both grammars, since runPipeline fetches them before it looks at
  // the text.
  EXPECT_EQ(de::normalize("   "), "   ");
  const auto afterFirst = loadCount();
  EXPECT_EQ(de::normalize("Hallo"), "Hallo");
  EXPECT_EQ(loadCount(), afterFirst);
  // Classify and verbalize; German has no post-process grammar. Had German been loaded earlier in
  // the process, the difference would be 0.
  EXPECT_EQ(afterFirst - before, 2u);
  EXPECT_TRUE(de::CLASSIFY.deref().has_value());
  EXPECT_TRUE(de::VERBALIZE.deref().has_value());
  EXPECT_EQ(loadCount(), afterFirst);
}

TEST(GrammarPipelines, RealGrammarsSpeakTheirClassesAndPassTheRestThrough) {
  // U+095C is expected back as its canonical decomposition, the form that even NFC gives, because
  // Unicode excludes this letter from composition.
  const std::string nukta = "\xE0\xA5\x9C";                  // U+095C
  const std::string decomposed = "\xE0\xA4\xA1\xE0\xA4\xBC";  // U+0921 U+093C
  // The rows pin the grammars' own spelling, which is ASCII even for "veintitres" or "boshi".
  // Eighteen grouped digits are read as a number, 25 plain ones digit by digit, as is "007". An
  // ordinal needs its matching lower-case suffix: "21st" is "twenty first", but "21th" and "21ST"
  // give the number and leave the letters. "a" becomes "an" before a spoken "eight", "eleven" or
  // "eighteen", while the end of "data" is left alone.
  const std::vector<Case> cases = {
      {en::normalize, "I have 23 dogs.", "I have twenty three dogs."},
      {en::normalize, "Hello , world", "Hello , world"},
      {en::normalize, "(a)", "(a)"},
      {en::normalize, "-1,234", "minus one thousand two hundred and thirty four"},
      {en::normalize, "12.05", "twelve point zero five"},
      {en::normalize, "007", "zero zero seven"},
      {en::normalize, "1234567890123456789012345",
       "one two three four five six seven eight nine zero one two three four five six seven eight nine zero one "
       "two three four five"},
      {en::normalize, "999,999,999,999,999,999",
       "nine hundred ninety nine quadrillion nine hundred ninety nine trillion nine hundred ninety nine billion "
       "nine hundred ninety nine million nine hundred ninety nine thousand nine hundred and ninety nine"},
      {en::normalize, "1,000,005 and 0", "one million five and zero"},
      {en::normalize, "Dr. Smith", "doctor Smith"},
      {en::normalize, "a 8 hour day", "an eight hour day"},
      {en::normalize, "A 11 day trip, a 18 year", "An eleven day trip, an eighteen year"},
      {en::normalize, "data 8", "data eight"},
      {es::normalize, "Sra. Ruiz", "senora Ruiz"},
      {es::normalize, "Prof Ruiz tiene 23", "profesor Ruiz tiene veintitres"},
      {fr::normalize, "Mme Dupont", "madame Dupont"},
      {zh::normalize, "Dr. 王", "boshi 王"},
      {hi::normalize, nukta, decomposed},
      {ja::normalize, "東京 Tower", "東京 Tower"},
      {de::normalize, "Dr. Müller", "doktor Müller"},
      {de::normalize, "Dr. 23 GmbH", "doktor dreiundzwanzig gesellschaft mit beschraenkter haftung"},
      {de::normalize, "z. B.", "zum beispiel."},
      {hi::normalize, "Dr. Sharma 5 Km", "daaktor Sharma paanch kilometre"},
      {ja::normalize, "Dr. 田中", "dokutaa 田中"},
      {ja::normalize, "Co Ltd.", "Co yuugen gaisha."},
      {en::normalize, "the 21st", "the twenty first"},
      {en::normalize, "a 8th", "an eighth"},
      {en::normalize, "1th", "one th"},
      {en::normalize, "the 100th and 12th, 11th, 13th, 112th",
       "the one hundredth and twelfth, eleventh, "
       "thirteenth, one hundred twelfth"},
      {en::normalize, "0th 2nd 3rd 22nd 101st 1000th",
       "zeroth second third twenty second one hundred first "
       "one thousandth"},
      {en::normalize, "1002nd 1000000th 2300000th 2000300th",
       "one thousand second one millionth two million three "
       "hundred thousandth two million three hundredth"},
      {en::normalize, "999999999999th",
       "nine hundred ninety nine billion nine hundred ninety nine million nine "
       "hundred ninety nine thousand nine hundred ninety ninth"},
      {en::normalize, "1000000000000th 21th 12nd 013th 0101th 21ST",
       "one trillionth twenty one th twelve nd thirteenth zero one zero one th twenty one ST"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.normalize(c.input), c.expected) << c.input;
  }
}

// Above the engine's limit a text is read sentence by sentence, every one
// as it reads alone; a sentence without an end is read piece by piece, and
// spoken text that outgrows the limit still passes the post-process grammar.
TEST(GrammarPipelines, LongTextsAreReadSentenceBySentence) {
  std::string german;
  std::string germanSpoken;
  for (int i = 0; i < 300; ++i) {
    // The stop after "Katzen" ends its sentence, as a capital follows. The one after the euro sign
    // does not: a single character between white space and a stop counts as an initial, so it is
    // the line break that ends that sentence.
    german += i % 2 == 0 ? "Ich habe 23 Katzen. " : "Es kostet 12,50 \u20AC.\n";
    // The price is read alone by the same pipeline, so this test does not depend on how a currency
    // is worded.
    germanSpoken += i % 2 == 0 ? "Ich habe dreiundzwanzig Katzen. " : *de::normalize("Es kostet 12,50 \u20AC.") + "\n";
  }
  // 150 * 20 + 150 * 21 = 6150 bytes. The 4096 is written out here, not taken from
  // engine::kMaxTextBytes; if that limit grows past a text's length, the text runs as one piece
  // and no cutting is tested.
  ASSERT_GT(german.size(), 4096u);
  EXPECT_EQ(de::normalize(german), germanSpoken);

  // "a 8 b" is spoken "a eight b": no piece, written or spoken, ends
  // after "a", whose "eight" the post-process grammar needs.
  std::string words;
  std::string wordsSpoken;
  for (int i = 0; i < 1000; ++i) {
    // Every word has one character, so cutLongSentence finds no preferred cut and takes the last
    // white space in reach. Where that falls depends on the limit: 4096 cuts at offset 4095, which
    // is 682 * 6 + 3, after an "8"; 4094 would cut at 4093, after an "a", and the expected "an"
    // would be lost.
    words += "a 8 b ";
    wordsSpoken += "an eight b ";
  }
  ASSERT_GT(words.size(), 4096u);
  const std::optional<std::string> spoken = en::normalize(words);
  ASSERT_TRUE(spoken.has_value());
  // Each piece's spoken text loses the white space at its ends; the text's
  // own last space goes with it.
  EXPECT_EQ(*spoken + " ", wordsSpoken);

  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "\u6211\u670912\u4E2A\u4EBA\u3002";
  ASSERT_GT(chinese.size(), 4096u);
  const std::optional<std::string> chineseSpoken = zh::normalize(chinese);
  ASSERT_TRUE(chineseSpoken.has_value());
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += *zh::normalize("\u6211\u670912\u4E2A\u4EBA\u3002");
  EXPECT_EQ(*chineseSpoken, expected);
  // Both sides come from the same pipeline and would agree even if the digits stayed unread; this
  // shows that 12 is spoken.
  EXPECT_NE(expected.find("shi er"), std::string::npos);
}

// A token the classify grammar marks but no verbalization reads would
// vanish from the spoken text: its words stay as they are written.
TEST(GrammarPipelines, WordsWithoutAReadingAreKeptAsWritten) {
  // When a piece loses a token, runPiece reads it again word by word. That is why the Hindi row
  // keeps "August" but still speaks 15 as "pandrah": the number has a reading of its own.
  const Case cases[] = {
      {de::normalize, "Er hat May 1st gesagt.", "Er hat May 1st gesagt."},
      {es::normalize, "Dijo 9223372036854775807 km ayer.", "Dijo 9223372036854775807 km ayer."},
      {hi::normalize, "Usne August 15 kaha.", "Usne August pandrah kaha."},
      // The written "the" before a date is the reading's own.
      {en::normalize, "I saw the 5th January yesterday.", "I saw the fifth of january yesterday."},
      // The words around an address are no part of it.
      {ja::normalize, "\u5F7C\u306Fa-b@xy.jp\u3068\u8A00\u3063\u305F\u3002",
       "\u5F7C\u306Fa haifun b atto x y dotto j p\u3068\u8A00\u3063\u305F\u3002"},
      {zh::normalize, "\u4ED6\u8BF4\u4E86www.a-b.cn\u3002", "\u4ED6\u8BF4\u4E86w w w dian a gang b dian c n\u3002"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.normalize(c.input), c.expected) << c.input;
}

TEST(GrammarPipelines, DamagedMemberGivesNoResultAndLogsOnce) {
  // Must exist before the first runPipeline call, which is the one that logs.
  korvello::testing::CapturingLogSink sink;
  // Static like the real globals, whose loaded grammars are never freed.
  static const std::string good = testing::memberBytes(testing::stringPairs({{"a", "b", 0}}));
  static const std::string damaged = [] {
    std::string bytes = good;
    // The last byte belongs to the gzip length field, so the member fails in decompression and
    // gives the gzip message.
    bytes.back() ^= 0x5A;
    return bytes;
  }();
  // Holds a bare pointer into `good`, which must stay unchanged for as long as the member is used.
  static const EmbeddedMember goodMember{"good.fst", reinterpret_cast<const unsigned char*>(good.data()),
                                         good.size()};
  static const EmbeddedMember badMember{"bad.fst", reinterpret_cast<const unsigned char*>(damaged.data()),
                                        damaged.size()};
  static const GrammarGlobal classify(&goodMember);
  static const GrammarGlobal verbalize(&badMember);
  EXPECT_EQ(runPipeline(classify, verbalize, nullptr, "a", " "), std::nullopt);
  // The failed load is remembered: the second call gives no result either, but adds no second
  // line.
  EXPECT_EQ(runPipeline(classify, verbalize, nullptr, "a", " "), std::nullopt);
  std::vector<std::string> lines;
  for (const auto& line : sink.lines()) {
    // Other categories may write to the sink as well, so only the loader's lines are compared.
    if (line.category == "GrammarLoader") lines.push_back(line.message);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"bundled grammar is valid gzip: bad.fst"});
}

// Holds addresses only, so listing the languages as test parameters loads no grammar. `post` is
// null for a language without one.
struct Language {
  const char* code;
  const GrammarGlobal* classify;
  const GrammarGlobal* verbalize;
  const GrammarGlobal* post;
  const char* joiner;
};

class RandomTexts : public ::testing::TestWithParam<Language> {};

// Random texts of every kind the classifiers read: every token they emit is
// verbalized and every result is valid UTF-8.
TEST_P(RandomTexts, DropNoTokenAndStayValid) {
  const std::vector<std::string> pieces = {"word",   "Hello", "23",         "-1,234",
                                           "1,000",  "007",   "12.05",      "-0.5",
                                           "Dr.",    "e.g.",  "Sra.",       "Mme",
                                           "401(k)", "!",     "\"",         "(",
                                           ")",      ",",     ".",          "`",
                                           "``",     "\\",    "{",          "}",
                                           "東京",   "大阪",  "हिन्दी",      "\xE0\xA5\x98",
                                           "é",      "a",     "A",          "8",
                                           "11",     "0",     "5\"8",       "x\"}",
                                           "tokens", "name:", "99,999,999", "-",
                                           "21st",   "1th",   "100th",      "999999999999th",
                                           "GmbH",   "Km",    "Ltd."};
  // The empty entry glues neighbours together, as in "23Km". The last two are U+00A0 and U+3000,
  // white space of more than one byte, which the byte-wise isSpace in pipelines.cpp does not
  // match.
  const std::vector<std::string> spaces = {" ", "  ", "\t", "\n", " \t ", "", "\xC2\xA0", "\xE3\x80\x80"};
  const Language& language = GetParam();
  // A new seed on each run, printed on failure. To replay one, put the printed value here; the
  // distributions may differ between standard libraries, so use the same one.
  const auto seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    // 0 gives the empty text. At most 8 pieces of up to 18 bytes, each with up to 3 of white
    // space, stay within 168 bytes, so no cutting is needed.
    const int count = std::uniform_int_distribution<int>(0, 8)(random);
    for (int k = 0; k < count; ++k) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
      text += spaces[std::uniform_int_distribution<std::size_t>(0, spaces.size() - 1)(random)];
    }
    driver::RunStats stats;
    // Unlike runPipeline, this skips the rewriting of digits, minus and times signs, so the
    // grammars see the text exactly as it was put together.
    const std::string result =
        driver::run(*language.classify->grammar(), *language.verbalize->grammar(),
                    language.post ? language.post->grammar() : nullptr, text, language.joiner, {}, &stats);
    ASSERT_EQ(stats.droppedTokens, 0u) << "seed " << seed << ", text \"" << text << "\"";
    ASSERT_TRUE(korvello::text::isValidUtf8(result)) << "seed " << seed << ", text \"" << text << "\"";
  }
}

// Post-process grammar and joiner repeat what pipelines.cpp gives each language; change both
// together, or this runs a combination that normalize does not use. The code becomes the end of
// the test's name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, RandomTexts,
                         ::testing::Values(Language{"en", &en::CLASSIFY, &en::VERBALIZE, &en::POST, " "},
                                           Language{"de", &de::CLASSIFY, &de::VERBALIZE, nullptr, " "},
                                           Language{"es", &es::CLASSIFY, &es::VERBALIZE, nullptr, " "},
                                           Language{"fr", &fr::CLASSIFY, &fr::VERBALIZE, nullptr, " "},
                                           Language{"hi", &hi::CLASSIFY, &hi::VERBALIZE, &hi::POST, " "},
                                           Language{"ja", &ja::CLASSIFY, &ja::VERBALIZE, nullptr, ""},
                                           Language{"zh", &zh::CLASSIFY, &zh::VERBALIZE, nullptr, ""}),
                         [](const auto& info) { return std::string(info.param.code); });

}  // namespace
}  // namespace oskeline::fst
