// Chunking and chunk preparation with the fixture tokenizer (n ASCII
// scalars give n + 1 tokens), and the seeded generator with its noise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>

#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/testing/megabyte_text.h"
#include "libs/sondrel/tts/pocket/pocket_tts_text_chunking.h"
#include "libs/sondrel/tts/pocket/seeded_rng.h"
#include "libs/sondrel/tts/pocket/testing/pocket_tts_test_tokenizer.h"

namespace sondrel {
namespace {

using PocketTtsSynthesizer::TextChunk;

// Built on the first call and then shared by the tests in this file, so the fixture bytes are
// parsed once.
const SentencePieceTokenizer& chunkingTokenizer() {
  static const SentencePieceTokenizer tokenizer(testing::pocketFixtureTokenizerBytes());
  return tokenizer;
}

// Runs the body and returns the error text, so that a test compares whole messages. Just
// `PocketTTSError` is caught: another exception type leaves the helper and fails the test. A body
// that does not throw gives "no error", which shows up as a readable mismatch.
std::string chunkingFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const PocketTTSError& error) {
    return error.what();
  }
  return "no error";
}

// The limits in the tests below rest on this count: "aaaa bbbb" has 9 scalars, so 10 tokens, and
// just fits a limit of 10. Empty text is the exception, with no tokens instead of one.
TEST(PocketTtsTextChunkingTest, FixtureTokenizerCountsScalarsPlusOne) {
  EXPECT_EQ(chunkingTokenizer().encode("ab c").size(), 5u);
  EXPECT_EQ(chunkingTokenizer().encode("").size(), 0u);
}

// One call of `chunkText` with the chunks it must give, in order. The name is printed when the row
// fails.
struct ChunkingRow {
  const char* name;
  std::string text;
  std::int64_t maxTokens;
  PocketTtsLanguage language;
  std::vector<TextChunk> chunks;
};

TEST(PocketTtsTextChunkingTest, ChunksAtSentencesClausesAndWords) {
  const auto english = PocketTtsLanguage::english;
  const auto french = PocketTtsLanguage::french24L;
  // Limits are chosen so that the joined text just does not fit. "Dr. Smith sat." costs 15 tokens
  // and "He slept." 10, but both with a blank cost 25, over 20. "Wait... what?" costs 14 against
  // 13, so it is split, and its first three pieces are joined with blanks to "Wait. . ." (10
  // tokens). "dddd. Hi." would cost 10 and fit its limit of 10, yet stays apart, because "dddd."
  // is a piece of a cut sentence.
  const ChunkingRow rows[] = {
      {"within the limit: one chunk, trimmed and normalised", "  \u2018Hi.\u2019 He \u201Cleft\u201D.  ", 50,
       english, {{"'Hi.' He \"left\".", false}}},
      {"blank text", " \n\t ", 5, english, {{"", false}}},
      {"abbreviation", "Dr. Smith sat. He slept.", 20, english, {{"Dr. Smith sat.", false}, {"He slept.", false}}},
      {"abbreviation in capitals", "DR. Smith sat. He slept.", 20, english,
       {{"DR. Smith sat.", false}, {"He slept.", false}}},
      {"decimal number and initials", "It costs 3.50 today. J. K. wrote it.", 25, english,
       {{"It costs 3.50 today.", false}, {"J. K. wrote it.", false}}},
      {"a decomposed capital is an initial", "E\u0301. Smith sat. He slept.", 20, english,
       {{"E\u0301. Smith sat.", false}, {"He slept.", false}}},
      {"ellipsis: sentences joined while they fit", "Wait... what?", 13, english,
       {{"Wait. . .", false}, {"what?", false}}},
      {"pieces of a long sentence are flagged and never merge with others", "aaaa bbbb cccc dddd. Hi.", 10,
       english, {{"aaaa bbbb", false}, {"cccc", true}, {"dddd.", true}, {"Hi.", false}}},
      {"French abbreviation", "M. Dupont arrive. Il part.", 20, french,
       {{"M. Dupont arrive.", false}, {"Il part.", false}}},
      {"French guillemets and no-break spaces", "\u00AB\u00A0Oui\u00A0\u00BB", 50, french, {{"\" Oui \"", false}}},
      {"a no-break space stays under English rules", "\u00AB\u00A0Oui\u00A0\u00BB", 50, english,
       {{"\u00AB\u00A0Oui\u00A0\u00BB", false}}},
  };
  for (const auto& row : rows) {
    // `TextChunk` compares both members, so a right text with a wrong mid-sentence flag fails too.
    EXPECT_EQ(PocketTtsSynthesizer::chunkText(row.text, chunkingTokenizer(), row.maxTokens, row.language), row.chunks)
        << row.name;
  }
}

