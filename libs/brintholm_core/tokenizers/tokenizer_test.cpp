/*
 * Checks the tokenizer assembly end to end: each test writes tokenizer data and a configuration as
 * JSON in memory, builds a tokenizer through `makeTokenizer`, and compares tokens, ids, decoded
 * text, console output or errors with values worked out by hand. Most data comes from
 * `byteLevelData`, whose vocabulary and merges are generated so that ids and token borders can be
 * predicted; the tests of unknown tokens, post-processors, remembered encodings and decoding write
 * tiny vocabularies of their own. Tests share no mutable state. Those that capture stdout must
 * read it back before the next capture starts, which is why building there happens inside a `try`
 * wherever it may throw.
 */
#include "libs/brintholm_core/tokenizers/tokenizer.h"

#include <gtest/gtest.h>

#include "core/text/text.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/bert_tokenizer.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/post_processor.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"
#include "libs/brintholm_core/tokenizers/unigram_tokenizer.h"

namespace brintholm {
namespace {

using korvello::Json;
using Tokens = std::vector<std::string>;

// The character byte-level encoding writes for the space byte 0x20, so expected tokens can show
// where a space was kept.
const std::string kTokenizerSpace = "\u0120";

// Spells a word as the byte-level vocabulary does, one mapped character per UTF-8 byte. The loop
// variable is unsigned because bytes from 0x80 up index the upper half of the table; as a signed
// char they would be negative. U+00E9, for instance, is the bytes 0xC3 0xA9 and comes out as two
// characters.
std::string mapped(const std::string& word) {
  std::string out;
  for (unsigned char b : word) out += byteToCharacter()[b];
  return out;
}

// Byte-level data whose merges build each of `words` (as its mapped bytes)
// into one token, so a section made of one word shows as one token.
Json byteLevelData(const std::vector<std::string>& words, Json addedTokens, Json normalizer = nullptr,
                   Json preTokenizer = Json{{"type", "ByteLevel"}, {"use_regex", false}}) {
  Json vocab = Json::object();
  // A single byte's id is its own value, which lets tests write ids as character literals, such as
  // 'a' for 97.
  for (int b = 0; b < 256; ++b) vocab[byteToCharacter()[static_cast<std::size_t>(b)]] = b;
  Json merges = Json::array();
  // Merged pieces are numbered from 256 in the order they first appear. The longest word list in
  // these tests adds 30 of them, 256 to 285, so added tokens numbered from 300 do not collide;
  // keep that gap when adding words.
  int next = 256;
  for (const std::string& word : words) {
    // Cut by code points, since a mapped character can take two bytes in UTF-8 and a byte-wise cut
    // would split it.
    const std::u32string points = korvello::text::toUtf32(mapped(word));
    std::string built = korvello::text::fromUtf32(points.substr(0, 1));
    for (std::size_t i = 1; i < points.size(); ++i) {
      const std::string piece = korvello::text::fromUtf32(points.substr(i, 1));
      // Each merge joins the prefix built so far with one more character: "hello" gives "h e", "he
      // l", "hel l", "hell o". A word of one character adds no merge, as its byte is already in
      // the vocabulary.
      merges.push_back(built + " " + piece);
      built += piece;
      // Words may share prefixes, as "hello" and "hello " do. The merge is listed again, but the
      // piece keeps its first id and no number is used up.
      if (!vocab.contains(built)) vocab[built] = next++;
    }
  }
  return Json{{"added_tokens", std::move(addedTokens)},
              {"normalizer", std::move(normalizer)},
              {"pre_tokenizer", std::move(preTokenizer)},
              {"decoder", Json{{"type", "ByteLevel"}}},
              {"model", Json{{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
}

// Leaves out "single_word" and "normalized"; tests about those flags set them on the returned
// object.
Json added(const std::string& content, int id, bool special = false, bool lstrip = false, bool rstrip = false) {
  return Json{{"id", id}, {"content", content}, {"special", special}, {"lstrip", lstrip}, {"rstrip", rstrip}};
}

const Json kConfig = Json{{"tokenizer_class", "GPT2Tokenizer"}};

// Strict by default, so a test that expects the fallback for an unlisted class has to pass false.
std::unique_ptr<Tokenizer> build(const Json& config, const Json& data, bool strict = true) {
  return makeTokenizer(Config::fromJsonObject(config), Config::fromJsonObject(data), strict);
}

// The accepted names cover "Fast" at the end, at the front and in the middle, and none may print a
// warning.
TEST(TokenizerAssembly, ChoosesTheModelByClassNameWithFastRemovedAnywhere) {
  const Json data = byteLevelData({}, Json::array());
  for (const char* name : {"GPT2Tokenizer", "GPT2TokenizerFast", "FastGPT2Tokenizer", "GPT2FastTokenizer",
                           "WhisperTokenizer", "Qwen2TokenizerFast"}) {
    ::testing::internal::CaptureStdout();
    // The key is spelled in camelCase here and in snake_case in the other tests; both spellings
    // must reach the same setting.
    auto tokenizer = build(Json{{"tokenizerClass", name}}, data);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    // The model is reachable through the concrete class, not the returned interface. The assertion
    // after the cast ends the test on null, because the next check dereferences the pointer.
    const auto* pretrained = dynamic_cast<const PreTrainedTokenizer*>(tokenizer.get());
    ASSERT_NE(pretrained, nullptr) << name;
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(&pretrained->model()), nullptr) << name;
  }

  struct Refusal {
    Json config;
    bool strict;
    TokenizerError::Code code;
    const char* message;
    Json model = nullptr;  // in place of the data's, when given
  };
  // Without a class, or with one the registry does not list, only data that
  // names no model we build is refused.
  const Json kWordLevel = Json{{"type", "WordLevel"}, {"vocab", Json{{"a", 0}}}, {"unk_token", "a"}};
  // A class that is not a string counts as missing, and that is refused even without strict mode.
  // Names are compared with their case, so "Gpt2Tokenizer" is not the listed "GPT2Tokenizer". The
  // last message shows the name after both "Fast" parts are gone: "MyFastTokenizerFast" becomes
  // "MyTokenizer".
  const Refusal refusals[] = {
      {Json::object(), true, TokenizerError::Code::missingTokenizerClassInConfig,
       "The tokenizer class is not specified in the configuration.", kWordLevel},
      {Json{{"tokenizer_class", 3}}, false, TokenizerError::Code::missingTokenizerClassInConfig,
       "The tokenizer class is not specified in the configuration.", Json{{"unk_id", 0}}},
      {Json{{"tokenizer_class", "Gpt2Tokenizer"}}, true, TokenizerError::Code::unsupportedTokenizer,
       "The tokenizer type 'Gpt2Tokenizer' is not supported.", kWordLevel},
      {Json{{"tokenizer_class", "MyFastTokenizerFast"}}, true, TokenizerError::Code::unsupportedTokenizer,
       "The tokenizer type 'MyTokenizer' is not supported.", kWordLevel},
  };
  for (const Refusal& r : refusals) {
    Json refused = data;
    if (!r.model.is_null()) refused["model"] = r.model;
    ::testing::internal::CaptureStdout();
    try {
      build(r.config, refused, r.strict);
      // Records the failure without leaving the test, unlike `FAIL()`, so the capture opened above
      // is still closed after the `try` and the remaining rows run.
      ADD_FAILURE() << "built " << r.config.dump();
    } catch (const TokenizerError& e) {
      EXPECT_EQ(e.errorCode(), r.code) << r.config.dump();
      EXPECT_EQ(e.localizedDescription(), r.message);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << r.config.dump();
  }
}

// Published files such as GPT-2's and BERT's come with a configuration that
// names no class, older ones with a model section without "type", others
// with a class of their own ("ClaudeTokenizer") or a generic one that any
// model may stand behind (a multilingual sentence encoder's Unigram under
// "PreTrainedTokenizerFast").
TEST(TokenizerAssembly, WithoutAListedClassTheDataNamesTheModel) {
  // The one word "hi" needs the one merge "h i", so its id is 256, the first after the single
  // bytes.
  Json bpe = byteLevelData({"hi"}, Json::array()).at("model");
  Json untypedBpe = bpe;
  untypedBpe.erase("type");
  const Json wordPiece = Json{{"unk_token", "[UNK]"}, {"vocab", Json{{"[UNK]", 0}, {"hi", 1}}}};
  // A Unigram vocabulary is a list of piece and score pairs, and a piece's id is its position:
  // "hi" is 1. The three untyped sections differ in shape: the first has merges, this one has
  // "unk_id" and a list, and the WordPiece one has a plain object without merges.
  const Json unigram = Json{{"unk_id", 0}, {"vocab", Json::array({Json::array({"<unk>", 0.0}),
                                                                   Json::array({"hi", -1.0})})}};
  // Takes the model by value, so the untyped originals stay untyped for their own rows.
  const auto typed = [](Json model, const char* type) {
    model["type"] = type;
    return model;
  };
  enum class Kind { bpe, wordPiece, unigram };
  struct Case {
    Json model;
    Kind kind;
    std::int64_t idOfHi;
  };
  const Case cases[] = {
      {bpe, Kind::bpe, 256},
      {untypedBpe, Kind::bpe, 256},
      {typed(wordPiece, "WordPiece"), Kind::wordPiece, 1},
      {wordPiece, Kind::wordPiece, 1},
      {typed(unigram, "Unigram"), Kind::unigram, 1},
      {unigram, Kind::unigram, 1},
  };
  for (const Case& c : cases) {
    Json data = byteLevelData({}, Json::array());
    data["model"] = c.model;
    // The byte-level pre-tokenizer goes with the byte-pair vocabulary; the other two kinds get the
    // text without it.
    if (c.kind != Kind::bpe) data.erase("pre_tokenizer");
    // The configurations are an empty one, a class that is not a string, two unlisted classes and
    // three generic ones. With six models and both strict settings that makes 84 builds, and
    // strict mode must not refuse any, since the data settles the model.
    for (const Json& config : {Json::object(), Json{{"tokenizer_class", 3}},
                               Json{{"tokenizer_class", "ClaudeTokenizer"}},
                               Json{{"tokenizer_class", "GPT3_5TokenizerFast"}},
                               Json{{"tokenizer_class", "PreTrainedTokenizerFast"}},
                               Json{{"tokenizer_class", "PreTrainedTokenizer"}},
                               Json{{"tokenizer_class", "TokenizersBackend"}}}) {
      for (const bool strict : {true, false}) {
        const std::string what = c.model.dump() + " under " + config.dump() + (strict ? ", strict" : "");
        std::unique_ptr<Tokenizer> tokenizer;
        std::string refusal;
        ::testing::internal::CaptureStdout();
        // The error is held back until the capture has been read, then shown as the reason by the
        // assertion below, which also guards the dereference after it.
        try {
          tokenizer = build(config, data, strict);
        } catch (const std::exception& e) {
          refusal = e.what();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << what;
        ASSERT_NE(tokenizer, nullptr) << what << ": " << refusal;
        const auto& model = dynamic_cast<const PreTrainedTokenizer&>(*tokenizer).model();
        // Each check compares a cast with the expected kind in both directions, so a model of a
        // wrong kind fails twice: once for what it is and once for what it is not.
        EXPECT_EQ(dynamic_cast<const BPETokenizer*>(&model) != nullptr, c.kind == Kind::bpe) << what;
        EXPECT_EQ(dynamic_cast<const BertTokenizer*>(&model) != nullptr, c.kind == Kind::wordPiece) << what;
        EXPECT_EQ(dynamic_cast<const UnigramTokenizer*>(&model) != nullptr, c.kind == Kind::unigram) << what;
        EXPECT_EQ(tokenizer->encode("hi"), std::vector<std::int64_t>{c.idOfHi}) << what;
      }
    }
  }
}

TEST(TokenizerAssembly, AnUnregisteredClassOfUnnamedDataWithoutStrictModeWarnsAndWorksAsBytePairEncoding) {
  Json data = byteLevelData({"hi"}, Json::array());
  // Replaces just the type. The vocabulary and merges stay, and the fallback builds from them,
  // which is why "hi" still comes out as one token.
  data["model"]["type"] = "WordLevel";
  ::testing::internal::CaptureStdout();
  auto tokenizer = build(Json{{"tokenizer_class", "MyTokenizerFast"}}, data, false);
  // The warning names the class with "Fast" already removed, and the whole captured output is
  // compared, so an extra line would fail too.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Tokenizer model class MyTokenizer is not registered, falling back to a standard BPE "
            "implementation.\n");
  EXPECT_EQ(tokenizer->tokenize("hi"), Tokens{"hi"});
  // The ids here are 256 for "hi" and 33 for "!", and the byte-level decoder joins them back.
  EXPECT_EQ(tokenizer->decode(tokenizer->encode("hi!")), "hi!");
}

TEST(TokenizerAssembly, RefusesComponentsItCannotBuild) {
  Json data = byteLevelData({}, Json::array());
  data["post_processor"] = Json{{"type", "Template"}};
  try {
    build(kConfig, data);
    FAIL() << "built with an unknown post-processor";
  } catch (const BrintholmCoreError& e) {
    EXPECT_EQ(e.localizedDescription(), "Unsupported PostProcessor type: Template");
  }
  // A post-processor without a type is accepted. This also puts the data back in a state that
  // builds, so the throw expected below can come only from the decoder.
  data["post_processor"] = Json{{"no", "type"}};
  EXPECT_NO_THROW(build(kConfig, data));
  data["decoder"] = Json{{"type", "Nope"}};
  EXPECT_THROW(build(kConfig, data), BrintholmCoreError);
}

TEST(TokenizerAssembly, CutsAddedTokensLongestFirstWithTheirStripFlags) {
  struct Case {
    Json addedTokens;
    std::string text;
    Tokens expected;
  };
  // The first two rows share their tokens: "abc" wins where it fits, and "ab" is still found
  // before "y". In the strip rows the added token swallows the white space on its flagged side:
  // with the left flag alone, "hello" loses its trailing space while " world" keeps its leading
  // one; with the right flag alone, the tab, the newline and the space after the token all go.
  const Case cases[] = {
      {Json::array({added("ab", 300), added("abc", 301)}), "xabcy", {"x", "abc", "y"}},
      {Json::array({added("ab", 300), added("abc", 301)}), "xaby", {"x", "ab", "y"}},
      {Json::array({added("<mask>", 300, false, true)}), "hello <mask> world", {"hello", "<mask>", kTokenizerSpace + "world"}},
      {Json::array({added("<mask>", 300, false, true, true)}), "hello <mask> world", {"hello", "<mask>", "world"}},
      {Json::array({added("<mask>", 300, false, false, true)}), "hello <mask>\t\n world", {"hello" + kTokenizerSpace, "<mask>", "world"}},
      {Json::array({added("a.c", 300)}), "abc a.c", {"abc" + kTokenizerSpace, "a.c"}},  // contents match literally
      {Json::array(), "hello <mask>", {"hello" + kTokenizerSpace + "<mask>"}},
  };
  for (const Case& c : cases) {
    // Lists the sections the rows expect, so that each shows as one token. Order matters because
    // earlier merges are applied first: with "world" ahead of " world", the letters would join
    // before the space could, and the space would be left as a token of its own.
    auto tokenizer = build(kConfig, byteLevelData({"x", "y", "hello", " world", "world", "hello ", "abc ",
                                                   "hello <mask>"},
                                                  c.addedTokens));
    EXPECT_EQ(tokenizer->tokenize(c.text), c.expected) << c.addedTokens.dump() << " on " << c.text;
  }
}

// A single-word token stands only where no letter or digit of any script
// touches it; a refused match is passed over whole, so "bc" is not looked
// for inside "ab", as the reference has it.
TEST(TokenizerAssembly, SingleWordTokensStandOnlyBetweenNonWordCharacters) {
  Json singleWord = added("<table>", 300);
  singleWord["single_word"] = true;
  Json ab = added("ab", 301);
  ab["single_word"] = true;
  // "bc" carries no single-word flag, so it would match inside a word if the search ever looked
  // there.
  const Json tokens = Json::array({singleWord, ab, added("bc", 302)});
  struct Case {
    std::string text;
    Tokens expected;
  };
  // In "x<table><table>" the first match is refused because "x" touches it, and the second stands
  // because the character before it is ">". In "xabc" the refused "ab" is skipped, the search goes
  // on at "c", and the whole text stays one section.
  const Case cases[] = {
      {"x<table>y", {mapped("x<table>y")}},
      {"<table>s", {mapped("<table>s")}},
      {"\u00E9<table>", {mapped("\u00E9<table>")}},
      {"<table>\u0669", {mapped("<table>\u0669")}},  // an Arabic-Indic digit
      {"x <table> y", {mapped("x "), "<table>", mapped(" y")}},
      {"(<table>)", {"(", "<table>", ")"}},
      {"<table>", {"<table>"}},
      {"x<table><table>", {mapped("x<table>"), "<table>"}},
      {"xabc", {mapped("xabc")}},
      {"ab bc", {"ab", mapped(" "), "bc"}},
  };
  // "x<table>" merges on the way to "x<table>y".
  auto tokenizer = build(kConfig, byteLevelData({"x<table>y", "<table>s", "\u00E9<table>", "<table>\u0669", "x ", " y",
                                                 "xabc"},
                                                tokens));
  for (const Case& c : cases) EXPECT_EQ(tokenizer->tokenize(c.text), c.expected) << c.text;
}

// A "normalized" token is found in the normalized text, spelled as the
// normalizer writes it; any other is found only as written.
TEST(TokenizerAssembly, NormalizedTokensAreFoundAfterTheNormalizer) {
  // NFKC turns the superscript two into a plain "2", so this token is looked for as "<x2>" in
  // normalized text, while the one below has to be met as written, before normalization.
  Json superscript = added("<x\u00B2>", 300);
  superscript["normalized"] = true;
  Json asWritten = added("<y\u00B2>", 301);
  asWritten["normalized"] = false;
  const Json nfkc = Json{{"type", "NFKC"}};
  struct Case {
    std::string text;
    std::vector<std::int64_t> ids;
  };
  // Both spellings of the first token give 300. The ligature U+FB01 becomes "f" and "i", which
  // shows that the text around the token is normalized too. "<y2>" falls apart into bytes, since
  // the second token is not looked for in its normalized form.
  const Case cases[] = {
      {"<x\u00B2>", {300}},
      {"<x2>", {300}},
      {"a\uFB01<x\u00B2>", {'a', 'f', 'i', 300}},
      {"<y\u00B2>", {301}},
      {"<y2>", {'<', 'y', '2', '>'}},
  };
  auto tokenizer = build(kConfig, byteLevelData({}, Json::array({superscript, asWritten}), nfkc));
  for (const Case& c : cases) EXPECT_EQ(tokenizer->encode(c.text), c.ids) << c.text;
  // The token is reported with the content from the data, not with the spelling found in the text.
  EXPECT_EQ(tokenizer->tokenize("a<x2>b"), (Tokens{"a", "<x\u00B2>", "b"}));
}

TEST(TokenizerAssembly, AddedTokensSkipTheNormalizerUnlessTheyHaveNoId) {
  // The entry without an id is not cut out, so "C<NOID>" is a single section that is lowercased
  // and then split by the model; the word "<noid>" in the data makes the result visible as one
  // token. "<TOK>" keeps its capitals because it is cut before the normalizer runs.
  Json tokens = Json::array({added("<TOK>", 300), Json{{"content", "<NOID>"}}});
  auto tokenizer = build(kConfig, byteLevelData({"<noid>"}, tokens, Json{{"type", "Lowercase"}}));
  EXPECT_EQ(tokenizer->tokenize("AB<TOK>C<NOID>"), (Tokens{"a", "b", "<TOK>", "c", "<noid>"}));
  EXPECT_EQ(tokenizer->encode("<TOK>"), std::vector<std::int64_t>{300});
}

TEST(TokenizerAssembly, OnlyTheFirstSectionGetsTheFirstSectionOption) {
  // With the scheme "first", the mark goes before the first section of the text alone.
  const Json metaspace = Json{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true},
                              {"prepend_scheme", "first"}};
  auto tokenizer = build(kConfig, byteLevelData({}, Json::array({added("<t>", 300)}), nullptr, metaspace));
  // The vocabulary lacks the mark, so it shows as its three byte tokens.
  EXPECT_EQ(tokenizer->tokenize("H<t>H"), (Tokens{"<0xE2>", "<0x96>", "<0x81>", "H", "<t>", "H"}));
  // The added token itself counts as the first section, so the "H" after it gets no mark.
  EXPECT_EQ(tokenizer->tokenize("<t>H"), (Tokens{"<t>", "H"}));
}

TEST(TokenizerAssembly, FusesRunsOfUnknownTokensWithinEachSection) {
  // No pre-tokenizer and no merges: a section reaches the model as written and splits into single
  // characters. "X" and "Y" are not in the vocabulary and show as their byte tokens.
  const Json data = Json{{"added_tokens", Json::array({added("<t>", 3)})},
                         {"model", Json{{"vocab", Json{{"a", 0}, {"b", 1}, {"<unk>", 2}}}, {"merges", Json::array()}}}};
  auto fusing = build(Json{{"tokenizer_class", "GPT2Tokenizer"}, {"unk_token", "<unk>"}, {"fuse_unk", true}}, data);
  // A fused run keeps the text of its first token, here that of "X". An added token between two
  // unknown ones ends the run, so the next line still shows both.
  EXPECT_EQ(fusing->tokenize("aXYb"), (Tokens{"a", "<0x58>", "b"}));
  EXPECT_EQ(fusing->tokenize("X<t>Y"), (Tokens{"<0x58>", "<t>", "<0x59>"}));
  EXPECT_EQ(fusing->encode("aXYZb"), (std::vector<std::int64_t>{0, 2, 1}));

  // Without the fusing option each unknown character gives its own unknown id: two 2s here.
  auto plain = build(Json{{"tokenizer_class", "GPT2Tokenizer"}, {"unk_token", "<unk>"}}, data);
  EXPECT_EQ(plain->encode("aXYb"), (std::vector<std::int64_t>{0, 2, 2, 1}));

  // Without an unknown token a token outside the vocabulary has no id.
  auto noUnknown = build(kConfig, data);
  try {
    noUnknown->encode("aX");
    FAIL() << "encoded a token without id";
  } catch (const TokenizerError& e) {
    EXPECT_EQ(e.errorCode(), TokenizerError::Code::malformedVocab);
    EXPECT_EQ(e.localizedDescription(), "The vocabulary file is malformed or corrupted.");
  }
  // All these tokens have ids, so the lack of an unknown token does not matter, and with no
  // post-processor the flag has nothing to add.
  EXPECT_EQ(noUnknown->encode("ab<t>"), noUnknown->encode("ab<t>", true));
}

// Encode asks the model for ids straight away where the post-processor only
// wraps the tokens; its ids must be those of the tokens themselves, as the
// post-processor would leave them (Roberta's trimming rewrites some).
TEST(TokenizerAssembly, EncodeGivesTheIdsOfTheProcessedTokensForEveryPostProcessor) {
  // The spaces are plain ones, as no pre-tokenizer maps them. " a" merges before "a ", so "a b"
  // gives 3, 1 while " a b " gives 2, 5, 1, 5. That leaves tokens with spaces at either end for
  // the trimming post-processors to work on.
  const Json vocab = Json{{"a", 0}, {"b", 1}, {" a", 2}, {"a ", 3}, {"<unk>", 4}, {" ", 5}, {"<s>", 6}, {"</s>", 7}};
  // Written as pairs because these merges contain a space themselves, which the form "left right"
  // uses as its separator.
  const Json merges = Json::array({Json::array({" ", "a"}), Json::array({"a", " "})});
  // The second content begins and ends with a space, so trimming changes the text of an added
  // token as well.
  const Json addedTokens = Json::array({added("<t>", 9), added(" <x> ", 8)});
  const Json special = [](const std::string& id) {
    return Json{{"SpecialToken", {{"id", id}, {"type_id", 0}}}};
  }("<s>");
  const Json sequenceA = Json{{"Sequence", {{"id", "A"}, {"type_id", 0}}}};
  const Json roberta = Json{{"type", "RobertaProcessing"}, {"sep", Json::array({"</s>", 7})},
                            {"cls", Json::array({"<s>", 6})}, {"add_prefix_space", false}};
  Json robertaWithPrefix = roberta;
  robertaWithPrefix["add_prefix_space"] = true;
  Json robertaUntrimmed = roberta;
  robertaUntrimmed["trim_offset"] = false;
  // Covers cases where ids could simply be wrapped (none, a plain template) and cases where they
  // could not: the list repeated, the list absent, token texts rewritten, or a sequence of
  // processors.
  const std::vector<std::pair<const char*, Json>> processors = {
      {"none", nullptr},
      {"byte level", Json{{"type", "ByteLevel"}}},
      {"template", Json{{"type", "TemplateProcessing"}, {"single", Json::array({special, sequenceA, special})},
                        {"pair", Json::array()}}},
      {"template with the list twice",
       Json{{"type", "TemplateProcessing"}, {"single", Json::array({sequenceA, sequenceA})}, {"pair", Json::array()}}},
      {"template without the list",
       Json{{"type", "TemplateProcessing"}, {"single", Json::array({special})}, {"pair", Json::array()}}},
      {"template of a token without id",
       Json{{"type", "TemplateProcessing"},
            {"single", Json::array({Json{{"SpecialToken", {{"id", "<none>"}, {"type_id", 0}}}}, sequenceA})},
            {"pair", Json::array()}}},
      {"bert", Json{{"type", "BertProcessing"}, {"sep", Json::array({"</s>", 7})}, {"cls", Json::array({"<s>", 6})}}},
      {"roberta trimming spaces and tabs", roberta},
      {"roberta trimming to one white-space character", robertaWithPrefix},
      {"roberta untrimmed", robertaUntrimmed},
      {"a template, then roberta trimming",
       Json{{"type", "Sequence"},
            {"processors", Json::array({Json{{"type", "TemplateProcessing"},
                                             {"single", Json::array({special, sequenceA})},
                                             {"pair", Json::array()}},
                                        roberta})}}},
  };
  const std::vector<std::string> texts = {"a b", " a b ", "a  \tb", "aXYb", "X<t> a", " <x> a", "<t>", ""};
  for (const auto& [name, processor] : processors) {
    for (const bool fuse : {false, true}) {
      const Json data = Json{{"added_tokens", addedTokens},
                             {"post_processor", processor},
                             {"model", Json{{"vocab", vocab}, {"merges", merges}}}};
      const Json config = Json{{"tokenizer_class", "GPT2Tokenizer"}, {"unk_token", "<unk>"}, {"fuse_unk", fuse}};
      auto tokenizer = build(config, data);
      // Built separately from the same JSON, so the expected ids come the long way round:
      // `tokenize`, then `postProcess`, then `convertTokensToIds`. That path is compared with
      // `encode`, which may take a shorter one.
      const auto postProcessor = PostProcessorFactory::fromConfig(Config::fromJsonObject(processor));
      for (const std::string& text : texts) {
        for (const bool addSpecialTokens : {false, true}) {
          SCOPED_TRACE(std::string(name) + (fuse ? ", fusing" : "") + (addSpecialTokens ? ", special tokens" : "") +
                       ": \"" + text + "\"");
          std::vector<std::string> tokens = tokenizer->tokenize(text);
          if (postProcessor) tokens = postProcessor->postProcess(tokens, std::nullopt, addSpecialTokens);
          std::vector<std::int64_t> expected;
          // Turns false as soon as one token has no id. In that case `encode` has to throw;
          // returning the ids that were found would silently drop a token.
          bool complete = true;
          for (const auto& id : tokenizer->convertTokensToIds(tokens)) {
            complete = complete && id.has_value();
            if (id) expected.push_back(*id);
          }
          if (complete) {
            EXPECT_EQ(tokenizer->encode(text, addSpecialTokens), expected);
          } else {
            EXPECT_THROW(tokenizer->encode(text, addSpecialTokens), TokenizerError);
          }
        }
      }
    }
  }
}

// A thread remembers the texts it encoded: never across tokenizers (six in
// turn, more than it keeps, and new ones where old ones lived) or across the
// special-token flag, and a long text, kept or too long to keep, encodes as
// a short one does.
TEST(TokenizerAssembly, RememberedEncodingsBelongToTheirTokenizerAndFlag) {
  const Json special = Json{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}};
  const Json sequenceA = Json{{"Sequence", {{"id", "A"}, {"type_id", 0}}}};
  // Tokenizer k merges "ab" only when k is odd, and numbers its tokens from 10 k.
  auto data = [&](int k) {
    // The ranges of ten do not overlap, so an encoding remembered for another tokenizer shows up
    // as ids from the wrong range, or as a wrong split.
    Json vocab = Json{{"a", 10 * k}, {"b", 10 * k + 1}, {"ab", 10 * k + 2}, {"<s>", 10 * k + 3}};
    return Json{{"post_processor", Json{{"type", "TemplateProcessing"},
                                        {"single", Json::array({special, sequenceA})},
                                        {"pair", Json::array()}}},
                {"model", Json{{"vocab", vocab}, {"merges", k % 2 == 1 ? Json::array({"a b"}) : Json::array()}}}};
  };
  // Works the ids out without a tokenizer. For two pairs with the special token, k = 3 gives 33,
  // 32, 32 and k = 2 gives 23, 20, 21, 20, 21.
  auto expected = [](int k, bool addSpecialTokens, std::size_t pairs) {
    std::vector<std::int64_t> ids;
    if (addSpecialTokens) ids.push_back(10 * k + 3);
    for (std::size_t i = 0; i < pairs; ++i) {
      if (k % 2 == 1) {
        ids.push_back(10 * k + 2);
      } else {
        ids.insert(ids.end(), {10 * k, 10 * k + 1});
      }
    }
    return ids;
  };
  // 6000 bytes here and 66000 below, on either side of the length up to which a text is
  // remembered.
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += "ab";
  std::string tooLongToKeep;
  for (int i = 0; i < 33000; ++i) tooLongToKeep += "ab";
  // The tokenizers of a round are destroyed before the next ones are built, and `k + round` gives
  // each position different ids and merges from the round before. Something remembered by address
  // alone would therefore give a wrong answer.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Tokenizer>> tokenizers;
    for (int k = 0; k < 6; ++k) tokenizers.push_back(build(kConfig, data(k + round)));
    for (int pass = 0; pass < 3; ++pass) {  // a text is kept the second time, found the third
      for (int k = 0; k < 6; ++k) {
        for (const bool addSpecialTokens : {true, false}) {
          SCOPED_TRACE("round " + std::to_string(round) + ", tokenizer " + std::to_string(k));
          EXPECT_EQ(tokenizers[static_cast<std::size_t>(k)]->encode("abab", addSpecialTokens),
                    expected(k + round, addSpecialTokens, 2));
          EXPECT_EQ(tokenizers[static_cast<std::size_t>(k)]->encode(longText, addSpecialTokens),
                    expected(k + round, addSpecialTokens, 3000));
          // The longest text is costly, so after the first pass only tokenizer 0 repeats it: 8 of
          // the 18 turns in a round.
          if (pass == 0 || k == 0) {
            EXPECT_EQ(tokenizers[static_cast<std::size_t>(k)]->encode(tooLongToKeep, addSpecialTokens),
                      expected(k + round, addSpecialTokens, 33000));
          }
        }
      }
    }
  }
}

TEST(TokenizerAssembly, DecodeCleansUpSpacesInOrderAndSkipsOnlySpecialTokens) {
  const Json vocab = Json{{"x", 0},  {" .", 1},  {" ?", 2},   {" !", 3},   {" ,", 4},   {" ' ", 5},
                          {" n't", 6}, {" 'm", 7}, {" 's", 8}, {" 've", 9}, {" 're", 10}, {"'s", 11}};
  const Json data = Json{{"added_tokens", Json::array({added("<s>", 20, true), added("<plain>", 21)})},
                         {"model", Json{{"vocab", vocab}, {"merges", Json::array()}}}};
  // Puts "x" before each token with a leading space, so each replacement is seen between letters.
  // Ids 5 and 11 are left out because their result depends on the order of replacements, which the
  // next check covers.
  const std::vector<std::int64_t> all = {0, 1, 0, 2, 0, 3, 0, 4, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10};
  auto cleaning = build(kConfig, data);
  EXPECT_EQ(cleaning->decode(all), "x.x?x!x,xn'tx'mx'sx'vex're");
  // " ' " goes before " 's": "x ' 's" loses both spaces around the quote first.
  EXPECT_EQ(cleaning->decode({0, 5, 11}), "x''s");
  EXPECT_EQ(cleaning->decode({0, 5, 0}), cleaning->decode({0, 5, 0}, false));

  Json off = kConfig;
  off["clean_up_tokenization_spaces"] = false;
  // With cleaning off, the token texts are joined as they are, spaces included.
  EXPECT_EQ(build(off, data)->decode({0, 1, 0, 5, 11}), "x .x ' 's");
  off["cleanUpTokenizationSpaces"] = "true";  // the key as written wins over its snake_case form
  EXPECT_EQ(build(off, data)->decode({0, 1}), "x.");

  // Id 20 is dropped as a special token, while 21 stays because it is added but not special. Id
  // 999 belongs to no token and leaves nothing behind, with or without skipping.
  EXPECT_EQ(cleaning->decode({20, 0, 21, 999, 0}, true), "x<plain>x");
  EXPECT_EQ(cleaning->decode({20, 0, 21, 999, 0}), "<s>x<plain>x");
}

}  // namespace
}  // namespace brintholm
