/*
 * Builds small WordPiece vocabularies as JSON and compares exact tokens and ids from the
 * vocabulary table, the basic tokenizer, the model and the assembled pipeline. Two helpers carry
 * the data: one wraps a vocabulary in the shape of tokenizer data, the other turns configuration
 * and data into a model. The tests that need a normalizer, a pre-tokenizer or `encode` to run go
 * through `makeTokenizer` instead, since those steps lie around the model. Several tests share one
 * constant vocabulary and state its ids literally, so an entry changed there changes their
 * expectations too.
 */
#include "libs/brintholm_core/tokenizers/bert_tokenizer.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using korvello::Json;
using Tokens = std::vector<std::string>;

// Leaves out "normalizer" and "pre_tokenizer", so a model built from the result runs its own
// spacing, folding and splitting. A test that wants only the word-piece step adds the missing key
// to the returned object.
Json wordPieceData(Json vocab, Json addedTokens = Json::array()) {
  return Json{{"added_tokens", std::move(addedTokens)}, {"model", Json{{"type", "WordPiece"}, {"vocab", std::move(vocab)}}}};
}

const Json kWordPieceVocab = Json{{"[UNK]", 0}, {"un", 1},      {"##aff", 2},        {"##able", 3},      {"a", 4},
                                   {"##a", 5},   {"caf\u00E9", 6}, {"\u65E5", 7}, {"\u0915", 8}, {"##\u093F", 9},
                                   {"abcdefg", 10}, {"##hij", 11}, {"\u00E9t\u00E9", 12}, {"##s", 13}};

// Has to return the constructed temporary directly: `BertTokenizer` cannot be copied, and only an
// unnamed result is built in place in the caller's variable. A named local returned here would not
// compile.
BertTokenizer model(const Json& config, const Json& data, const AddedTokenTable& added = {}) {
  return BertTokenizer(Config::fromJsonObject(config), Config::fromJsonObject(data), added);
}

// Every entry is found, with its last id, however far the vocabulary grew
// after it was added, and texts that are no entry are not.
TEST(WordPieceVocabulary, FindsEveryEntryAsItGrowsAndNothingElse) {
  WordPieceVocabulary vocabulary;
  // Asked before the first `assign`, while the table has no slots and the filters have no bits to
  // index.
  EXPECT_EQ(vocabulary.find("a"), std::nullopt);
  for (std::int64_t i = 0; i < 5000; ++i) vocabulary.assign("w" + std::to_string(i), i);
  vocabulary.assign("w7", 70000);
  vocabulary.assign("", 5000);
  for (std::int64_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(vocabulary.find("w" + std::to_string(i)), i == 7 ? 70000 : i) << i;
    ASSERT_EQ(vocabulary.find("##w" + std::to_string(i)), std::nullopt) << i;
    // "w5000" to "w9999" have the shape and length of real entries, so neither can give them away;
    // they must miss on their hash or their bytes.
    ASSERT_EQ(vocabulary.find("w" + std::to_string(i + 5000)), std::nullopt) << i;
  }
  EXPECT_EQ(vocabulary.find(""), 5000);
}

// Runs the basic tokenizer alone, without a vocabulary. "[CLS] Hi" first splits at the space;
// "[CLS]" is then matched against the never-split texts before lower-casing and stays whole, while
// "Hi" becomes "hi". "[cls]" matches none of them, as case counts, and falls apart at its
// brackets.
TEST(BertTokenizer, BasicTokensFoldSplitAndKeepTheNeverSplitTexts) {
  struct Case {
    const char* text;
    bool lowerCase;
    Tokens expected;
  };
  const Case cases[] = {
      {"Hello, World!", true, {"hello", ",", "world", "!"}},
      {"Na\u00EFve", true, {"naive"}},
      {"Nai\u0308ve", true, {"naive"}},  // decomposed, folded alike
      {"Na\u00EFve, Caf\u00C9!", false, {"Na\u00EFve", ",", "Caf\u00C9", "!"}},
      {"[CLS] Hi", true, {"[CLS]", "hi"}},
      {"[cls]", true, {"[", "cls", "]"}},
      {"a\u00A0b\tc  d", true, {"a", "b", "c", "d"}},    // space separators and tabs; runs give empty words
      {"one\ntwo\r\nthree", true, {"one\ntwo\r\nthree"}},  // line breaks stay inside the word
      {"x\u2014y\u00BFz$", true, {"x", "\u2014", "y", "\u00BF", "z", "$"}},
      {"\u0130STANBUL", true, {"istanbul"}},  // full lower-casing, without a locale; the dot is a mark and folds away
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BasicTokenizer(c.lowerCase).tokenize(c.text), c.expected) << c.text;
  }
}