TEST(PocketTtsTextChunkingTest, SplittersFollowTheirRules) {
  // Each further period of an ellipsis is a sentence of its own here; it is `chunkText` that joins
  // them again.
  EXPECT_THAT(PocketTtsSynthesizer::splitSentences("Wait... what?", PocketTtsLanguage::english),
              ::testing::ElementsAre("Wait.", ".", ".", "what?"));
  // A newline is not a blank in the sense of the splitter, so it is not trimmed and stays at the
  // head of the next sentence. Text after the last end mark still comes out as a piece.
  EXPECT_THAT(PocketTtsSynthesizer::splitSentences("One.\nTwo! Three", PocketTtsLanguage::english),
              ::testing::ElementsAre("One.", "\nTwo!", "Three"));
  // The comma inside a number does not end a clause; the one after "came" does and stays with its
  // clause.
  EXPECT_THAT(PocketTtsSynthesizer::splitClauses("1,000 people came, then left"),
              ::testing::ElementsAre("1,000 people came,", "then left"));
  // A semicolon ends a clause even with no blank after it. The blank before the last comma is
  // inside the clause and is kept.
  EXPECT_THAT(PocketTtsSynthesizer::splitClauses("a;b: c ,"), ::testing::ElementsAre("a;", "b:", "c ,"));
  // 'a b c d' (8 tokens) and 'e' are rebalanced.
  EXPECT_THAT(PocketTtsSynthesizer::splitByWords("a b c d e", chunkingTokenizer(), 8),
              ::testing::ElementsAre("a b c", "d e"));
  // A single word is never cut: 12 tokens pass through whole against a limit of 2, so a piece can
  // exceed the limit.
  EXPECT_THAT(PocketTtsSynthesizer::splitByWords("unbreakable", chunkingTokenizer(), 2),
              ::testing::ElementsAre("unbreakable"));
  // A clause over the limit is packed by words; the clause before it stays whole.
  EXPECT_THAT(PocketTtsSynthesizer::splitLongSentence("ab, cd ef gh ij", chunkingTokenizer(), 6),
              ::testing::ElementsAre("ab,", "cd ef", "gh ij"));
}

// Only the part before a period is read to tell an abbreviation or a single
// capital, so a long text costs each character once; the pieces stay those
// of the rule as written.
TEST(PocketTtsTextChunkingTest, SentencesEndWhereTheRuleEndsThemAndInLinearTime) {
  // A leading tab is dropped before "Dr" is looked up, but a tab inside the sentence does not
  // separate words, so "a\tDr" is no abbreviation and the sentence ends there. A blank between
  // "Dr" and its period does not hide the abbreviation. Periods between digits never end a
  // sentence, as in "v1.2.3", while the lower-case letters of "e.g." are not initials and end one
  // each, even without a blank after the first period.
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
      {"\tDr. Smith. x", {"Dr. Smith.", "x"}},
      {"a\tDr. b.", {"a\tDr.", "b."}},
      {"Dr . Next.", {"Dr . Next."}},
      {"A. B. C. done.", {"A. B. C. done."}},
      {"v1.2.3 is out. Next", {"v1.2.3 is out.", "Next"}},
      {"e.g. this.", {"e.", "g.", "this."}},
      {"  \u00A0Dr. x.", {"Dr. x."}},
      {"\u00C9. Next.", {"\u00C9. Next."}},
      {"Mr.Smith. ok", {"Mr.Smith.", "ok"}},
      {"St.  . x", {"St.  .", "x"}},
  };
  for (const auto& [text, sentences] : rows) {
    EXPECT_EQ(PocketTtsSynthesizer::splitSentences(text, PocketTtsLanguage::english), sentences) << text;
  }
  namespace megabyte = sondrel::testing;
  // These texts keep one sentence open for long stretches. In the second, abbreviations and
  // initials follow half a megabyte of blanks, so a rule that went back to the sentence start at
  // each period would cross those blanks each time and take quadratic time.
  megabyte::expectEachWithinTheTimeBound(
      {{"numbers with points", megabyte::repeatedTo("1.")},
       {"abbreviations after blanks",
        std::string(megabyte::kMegabyte / 2, ' ') + megabyte::repeatedTo("Dr. A. ", megabyte::kMegabyte / 2)},
       {"sums of money", megabyte::repeatedTo("$1,234.56 ")}},
      [](const std::string& text) {
        return PocketTtsSynthesizer::splitSentences(text, PocketTtsLanguage::english).size();
      });
}

