// The Mandarin front end's text components: syllables and symbols, the two
// pinyin dictionaries, HMM segmentation, number rules, tone sandhi and
// erhua, and the custom lexicon.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <random>

#include "core/file_error.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"
#include "libs/sondrel/tts/mandarin/mandarin_custom_lexicon.h"
#include "libs/sondrel/tts/mandarin/mandarin_jieba_hmm.h"
#include "libs/sondrel/tts/mandarin/mandarin_number_normalizer.h"
#include "libs/sondrel/tts/mandarin/mandarin_pinyin.h"
#include "libs/sondrel/tts/mandarin/mandarin_tone_sandhi.h"
#include "libs/sondrel/tts/mandarin/testing/mandarin_test_assets.h"
#include "libs/sondrel/testing/megabyte_text.h"

namespace sondrel {
namespace {

using MandarinSyllable = MandarinPinyinNormalizer::Syllable;
using MandarinSyllableList = std::vector<MandarinSyllable>;

// Prints the seed it returns, so that a failing random round can be repeated by putting the
// printed number in place of the random device. The tests that use it draw other inputs on each
// run.
unsigned mandarinTestSeed() {
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << "\n";
  return seed;
}

// Turns the outcome of a call into text that a table row can be compared with. Only
// `korvello::Error` is caught, so another exception type leaves the helper and fails the test as
// an uncaught one. A call that throws nothing gives "(no error)", which matches none of the
// expected messages.
template <class F>
std::string mandarinErrorText(F call) {
  try {
    call();
  } catch (const korvello::Error& error) {
    return error.message();
  }
  return "(no error)";
}

// ---- syllables and symbols

TEST(MandarinSyllables, EncodeWritesInitialFinalErhuaAndTone) {
  struct Row {
    std::string base;
    std::int64_t tone;
    bool erhua;
    std::optional<std::string> symbols;
  };
  // An out-of-range tone and an unknown syllable are told apart here: "hao" with tone 0 or 6 still
  // encodes and merely loses its digit, while "yo", "ng" and the empty base give no value at all.
  // With erhua the "ㄦ" stands between the final and the tone digit, as in "ㄏ穵ㄦ1".
  const std::vector<Row> rows{
      {"hao", 3, false, "ㄏㄠ3"}, {"shi", 4, false, "ㄕ十4"}, {"zi", 5, false, "ㄗㄭ5"},
      {"lv", 4, false, "ㄌㄩ4"},  {"jue", 2, false, "ㄐ月2"}, {"gui", 4, false, "ㄍ为4"},
      {"yan", 2, false, "言2"},   {"er", 2, false, "ㄦ2"},   {"hua", 1, true, "ㄏ穵ㄦ1"},
      {"m", 2, false, "ㄇ2"},     {"ju", 3, false, "ㄐㄩ3"}, {"wu", 5, false, "ㄨ5"},
      {"yo", 1, false, std::nullopt}, {"hao", 0, false, "ㄏㄠ"}, {"hao", 6, false, "ㄏㄠ"},
      {"xiong", 2, false, "ㄒ用2"}, {"qiu", 1, false, "ㄑ又1"}, {"", 1, false, std::nullopt},
      {"ng", 2, false, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MandarinBopomofoMap::encode(row.base, row.tone, row.erhua), row.symbols) << row.base << row.tone;
  }
}

TEST(MandarinSyllables, NormalizeReadsToneMarksAndParseDigitFormReadsDigits) {
  // "a" plus a combining macron must equal the composed letter, which holds because marks are
  // compared in NFC. In "hǎò" the first mark sets tone 3 and the second overwrites it with 4. The
  // capital "Ā" is not matched as a marked letter, so it stays in the base and the tone stays 5.
  // The two dots of "ü" are no tone mark: "lü" becomes "lv" with tone 5.
  const std::vector<std::pair<std::string, MandarinSyllable>> marked{
      {"lǘ", {"lv", 2}}, {"de", {"de", 5}}, {"ńg", {"ng", 2}}, {"a\u0304", {"a", 1}},
      {"Ā", {"Ā", 5}},   {"lü", {"lv", 5}}, {"hǎò", {"hao", 4}}, {"nǚ", {"nv", 3}},
  };
  for (const auto& [text, syllable] : marked) EXPECT_EQ(MandarinPinyinNormalizer::normalize(text), syllable) << text;

  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("zi4"), (MandarinSyllable{"zi", 4}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("LÜ4"), (MandarinSyllable{"lv", 4}));
  EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("lv5"), (MandarinSyllable{"lv", 5}));
  // The last entry ends in a full-width 4, which is refused because only an ASCII digit counts as
  // the tone. "4" fails for want of letters and "z-i4" for a character that is not a letter.
  for (std::string_view rejected : {"zi", "zi0", "zi6", "4", "z-i4", "", "zi\uFF14"}) {
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(rejected), std::nullopt) << rejected;
  }
}

