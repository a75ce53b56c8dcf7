#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using testing::configFromJson;

BPETokenizer bpeModel(const std::string& modelJson, const std::string& configJson = "{}",
                   const AddedTokenTable& added = {}) {
  return BPETokenizer(configFromJson(configJson), configFromJson(R"({"model": )" + modelJson + "}"), added);
}

TEST(BPETokenizer, AppliesMergesByRankLeftToRightWithoutOverlap) {
  struct Case {
    const char* merges;
    const char* piece;
    const char* merged;
  };
  const Case cases[] = {
      {R"(["a b", "ab c"])", "abc", "abc"},
      {R"(["b c"])", "abc", "a bc"},
      {R"(["a a"])", "aaa", "aa a"},
      {R"(["a a"])", "", ""},
      {R"(["a a"])", "a", "a"},
      {R"(["b c", "a b"])", "abc", "a bc"},                // the lower rank goes first
      {R"(["a b", 7, ["c", "d"], "ab cd"])", "abcd", "abcd"},  // 7 is no entry, so "ab cd" is rank 2
      {R"(["a b c"])", "abc", "ab c"},                     // members past the second are ignored
      {R"(["x", "a b"])", "ab", "ab"},                     // a one-member entry names no merge
      {R"([[1, "b", "c"], ["a", "bc", "x"]])", "abc", "abc"},  // the first two string members
      {R"([["b"], {}, "a b", "b c"])", "abc", "ab c"},        // ["b"] keeps a rank; {} takes none
  };
  for (const Case& c : cases) {
    const BPETokenizer m = bpeModel(std::string(R"({"vocab": {}, "merges": )") + c.merges + "}");
    EXPECT_EQ(m.applyMerges(c.piece), c.merged) << c.merges << " on " << c.piece;
  }
}

TEST(BPETokenizer, ReadsMergeListsOfEveryShape) {
  const auto entries = BPETokenizer::mergeList(configFromJson(R"(["a b", 7, ["c", "d", 3], "a  b", true])"));
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}, {"a", "", "b"}}));
  EXPECT_EQ(BPETokenizer::mergeList(configFromJson(R"({"a": 1})")), std::nullopt);

  const BPETokenizer m = bpeModel(R"({"vocab": {}, "merges": ["a b", "a  b", "c d", "a b"]})");
  EXPECT_EQ(m.rank({"a", "b"}), 3);  // listed twice: the later position
  EXPECT_EQ(m.rank({"a", ""}), 1);
  EXPECT_EQ(m.rank({"c", "d"}), 2);
  EXPECT_EQ(m.rank({"d", "c"}), std::nullopt);
}

TEST(BPETokenizer, MergeMembersAndVocabularyTokensCompareByCodeUnits) {
  const std::string composed = "\u00E9";
  const std::string decomposed = "e\u0301";
  const BPETokenizer m = bpeModel(R"({"vocab": {"\u00e9": 1, "e\u0301": 2, "e\u0301x": 3, "x": 4, "e": 5, "\u0301": 6},
                                   "merges": ["\u00e9 x", "e \u0301", "e\u0301 x"]})");
  EXPECT_EQ(m.convertTokenToId(composed), 1);
  EXPECT_EQ(m.convertTokenToId(decomposed), 2);
  EXPECT_EQ(m.convertIdToToken(2), decomposed);
  // Two merges, each for its own spelling, as the reference has them.
  EXPECT_EQ(m.rank({composed, "x"}), 0);
  EXPECT_EQ(m.rank({decomposed, "x"}), 2);
  EXPECT_NE(BytePair({composed, "x"}), BytePair({decomposed, "x"}));
  EXPECT_EQ(BPETokenizer::adjacentPairs({composed, "x", decomposed, "x"}).size(), 3u);
  // The decomposed word merges its code points first; the composed one
  // merges into a text the vocabulary lacks, which falls back to bytes.
  EXPECT_EQ(m.tokenize(decomposed + "x"), std::vector<std::string>{decomposed + "x"});
  EXPECT_EQ(m.tokenize(composed + "x"), (std::vector<std::string>{"<0xC3>", "<0xA9>", "<0x78>"}));
}