TEST(PocketTtsTextChunkingTest, PreparesChunkTexts) {
  struct Row {
    std::string text;
    bool mid;
    std::string prepared;
    std::int64_t extra;
  };
  // The two-word texts get eight blanks in front and 3 extra frames; the five-word text gets no
  // padding and 1 frame. A mid-sentence chunk keeps its small first letter and its closing comma,
  // since the sentence goes on. Otherwise trailing clause marks give way to one period, "4 dogs,,"
  // becoming "4 dogs.", while a question mark stays. A digit at the start is left as it is.
  const Row rows[] = {
      {"hello world", false, "        Hello world.", 3},
      {"and then, we left,", true, "and then, we left,", 1},
      {"one two three four five;", false, "One two three four five.", 1},
      {" \u00E9t\u00E9\n\t  ici  ", false, "        \u00C9t\u00E9 ici.", 3},
      {"why not?", false, "        Why not?", 3},
      {"4 dogs,,", false, "        4 dogs.", 3},
  };
  for (const auto& row : rows) {
    const auto prepared = PocketTtsSynthesizer::prepareChunkText(row.text, row.mid, PocketTtsLanguage::english);
    EXPECT_EQ(prepared.text, row.prepared) << row.text;
    EXPECT_EQ(prepared.extraFrames, row.extra) << row.text;
  }
}

TEST(PocketTtsTextChunkingTest, EmbedsBudgetsAndMakesTensors) {
  std::vector<float> table(3 * 1024);
  // Row r is filled with the value r, so each returned row tells which id was really used: -3
  // reads row 0 and 10 reads row 2.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / 1024);
  // Set up before `embedTokens` runs, so that its two clamping warnings are recorded.
  testing::LogCapture log;
  const std::vector<std::int64_t> ids = {-3, 1, 10};
  const auto rows = PocketTtsSynthesizer::embedTokens(ids, table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::vector<float>(1024, 0.0f));
  EXPECT_EQ(rows[1], std::vector<float>(1024, 1.0f));
  EXPECT_EQ(rows[2], std::vector<float>(1024, 2.0f));
  EXPECT_EQ(log.lines("PocketTtsSynthesizer"),
            (std::vector<std::string>{"WARN Token ID -3 out of range [0, 3), clamping",
                                      "WARN Token ID 10 out of range [0, 3), clamping"}));
  // 1023 floats are one short of a row, and without a row there is no id to clamp to, so this must
  // throw.
  EXPECT_EQ(chunkingFailure([] { PocketTtsSynthesizer::embedTokens(std::vector<std::int64_t>{0}, std::vector<float>(1023)); }),
            "Processing failed: text embedding table has no rows");

  // No words leave the two seconds: 2 / 0.08 = 25 frames. Three words make 5 seconds, or 62.5
  // frames, cut down to 62; the double blank does not count as a further word.
  EXPECT_EQ(PocketTtsSynthesizer::frameBudget(""), 25);
  EXPECT_EQ(PocketTtsSynthesizer::frameBudget("one  two three"), 62);

  std::vector<float> bos(32);
  // Value i sits at index i, so reading 31 at the last place shows that order and length survive
  // the copy.
  for (int i = 0; i < 32; ++i) bos[static_cast<std::size_t>(i)] = static_cast<float>(i);
  const auto sequence = PocketTtsSynthesizer::makeBosSequence(bos);
  EXPECT_EQ(sequence->shape(), (std::vector<std::int64_t>{1, 1, 32}));
  EXPECT_EQ(sequence->floatValue(31), 31.0f);
  EXPECT_EQ(PocketTtsSynthesizer::makeBosEmbTensor(bos)->shape(), (std::vector<std::int64_t>{32}));
  const auto nan = PocketTtsSynthesizer::makeNaNSequence();
  for (std::int64_t i = 0; i < 32; ++i) {
    // Compared as bits, because a NaN is unequal to itself and the exact pattern matters here.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<const float*>(nan->dataPointer())[i]), 0x7FC00000u);
  }
  // One value short: the function must refuse it instead of reading past the end.
  bos.pop_back();
  EXPECT_EQ(chunkingFailure([&] { PocketTtsSynthesizer::makeBosSequence(bos); }),
            "Processing failed: BOS embedding has 31 values, expected 32");
}

// Counts the draws of the generator it wraps.
struct CountingPocketGenerator {
  SeededRNG inner;
  int calls = 0;
  // The value is passed on unchanged, so the wrapped generator gives the same sequence as a bare
  // `SeededRNG` with that seed.
  std::uint64_t next() {
    ++calls;
    return inner.next();
  }
};

// Gives the queued values front first, then the fallback without end. With no values at all it is
// a constant generator.
struct ScriptedPocketGenerator {
  std::deque<std::uint64_t> values;
  // A fallback of 0 would never end: its product has low bits 0, which lie below the rejection
  // threshold, so `boundedDraw` would draw again for ever.
  std::uint64_t fallback = 2;  // gives a bounded draw of 0 below 2^24 + 1
  std::uint64_t next() {
    if (values.empty()) return fallback;
    const std::uint64_t value = values.front();
    values.pop_front();
    return value;
  }
};