TEST(MandarinSyllables, TheVoiceSymbolSetHasItsSeventyNineCharacters) {
  const auto& symbols = MandarinBopomofoMap::v11ZhSymbols();
  EXPECT_EQ(symbols.size(), 79U);
  // Membership is by single character, so the symbols that are Chinese characters, such as "十" and
  // "云", are listed like the phonetic ones. The full-width comma is refused below although the
  // dash and the closing quote are members: punctuation has to reach this set in the form it
  // holds.
  for (std::string_view member : {"ㄓ", "ㄭ", "十", "瓮", "云", "1", "5", " ", "\u2014", "\u201D"}) {
    EXPECT_TRUE(symbols.contains(member)) << member;
  }
  for (std::string_view other : {"a", "6", "0", "好", "，"}) EXPECT_FALSE(symbols.contains(other)) << other;
  EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15U);
}

// ---- pinyin dictionaries

TEST(MandarinPinyinDictionaries, ParseTheRecordsAndNameWhereAFileEndsEarly) {
  EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
  EXPECT_TRUE(MandarinPinyinDict::parsePhrases("").empty());
  const std::string singles = testing::encodeMandarinSingles({{0x597D, {"hǎo", "hào"}}});
  const std::string phrases = testing::encodeMandarinPhrases({{"你好", {"nǐ", "hǎo"}}});
  EXPECT_EQ(MandarinPinyinDict::parseSingles(singles).at(0x597D), (std::vector<std::string>{"hǎo", "hào"}));
  EXPECT_EQ(MandarinPinyinDict::parsePhrases(phrases).at("你好"), (std::vector<std::string>{"nǐ", "hǎo"}));
  // A later record of the same key replaces the earlier one.
  const std::string twice = singles + testing::encodeMandarinSingles({{0x597D, {"hào"}}});
  EXPECT_EQ(MandarinPinyinDict::parseSingles(twice).at(0x597D), (std::vector<std::string>{"hào"}));

  std::string badSingleUtf8 = testing::encodeMandarinSingles({{0x597D, {"ab"}}});
  // In a singles record bytes 0-3 hold the code point, byte 4 the number of readings and byte 5
  // the length of the first reading, so byte 6 is the first letter of "ab". 0xFF occurs nowhere in
  // valid UTF-8, and as the lengths stay intact the record fails on its text alone.
  badSingleUtf8[6] = '\xFF';
  std::string badPhraseUtf8 = phrases;
  // Byte 2 lies in the phrase key and byte 10, changed below, in its first reading. The two
  // failures therefore carry different names.
  badPhraseUtf8[2] = '\xFF';
  std::string badReadingUtf8 = phrases;
  badReadingUtf8[10] = '\xFF';
  // The cuts stop the reader at successive fields. Five bytes of `singles` hold the code point and
  // the count, so the first reading's length is missing; seven bytes add that length, 4 for "hǎo",
  // and only the "h" of its text. Bad UTF-8 is reported with the same "is truncated" wording, so
  // the name inside the message is what tells the cases apart. The lambdas capture the strings by
  // reference, so those must outlive this list.
  const std::vector<std::pair<std::function<void()>, std::string>> failures{
      {[] { MandarinPinyinDict::parseSingles("abcd"); }, "singles"},
      {[] { MandarinPinyinDict::parsePhrases("ab"); }, "phrases"},
      {[&] { MandarinPinyinDict::parseSingles(singles.substr(0, 5)); }, "singles pinyin"},
      {[&] { MandarinPinyinDict::parseSingles(singles.substr(0, 7)); }, "singles pinyin payload"},
      {[&] { MandarinPinyinDict::parseSingles(badSingleUtf8); }, "singles pinyin utf8"},
      {[&] { MandarinPinyinDict::parsePhrases(phrases.substr(0, 8)); }, "phrases payload"},
      {[&] { MandarinPinyinDict::parsePhrases(badPhraseUtf8); }, "phrases utf8"},
      {[&] { MandarinPinyinDict::parsePhrases(phrases.substr(0, 11)); }, "phrases pinyin payload"},
      {[&] { MandarinPinyinDict::parsePhrases(badReadingUtf8); }, "phrases pinyin utf8"},
  };
  for (const auto& [call, name] : failures) {
    EXPECT_EQ(mandarinErrorText(call), "Mandarin G2P dict " + name + " is truncated");
  }
}