TEST(BPETokenizer, MergesCodePointsNotCharacters) {
  // CR LF and an emoji with a skin tone are one character each, but two
  // code points, which the vocabulary holds apart.
  const BPETokenizer m = bpeModel(R"({"vocab": {"\r": 0, "\n": 1, "\ud83d\udc4d": 2, "\ud83c\udffd": 3}, "merges": []})");
  EXPECT_EQ(m.tokenize("\r\n"), (std::vector<std::string>{"\r", "\n"}));
  EXPECT_EQ(m.tokenize("\U0001F44D\U0001F3FD"), (std::vector<std::string>{"\U0001F44D", "\U0001F3FD"}));
}

TEST(BPETokenizer, MergesTheLowestRankedPairLeftmostFirstOneAtATime) {
  // Merging "a b" at the left makes "ab a", ranked lower still, so it goes
  // before the second "a b"; merging every "a b" in one round would give
  // "ab", "ab".
  const BPETokenizer m = bpeModel(R"({"vocab": {"a": 0, "b": 1, "ab": 2, "aba": 3}, "merges": ["ab a", "a b"]})");
  EXPECT_EQ(m.tokenize("abab"), (std::vector<std::string>{"aba", "b"}));
  // Of equal pairs the leftmost goes first.
  const BPETokenizer repeated = bpeModel(R"({"vocab": {"a": 0, "aa": 1}, "merges": ["a a"]})");
  EXPECT_EQ(repeated.tokenize("aaaaa"), (std::vector<std::string>{"aa", "aa", "a"}));
}

// Long random words against merging done the plain way, one lowest-ranked
// leftmost pair at a time, over merges where one text comes of several
// pairs ("ab c", "a bc") and a merge's result takes part in later ones, so a
// pair that changed while it waited in the queue would show. Behind 300
// merges of other texts, which take the small table, the same merges are
// looked up in the large one.
TEST(BPETokenizer, LongWordsMergeAsOnePairAtATimeWould) {
  const std::vector<std::pair<std::string, std::string>> merges = {
      {"a", "b"}, {"b", "c"}, {"c", "a"}, {"ab", "c"}, {"a", "bc"}, {"b", "b"}, {"abc", "a"},
      {"ca", "b"}, {"bb", "a"}, {"a", "a"}, {"aa", "aa"}, {"c", "c"}, {"abca", "bc"}, {"bc", "ab"}};
  std::map<std::pair<std::string, std::string>, std::size_t> rankOf;
  std::string list;
  for (std::size_t r = 0; r < merges.size(); ++r) {
    rankOf.emplace(merges[r], r);
    list += std::string(r ? "," : "") + "\"" + merges[r].first + " " + merges[r].second + "\"";
  }
  std::string others;
  for (int i = 0; i < 300; ++i) others += "\"x" + std::to_string(i) + " y" + std::to_string(i) + "\",";
  const BPETokenizer models[] = {bpeModel(R"({"vocab": {}, "merges": [)" + list + "]}"),
                                 bpeModel(R"({"vocab": {}, "merges": [)" + others + list + "]}")};
  auto plainly = [&](const std::string& word) {
    std::vector<std::string> parts;
    for (char c : word) parts.emplace_back(1, c);
    for (;;) {
      std::size_t best = parts.size();
      std::size_t bestRank = merges.size();
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto it = rankOf.find({parts[i], parts[i + 1]});
        if (it != rankOf.end() && it->second < bestRank) {
          best = i;
          bestRank = it->second;
        }
      }
      if (best == parts.size()) break;
      parts[best] += parts[best + 1];
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
  };
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    std::string word(std::uniform_int_distribution<std::size_t>(1, 400)(random), 'a');
    for (char& c : word) c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 2)(random));
    for (const BPETokenizer& m : models) ASSERT_EQ(m.applyMerges(word), plainly(word)) << word;
  }
}