TEST(SeededRngTest, SeedsAndDrawsAsSplitMixAndXoshiro) {
  SeededRNG rng(0);
  EXPECT_EQ(rng.state, (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull,
                                                      0x06C45D188009454Full, 0xF88BB8A8724C81ECull}));
  EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ull);
  // The same seed and the same number of steps must give equal states, so that a seed reproduces
  // its sequence.
  SeededRNG again(0);
  again.next();
  EXPECT_EQ(again, rng);
}

TEST(SeededRngTest, NoiseMatchesAnIndependentTranscription) {
  struct Row {
    std::uint64_t seed;
    std::array<float, 4> first;
  };
  const Row rows[] = {{0, {-0.153971f, 0.937102f, 1.216083f, -0.576147f}},
                      {42, {-2.206179f, 1.717179f, 0.490729f, 1.270810f}}};
  for (const auto& row : rows) {
    SeededRNG rng(row.seed);
    const auto noise = flowNoise(rng, 1.0f);
    // The tolerance leaves room for maths functions that round the last digits differently between
    // platforms.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(noise[k], row.first[k], 1e-6) << row.seed << " " << k;
  }
  // Seed 4 rejects once, at draw 36.
  CountingPocketGenerator counting{SeededRNG(4)};
  std::vector<int> callsPerDraw;
  // 64 draws are what one `flowNoise` call makes: two for each of its 32 values. A rejected value
  // costs one more `next()`, hence 65 calls and a single entry of 2 in the list.
  for (int draw = 0; draw < 64; ++draw) {
    const int before = counting.calls;
    boundedDraw(counting, 16777217u);
    callsPerDraw.push_back(counting.calls - before);
  }
  EXPECT_EQ(counting.calls, 65);
  EXPECT_EQ(std::find(callsPerDraw.begin(), callsPerDraw.end(), 2) - callsPerDraw.begin(), 36);
  CountingPocketGenerator whole{SeededRNG(4)};
  flowNoise(whole, 0.7f);
  // The same total as in the loop above shows that `flowNoise` goes through the same bounded
  // draws, rejection included.
  EXPECT_EQ(whole.calls, 65);
}

TEST(SeededRngTest, BoundedDrawRejectsBelowTheThreshold) {
  // Threshold (2^32 − b) mod b = 16776961: 0 and 256 (low bits 256) are rejected; only the low 32 bits count.
  ScriptedPocketGenerator scripted{{0, 256, 0x12345678FFFFFFFFull}};
  // The result is the high 32 bits of the product with the bound. 256 × 16777217 is 2^32 + 256, so
  // its low bits are 256 and it is refused. 0xFFFFFFFF gives high bits 16777216, the largest
  // result allowed, and low bits 2^32 − 16777217, above the threshold.
  EXPECT_EQ(boundedDraw(scripted, 16777217u), 16777216u);
  // An empty queue proves that both refused values were drawn and passed over.
  EXPECT_TRUE(scripted.values.empty());
  // A product whose low bits are at least the bound needs no threshold.
  ScriptedPocketGenerator plain{{0x80000000ull}};
  // 2^31 × (2^24 + 1) is 2^55 + 2^31: the high half is 2^23 = 8388608, the low half 2^31.
  EXPECT_EQ(boundedDraw(plain, 16777217u), 8388608u);
}

TEST(SeededRngTest, NoiseEdgesAndRefusedTemperatures) {
  ScriptedPocketGenerator zeros;  // every draw 0: u1 is the smallest float, never 0
  const auto extreme = flowNoise(zeros, 1.0f);
  EXPECT_TRUE(std::isfinite(extreme[0]));
  // The logarithm of 0 would make the noise infinite. With the smallest float instead, the value
  // is about 14.37, the largest size the noise can reach at temperature 1.
  EXPECT_NEAR(extreme[0], std::sqrt(-2.0f * std::log(1.4e-45f)), 1e-4);

  SeededRNG cold(9);
  SeededRNG warm(9);
  EXPECT_EQ(flowNoise(cold, 0.0f), (std::array<float, 32>{}));
  flowNoise(warm, 0.7f);
  // Temperature 0 gives zeros but still moves the generator as far as 0.7 does, so the temperature
  // does not shift the draws that follow.
  EXPECT_EQ(cold, warm);

  for (const auto& [temperature, text] : {std::pair{-1.0f, "-1"}, std::pair{std::nanf(""), "nan"}}) {
    SeededRNG rng(1);
    EXPECT_EQ(chunkingFailure([&] { flowNoise(rng, temperature); }),
              std::string("Processing failed: temperature ") + text + " must be finite and not negative");
    // The temperature is checked before the first draw: a refused call leaves the generator as it
    // was seeded.
    EXPECT_EQ(rng, SeededRNG(1));
  }
}

}  // namespace
}  // namespace sondrel
