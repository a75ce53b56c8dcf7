// Merging overlapping chunk token lists: the vocabulary indexes, the merge's
// edge cases, monotonic frames, duplicate words across seams, and a seeded
// round trip of streams cut into jittered, case-varied chunks.
#include "libs/sondrel/asr/chunking/chunk_token_merging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <random>
#include <string>

namespace sondrel {
namespace {

// Builds short token lists by hand, runs them through the vocabulary indexes, the merge, the frame
// clamp and the duplicate-word pass, and compares ids, adding frames or confidence where ids alone
// can't tell two sources apart. Tables of named rows pin down where each rule switches over. The
// last test cuts a random stream into overlapping chunks, disturbs the opening of the later ones,
// folds them together from left to right and expects the undisturbed stream back. The processors
// share one overlap setting, and the frame limits in the rows depend on it.
ChunkToken mergeToken(std::int64_t id, std::int64_t frame, float confidence = 0.5f) {
  return {id, frame, confidence, 1};
}

std::vector<std::int64_t> mergeIds(const std::vector<ChunkToken>& tokens) {
  std::vector<std::int64_t> ids;
  for (const auto& token : tokens) ids.push_back(token.token);
  return ids;
}

// Ids 1 to 3 and the pair 7 and 8 differ only in case, while 5 and 6 also differ by a full stop.
// Ids 9, 12 and 13 continue a word; 14 and 15 hold only punctuation. Many rows below use ids such
// as 20 or 30 that have no entry here, so those belong to no boundary set or case group.
const TokenVocabulary& mergeVocabulary() {
  static const TokenVocabulary vocabulary = {
      {1, "\u2581The"},   {2, "\u2581the"},   {3, "\u2581THE"},  {5, "\u2581Paris."}, {6, "\u2581paris"},
      {7, "\u2581""1st"}, {8, "\u2581""1ST"}, {9, "ing"},        {10, "\u2581go"},    {11, "\u2581a"},
      {12, "x"},          {13, "y"},          {14, "\u2581..."}, {15, "!"},           {16, ""}};
  return vocabulary;
}

// The audio source is empty because these operations work on tokens alone. The 2.0 is the overlap
// in seconds: at 0.08 s a frame that is 25 frames, and half of it, rounded down, is 12. The rows
// with 12 against 13 and 25 against 26 frames sit on these two limits.
ChunkProcessor mergeProcessor() {
  return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::vector<float>{}), 0,
                        AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

TEST(ChunkMerging, VocabularyIndexes) {
  const auto boundaries = wordBoundaryTokenIds(mergeVocabulary());
  ASSERT_TRUE(boundaries);
  EXPECT_TRUE(boundaries->contains(1));
  EXPECT_TRUE(boundaries->contains(15));   // punctuation alone
  EXPECT_FALSE(boundaries->contains(9));   // continues a word
  EXPECT_FALSE(boundaries->contains(16));  // empty text
  EXPECT_FALSE(wordBoundaryTokenIds({}));

  const auto canonical = lowercasedTokenIndex(mergeVocabulary());
  ASSERT_TRUE(canonical);
  // Id 2 is the lower-case text of its group, so 1 and 3 map to it and 2 maps to itself.
  EXPECT_EQ(canonical->at(1), 2);
  EXPECT_EQ(canonical->at(3), 2);
  EXPECT_EQ(canonical->at(2), 2);
  EXPECT_EQ(canonical->at(8), 7);
  // An id without a case variant is left out of the map, so a lookup must allow for a missing key.
  EXPECT_FALSE(canonical->contains(10));
  EXPECT_FALSE(lowercasedTokenIndex({{1, "\u2581a"}, {2, "\u2581b"}}));
  // Ids 9 and 7 fold to the same text, but neither is lower-case as it stands, so the smaller id,
  // 7, represents both. The non-ASCII letter also shows that folding goes beyond ASCII.
  EXPECT_EQ(lowercasedTokenIndex({{4, "\u2581A"}, {3, "\u2581\u00C5"}, {9, "\u2581\u00E5X"}, {7, "\u2581\u00C5x"}})->at(9), 7);
}

TEST(ChunkMerging, EdgeCases) {
  const ChunkProcessor processor = mergeProcessor();
  const auto boundaries = wordBoundaryTokenIds(mergeVocabulary());
  const auto canonical = lowercasedTokenIndex(mergeVocabulary());
  using Tokens = std::vector<ChunkToken>;
  // Ten left tokens put the switch at half of them. A shared run of 30 to 34 is five long and is
  // enough, so everything after it comes from the right, 98 included. A run of 30 to 33 is only
  // four, so the full alignment decides and the left's 34 beats the right's single 99.
  const Tokens ten = {mergeToken(30, 100), mergeToken(31, 101), mergeToken(32, 102), mergeToken(33, 103),
                      mergeToken(34, 104), mergeToken(35, 105), mergeToken(36, 106), mergeToken(37, 107),
                      mergeToken(38, 108), mergeToken(39, 109)};
  // The right list: these ids one frame apart from frame 100, then 40 at frame 112.
  auto withTail = [](std::vector<std::int64_t> ids) {
    Tokens out;
    for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(mergeToken(ids[i], 100 + static_cast<std::int64_t>(i)));
    out.push_back(mergeToken(40, 112));
    return out;
  };
  // The 12 and 13 frame rows differ only in the right copy of 61. At frame 112 it pairs with the
  // left's 61 at 100, and one copy remains. At 113 nothing pairs, so the lists are cut midway
  // between the right's start at 95 and the left's end near 115; both copies of 61 lie on their
  // own side of about 105 and both survive.
  const struct {
    const char* name;
    Tokens left;
    Tokens right;
    // With boundaries, a word cut by the left chunk's end is taken whole from the right: the left
    // has only 10, the right has 10 followed by its continuation 9.
    bool useBoundaries;
    // With the map, 1 and 2 share a canonical id and pair up across 12 frames, and the left's 1 is
    // kept. Without it they are different ids, and both remain.
    bool useCanonical;
    std::vector<std::int64_t> expected;
  } rows[] = {
      {"empty left", {}, {mergeToken(4, 1)}, false, false, {4}},
      {"empty right", {mergeToken(4, 1)}, {}, false, false, {4}},
      {"left ends where right starts", {mergeToken(20, 0)}, {mergeToken(20, 1), mergeToken(21, 2)}, false, false,
       {20, 20, 21}},
      {"one left token in the overlap: midpoint", {mergeToken(5, 0), mergeToken(7, 110)},
       {mergeToken(7, 110), mergeToken(8, 130)}, false, false, {5, 7, 8}},
      {"two left overlap tokens: one pair merges", {mergeToken(20, 100), mergeToken(21, 105)},
       {mergeToken(21, 104), mergeToken(22, 112)}, false, false, {20, 21, 22}},
      {"ten left overlap tokens: a run of four gives way to the alignment", ten,
       withTail({30, 31, 32, 33, 99, 35, 36, 37, 38, 39}), false, false,
       {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}},
      {"ten left overlap tokens: a run of five merges along it", ten,
       withTail({30, 31, 32, 33, 34, 98, 36, 37, 38, 39}), false, false,
       {30, 31, 32, 33, 34, 98, 36, 37, 38, 39, 40}},
      {"between pairs the longer stretch wins", ten, withTail({30, 31, 32, 33, 98, 99, 34}), false, false,
       {30, 31, 32, 33, 98, 99, 34, 40}},
      {"equal runs: the earlier left start",
       {mergeToken(50, 100), mergeToken(51, 101), mergeToken(50, 102), mergeToken(51, 103)},
       {mergeToken(50, 100), mergeToken(51, 101)}, false, false, {50, 51}},
      {"12 frames apart still match", {mergeToken(60, 90), mergeToken(61, 100), mergeToken(62, 115)},
       {mergeToken(64, 95), mergeToken(61, 112), mergeToken(63, 125)}, false, false, {60, 61, 63}},
      {"13 frames apart do not", {mergeToken(60, 90), mergeToken(61, 100), mergeToken(62, 115)},
       {mergeToken(64, 95), mergeToken(61, 113), mergeToken(63, 125)}, false, false, {60, 61, 61, 63}},
      {"case variants match with the canonical map",
       {mergeToken(70, 90), mergeToken(1, 100), mergeToken(73, 110)},
       {mergeToken(74, 99), mergeToken(2, 112), mergeToken(71, 120)}, false, true, {70, 1, 71}},
      {"and not without it", {mergeToken(70, 90), mergeToken(1, 100), mergeToken(73, 110)},
       {mergeToken(74, 99), mergeToken(2, 112), mergeToken(71, 120)}, false, false, {70, 1, 2, 71}},
      {"a straddling word is taken from the right", {mergeToken(11, 95), mergeToken(10, 100)},
       {mergeToken(11, 95), mergeToken(10, 100, 0.9f), mergeToken(9, 102)}, true, false, {11, 10, 9}},
      {"midpoint without boundaries after the cuts",
       {mergeToken(10, 50), mergeToken(9, 95), mergeToken(9, 98)}, {mergeToken(12, 96), mergeToken(13, 110)}, true,
       false, {10, 9, 9, 13}},
  };
  for (const auto& row : rows) {
    const auto merged = processor.mergeChunkTokens(row.left, row.right, row.useBoundaries ? boundaries : std::nullopt,
                                                   row.useCanonical ? canonical : std::nullopt);
    EXPECT_EQ(mergeIds(merged), row.expected) << row.name;
  }

  // At aligned positions the left token wins with its frame and confidence;
  // the word taken from the right keeps the right's.
  const auto aligned = processor.mergeChunkTokens({mergeToken(20, 100, 0.1f), mergeToken(21, 105, 0.2f)},
                                                  {mergeToken(21, 104, 0.9f), mergeToken(22, 112)}, std::nullopt,
                                                  std::nullopt);
  // Frame 105 and confidence 0.2 mark the left copy; the right copy of 21 has frame 104 and 0.9.
  // The ids would be equal either way.
  EXPECT_EQ(aligned[1], mergeToken(21, 105, 0.2f));
  const auto straddling = processor.mergeChunkTokens(
      {mergeToken(11, 95), mergeToken(10, 100, 0.1f)},
      {mergeToken(11, 95), mergeToken(10, 100, 0.9f), mergeToken(9, 102)}, boundaries, std::nullopt);
  // Only the confidence shows which list token 10 came from, as its id and frame are the same in
  // both.
  EXPECT_EQ(straddling[1].confidence, 0.9f);
}

TEST(ChunkMerging, MonotonicFramesAndDuplicateWords) {
  // The frame 8 after 10 is raised to 10, and no token is dropped or reordered.
  const auto monotonic = enforceMonotonicTimestamps({mergeToken(1, 10), mergeToken(2, 8), mergeToken(3, 12)});
  EXPECT_EQ(monotonic, (std::vector<ChunkToken>{mergeToken(1, 10), mergeToken(2, 10), mergeToken(3, 12)}));

  const ChunkProcessor processor = mergeProcessor();
  // Of two neighbouring words that differ only in case, the lower-case one stays, whichever comes
  // first; if neither is lower-case, the first stays. Exact repeats such as "the the" are kept as
  // real speech. Ids 7 and 8 both stay too, although the canonical map puts them in one group.
  const struct {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> words;  // id, frame
    std::vector<std::int64_t> expected;
  } rows[] = {
      {"The the", {{1, 100}, {2, 110}}, {2}},
      {"the The", {{2, 100}, {1, 110}}, {2}},
      {"THE The", {{3, 100}, {1, 110}}, {3}},
      {"the the", {{2, 100}, {2, 110}}, {2, 2}},
      {"Paris. paris", {{5, 100}, {6, 110}}, {5, 6}},
      {"the The 26 frames apart", {{2, 100}, {1, 126}}, {2, 1}},
      {"the The 25 frames apart", {{2, 100}, {1, 125}}, {2}},
      {"1st 1ST", {{7, 100}, {8, 110}}, {7, 8}},
      {"a word of punctuation becomes the reference", {{1, 100}, {14, 105}, {2, 110}}, {1, 14, 2}},
      {"continuations join the word", {{10, 100}, {9, 101}, {11, 110}}, {10, 9, 11}},
  };
  for (const auto& row : rows) {
    std::vector<ChunkToken> tokens;
    for (const auto& [id, frame] : row.words) tokens.push_back(mergeToken(id, frame));
    EXPECT_EQ(mergeIds(processor.removeDuplicateWords(tokens, mergeVocabulary())), row.expected) << row.name;
  }
}

TEST(ChunkMerging, SeededStreamsSurviveChunkingJitterAndCaseVariants) {
  // Word-opening pieces "▁w<k>" (even ids) and their capitalized variants "▁W<k>" (odd ids).
  TokenVocabulary vocabulary;
  for (std::int64_t k = 0; k < 120; ++k) {
    vocabulary[2 * k] = "\u2581w" + std::to_string(k);
    vocabulary[2 * k + 1] = "\u2581W" + std::to_string(k);
  }
  const auto boundaries = wordBoundaryTokenIds(vocabulary);
  const auto canonical = lowercasedTokenIndex(vocabulary);
  const ChunkProcessor processor = mergeProcessor();
  // The starting seed changes with each run, so the seed printed for every round is what makes a
  // failure repeatable.
  const std::uint64_t firstSeed = std::random_device{}();
  for (std::uint64_t seed = firstSeed; seed < firstSeed + 20; ++seed) {
    std::printf("merge round trip seed %llu\n", static_cast<unsigned long long>(seed));
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    // A stream of 150 to 400 tokens, one every third frame, no id twice within 20 tokens.
    std::vector<ChunkToken> stream;
    std::deque<std::int64_t> recent;
    const auto count = std::uniform_int_distribution<int>(150, 400)(random);
    for (int i = 0; i < count; ++i) {
      std::int64_t id = 0;
      // Twenty tokens span 60 frames, more than the 25 shared by two chunks, so an id in the
      // overlap can't pair with an earlier or later use of itself. With 120 ids to draw from, the
      // loop can always find a free one.
      do {
        id = 2 * std::uniform_int_distribution<std::int64_t>(0, 119)(random);
      } while (std::find(recent.begin(), recent.end(), id) != recent.end());
      recent.push_back(id);
      if (recent.size() > 20) recent.pop_front();
      stream.push_back({id, 3 * i, 0.8f, 1});
    }
    // A last chunk holding only jittered overlap tokens could start after
    // the previous chunk's end and so not overlap it: end the stream later.
    while (stream.back().timestamp % 162 < 30) stream.pop_back();
    // Chunks of 187 frames every 162; a chunk's copy of the previous one's
    // overlap carries jitter of up to 5 frames (0.4 s) and case variants.
    std::vector<ChunkToken> merged;
    // Offsets 0, 3 and so on to 24 fall in the shared 25 frames, so neighbouring chunks have nine
    // tokens in common.
    for (std::int64_t start = 0; start <= stream.back().timestamp; start += 162) {
      std::vector<ChunkToken> chunk;
      for (const auto& token : stream) {
        if (token.timestamp < start || token.timestamp >= start + 187) continue;
        ChunkToken copy = token;
        // The previous chunk holds these tokens at offsets 162 to 186, outside its own disturbed
        // opening, so the left copy is still exact when the two are merged.
        if (start > 0 && token.timestamp < start + 25) {
          // Tokens are three frames apart and each may move by five, so the chunk's frames can run
          // backwards, such as 170 followed by 163.
          copy.timestamp += std::uniform_int_distribution<std::int64_t>(-5, 5)(random);
          if (random() % 2 == 0) copy.token += 1;
        }
        chunk.push_back(copy);
      }
      merged = merged.empty() ? chunk : processor.mergeChunkTokens(merged, chunk, boundaries, canonical);
    }
    // Ids come first, and a mismatch there ends the test. The full comparison then also requires
    // the left copies' frames, confidences and durations to have survived.
    ASSERT_EQ(mergeIds(merged), mergeIds(stream));
    EXPECT_EQ(merged, stream);
  }
}

}  // namespace
}  // namespace sondrel