TEST(BPETokenizer, WithIgnoreMergesAWordInTheVocabularyIsTakenWhole) {
  const std::string model = R"({"vocab": {"a": 0, "b": 1, "c": 2, "bc": 3, "abc": 4}, "merges": ["b c"])";
  EXPECT_EQ(bpeModel(model + "}").tokenize("abc"), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(bpeModel(model + R"(, "ignore_merges": true})").tokenize("abc"), std::vector<std::string>{"abc"});
  EXPECT_EQ(bpeModel(model + R"(, "ignore_merges": true})").tokenize("abcbc"),
            (std::vector<std::string>{"a", "bc", "bc"}));
}

TEST(BPETokenizer, FallsBackToByteTokensForPartsOutsideTheVocabulary) {
  const BPETokenizer withUnknown =
      bpeModel(R"({"vocab": {"a": 0, "<unk>": 1, "b": 2}, "merges": []})", R"({"unk_token": "<unk>"})");
  EXPECT_EQ(withUnknown.tokenize("\u00E9"), (std::vector<std::string>{"<0xC3>", "<0xA9>"}));
  EXPECT_EQ(withUnknown.tokenize("<unk>"),  // each character is a part; none is the unknown token
            (std::vector<std::string>{"<0x3C>", "<0x75>", "<0x6E>", "<0x6B>", "<0x3E>"}));
  // A space is a code point like any other.
  EXPECT_EQ(withUnknown.tokenize("a b"), (std::vector<std::string>{"a", "<0x20>", "b"}));
  EXPECT_EQ(withUnknown.convertTokenToId("zzz"), 1);
  EXPECT_EQ(withUnknown.convertIdToToken(99), std::nullopt);  // no unknown fallback this way

  // The part that is the unknown token itself becomes bytes too.
  const BPETokenizer merging = bpeModel(R"({"vocab": {"<unk>": 1, "u": 2}, "merges": ["< u", "<u n", "<un k", "<unk >"]})",
                                     R"({"unk_token": {"content": "<unk>"}})");
  EXPECT_EQ(merging.tokenize("<unk>"), (std::vector<std::string>{"<0x3C>", "<0x75>", "<0x6E>", "<0x6B>", "<0x3E>"}));

  const BPETokenizer withoutUnknown = bpeModel(R"({"vocab": {"a": 0}, "merges": []})");
  EXPECT_EQ(withoutUnknown.tokenize("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(withoutUnknown.convertTokenToId("zzz"), std::nullopt);
}

// Byte-level files whose vocabulary lacks a few bytes' characters, with an
// end-of-text token as the configuration's unknown token: inserting that
// token into a text would be a wrong result.
TEST(BPETokenizer, AModelSectionWhoseUnknownTokenIsNullDropsPartsOutsideTheVocabulary) {
  const char* config = R"({"unk_token": "<|endoftext|>"})";
  const BPETokenizer dropping =
      bpeModel(R"({"vocab": {"<|endoftext|>": 0, "a": 1, "b": 2, "ab": 3}, "merges": ["a b"], "unk_token": null})",
               config);
  EXPECT_EQ(dropping.tokenize("\u011D"), std::vector<std::string>{});
  EXPECT_EQ(dropping.tokenize("a\u011Db\u00E9"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dropping.tokenize("ab"), std::vector<std::string>{"ab"});
  EXPECT_EQ(dropping.unknownTokenId(), 0);  // the configuration's, for its callers

  // Without the key the configuration's unknown token stands in, as before.
  const BPETokenizer standing = bpeModel(R"({"vocab": {"<|endoftext|>": 0, "a": 1}, "merges": []})", config);
  const std::vector<std::string> tokens = standing.tokenize("\u011D");
  EXPECT_EQ(tokens, (std::vector<std::string>{"<0xC4>", "<0x9D>"}));
  EXPECT_EQ(standing.convertTokenToId(tokens.front()), 0);
}

TEST(BPETokenizer, ReadsVocabularyAddedTokensAndTheSpecialTokens) {
  const BPETokenizer m = bpeModel(R"({"vocab": {"hi": 1, "x": 2.5, "y": "3", "<s>": 4, "</s>": 5}, "merges": []})",
                               R"({"bos_token": "<s>", "eos_token": {"content": "</s>"}, "unk_token": "<none>",
                                   "fuse_unk": "TRUE"})",
                               {{"hi", 99}, {"<extra>", 100}});
  EXPECT_EQ(m.convertTokenToId("hi"), 99);  // the added token's id wins
  EXPECT_EQ(m.convertIdToToken(99), "hi");
  EXPECT_EQ(m.convertTokenToId("<extra>"), 100);
  EXPECT_EQ(m.convertTokenToId("x"), std::nullopt);  // not an integer: left out
  EXPECT_EQ(m.convertTokenToId("y"), std::nullopt);
  EXPECT_EQ(m.bosToken(), "<s>");
  EXPECT_EQ(m.bosTokenId(), 4);
  EXPECT_EQ(m.eosTokenId(), 5);
  EXPECT_EQ(m.unknownToken(), "<none>");
  EXPECT_EQ(m.unknownTokenId(), std::nullopt);  // not in the vocabulary
  EXPECT_TRUE(m.fuseUnknownTokens());
  EXPECT_FALSE(bpeModel(R"({"vocab": {}, "merges": []})", R"({"fuseUnk": 2})").fuseUnknownTokens());
}

TEST(BPETokenizer, ConvertsIdsOfAnyRangeBackToTheirTokens) {
  // Ids near zero, far beyond the vocabulary's size and negative; two texts
  // on one id give the lesser, in whichever order the file lists them.
  const BPETokenizer m = bpeModel(R"({"vocab": {"a": 0, "b": 3, "far": 1099511627776, "below": -7, "zz": 9, "yy": 9,
                                                "c": 1099511627776}, "merges": []})");
  struct Case {
    std::int64_t id;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {0, "a"},          {3, "b"},           {1099511627776, "c"}, {-7, "below"},           {9, "yy"},
      {1, std::nullopt}, {10, std::nullopt}, {-1, std::nullopt},   {INT64_MAX, std::nullopt}, {INT64_MIN, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(m.convertIdToToken(c.id), c.token) << c.id;
}

TEST(BPETokenizer, RefusesAModelSectionWithoutMergesOrVocabulary) {
  try {
    bpeModel(R"({"vocab": {}})");
    FAIL() << "built without merges";
  } catch (const BrintholmCoreError& e) {
    EXPECT_EQ(e.errorCode(), BrintholmCoreError::Code::invalidConfiguration);
    EXPECT_EQ(e.localizedDescription(), "BPETokenizer requires merges");
  }
  for (const char* vocab : {R"({"merges": []})", R"({"vocab": [], "merges": []})"}) {
    try {
      bpeModel(vocab);
      FAIL() << "built without vocabulary: " << vocab;
    } catch (const TokenizerError& e) {
      EXPECT_EQ(e.errorCode(), TokenizerError::Code::missingVocab);
      EXPECT_EQ(e.localizedDescription(), "Vocabulary file is missing from the tokenizer configuration.");
    }
  }
}

// Remembered words must give what merging gives: once a model's memory is
// full and its words pass from turn to turn, when one thread alternates
// between models whose merges differ, and when it uses more models than it
// remembers words for.
TEST(BPETokenizer, RememberedWordsGiveTheTokensAndIdsThatMergingGives) {
  const char* vocab = R"("vocab": {"a": 0, "b": 1, "c": 2, "d": 3, "ab": 4, "cd": 5, "abcd": 6, "ba": 7, "dc": 8,
                                   "bab": 9, "cdc": 10})";
  const std::vector<std::string> mergeLists = {
      R"(["a b", "c d", "ab cd", "b a", "d c", "b ab"])",
      R"(["b a", "d c", "c d", "a b", "cd c"])",
      R"(["ab cd", "a b", "c d"])",
      R"(["d c", "b a", "b ab", "cd c", "c d"])",
      R"(["c d", "a b", "ab cd", "cd c"])",
  };
  std::vector<BPETokenizer> remembering;
  std::vector<BPETokenizer> merging;
  for (const std::string& merges : mergeLists) {
    const std::string json = std::string("{") + vocab + R"(, "merges": )" + merges + "}";
    const Config data = configFromJson(R"({"model": )" + json + "}");
    remembering.emplace_back(configFromJson("{}"), data, AddedTokenTable{}, 8);
    merging.emplace_back(configFromJson("{}"), data, AddedTokenTable{}, 0);
  }
  // 300 words, a few longer than any remembered one, drawn so that some come
  // again at once and others after hundreds of words.
  std::mt19937 random(41);
  std::uniform_int_distribution<int> letter('a', 'd');
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) {
    std::string word(static_cast<std::size_t>(i % 50 == 0 ? 300 : 1 + i % 14), ' ');
    for (char& c : word) c = static_cast<char>(letter(random));
    words.push_back(word);
  }
  std::uniform_int_distribution<int> step(-6, 6);
  std::uniform_int_distribution<std::size_t> anywhere(0, words.size() - 1);
  // Ids are remembered beside the tokens: asked for first or after them.
  auto check = [&](std::size_t model, const std::string& word, bool idsFirst) {
    std::vector<std::int64_t> ids;
    if (idsFirst) remembering[model].appendTokenIds(word, ids);
    const std::vector<std::string> tokens = remembering[model].tokenize(word);
    if (!idsFirst) remembering[model].appendTokenIds(word, ids);
    const std::vector<std::string> merged = merging[model].tokenize(word);
    ASSERT_EQ(tokens, merged) << "model " << model << " on " << word;
    std::vector<std::int64_t> mergedIds;
    for (const std::string& token : merged) mergedIds.push_back(*merging[model].convertTokenToId(token));
    ASSERT_EQ(ids, mergedIds) << "model " << model << " on " << word;
  };
  std::size_t at = 0;
  for (int i = 0; i < 6000; ++i) {
    // Mostly a near word, now and then one anywhere.
    at = i % 20 == 0 ? anywhere(random) : (at + words.size() + static_cast<std::size_t>(step(random) + 6) - 6) % words.size();
    // Two models in turn, then all five: one more than a thread keeps.
    const std::size_t model = i < 3000 ? static_cast<std::size_t>(i % 2) : static_cast<std::size_t>(i % 5);
    check(model, words[at], i % 3 == 0);
  }
}

