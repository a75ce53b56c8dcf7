#include "libs/sondrel/vocabulary/ctc_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"

namespace sondrel {
namespace {

using DecodingFrameList = std::vector<std::vector<float>>;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Pieces a, b and a word start; the blank is 3.
const TokenVocabulary kDecodingVocabulary{{0, "\u2581a"}, {1, "b"}, {2, "\u2581c"}};
constexpr float kDecodingLow = -20.0f;

// One frame per best token, that token at 0 and the rest low.
DecodingFrameList decodingFramesFavouring(const std::vector<int>& best, int width = 4) {
  DecodingFrameList frames;
  for (int id : best) {
    std::vector<float> frame(static_cast<std::size_t>(width), kDecodingLow);
    frame[static_cast<std::size_t>(id)] = 0.0f;
    frames.push_back(frame);
  }
  return frames;
}

TEST(CtcDecoding, TokenIdsBecomeTextWithSpacesForWordMarks) {
  const TokenVocabulary pieces{{0, "\u2581hel"}, {1, "lo"}, {2, "\u2581world"}, {3, "a\u2581b"}, {4, "\n"}};
  EXPECT_EQ(decodeCtcTokenIds({0, 1, 2}, pieces), "hello world");
  EXPECT_EQ(decodeCtcTokenIds({3, 9, 0}, pieces), "a b hel");
  EXPECT_EQ(decodeCtcTokenIds({4, 0}, pieces), "\n hel");
  EXPECT_EQ(decodeCtcTokenIds({}, pieces), "");
}

TEST(CtcDecoding, GreedyCollapsesRepeatsAndBlanksInEveryArrayForm) {
  const DecodingFrameList frames = decodingFramesFavouring({0, 0, 3, 0, 1, 1});
  EXPECT_EQ(ctcGreedyDecode(frames, kDecodingVocabulary, 3), "a ab");
  EXPECT_EQ(ctcGreedyDecode(DecodingFrameList{}, kDecodingVocabulary, 3), "");
  EXPECT_EQ(ctcGreedyDecode(DecodingFrameList{{}, {0.0f, -1.0f}}, kDecodingVocabulary, 9), "a");

  for (MLMultiArrayDataType type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
    auto array = MLMultiArray::make({1, 6, 4}, type);
    for (std::int64_t i = 0; i < 24; ++i) array->setFloatValue(i, frames[i / 4][i % 4]);
    EXPECT_EQ(ctcGreedyDecode(*array, kDecodingVocabulary, 3), "a ab");
  }
  // A transposed view [1, 6, 4] over storage laid out [1, 4, 6].
  std::vector<float> storage(24);
  for (std::size_t t = 0; t < 6; ++t) {
    for (std::size_t v = 0; v < 4; ++v) storage[v * 6 + t] = frames[t][v];
  }
  auto strided = MLMultiArray::wrap(storage.data(), {1, 6, 4}, MLMultiArrayDataType::float32, {24, 1, 6});
  EXPECT_EQ(ctcGreedyDecode(*strided, kDecodingVocabulary, 3), "a ab");
  auto rank2 = MLMultiArray::make({6, 4}, MLMultiArrayDataType::float32);
  EXPECT_EQ(ctcGreedyDecode(*rank2, kDecodingVocabulary, 3), "");
}

TEST(CtcDecoding, BeamSearchMergesRepeatsAndNeedsCandidatesAndWidth) {
  EXPECT_EQ(ctcBeamSearch(decodingFramesFavouring({0, 0}), kDecodingVocabulary, nullptr, 4, 0, 0, 3, 3), "a");
  EXPECT_EQ(ctcBeamSearch(decodingFramesFavouring({0, 3, 0}), kDecodingVocabulary, nullptr, 4, 0, 0, 3, 3), "a a");
  EXPECT_EQ(ctcBeamSearch(decodingFramesFavouring({0, 1}), kDecodingVocabulary, nullptr, 0, 0, 0, 3, 3), "");
  EXPECT_EQ(ctcBeamSearch(decodingFramesFavouring({0, 1}), kDecodingVocabulary, nullptr, 4, 0, 0, 3, 0), "");
  EXPECT_EQ(ctcBeamSearch(DecodingFrameList{{}}, kDecodingVocabulary, nullptr, 4, 0, 0, 3, 3), "");
  // A blank outside the frame never scores, and every id is a candidate.
  EXPECT_EQ(ctcBeamSearch(decodingFramesFavouring({0, 1}, 3), kDecodingVocabulary, nullptr, 4, 0, 0, 7, 3), "ab");
  // Values missing from a short frame read as impossible.
  EXPECT_EQ(ctcBeamSearch(DecodingFrameList{{kDecodingLow, kDecodingLow, 0.0f, kDecodingLow}, {0.0f}}, kDecodingVocabulary,
                          nullptr, 4, 0, 0, 3, 3),
            "c a");
  // Tied prefixes: the one made first wins.
  EXPECT_EQ(ctcBeamSearch(DecodingFrameList{{0.0f, 0.0f, kDecodingLow, kDecodingLow}}, kDecodingVocabulary, nullptr, 4, 0, 0, 3,
                          3),
            "a");
}

TEST(CtcDecoding, BeamSearchSumsTheProbabilitiesOfAllPathsOfAPrefix) {
  // Greedy takes the blank twice; summed over its paths (a a, a blank,
  // blank a: 0.336) "a" beats the blank alone (0.168) and "b" (0.322).
  const DecodingFrameList frames{{std::log(0.3f), std::log(0.29f), kDecodingLow, std::log(0.41f)},
                      {std::log(0.3f), std::log(0.29f), kDecodingLow, std::log(0.41f)}};
  EXPECT_EQ(ctcGreedyDecode(frames, kDecodingVocabulary, 3), "");
  EXPECT_EQ(ctcBeamSearch(frames, kDecodingVocabulary, nullptr, 8, 0, 0, 3, 3), "a");
}

TEST(CtcDecoding, BeamSearchFindsTheBruteForceBestPrefix) {
  const korvello::Json reference =
      korvello::parseJson(korvello::readFileContents(std::string(KORVELLO_CTC_REFERENCE) + "/reference.json"));
  const TokenVocabulary letters{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
  int cases = 0;
  for (const korvello::Json& entry : reference.at("beam")) {
    const DecodingFrameList frames = entry.at("frames").get<DecodingFrameList>();
    const auto blank = entry.at("blankId").get<std::int64_t>();
    TokenVocabulary vocabulary;
    for (std::int64_t id = 0; id < blank; ++id) vocabulary.emplace(id, letters.at(id));
    const std::string expected = decodeCtcTokenIds(entry.at("prefix").get<std::vector<std::int64_t>>(), vocabulary);
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 1000, 0, 0, blank, 4), expected) << entry.dump();
    ++cases;
  }
  EXPECT_EQ(cases, 100);
}

TEST(CtcDecoding, LanguageModelScoresAWordAtTheNextWordStartAndAtTheEnd) {
  const auto scratch = korvello::PrivateScratchDirectory::create("sondrel-ctc-decoding");
  const std::string file = scratch.path() + "/words.arpa";
  // "ab" is likely, "c" after "ab" very unlikely; "a" alone is unknown.
  std::ofstream(file) << "\\1-grams:\n-0.1\tab\n-0.1\tc\n-0.1\tcb\n\\2-grams:\n-9\tab\tc\n";
  const ARPALanguageModel lm = ARPALanguageModel::load(file);
  // Acoustically "a" then "b" or "c" (b slightly ahead); "ab" then "c".
  const DecodingFrameList frames{{0.0f, kDecodingLow, kDecodingLow, kDecodingLow},
                      {kDecodingLow, -1.0f, -1.1f, kDecodingLow}};
  EXPECT_EQ(ctcBeamSearch(frames, kDecodingVocabulary, nullptr, 8, 1.0f, 0.0f, 3, 3), "ab");
  // The final word is scored once: "ab" (−0.23) beats "a c" (a unknown, −23).
  EXPECT_EQ(ctcBeamSearch(frames, kDecodingVocabulary, &lm, 8, 1.0f, 0.0f, 3, 3), "ab");
  // A big bonus per completed word favours the two-word reading.
  EXPECT_EQ(ctcBeamSearch(frames, kDecodingVocabulary, &lm, 8, 1.0f, 30.0f, 3, 3), "a c");
  const CtcBeam start{{}, 0.0f, -INFINITY, 0.0f, {}, std::nullopt};
  EXPECT_EQ(start.total(), 0.0f);
  EXPECT_EQ(start.lastToken(), std::nullopt);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "CtcBeam", answers) {
  const CtcBeam beam{{}, 0.0f, -INFINITY, 0.0f, {}, std::nullopt};
  answers.state("prevWord", korvello::testing::absence(beam.prevWord));
}

}  // namespace
}  // namespace sondrel