TEST(BertTokenizer, ModelTokensFollowTheLongestPiecesOrBecomeUnknown) {
  const Json config = Json{{"tokenizer_class", "BertTokenizer"}};
  const BertTokenizer full = model(config, wordPieceData(kWordPieceVocab));
  // Lacks "##able", so "unaffable" yields "un" and "##aff" and then has no piece for the rest.
  const BertTokenizer partial = model(config, wordPieceData(Json{{"[UNK]", 0}, {"un", 1}, {"##aff", 2}}));
  const BertTokenizer together = model(Json{{"handle_chinese_chars", false}}, wordPieceData(kWordPieceVocab));
  const BertTokenizer published = model(Json{{"tokenize_chinese_chars", false}}, wordPieceData(kWordPieceVocab));
  const BertTokenizer cased = model(Json{{"do_lower_case", false}}, wordPieceData(kWordPieceVocab));
  const std::string hundred(100, 'a');
  // No entry begins with "aa" or "##aa", so a run of 100 letters gives "a" and 99 times "##a",
  // exactly at the limit of characters per word.
  Tokens cutHundred{"a"};
  for (int i = 0; i < 99; ++i) cutHundred.push_back("##a");

  struct Case {
    const char* name;
    // A reference, as the tokenizers cannot be copied into the table; they are declared above it
    // and outlive it.
    const BertTokenizer& tokenizer;
    std::string text;
    Tokens expected;
  };
  // The Devanagari pair passes through folding intact because U+093F is a spacing mark, and only
  // nonspacing marks are dropped.
  const Case cases[] = {
      {"unaffable", full, "unaffable", {"un", "##aff", "##able"}},
      {"a piece missing drops the found ones", partial, "unaffable", {"[UNK]"}},
      {"100 characters are cut", full, hundred, cutHundred},
      {"101 characters are unknown", full, hundred + "a", {"[UNK]"}},
      {"Chinese characters apart", full, "\u65E5\u672C", {"\u65E5", "[UNK]"}},
      {"Chinese characters together", together, "\u65E5\u672C", {"[UNK]"}},
      {"Chinese characters together, as published configurations say", published, "\u65E5\u672C", {"[UNK]"}},
      // Byte for byte, as the reference: the decomposed spelling is another key.
      {"vocabulary keys compare byte for byte", cased, "cafe\u0301", {"[UNK]"}},
      {"pieces end between code points", full, "\u0915\u093F", {"\u0915", "##\u093F"}},
      // Found walking forward, a longest piece must not stop at a prefix that is no entry.
      {"longest pieces past prefixes that are no entries", full, "abcdefghij", {"abcdefg", "##hij"}},
      {"and past code points of several bytes", cased, "\u00E9t\u00E9s", {"\u00E9t\u00E9", "##s"}},
      {"accents fold away with lower-casing", full, "CAF\u00C9", {"[UNK]"}},
      {"the empty text", full, "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tokenizer.tokenize(c.text), c.expected) << c.name;
  EXPECT_EQ(full.convertTokenToId("caf\u00E9"), 6);
  // A text that is no entry gets the id of "[UNK]", here 0. The way back has no such fallback: id
  // 99 gives no value.
  EXPECT_EQ(full.convertTokenToId("cafe\u0301"), 0);
  EXPECT_EQ(full.convertIdToToken(6), "caf\u00E9");  // the spelling of the vocabulary
  EXPECT_EQ(full.convertTokenToId("nope"), 0);
  EXPECT_EQ(full.convertIdToToken(99), std::nullopt);
  EXPECT_EQ(BertTokenizer::padChineseCharacters("a\u65E5b\U00020000"), "a \u65E5 b \U00020000 ");
}

// The ids the model gives as it cuts are those of its tokens, an unknown
// word leaves none of the pieces found before its gap, and ids already
// there stay.
TEST(BertTokenizer, IdsFromTheCutAreThoseOfTheTokens) {
  const Json config = Json{{"tokenizer_class", "BertTokenizer"}};
  const BertTokenizer full = model(config, wordPieceData(kWordPieceVocab));
  // "[UNK]" has id 7 here, so that an unknown word's id cannot be mistaken for a zero left by
  // default.
  const BertTokenizer partial = model(config, wordPieceData(Json{{"[UNK]", 7}, {"un", 1}, {"##aff", 2}}));
  Json preTokenized = wordPieceData(kWordPieceVocab);
  // Its presence makes the model take the whole text as one word. "un unaffable un" gives five
  // pieces with `full`, but a single "[UNK]" here, as no piece continues with a space.
  preTokenized["pre_tokenizer"] = Json{{"type", "Whitespace"}};
  const BertTokenizer wordsCut = model(config, preTokenized);
  const BertTokenizer* models[] = {&full, &partial, &wordsCut};
  const std::string texts[] = {"unaffable", "un unaffable un", "Caf\u00E9 a-aa \u65E5\u672C", "\u0915\u093F",
                               std::string(101, 'a') + " a", "unaff", ""};
  for (const BertTokenizer* m : models) {
    for (const std::string& text : texts) {
      std::vector<std::int64_t> expected{-1};
      // The dereference relies on "[UNK]" being in the vocabulary of all three models; one without
      // it would give no id for an unknown word.
      for (const std::string& token : m->tokenize(text)) expected.push_back(*m->convertTokenToId(token));
      std::vector<std::int64_t> ids{-1};
      m->appendTokenIds(text, ids);
      EXPECT_EQ(ids, expected) << text;
    }
  }
  std::vector<std::int64_t> ids;
  partial.appendTokenIds("un unaffable", ids);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 7}));

  // A missing "[UNK]" does no harm until a word needs it: "un" still gets its id, and only "zz"
  // throws.
  const BertTokenizer noUnknown = model(config, wordPieceData(Json{{"un", 1}}));
  ids.clear();
  noUnknown.appendTokenIds("un", ids);
  EXPECT_EQ(ids, std::vector<std::int64_t>{1});
  try {
    noUnknown.appendTokenIds("zz", ids);
    ADD_FAILURE() << "an unknown word without an unknown id";
  } catch (const TokenizerError& e) {
    EXPECT_EQ(e.errorCode(), TokenizerError::Code::malformedVocab);
  }
}