// A piece that no pre-tokenizer cut holds words behind the marker "▁": cut
// into them, it must merge as it does whole, also where a merge joins across
// a marker ("b ▁", and "<0xA9> ▁" behind the bytes of an "é" outside the
// vocabulary) or a run of markers.
TEST(BPETokenizer, APieceOfMarkedWordsMergesAsItDoesWhole) {
  const std::vector<std::vector<std::string>> mergeLists = {
      {"▁ a", "a b", "▁a b", "▁ ▁", "b a", "▁ab a"},
      {"▁ a", "b ▁", "a b", "▁a b", "b▁ a", "> ▁", "▁ ▁"},
      {"<0xA9> ▁", "▁ b", "a >", "▁ ▁", "▁▁ b", "<0xA9>▁ b", "a b"},
      {"▁ ▁", "a ▁", "▁ a", "a▁ ▁", "b b", "▁a a", "a▁▁ b"},
  };
  std::mt19937 random(43);
  const std::vector<std::string> letters = {"a", "b", ">", "\u2581", "\u2581", "\u00E9"};
  std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
  for (const std::vector<std::string>& merges : mergeLists) {
    // Every part a merge makes is a token, so the whole piece's merged parts
    // are the tokens.
    std::set<std::string> texts = {"a", "b", ">", "\u2581"};
    for (int b = 0; b < 256; ++b) texts.insert(BPETokenizer::byteFallbackTokens(std::string(1, static_cast<char>(b)))[0]);
    std::string list;
    for (const std::string& merge : merges) {
      const std::size_t space = merge.find(' ');
      texts.insert(merge.substr(0, space) + merge.substr(space + 1));
      list += std::string(list.empty() ? "" : ",") + "\"" + merge + "\"";
    }
    std::string vocab;
    int id = 0;
    for (const std::string& text : texts) {
      vocab += std::string(id ? "," : "") + "\"" + text + "\": " + std::to_string(id);
      ++id;
    }
    const Config data =
        configFromJson(R"({"model": {"vocab": {)" + vocab + R"(}, "byte_fallback": true, "merges": [)" + list + "]}}");
    // One remembers so few words that a piece's words take its place.
    const BPETokenizer models[] = {{configFromJson("{}"), data, AddedTokenTable{}},
                                   {configFromJson("{}"), data, AddedTokenTable{}, 2}};
    std::vector<std::string> pieces;
    for (int round = 0; round < 300; ++round) {
      std::string piece;
      const std::size_t length = std::uniform_int_distribution<std::size_t>(1, round % 10 == 0 ? 120 : 12)(random);
      for (std::size_t i = 0; i < length; ++i) piece += letters[letter(random)];
      pieces.push_back(piece);
    }
    // Each piece three times, now and then after others, so that remembered
    // pieces and words answer too.
    for (std::size_t i = 0; i < 3 * pieces.size(); ++i) {
      const std::string& piece = pieces[(i / 3 + (i % 3) * 7) % pieces.size()];
      for (const BPETokenizer& m : models) {
        std::vector<std::int64_t> ids;
        if (i % 2 == 0) m.appendTokenIds(piece, ids);
        std::string tokens;
        std::vector<std::int64_t> tokenIds;
        for (const std::string& token : m.tokenize(piece)) {
          tokens += (tokens.empty() ? "" : " ") + token;
          tokenIds.push_back(*m.convertTokenToId(token));
        }
        if (i % 2 == 1) m.appendTokenIds(piece, ids);
        // No merge takes "<0xC3>", so a piece merged into one part, which
        // applyMerges gives as it is written, holds no byte token.
        ASSERT_EQ(tokens, m.applyMerges(piece)) << list << " on " << piece;
        ASSERT_EQ(ids, tokenIds) << list << " on " << piece;
      }
    }
  }
}

TEST(ByteTables, MapEveryByteToOneCharacterAndBack) {
  const auto& toCharacter = byteToCharacter();
  EXPECT_EQ(toCharacter[0x20], "\u0120");
  EXPECT_EQ(toCharacter[0x0A], "\u010A");
  EXPECT_EQ(toCharacter[0x00], "\u0100");
  EXPECT_EQ(toCharacter[0xAD], "\u0143");
  EXPECT_EQ(toCharacter[0x41], "A");
  EXPECT_EQ(toCharacter[0xE9], "\u00E9");
  ASSERT_EQ(characterToByte().size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(characterToByte().at(toCharacter[static_cast<std::size_t>(b)]), b);
  EXPECT_EQ(byteOfCharacter(U'\u0143'), 0xAD);
  EXPECT_EQ(byteOfCharacter(U'\u0144'), std::nullopt);
  EXPECT_EQ(byteOfCharacter(U' '), std::nullopt);  // the space byte is U+0120
}

}  // namespace
}  // namespace brintholm
