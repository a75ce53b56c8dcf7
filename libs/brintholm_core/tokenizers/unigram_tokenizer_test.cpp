#include "libs/brintholm_core/tokenizers/unigram_tokenizer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/json.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using korvello::Json;
using Tokens = std::vector<std::string>;

Json unigramData(Json vocab, Json unkId = 3) {
  Json model = Json{{"type", "Unigram"}, {"vocab", std::move(vocab)}};
  if (!unkId.is_null()) model["unk_id"] = std::move(unkId);
  return Json{{"model", std::move(model)}};
}

// The example vocabulary: the smallest score is -4, the unknown score -14.
const Json kUnigramVocab = Json::array({Json::array({"a", -2.0}), Json::array({"b", -3.0}), Json::array({"ab", -4.0}),
                                 Json::array({"<unk>", 0.0})});

UnigramTokenizer unigram(const Json& data, const Json& config = Json::object()) {
  return UnigramTokenizer(Config::fromJsonObject(config), Config::fromJsonObject(data), {});
}

// The index of a piece in a vocabulary array.
std::int64_t unigramIdOf(const Json& vocab, const std::string& piece) {
  for (std::size_t i = 0; i < vocab.size(); ++i) {
    if (vocab[i][0] == piece) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// What a thread tokenized last with one model gives no other model its ids:
// two models hold the same pieces in other orders, and one lacks a piece.
TEST(UnigramTokenizer, PiecesJustFoundKeepTheIdsOfTheModelAsked) {
  const UnigramTokenizer first = unigram(unigramData(kUnigramVocab));
  const UnigramTokenizer reordered = unigram(unigramData(
      Json::array({Json::array({"<unk>", 0.0}), Json::array({"ab", -4.0}), Json::array({"b", -3.0}),
                   Json::array({"a", -2.0})}),
      0));
  const UnigramTokenizer lacking = unigram(unigramData(
      Json::array({Json::array({"b", -3.0}), Json::array({"a", -2.0}), Json::array({"<unk>", 0.0})}), 2));
  for (const char* word : {"ab", "ba", "abab", "bb"}) {
    for (const std::string& piece : first.tokenize(word)) {
      EXPECT_EQ(first.convertTokenToId(piece), unigramIdOf(kUnigramVocab, piece)) << piece;
      EXPECT_EQ(reordered.convertTokenToId(piece), piece == "ab" ? 1 : piece == "b" ? 2 : 3) << piece;
      EXPECT_EQ(lacking.convertTokenToId(piece), piece == "ab" ? 2 : piece == "b" ? 0 : 1) << piece;
    }
    for (const std::string& piece : reordered.tokenize(word)) {
      EXPECT_EQ(first.convertTokenToId(piece), unigramIdOf(kUnigramVocab, piece)) << piece;
    }
  }
}

TEST(UnigramTokenizer, FindsTheBestSegmentationWithTheEarlierStartWinningTies) {
  const UnigramTokenizer example = unigram(unigramData(kUnigramVocab));
  const UnigramTokenizer tie = unigram(unigramData(Json::array(
      {Json::array({"ab", -2.0}), Json::array({"c", -2.0}), Json::array({"abc", -4.0}), Json::array({"<unk>", 0.0})})));
  // Scores written as integers, and pieces of more than one code point.
  const UnigramTokenizer integers = unigram(unigramData(Json::array(
      {Json::array({"e\u0301", 0}), Json::array({"\U0001F44D\U0001F3FD", -1}), Json::array({"x", "note", -5}),
       Json::array({"<unk>", 0})})));
  struct Case {
    const char* name;
    const UnigramTokenizer& model;
    std::string text;
    Tokens expected;
  };
  const Case cases[] = {
      {"empty", example, "", {}},
      {"one piece beats two", example, "ab", {"ab"}},
      {"a character no piece covers", example, "abc", {"ab", "c"}},
      {"unknown characters stay apart in the model", example, "cc", {"c", "c"}},
      {"a tie goes to the earlier start", tie, "abc", {"abc"}},
      {"pieces of several code points", integers, "e\u0301\U0001F44D\U0001F3FDx", {"e\u0301", "\U0001F44D\U0001F3FD", "x"}},
      // Positions are code points, as in the reference: "a" is a piece of
      // "a" followed by a combining mark, which alone is unknown.
      {"a piece may end before a combining mark", example, "a\u0301b", {"a", "\u0301", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.model.tokenize(c.text), c.expected) << c.name;
  EXPECT_EQ(example.convertTokenToId("c"), 3);
  EXPECT_EQ(integers.vocab()[0].score, 0.0f);
  EXPECT_EQ(integers.vocab()[2].score, -5.0f);
}

// Scores as the file writes them: "aa" costs a billionth more than "a"
// twice, a difference single precision rounds away, which would then tie
// and go to the longer piece. Read from text as the hub reads files, and
// through the lattice.
TEST(UnigramTokenizer, ScoresThatDifferOnlyInAFarDigitDoNotTie) {
  const std::string file =
      R"({"model": {"type": "Unigram", "unk_id": 2, "vocab": [["a", -1.0], ["aa", -2.000000001], ["<unk>", 0.0]]}})";
  const UnigramTokenizer model(Config::fromJsonObject(Json::object()), Config::fromJsonText(file), {});
  EXPECT_EQ(model.tokenize(std::string(3000, 'a')), Tokens(3000, "a"));
  EXPECT_EQ(model.tokenize("aa"), (Tokens{"a", "a"}));
  EXPECT_EQ(model.vocab()[1].score, -2.000000001);

  TokenLattice lattice("aa", 7, 8);
  lattice.insert(0, 1, model.vocab()[0].score, 0);
  lattice.insert(1, 1, model.vocab()[0].score, 0);
  lattice.insert(0, 2, model.vocab()[1].score, 1);
  EXPECT_EQ(lattice.bestPathPieces(), (Tokens{"a", "a"}));
}

// T5's "-" and "---": 3 "-" cost more than one "---", so a run of 3k + 1
// is k "---" and one "-", wherever that goes. In exact sums every place
// ties; the reference reads "-12.130167007446289" one unit in the last
// place beside the nearest double, and its sums break the ties in its own
// way. Scores written exactly tie exactly, and the earlier start wins.
TEST(UnigramTokenizer, ScoresAreReadAsTheReferenceReadsThemSoItsTiesBreakAlike) {
  const auto model = [](const char* single, const char* triple) {
    const std::string file = std::string(R"({"model": {"type": "Unigram", "unk_id": 2, "vocab": [["a", )") + single +
                             R"(], ["aaa", )" + triple + R"(], ["<unk>", 0.0]]}})";
    return UnigramTokenizer(Config::fromJsonObject(Json::object()), Config::fromJsonText(file), {});
  };
  const UnigramTokenizer read = model("-5.129043102264404", "-12.130167007446289");
  const UnigramTokenizer exact = model("-5.125", "-12.125");
  EXPECT_EQ(read.vocab()[1].score, -12.130167007446287);
  EXPECT_EQ(read.vocab()[0].score, -5.129043102264404);
  struct Case {
    std::size_t length;
    Tokens read;  // the reference's answers
    Tokens exact;
  };
  const Case cases[] = {
      {4, {"a", "aaa"}, {"a", "aaa"}},
      {7, {"aaa", "aaa", "a"}, {"a", "aaa", "aaa"}},
      {10, {"aaa", "aaa", "a", "aaa"}, {"a", "aaa", "aaa", "aaa"}},
      {13, {"aaa", "aaa", "a", "aaa", "aaa"}, {"a", "aaa", "aaa", "aaa", "aaa"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read.tokenize(std::string(c.length, 'a')), c.read) << c.length;
    EXPECT_EQ(exact.tokenize(std::string(c.length, 'a')), c.exact) << c.length;
  }
}

TEST(UnigramTokenizer, TheTokenizerFusesRunsOfUnknownCharacters) {
  auto tokenizer = makeTokenizer(Config::fromJsonObject(Json{{"tokenizer_class", "XLMRobertaTokenizer"}}),
                                 Config::fromJsonObject(unigramData(kUnigramVocab)), true);
  EXPECT_EQ(tokenizer->tokenize("cc"), Tokens{"c"});
  EXPECT_EQ(tokenizer->tokenize("abccdab"), (Tokens{"ab", "c", "ab"}));
  EXPECT_EQ(tokenizer->encode("abcc"), (std::vector<std::int64_t>{2, 3}));
}

// "\u00E9" is C3 A9, both byte pieces present; "\u65E5" is E6 97 A5, and
// E6 is missing.
TEST(UnigramTokenizer, ByteFallbackSpellsRunsOfUnknownCharactersInBytesWhenAllArePieces) {
  Json vocab = kUnigramVocab;  // a 0, b 1, ab 2, <unk> 3
  for (const char* byte : {"<0xC3>", "<0xA9>", "<0x97>", "<0xA5>"}) vocab.push_back(Json::array({byte, -5.0}));
  const auto tokenizer = [&](bool byteFallback) {
    Json data = unigramData(vocab);
    data["model"]["byte_fallback"] = byteFallback;
    return makeTokenizer(Config::fromJsonObject(Json{{"tokenizer_class", "T5Tokenizer"}}),
                         Config::fromJsonObject(data), true);
  };
  const auto bytes = tokenizer(true);
  const auto plain = tokenizer(false);
  struct Case {
    std::string text;
    std::vector<std::int64_t> withFallback;
    std::vector<std::int64_t> without;
  };
  const Case cases[] = {
      {"a\u00E9b", {0, 4, 5, 1}, {0, 3, 1}},
      {"\u00E9\u00E9", {4, 5, 4, 5}, {3}},  // one run, spelled whole
      {"a\u65E5", {0, 3}, {0, 3}},          // a byte is missing: unknown
      {"\u00E9\u65E5b", {3, 1}, {3, 1}},  // the run fails as a whole, as in the reference
      {"ab<0xC3>", {2, 4}, {2, 4}},         // a byte piece written as text is a piece
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes->encode(c.text), c.withFallback) << c.text;
    EXPECT_EQ(plain->encode(c.text), c.without) << c.text;
  }
  EXPECT_EQ(bytes->tokenize("a\u00E9"), (Tokens{"a", "<0xC3>", "<0xA9>"}));
}

TEST(UnigramTokenizer, SpecialTokensScoresAndConversions) {
  const UnigramTokenizer model = unigram(unigramData(kUnigramVocab), Json{{"bos_token", "a"}, {"eos_token", "ab"}});
  EXPECT_EQ(model.minScore(), -4.0f);
  EXPECT_EQ(model.unknownPiece().token, "<unk>");
  EXPECT_EQ(model.unknownPiece().score, -14.0f);
  EXPECT_EQ(model.unknownToken(), "<unk>");
  EXPECT_EQ(model.unknownTokenId(), 3);
  EXPECT_EQ(model.bosToken(), " ") << "whatever the configuration says";
  EXPECT_EQ(model.bosTokenId(), std::nullopt);
  EXPECT_EQ(model.eosToken(), "ab");
  EXPECT_EQ(model.eosTokenId(), 2);
  EXPECT_TRUE(model.fuseUnknownTokens());
  EXPECT_EQ(model.convertTokenToId("zz"), 3);
  EXPECT_EQ(model.convertIdToToken(-1), std::nullopt);
  EXPECT_EQ(model.convertIdToToken(4), std::nullopt);
  EXPECT_EQ(model.convertIdToToken(3), "<unk>");

  Json withSpace = kUnigramVocab;
  withSpace.push_back(Json::array({" ", -1.0}));
  const UnigramTokenizer spaced = unigram(unigramData(withSpace), Json{{"eos_token", Json{{"content", "ab"}}}});
  EXPECT_EQ(spaced.bosTokenId(), 4);
  EXPECT_EQ(spaced.eosToken(), std::nullopt) << "an eos record gives no eos token";
  EXPECT_EQ(spaced.eosTokenId(), std::nullopt);
  EXPECT_EQ(spaced.tokenize("a b"), (Tokens{"a", " ", "b"}));

  // An empty piece is no piece of a word, but its text has its id.
  Json withEmpty = kUnigramVocab;
  withEmpty.push_back(Json::array({"", -1.0}));
  const UnigramTokenizer empty = unigram(unigramData(withEmpty));
  EXPECT_EQ(empty.convertTokenToId(""), 4);
  EXPECT_EQ(model.convertTokenToId(""), 3);
  EXPECT_EQ(empty.tokenize("ab"), Tokens{"ab"});

  // The smallest score counts only up to 999.
  const UnigramTokenizer high = unigram(
      unigramData(Json::array({Json::array({"a", 2000.0}), Json::array({"<unk>", 1500.0})}), 1));
  EXPECT_EQ(high.minScore(), 999.0f);
}

TEST(UnigramTokenizer, RefusesMalformedVocabularies) {
  struct Refusal {
    const char* name;
    Json data;
    TokenizerError::Code code;
  };
  auto withEntry = [](Json entry) {
    Json vocab = kUnigramVocab;
    vocab.push_back(std::move(entry));
    return unigramData(vocab);
  };
  const Refusal refusals[] = {
      {"no vocabulary", Json{{"model", Json{{"unk_id", 0}}}}, TokenizerError::Code::missingVocab},
      {"a vocabulary object", unigramData(Json{{"a", 1}}), TokenizerError::Code::missingVocab},
      {"a piece without a score", withEntry(Json::array({"x"})), TokenizerError::Code::malformedVocab},
      {"an empty entry", withEntry(Json::array()), TokenizerError::Code::malformedVocab},
      {"a piece that is no text", withEntry(Json::array({1, -1.0})), TokenizerError::Code::malformedVocab},
      {"a score that is a text", withEntry(Json::array({"x", "-1"})), TokenizerError::Code::malformedVocab},
      {"an entry that is a text", withEntry("x"), TokenizerError::Code::malformedVocab},
      {"no unkId", unigramData(kUnigramVocab, nullptr), TokenizerError::Code::malformedVocab},
      {"an unkId that is no integer", unigramData(kUnigramVocab, 3.5), TokenizerError::Code::malformedVocab},
      {"a negative unkId", unigramData(kUnigramVocab, -1), TokenizerError::Code::malformedVocab},
      {"an unkId of the vocabulary size", unigramData(kUnigramVocab, 4), TokenizerError::Code::malformedVocab},
      {"a piece listed twice", withEntry(Json::array({"a", -9.0})), TokenizerError::Code::malformedVocab},
      {"a longer piece listed twice", withEntry(Json::array({"ab", -9.0})), TokenizerError::Code::malformedVocab},
      {"an empty piece listed twice",
       unigramData(Json::array({Json::array({"", -1.0}), Json::array({"<unk>", 0.0}), Json::array({"", -2.0})}), 1),
       TokenizerError::Code::malformedVocab},
  };
  for (const Refusal& r : refusals) {
    try {
      unigram(r.data);
      ADD_FAILURE() << "built " << r.name;
    } catch (const TokenizerError& e) {
      EXPECT_EQ(e.errorCode(), r.code) << r.name;
    }
  }
}

TEST(UnigramTokenizer, TrieReportsWholePiecesShortestFirstAndStopsWhereTheTextLeavesIt) {
  Trie trie;
  trie.append({{"a"}, {"a", "b", "c"}, {"a", "b", "c", "d"}, {}});
  const std::vector<std::string_view> text = {"a", "b", "c", "x", "d"};
  auto found = trie.leavesWithCommonPrefix(text);
  EXPECT_EQ(found.next(), 1u);
  EXPECT_EQ(found.next(), 3u);
  EXPECT_EQ(found.next(), std::nullopt);
  EXPECT_EQ(found.next(), std::nullopt) << "once stopped, for good";
  EXPECT_EQ(trie.leavesWithCommonPrefix(text, 1).next(), std::nullopt);
}

// Twenty thousand pieces crowd the double array, so bases interleave and a
// child's place is shared by many nodes' bytes: every prefix the trie
// reports, and every text it finds, is checked against a plain scan.
TEST(UnigramTokenizer, PieceTrieAgreesWithAPlainScanOverACrowdedArray) {
  std::mt19937 random(182);
  const std::string alphabet = std::string("ab\x00\xff\xc3\xa9z", 7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(1, 8);
  std::vector<std::string> texts = {"a", "ab", "abc", std::string(1, '\0'), "\xff\xff"};
  for (int i = 0; i < 20000; ++i) {
    std::string text(length(random), ' ');
    for (char& c : text) c = alphabet[pick(random)];
    texts.push_back(text);
  }
  texts.push_back("a");  // listed again: the first value stays
  texts.push_back("");   // marks nothing
  std::vector<std::pair<std::string_view, std::int32_t>> entries;
  for (std::size_t i = 0; i < texts.size(); ++i) entries.emplace_back(texts[i], static_cast<std::int32_t>(i));
  const PieceTrie trie(entries);
  std::map<std::string, std::int32_t, std::less<>> firstValues;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].empty()) firstValues.emplace(texts[i], static_cast<std::int32_t>(i));
  }
  const auto firstValue = [&](std::string_view text) {
    const auto it = firstValues.find(text);
    return it == firstValues.end() ? PieceTrie::kNoValue : it->second;
  };
  EXPECT_EQ(firstValue("a"), 0);
  for (int probe = 0; probe < 300; ++probe) {
    std::string text(12, ' ');
    for (char& c : text) c = alphabet[pick(random)];
    if (probe == 0) text = "abcd";
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::vector<std::pair<std::size_t, std::int32_t>> expected, found;
      for (std::size_t end = at + 1; end <= text.size(); ++end) {
        const std::int32_t value = firstValue(std::string_view(text).substr(at, end - at));
        if (value != PieceTrie::kNoValue) expected.emplace_back(end, value);
      }
      trie.forEachPrefix(text, at, [&](std::size_t end, std::int32_t value) { found.emplace_back(end, value); });
      ASSERT_EQ(found, expected) << "at " << at << " of a probe " << probe;
      ASSERT_EQ(trie.find(std::string_view(text).substr(at)), firstValue(std::string_view(text).substr(at)));
    }
  }
  EXPECT_EQ(trie.find(""), PieceTrie::kNoValue);
  EXPECT_FALSE(trie.distinct());
  EXPECT_TRUE(PieceTrie({{"a", 0}, {"ab", 1}, {"", 2}, {"", 3}, {"b", 4}}).distinct()) << "empty texts are not kept";
  EXPECT_EQ(PieceTrie().find("a"), PieceTrie::kNoValue);
  PieceTrie().forEachPrefix("a", 0, [](std::size_t, std::int32_t) { ADD_FAILURE() << "an empty trie found a piece"; });
}

// The ids a word's search gives directly are the ids of the pieces its
// texts become, over vocabularies where ties are common (few distinct
// scores), characters are unknown, and byte pieces cover some of them.
TEST(UnigramTokenizer, IdsFromTheSearchAreThoseOfThePiecesTexts) {
  std::mt19937 random(5);
  const std::vector<std::string> letters = {"a", "b", "c", "\u00E9", "\u65E5", "x"};  // "x" is in no piece
  std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 2), wordLetter(0, letters.size() - 1),
      length(1, 4);
  std::uniform_int_distribution<int> score(1, 4);
  for (int v = 0; v < 24; ++v) {
    Json vocab = Json::array({Json::array({"<unk>", 0.0})});
    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i) {
      std::string piece;
      for (std::size_t n = length(random); n > 0; --n) piece += letters[letter(random)];
      // Some single letters stay unknown, so runs of unknown characters occur.
      if (piece == "\u00E9" || piece == "c" || !seen.insert(piece).second) continue;
      vocab.push_back(Json::array({piece, -static_cast<double>(score(random))}));
    }
    for (const char* byte : {"<0xC3>", "<0xA9>", "<0x78>", "<0x63>"}) vocab.push_back(Json::array({byte, -6.0}));
    for (const bool byteFallback : {false, true}) {
      Json data = unigramData(vocab, 0);
      data["model"]["byte_fallback"] = byteFallback;
      const UnigramTokenizer model = unigram(data);
      for (int w = 0; w < 60; ++w) {
        std::string word;
        for (std::size_t n = 1 + length(random) * 2; n > 0; --n) word += letters[wordLetter(random)];
        std::vector<std::int64_t> direct, viaTexts;
        model.appendTokenIds(word, direct);
        model.TokenizingModel::appendTokenIds(word, viaTexts);
        ASSERT_EQ(direct, viaTexts) << word << " in vocabulary " << v << (byteFallback ? " with" : " without")
                                    << " byte fallback";
      }
    }
  }
}

TEST(UnigramTokenizer, LatticeNodesDescribeThemselves) {
  TokenLattice lattice("ab", 7, 8);
  lattice.insert(0, 1, -2.5f, 0);
  lattice.insert(1, 1, -3.0f, 1);
  lattice.insert(0, 2, -4.0f, 2);
  EXPECT_EQ(lattice.nodes().size(), 5u);
  EXPECT_EQ(lattice.nodes()[0]->tokenId, 7);
  EXPECT_EQ(lattice.nodes()[1]->tokenId, 8);
  EXPECT_EQ(lattice.nodes()[2]->description(),
            "TokenLatticeNode(tokenId: 0, startOffset: 0, length: 1, score: -2.5, prev: false, backtraceScore: 0)");
  const auto path = lattice.bestPath();
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0]->description(),
            "TokenLatticeNode(tokenId: 2, startOffset: 0, length: 2, score: -4, prev: true, backtraceScore: -4)");
  EXPECT_EQ(lattice.bestPathPieces(), Tokens{"ab"});
}

}  // namespace
}  // namespace brintholm