// Pieces of one or two bytes are answered from their own tables: ids that
// 32 bits do not hold, negative ones, an id given again by an added token,
// "#" and "##" as entries of their own, and a two-byte code point.
TEST(BertTokenizer, ShortPiecesKeepEveryIdTheVocabularyGives) {
  // 5000000000 and -5 do not fit the 31 bits of the short table, so `findShort` has to fetch such
  // ids by the full text. "##zz" exists without "##z": "xyzz" ends in id 3, but "xz" finds a
  // beginning and no entry, and is unknown.
  const Json vocab = Json{{"[UNK]", 0}, {"x", 1},   {"##y", std::int64_t{5000000000}}, {"##zz", 3},     {"##", 7},
                          {"#", 8},     {"##x", 12}, {"##q", -5},                       {"\u00E9", 13}, {"##\u00E9", 14}};
  Json data = wordPieceData(vocab, Json::array({Json{{"id", 11}, {"content", "x"}}}));
  data["pre_tokenizer"] = Json{{"type", "Whitespace"}};
  const BertTokenizer wordsCut = model(Json{{"tokenizer_class", "BertTokenizer"}}, data);
  const struct {
    std::string word;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"xy", {11, 5000000000}}, {"xyzz", {11, 5000000000, 3}}, {"##", {7}}, {"#x", {8, 12}},
      {"xq", {11, -5}},         {"\u00E9\u00E9x", {13, 14, 12}},  {"yy", {0}}, {"xz", {0}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> ids;
    wordsCut.appendTokenIds(c.word, ids);
    EXPECT_EQ(ids, c.ids) << c.word;
  }
}

// Answers of the reference: its model only cuts word pieces, whatever
// "do_lower_case" (true when absent) says; the data's normalizer decides
// about case, accents and Chinese characters.
TEST(BertTokenizer, TheDataNormalizerAndPreTokenizerDecideBeforeTheModel) {
  const Json vocab = Json{{"[UNK]", 0}, {"caf\u00E9", 1}, {"\u65E5\u672C", 2}, {"cafe", 3}, {"\u65E5", 4},
                          {"##\u672C", 5},    {"Caf\u00E9", 6},         {"a.b", 7}, {"a", 8}};
  const Json bertSplit = Json{{"type", "BertPreTokenizer"}};
  const Json whitespaceSplit = Json{{"type", "WhitespaceSplit"}};
  struct Case {
    Json normalizer;
    Json preTokenizer;
    Tokens expected;
  };
  const Case cases[] = {
      {Json{{"type", "BertNormalizer"}, {"handle_chinese_chars", false}, {"strip_accents", false}, {"lowercase", true}},
       bertSplit, {"caf\u00E9", "\u65E5\u672C", "a", "[UNK]", "[UNK]", "caf\u00E9"}},
      {Json{{"type", "BertNormalizer"}, {"lowercase", false}}, bertSplit,
       {"Caf\u00E9", "\u65E5", "[UNK]", "a", "[UNK]", "[UNK]", "[UNK]"}},
      {Json{{"type", "Lowercase"}}, whitespaceSplit, {"caf\u00E9", "\u65E5\u672C", "a.b", "caf\u00E9"}},
      {nullptr, whitespaceSplit, {"Caf\u00E9", "\u65E5\u672C", "a.b", "[UNK]"}},
  };
  for (const Case& c : cases) {
    Json data = wordPieceData(vocab);
    // The last case stores null rather than leaving the key out, and that has to count as no
    // normalizer.
    data["normalizer"] = c.normalizer;
    data["pre_tokenizer"] = c.preTokenizer;
    const auto tokenizer = makeTokenizer(Config::fromJsonObject(Json{{"tokenizer_class", "BertTokenizer"}}),
                                         Config::fromJsonObject(data), true);
    EXPECT_EQ(tokenizer->tokenize("Caf\u00E9 \u65E5\u672C a.b CAF\u00C9"), c.expected) << data.dump();
  }
}