TEST(MandarinPinyinDictionaries, LongestPhraseIsCountedInCharactersFromOne) {
  EXPECT_EQ(MandarinPinyinDict({{"好", {"hǎo"}}}, {}).maxPhraseCharCount, 1);
  // The second key is written as "e", a combining accent and "行": three code points but two
  // characters, so the longest key counts 2. Counting code points would give 3.
  const MandarinPinyinDict dict({{"银行", {"yín", "háng"}}, {"e\u0301行", {"é", "háng"}}}, {});
  EXPECT_EQ(dict.maxPhraseCharCount, 2);
  EXPECT_NE(dict.phraseReadings("\u00E9行"), nullptr);  // keys compare in NFC
}

// ---- segmentation

std::string jiebaBytes(std::initializer_list<std::uint32_t> words) {
  std::string out;
  for (std::uint32_t word : words) {
    // Writes the low byte first, whatever the byte order of the machine: 0xD800 becomes 00 D8 00
    // 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xFFU));
  }
  return out;
}

TEST(MandarinSegmentation, TableFilesAreCheckedInOrder) {
  // The smallest valid tables: four float32 start scores make 16 bytes, and four by four
  // transitions make 64. An emission record takes 20 bytes, a 32-bit code point and four float32
  // scores.
  const std::string start(16, '\0'), trans(64, '\0');
  struct Row {
    std::string start, trans, emit, description;
  };
  // Each row spoils one table and leaves the others valid, so the message can only come from that
  // table's check. U+D800 is a surrogate and U+110000 lies one past the last code point; neither
  // can be a character, although both records have the right size.
  const std::vector<Row> rows{
      {std::string(12, '\0'), trans, "", "Jieba HMM table start has size 12 bytes, expected 16"},
      {start, std::string(60, '\0'), "", "Jieba HMM table trans has size 60 bytes, expected 64"},
      {start, trans, std::string(21, '\0'), "Jieba HMM table emit (size not a multiple of 20) is truncated"},
      {start, trans, jiebaBytes({0xD800, 0, 0, 0, 0}), "Jieba HMM table emit codepoint U+D800 is truncated"},
      {start, trans, jiebaBytes({0x110000, 0, 0, 0, 0}), "Jieba HMM table emit codepoint U+110000 is truncated"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(mandarinErrorText([&] { MandarinJiebaHmmTables(row.start, row.trans, row.emit); }), row.description);
  }
  EXPECT_TRUE(MandarinJiebaHmmTables(start, trans, "").emit.empty());
}

TEST(MandarinSegmentation, EncodedTablesParseBackToTheSameTables) {
  const MandarinJiebaHmmTables written = testing::mandarinFixtureJiebaTables();
  const auto files = MandarinJiebaHmmTables::encoded(written.start, written.trans, written.emit);
  // Little-endian float32 on disk: -0.5 is 0xBF000000.
  EXPECT_EQ(files.start.substr(0, 4), std::string("\0\0\0\xBF", 4));
  EXPECT_EQ(files.emit.size(), 20 * written.emit.size());
  const MandarinJiebaHmmTables read(files.start, files.trans, files.emit);
  // The first write rounds the fixture's doubles to float32, so `read` need not equal `written`.
  // From then on nothing may change: a second write has to give the same bytes, emission records
  // in the same order included, and a second read the same values.
  const auto again = MandarinJiebaHmmTables::encoded(read.start, read.trans, read.emit);
  EXPECT_EQ(again.start, files.start);
  EXPECT_EQ(again.trans, files.trans);
  EXPECT_EQ(again.emit, files.emit);
  const MandarinJiebaHmmTables reread(again.start, again.trans, again.emit);
  EXPECT_EQ(reread.start, read.start);
  EXPECT_EQ(reread.trans, read.trans);
  EXPECT_EQ(reread.emit, read.emit);
  // The stored value is the float32 nearest to -0.2 widened to double, which differs from the
  // double -0.2. The cast reproduces that rounding.
  EXPECT_DOUBLE_EQ(read.trans[0][2], static_cast<double>(-0.2F));
}

TEST(MandarinSegmentation, ShortRunsTiesAndUnknownCharacters) {
  const MandarinJiebaHmm flat(MandarinJiebaHmmTables({0, 0, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {}));
  EXPECT_TRUE(flat.segment("").empty());
  EXPECT_EQ(flat.segment("好"), (std::vector<std::string>{"好"}));
  // Every score ties: each state keeps its first permitted predecessor that
  // beats minus infinity, and equal final scores end in `end`.
  const std::vector<JiebaHmmState> tied{JiebaHmmState::single, JiebaHmmState::begin, JiebaHmmState::end};
  // Traced backwards: the last character takes `end`, whose first permitted predecessor is
  // `begin`. `begin` may follow `end` or `single`, but a run cannot open with `end`, so the first
  // character is `single`. A change in the order in which predecessors are tried, or from a strict
  // to a non-strict comparison, shows up here.
  EXPECT_EQ(flat.states(tts_text::characters("甲乙丙")), tied);
  EXPECT_EQ(flat.segment("甲乙丙"), (std::vector<std::string>{"甲", "乙丙"}));
  // Characters absent from the emissions all take the same constant, which
  // dwarfs start and trans: the run decodes as the ties do.
  const MandarinJiebaHmm unknown(MandarinJiebaHmmTables({-5, -9, -9, -0.1},
                                                        {{-9, -9, -9, -9}, {-9, -9, -9, -9}, {-9, -9, -9, -9},
                                                         {-3, -9, -9, -0.1}},
                                                        {{"好", {0, 0, 0, 0}}}));
  // The one emission entry, "好", does not occur in the run, so all three characters miss the
  // table. By start and transition scores alone, single after single would win.
  EXPECT_EQ(unknown.states(tts_text::characters("甲乙丙")), tied);
  // With known characters the tables decide: single after single is likelier.
  EXPECT_EQ(MandarinJiebaHmm(MandarinJiebaHmmTables({-5, -9, -9, -0.1},
                                                    {{-9, -9, -9, -9}, {-9, -9, -9, -9}, {-9, -9, -9, -9},
                                                     {-3, -9, -9, -0.1}},
                                                    {{"甲", {0, 0, 0, 0}}, {"乙", {0, 0, 0, 0}}}))
                .segment("甲乙"),
            (std::vector<std::string>{"甲", "乙"}));
}

// On random quantized tables the path scores the best over all permitted
// state sequences, and the words rebuild the run.
TEST(MandarinSegmentation, ViterbiPathScoresTheBruteForceBest) {
  std::mt19937 random(mandarinTestSeed());
  const std::vector<std::string> alphabet{"甲", "乙", "丙", "丁"};
  // Yields 0, -1, -2 or -3. Sums of small whole numbers are exact in a double, and so few values
  // make ties frequent.
  auto quantized = [&random] { return -static_cast<double>(random() % 4); };
  // Rows are the state left and columns the state entered, both in the order begin, middle, end,
  // single. A word is either one `single` or a `begin`, any number of `middle` and an `end`.
  const std::array<std::array<bool, 4>, 4> permitted{{
      {false, true, true, false},   // begin → middle, end
      {false, true, true, false},   // middle → middle, end
      {true, false, false, true},   // end → begin, single
      {true, false, false, true},   // single → begin, single
  }};
  for (int round = 0; round < 60; ++round) {
    MandarinJiebaHmmTables::Emissions emit;
    // Stops one short of the alphabet, so "丁" has no emissions and random runs also exercise the
    // score for unknown characters.
    for (std::size_t k = 0; k + 1 < alphabet.size(); ++k) {
      emit.emplace(alphabet[k], MandarinJiebaHmmTables::Row{quantized(), quantized(), quantized(), quantized()});
    }
    std::vector<std::vector<double>> trans(4, std::vector<double>(4));
    for (auto& row : trans) std::generate(row.begin(), row.end(), quantized);
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables({quantized(), quantized(), quantized(), quantized()}, trans, emit));
    // Between 2 and 7 characters. The upper bound keeps the search below to at most 4^7 = 16384
    // state sequences a round.
    const std::size_t n = 2 + random() % 6;
    std::string run;
    std::vector<std::string_view> characters;
    for (std::size_t t = 0; t < n; ++t) run += alphabet[random() % alphabet.size()];
    // The characters are views into `run`, so they are taken only once the string is complete;
    // appending afterwards could move its storage and leave them dangling.
    characters = tts_text::characters(run);
    auto emission = [&](std::size_t t, std::size_t s) {
      auto it = hmm.tables.emit.find(characters[t]);
      return it == hmm.tables.emit.end() ? MandarinJiebaHmmTables::unknownCharLogProb : it->second[s];
    };
    auto score = [&](const std::vector<std::size_t>& states) {
      double total = hmm.tables.start[states[0]] + emission(0, states[0]);
      // The order of the additions matters once an unknown character brings in its very large
      // constant, because rounding then depends on it. The exact comparison with the decoder's
      // path needs one fixed order for both scores.
      for (std::size_t t = 1; t < n; ++t) total = emission(t, states[t]) + (total + hmm.tables.trans[states[t - 1]][states[t]]);
      return total;
    };
    double best = -std::numeric_limits<double>::infinity();
    std::vector<std::size_t> states(n, 0);
    for (std::size_t code = 0; code < (std::size_t{1} << (2 * n)); ++code) {
      // `code` is read as a number in base 4, two bits for each character, the first character
      // lowest. The sequence single, begin, end is 3, 0, 2 and has the code 3 + 0·4 + 2·16 = 35.
      for (std::size_t t = 0; t < n; ++t) states[t] = (code >> (2 * t)) & 3U;
      // A run can open only with `begin` or `single` and, by the next check, close only with `end`
      // or `single`; otherwise it would start or stop inside a word.
      if (states[0] != 0 && states[0] != 3) continue;
      if (states[n - 1] != 2 && states[n - 1] != 3) continue;
      bool allowed = true;
      for (std::size_t t = 1; t < n && allowed; ++t) allowed = permitted[states[t - 1]][states[t]];
      if (allowed) best = std::max(best, score(states));
    }
    const std::vector<JiebaHmmState> path = hmm.states(characters);
    std::vector<std::size_t> pathStates;
    // The cast relies on the enum's values following the column order of the tables: begin 0,
    // middle 1, end 2, single 3.
    for (JiebaHmmState state : path) pathStates.push_back(static_cast<std::size_t>(state));
    // Scores are compared and not paths, since with ties several sequences can share the best
    // score and the decoder may return any of them.
    EXPECT_EQ(score(pathStates), best) << run;
    std::string rebuilt;
    for (const std::string& word : hmm.segment(run)) rebuilt += word;
    EXPECT_EQ(rebuilt, run);
  }
}

// ---- numbers

TEST(MandarinNumbers, RulesRewriteDigitsIntoChineseWords) {
  // The same digits read differently by context: "2024" is a quantity, but before 年 it is spelled
  // digit by digit. "2024-03-051" is no date because a third digit follows the day, so its parts
  // are read as separate integers. Size matters too: 10^16 is spelled digit by digit, and a
  // 20-digit integer beyond int64 is left as it stands, yet is spelled out when a decimal part
  // follows. Full-width "１２" stays unchanged, while "１.５" is converted by the decimal rule.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"10", "十"}, {"15", "十五"}, {"105", "一百零五"}, {"110", "一百一十"}, {"1010", "一千零一十"},
      {"2024", "二千零二十四"}, {"10010", "一万零一十"}, {"100000001", "一亿零一"},
      {"2024年3月5日", "二零二四年三月五日"}, {"2024-03-05", "二零二四年三月五日"}, {"2024年3月", "二零二四年三月"},
      {"2024年", "二零二四年"}, {"12:05", "十二点五分"}, {"9:05:07", "九点五分七秒"}, {"¥12.50", "十二点五元"},
      {"50%", "百分之五十"}, {"3/4", "四分之三"}, {"3.14", "三点一四"}, {"2.0", "二"}, {"-5", "-五"},
      {"2024-03-051", "二千零二十四-三-五十一"}, {"１２", "１２"}, {"１.５", "一点五"},
      {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
      {"9223372036854775807", "九二二三三七二零三六八五四七七五八零七"},
      {"12345678901234567890", "12345678901234567890"},
      {"12345678901234567890.5", "一二三四五六七八九零一二三四五六七八九零点五"},
      {"0", "零"}, {"100010", "十万零一十"}, {"1000100", "一百万零一百"}, {"0.50", "零点五"},
      {"100.05", "一百点零五"}, {"$3", "三美元"}, {"£2.5", "二点五英镑"}, {"€7", "七欧元"},
      {"abc", "abc"},
      // Digit runs are read from their first digit only; the readings stay those of the rules as written.
      {"1.2.3%", "一.百分之二点三"}, {"12.34.56%", "十二.百分之三十四点五六"},
      {"1/2/3", "二分之一/三"}, {"3.14.15", "三点一四.十五"}, {"１２/３４", "３４分之１２"},
      {"5%%", "百分之五%"}, {"x12.5%y", "x百分之十二点五y"}, {"1.2.3", "一点二.三"},
  };
  for (const auto& [text, words] : rows) EXPECT_EQ(MandarinNumberNormalizer::normalize(text), words) << text;
  // The smallest int64 has no positive counterpart in that type, so a reading that simply negated
  // it would overflow. Its magnitude has 19 digits and is spelled digit by digit after the sign.
  EXPECT_EQ(MandarinNumberNormalizer::reading(std::numeric_limits<std::int64_t>::min()),
            "负" + MandarinNumberNormalizer::digits("9223372036854775808"));
  EXPECT_EQ(MandarinNumberNormalizer::integer("+12"), "十二");
}

TEST(MandarinNumbers, AMegabyteOfAnyDigitRunNormalizesInSeconds) {
  // These inputs are costly for a rule that rescans the rest of a run from each of its digits: the
  // work would then grow with the square of the length. The decimal input is two characters
  // shorter to make room for its "3.".
  testing::expectEachWithinTheTimeBound(
      {{"digits", std::string(testing::kMegabyte, '7')},
       {"a decimal point and digits", "3." + std::string(testing::kMegabyte - 2, '1')},
       {"full-width digits", testing::repeatedTo("\uFF11\uFF12\uFF13")},
       {"digits and dots", testing::repeatedTo("1.")},
       {"digits and slashes", testing::repeatedTo("1/")}},
      [](const std::string& text) { return MandarinNumberNormalizer::normalize(text).size(); });
}

// A reader of Chinese numerals: 万, 亿 and 兆 scale what precedes them.
std::uint64_t readMandarinNumeral(std::string_view text) {
  const std::map<std::string, int, std::less<>> digitsByName{{"零", 0}, {"一", 1}, {"二", 2}, {"三", 3}, {"四", 4},
                                                            {"五", 5}, {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}};
  // `digit` waits for its unit, `section` gathers the part below ten thousand, and `total` holds
  // the finished sections. For "十万零一十", 十 makes the section 10, 万 moves 100000 into the total, 零
  // leaves the digit at 0, and 一十 makes a new section of 10, giving 100010.
  std::uint64_t total = 0, section = 0, digit = 0;
  for (std::string_view character : tts_text::characters(text)) {
    if (auto it = digitsByName.find(character); it != digitsByName.end()) {
      digit = static_cast<std::uint64_t>(it->second);
    } else if (character == "十" || character == "百" || character == "千") {
      const std::uint64_t unit = character == "十" ? 10 : character == "百" ? 100 : 1000;
      // A ten with no digit before it counts once, as in "十五" for 15.
      section += (digit == 0 ? 1 : digit) * unit;
      digit = 0;
    } else {
      const std::uint64_t unit = character == "万" ? 10'000ULL : character == "亿" ? 100'000'000ULL
                                                                                 : 1'000'000'000'000ULL;
      // Only the current section is scaled, not the total so far, so the reader expects 兆, 亿 and 万
      // in falling order, each at most once. A number spelled digit by digit would be misread, as
      // each digit replaces the one before.
      total += (section + digit) * unit;
      section = digit = 0;
    }
  }
  return total + section + digit;
}

TEST(MandarinNumbers, ReadingsOfRandomNumbersReadBackWithoutDoubledOrTrailingZero) {
  std::mt19937_64 random(mandarinTestSeed());
  for (int k = 0; k < 10000; ++k) {
    // Drawing the length first makes short numbers as frequent as long ones; a plain draw below
    // 10^16 would almost always have 15 or 16 digits. With at most 16 digits `limit` fits in 64
    // bits, and `n` stays below 10^16, where readings are spelled digit by digit and the reader
    // above could not follow.
    const unsigned digitsLength = 1 + static_cast<unsigned>(random() % 16);
    std::uint64_t limit = 1;
    for (unsigned d = 0; d < digitsLength; ++d) limit *= 10;
    const std::uint64_t n = random() % limit;
    const std::string words = MandarinNumberNormalizer::reading(static_cast<std::int64_t>(n));
    ASSERT_EQ(readMandarinNumeral(words), n) << words;
    ASSERT_EQ(words.find("零零"), std::string::npos) << n;
    // Zero is left out because its whole reading is "零".
    if (n != 0) {
      ASSERT_FALSE(words.ends_with("零")) << n;
    }
  }
}

// ---- sandhi and erhua

TEST(MandarinSandhi, ErhuaAndToneSandhiRewriteSyllableGroups) {
  struct Row {
    MandarinSyllableList in;
    MandarinSyllableList out;
  };
  const MandarinSyllable huaR{"hua", 1, true}, haR{"ha", 1, true};
  // A syllable absorbs one following "er" of tone 2 or 5 and keeps its own tone. "er" itself does
  // not absorb another, and in "ha er er" the second "er" stays because "ha" already carries the
  // mark.
  const std::vector<Row> erhua{
      {{{"hua", 1}, {"er", 2}}, {huaR}},
      {{{"er", 2}, {"er", 2}}, {{"er", 2}, {"er", 2}}},
      {{{"ha", 1}, {"er", 2}, {"er", 2}}, {haR, {"er", 2}}},
      {{{"hua", 1}, {"er", 5}}, {huaR}},
      // 二 (èr) is a syllable of its own, not the suffix 儿.
      {{{"di", 4}, {"er", 4}}, {{"di", 4}, {"er", 4}}},
      {{{"shi", 2}, {"er", 4}}, {{"shi", 2}, {"er", 4}}},
  };
  // The row is taken by value because `merge` edits its list in place and the table is const.
  for (Row row : erhua) {
    MandarinErhua::merge(row.in);
    EXPECT_EQ(row.in, row.out) << row.out.front().base;
  }
  // "yi" takes tone 2 before a fourth tone and tone 4 before a first, and keeps tone 1 before a
  // neutral syllable or at the end. In a run of third tones all but the last become 2. The last
  // row depends on order: "yi" is judged by the fourth tone that "bu" has at the start, although
  // "bu" itself ends up with tone 2.
  const std::vector<Row> sandhi{
      {{{"yi", 1}, {"ge", 4}}, {{"yi", 2}, {"ge", 4}}},
      {{{"yi", 1}, {"tian", 1}}, {{"yi", 4}, {"tian", 1}}},
      {{{"yi", 1}, {"de", 5}}, {{"yi", 1}, {"de", 5}}},
      {{{"shi", 2}, {"yi", 1}}, {{"shi", 2}, {"yi", 1}}},
      {{{"bu", 4}, {"yao", 4}}, {{"bu", 2}, {"yao", 4}}},
      {{{"bu", 4}, {"hao", 3}}, {{"bu", 4}, {"hao", 3}}},
      {{{"zhan", 3}, {"lan", 3}, {"guan", 3}}, {{"zhan", 2}, {"lan", 2}, {"guan", 3}}},
      {{{"ni", 3}, {"hao", 3}, {"ma", 5}}, {{"ni", 2}, {"hao", 3}, {"ma", 5}}},
      {{{"yi", 1}, {"bu", 4}, {"yao", 4}}, {{"yi", 2}, {"bu", 2}, {"yao", 4}}},
  };
  for (Row row : sandhi) {
    MandarinToneSandhi::apply(row.in);
    EXPECT_EQ(row.in, row.out) << row.out.front().base << row.out.back().base;
  }
}

TEST(MandarinSandhi, WordAwareSandhiKeepsABuAAndTheNumeralYi) {
  // In the pattern A-bu-A "bu" keeps tone 4 even before a fourth tone, where the plain rule would
  // give 2.
  MandarinSyllableList shiBuShi{{"shi", 4}, {"bu", 4}, {"shi", 4}};
  MandarinToneSandhiPOS::apply(shiBuShi, {}, {});
  EXPECT_EQ(shiBuShi[1].tone, 4);
  MandarinSyllableList numeral{{"yi", 1}, {"ge", 4}};
  // The pairs are half-open syllable ranges, one for each word, with a tag in the same position of
  // the second list. Tagged "m", "yi" keeps tone 1; without words the same two syllables would
  // give tone 2.
  MandarinToneSandhiPOS::apply(numeral, {{0, 1}, {1, 2}}, {"m", "q"});
  EXPECT_EQ(numeral[0].tone, 1);
  // Third-tone sandhi also crosses a word boundary: "hao" changes although "jiu" belongs to the
  // next word.
  MandarinSyllableList twoWords{{"hao", 3}, {"jiu", 3}};
  MandarinToneSandhiPOS::apply(twoWords, {{0, 1}, {1, 2}}, {"a", "d"});
  EXPECT_EQ(twoWords, (MandarinSyllableList{{"hao", 2}, {"jiu", 3}}));
  MandarinSyllableList noWords{{"yi", 1}, {"bu", 4}, {"yao", 4}, {"ni", 3}, {"hao", 3}};
  MandarinToneSandhiPOS::apply(noWords, {}, {});
  EXPECT_EQ(noWords, (MandarinSyllableList{{"yi", 2}, {"bu", 2}, {"yao", 4}, {"ni", 3}, {"hao", 3}}));
  MandarinSyllableList inWord{{"ni", 3}, {"hao", 3}};
  MandarinToneSandhiPOS::apply(inWord, {{0, 2}}, {"l"});
  EXPECT_EQ(inWord[0].tone, 2);
}

// ---- custom lexicon

TEST(MandarinLexicon, ParsesSyllableAndSymbolTokens) {
  // Comment and blank lines yield no entry, a space or a tab separates the fields, and "@" marks a
  // token already written in voice symbols. The last line mixes both kinds.
  const auto lexicon = MandarinCustomLexicon::parse("# names\n\n  \n你好 ni3 hao3\n长\t@ㄔㄤ2\n银行 yin2 @ㄏㄤ2 hang2\n");
  using Token = MandarinCustomLexicon::Token;
  EXPECT_EQ(*lexicon.find("你好"), (std::vector<Token>{Token::ofSyllable({"ni", 3}), Token::ofSyllable({"hao", 3})}));
  EXPECT_EQ(*lexicon.find("长"), (std::vector<Token>{Token::ofBopomofo("ㄔㄤ2")}));
  EXPECT_EQ(lexicon.count(), 3U);
  EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
  EXPECT_EQ(MandarinCustomLexicon::parse("# only\n"), MandarinCustomLexicon::empty());
  EXPECT_EQ(MandarinCustomLexicon::empty().maxKeyCharCount(), 0);
  EXPECT_EQ(MandarinCustomLexicon::parse("你好 ni3 hao3\r\n长 @ㄔㄤ2\r\n"),
            MandarinCustomLexicon::parse("你好 ni3 hao3\n长 @ㄔㄤ2\n"));

  // On a shared word the argument's entry wins. The union holds 长, 很长 and 大, and 很长 keeps the
  // longest key at 2.
  const auto merged = MandarinCustomLexicon::parse("长 chang2\n很长 hen3 chang2\n")
                          .merged(MandarinCustomLexicon::parse("长 zhang3\n大 da4\n"));
  EXPECT_EQ(*merged.find("长"), (std::vector<Token>{Token::ofSyllable({"zhang", 3})}));
  EXPECT_EQ(merged.count(), 3U);
  EXPECT_EQ(merged.maxKeyCharCount(), 2);
}

TEST(MandarinLexicon, ErrorsNameTheLineOrTheToken) {
  const std::string p = "KokoroAne input processing failed: MandarinCustomLexicon: ";
  const std::vector<std::pair<std::string, std::string>> rows{
      {"# c\n\n你好\n", "line 3 has no tokens: '你好'"},
      {"好 hao3\n 好  hao4\n", "duplicate word '好' on line 2"},
      {"好 zi\n", "'好' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
      {"好 zi0\n", "'好' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
      {"好 zi6\n", "'好' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
      {"嗯 ng2\n", "'嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
      {"好 @abc\n", "'好' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
      {"好 @\n", "'好' has a bare '@' token"},
      // Structural errors come first; then tokens are checked in line order.
      {"乙 zi\n甲 ng2\n", "'乙' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
  };
  for (const auto& [text, message] : rows) {
    EXPECT_EQ(mandarinErrorText([&] { MandarinCustomLexicon::parse(text); }), p + message) << text;
  }
  // Here the order of checking is that of the map's keys, not of lines: 乙 sorts before 甲 by its
  // bytes, so its error is the one reported.
  const std::vector<std::pair<std::map<std::string, std::vector<std::string>>, std::string>> maps{
      {{{"", {"a1"}}}, "empty word"},
      {{{"好", {}}}, "'好' has no tokens"},
      {{{"好", {""}}}, "'好' has an empty token"},
      {{{"乙", {"zi"}}, {"甲", {"ng2"}}}, "'乙' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
  };
  for (const auto& [words, message] : maps) {
    EXPECT_EQ(mandarinErrorText([&] { MandarinCustomLexicon::fromTokenTexts(words); }), p + message);
  }
}

TEST(MandarinLexicon, LoadNamesAFileThatIsNotUtf8) {
  auto scratch = korvello::PrivateScratchDirectory::create("mandarin-lexicon");
  const auto file = std::filesystem::path(scratch.path()) / "lexicon.txt";
  korvello::writeFileContents(file.string(), "好 hao3\n\xFF\n");
  // One bad byte on the second line rejects the whole file, and the message gives the path instead
  // of a line.
  EXPECT_EQ(mandarinErrorText([&] { MandarinCustomLexicon::load(file); }),
            "KokoroAne input processing failed: MandarinCustomLexicon: file is not valid UTF-8 at " + file.string());
  // A missing file surfaces as the file layer's own error type, so callers can tell it from bad
  // contents.
  EXPECT_THROW(MandarinCustomLexicon::load(std::filesystem::path(scratch.path()) / "missing.txt"), korvello::FileError);
}

}  // namespace
}  // namespace sondrel