// Feeds values of unexpected types: the strings "t" and "false" are read as booleans, while a
// record as the end token and a string as an id are passed over. Added tokens also change the
// vocabulary itself: "un" moves from 1 to 40, and "[X]" becomes an entry.
TEST(BertTokenizer, SpecialTokensComeFromTheConfigurationAndTheAddedTokens) {
  const Json config = Json{{"bos_token", "a"},
                           {"eos_token", Json{{"content", "un"}}},
                           {"unk_token", "<other>"},
                           {"fuse_unk", "t"},
                           {"do_lower_case", "false"}};
  const Json added = Json::array({Json{{"id", 40}, {"content", "un"}}, Json{{"id", "7"}, {"content", "##aff"}},
                                  Json{{"id", 41}, {"content", "[X]"}}, Json{{"id", 42}, {"content", "a"}}});
  const BertTokenizer tokenizer = model(config, wordPieceData(kWordPieceVocab, added), {{"a", 50}});
  EXPECT_EQ(tokenizer.bosToken(), "a");
  EXPECT_EQ(tokenizer.bosTokenId(), 50);  // the argument's id wins over the data's added token
  EXPECT_EQ(tokenizer.eosToken(), std::nullopt) << "a record is no end token for this model";
  EXPECT_EQ(tokenizer.eosTokenId(), std::nullopt);
  EXPECT_EQ(tokenizer.unknownToken(), "[UNK]");
  EXPECT_EQ(tokenizer.unknownTokenId(), 0);
  EXPECT_TRUE(tokenizer.fuseUnknownTokens());
  EXPECT_FALSE(tokenizer.basicTokenizer().doLowerCase());
  EXPECT_EQ(tokenizer.convertTokenToId("un"), 40);
  EXPECT_EQ(tokenizer.convertTokenToId("##aff"), 2) << "an added token without an integer id is skipped";
  EXPECT_EQ(tokenizer.convertTokenToId("[X]"), 41);

  const BertTokenizer noUnknown = model(config, wordPieceData(Json{{"un", 1}, {"other", "2"}}));
  EXPECT_EQ(noUnknown.unknownTokenId(), std::nullopt);
  EXPECT_EQ(noUnknown.convertTokenToId("other"), std::nullopt) << "a member without an integer is left out";
  // Cutting to text needs no id, so the unknown word still comes out as "[UNK]" although the
  // vocabulary has no such entry.
  EXPECT_EQ(noUnknown.tokenize("xyz"), Tokens{"[UNK]"});

  // One document has no "model" at all, the other a vocabulary that is an array; the constructor
  // has to refuse both, so its result is not kept.
  for (const Json& data : {Json::object(), Json{{"model", Json{{"vocab", Json::array()}}}}}) {
    try {
      model(config, data);
      ADD_FAILURE() << data.dump();
    } catch (const TokenizerError& e) {
      EXPECT_EQ(e.errorCode(), TokenizerError::Code::missingVocab);
    }
  }
}

TEST(BertTokenizer, TheAssembledTokenizerEncodesWithoutAnUnknownTokenAsAnError) {
  // The tokenizer pipeline around the model: "[UNK]" missing leaves an
  // unknown word without id, which encode reports instead of inventing one.
  const Json config = Json{{"tokenizer_class", "BertTokenizer"}};
  auto tokenizer = makeTokenizer(Config::fromJsonObject(config),
                                 Config::fromJsonObject(wordPieceData(Json{{"un", 1}, {"##aff", 2}})), true);
  EXPECT_EQ(tokenizer->encode("unaff"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(tokenizer->unknownToken(), "[UNK]");
  // The text of the unknown token is fixed in the model, so it is reported even though no id
  // belongs to it.
  EXPECT_EQ(tokenizer->unknownTokenId(), std::nullopt);
  EXPECT_THROW(tokenizer->encode("zzz"), TokenizerError);
}

}  // namespace
}  // namespace brintholm
