/*
 * Checks whole tokenizers, assembled from JSON fixtures, against exact ids, tokens and texts. The
 * byte-level tests share one sample whose characters are split across tokens; with it they check
 * encoding, decoding back, decoding from the middle of a character, and use by eight threads at
 * once. The registry tests walk a table of class names and fixtures, comparing tokenizer class,
 * model type and ids, and then decode the ids of five fixtures with and without special tokens.
 * Each test builds its own tokenizers, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "libs/brintholm_core/tokenizers/bert_tokenizer.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/llama_tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"
#include "libs/brintholm_core/tokenizers/unigram_tokenizer.h"

namespace brintholm {
namespace {

using testing::fixtureJson;

std::unique_ptr<Tokenizer> fixtureTokenizer() {
  return makeTokenizer(Config::fromJsonObject(fixtureJson("tokenizer_config.json")),
                       Config::fromJsonObject(fixtureJson("tokenizer.json")), /*strict=*/true);
}

// Carries characters of two, three and four UTF-8 bytes, and the expected tokens divide each of
// them, so a correct round trip has to join bytes across tokens.
const std::string kSample = "<|startoftranscript|><|en|><|transcribe|> Hello world's caf\u00E9 \u65E5\u672C \U0001F600<|endoftext|>";
// Positions matter, because a later test cuts this list by index: 270 (index 6) ends in C3, the
// first byte of "é", and 169 (index 7) is its second byte, A9.
const std::vector<std::int64_t> kSampleIds = {50258, 50259, 50359, 260, 265, 266, 270, 169,
                                              271,   272,   273,   172, 32,  274, 275, 50257};

TEST(ByteLevelFixture, EncodesTheSampleToTheDerivedIdsAndDecodesItBack) {
  auto tokenizer = fixtureTokenizer();
  EXPECT_EQ(tokenizer->encode(kSample), kSampleIds);
  EXPECT_EQ(tokenizer->tokenize(kSample),
            (std::vector<std::string>{"<|startoftranscript|>", "<|en|>", "<|transcribe|>", "\u0120Hello",
                                      "\u0120world", "'s", "\u0120caf\u00C3", "\u00A9", "\u0120\u00E6",
                                      "\u0139\u00A5", "\u00E6\u013E", "\u00AC", "\u0120", "\u00F0\u0141",
                                      "\u013A\u0122", "<|endoftext|>"}));
  EXPECT_EQ(tokenizer->decode(kSampleIds), kSample);
  // The leading space stays, since it belongs to token 260 and not to the special token removed
  // before it.
  EXPECT_EQ(tokenizer->decode(kSampleIds, /*skipSpecialTokens=*/true), " Hello world's caf\u00E9 \u65E5\u672C \U0001F600");

  EXPECT_EQ(tokenizer->bosTokenId(), 50257);
  EXPECT_EQ(tokenizer->eosToken(), "<|endoftext|>");
  // The unknown token shares its id with the beginning and end tokens, so this id alone does not
  // show that a text was unknown.
  EXPECT_EQ(tokenizer->unknownTokenId(), 50257);
  // Timestamps go up in steps of 0.02 from 50364, so 30.00 lies 1500 steps further on, at 51864.
  EXPECT_EQ(tokenizer->convertTokenToId("<|0.00|>"), 50364);
  EXPECT_EQ(tokenizer->convertTokenToId("<|30.00|>"), 51864);
  EXPECT_EQ(tokenizer->convertTokenToId("no such token"), 50257);  // the unknown token
  // The two directions differ: an unlisted token falls back to the unknown id, while an id without
  // a token gives no value.
  EXPECT_EQ(tokenizer->convertIdToToken(9999), std::nullopt);
  // Timestamps are added but not special: they stay when special tokens go.
  EXPECT_EQ(tokenizer->decode({50364, 260, 50258, 50365}, true), "<|0.00|> Hello<|0.02|>");
}

TEST(ByteLevelFixture, IdsStartingInsideACharacterDecodeWithReplacementOnlyThere) {
  auto tokenizer = fixtureTokenizer();
  struct Case {
    std::size_t from;  // index into the sample's ids
    std::string expected;
  };
  // Each orphaned byte gives its own U+FFFD. From index 9, 97 A5 have lost their lead byte E6 and
  // give two, while E6 9C and AC from the next two tokens still join into U+672C.
  const Case cases[] = {
      {7, "\uFFFD \u65E5\u672C \U0001F600<|endoftext|>"},  // "©": the A9 of "é"
      {9, "\uFFFD\uFFFD\u672C \U0001F600<|endoftext|>"},   // 97 A5 of "日"
      {14, "\uFFFD\uFFFD<|endoftext|>"},                   // 98 80 of the emoji
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> ids(kSampleIds.begin() + static_cast<std::ptrdiff_t>(c.from), kSampleIds.end());
    EXPECT_EQ(tokenizer->decode(ids), c.expected) << "from " << c.from;
  }
  // A multi-byte character cut at its end keeps what came before intact.
  EXPECT_EQ(tokenizer->decode({260, 270}), " Hello caf\uFFFD");
}

TEST(ByteLevelFixture, EightThreadsShareOneFreshTokenizer) {
  // Nothing has encoded or decoded in this process yet: the first use of the
  // byte tables and of the shared patterns happens on the threads.
  auto tokenizer = fixtureTokenizer();
  const std::vector<std::string> texts = {kSample, "Hello world", "caf\u00E9 \U0001F600 \u65E5\u672C",
                                          "<|0.00|> x <|1.00|>"};
  std::vector<std::vector<std::vector<std::int64_t>>> encoded(8);
  // Both result vectors get their eight slots before any thread starts. A thread writes only at
  // its own index, so no lock is needed.
  std::vector<int> roundTripFailures(8, 0);
  {
    // std::jthread joins when destroyed, so the end of this block waits for all eight threads; the
    // results may be read only after it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < 8; ++i) {
      // The index is copied because the loop goes on changing it; what is captured by reference
      // outlives the joined threads.
      threads.emplace_back([&, i] {
        for (std::size_t round = 0; round < 40; ++round) {
          // The offset puts different texts in flight together: in round 0, threads 0 to 3 take
          // texts 0 to 3 and thread 4 starts again at text 0. The comparison below must use the
          // same formula.
          const std::string& t = texts[(i + round) % texts.size()];
          auto ids = tokenizer->encode(t);
          if (tokenizer->decode(ids) != t) ++roundTripFailures[i];
          encoded[i].push_back(std::move(ids));
        }
      });
    }
  }
  EXPECT_EQ(roundTripFailures, std::vector<int>(8, 0));
  auto reference = fixtureTokenizer();
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t round = 0; round < 40; ++round) {
      ASSERT_EQ(encoded[i][round], reference->encode(texts[(i + round) % texts.size()])) << i << " " << round;
    }
  }
  EXPECT_EQ(encoded[0][0], kSampleIds);
}

enum class ModelKind { bpe, wordPiece, unigram, t5 };

bool isModelKind(const TokenizingModel& model, ModelKind kind) {
  switch (kind) {
    case ModelKind::bpe: return dynamic_cast<const BPETokenizer*>(&model) != nullptr;
    case ModelKind::wordPiece: return dynamic_cast<const BertTokenizer*>(&model) != nullptr;
    case ModelKind::unigram:
      // A T5 model that also passes the Unigram cast is turned away here, so an object never
      // counts as both kinds.
      return dynamic_cast<const UnigramTokenizer*>(&model) != nullptr && dynamic_cast<const T5Tokenizer*>(&model) == nullptr;
    case ModelKind::t5: return dynamic_cast<const T5Tokenizer*>(&model) != nullptr;
  }
  return false;
}

TEST(TokenizerRegistry, EveryRegisteredClassBuildsItsFixtureIntoItsModelAndEncodesTheSample) {
  struct Row {
    const char* name;
    const char* fixture;
    // Whether the name must give the Llama tokenizer class rather than only a PreTrainedTokenizer;
    // CodeLlamaTokenizer does not.
    bool llamaClass;
    ModelKind model;
    std::string sample;
    std::vector<std::int64_t> ids;
  };
  const std::vector<std::int64_t> bertIds = {2, 8, 10, 9, 11, 5, 6, 7, 3};
  const std::string bertSample = "Hello, World! unaffable";
  const std::vector<Row> rows = {
      {"BertTokenizer", "bert", false, ModelKind::wordPiece, bertSample, bertIds},
      {"CodeGenTokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"CodeLlamaTokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"CohereTokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"DistilbertTokenizer", "bert", false, ModelKind::wordPiece, bertSample, bertIds},
      {"DistilBertTokenizer", "bert", false, ModelKind::wordPiece, bertSample, bertIds},
      {"FalconTokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"GemmaTokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"GPT2Tokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"LlamaTokenizer", "llama", true, ModelKind::bpe, "Hello world!", {1, 15, 20, 21}},
      {"RobertaTokenizer", "roberta", false, ModelKind::bpe, "Hello world!", {0, 15, 20, 3, 2}},
      {"T5Tokenizer", "t5", false, ModelKind::t5, "ab abcc", {2, 2, 3, 4}},
      {"TokenizersBackend", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"PreTrainedTokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"Qwen2Tokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"WhisperTokenizer", "byte_bpe", false, ModelKind::bpe, kSample, kSampleIds},
      {"XLMRobertaTokenizer", "xlm_roberta", false, ModelKind::unigram, "Hello world!", {0, 5, 6, 9, 2}},
  };
  // Equal sizes and a successful lookup of each name make table and registry the same set,
  // provided no name is repeated here. A new registry entry therefore fails this test until it
  // gets a row.
  ASSERT_EQ(rows.size(), tokenizerModelClasses().size());
  for (const Row& row : rows) {
    ASSERT_TRUE(tokenizerModelClasses().contains(row.name)) << row.name;
    const Config data = Config::fromJsonObject(fixtureJson("tokenizer.json", row.fixture));
    // The suffixed name must lead to the same class, model and ids as the plain one; only the
    // configuration changes, so the data is parsed once for both.
    for (const std::string& name : {std::string(row.name), std::string(row.name) + "Fast"}) {
      korvello::Json config = fixtureJson("tokenizer_config.json", row.fixture);
      config["tokenizer_class"] = name;
      ::testing::internal::CaptureStdout();
      auto tokenizer = makeTokenizer(Config::fromJsonObject(config), data, /*strict=*/true);
      // A class missing from the registry can be built with a warning on standard output, so
      // silence shows that the name was really found.
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
      const auto* pretrained = dynamic_cast<const PreTrainedTokenizer*>(tokenizer.get());
      ASSERT_NE(pretrained, nullptr) << name;
      EXPECT_EQ(dynamic_cast<const LlamaPreTrainedTokenizer*>(tokenizer.get()) != nullptr, row.llamaClass) << name;
      EXPECT_TRUE(isModelKind(pretrained->model(), row.model)) << name;
      EXPECT_EQ(tokenizer->encode(row.sample), row.ids) << name;
    }
  }
}

TEST(TokenizerRegistry, FixturesDecodeTheirSamplesWithAndWithoutSpecialTokens) {
  struct Row {
    const char* fixture;
    std::vector<std::int64_t> ids;
    std::string decoded;
    std::string withoutSpecialTokens;
  };
  // Decoding need not return the encoded text, so both results are written out. The "bert" text
  // comes back in lower case, and "roberta" has id 3, its unknown token, where the "!" stood,
  // which vanishes with the special tokens.
  const Row rows[] = {
      {"bert", {2, 8, 10, 9, 11, 5, 6, 7, 3}, "[CLS] hello, world! unaffable [SEP]", "hello, world! unaffable"},
      {"roberta", {0, 15, 20, 3, 2}, "<s>Hello world<unk></s>", "Hello world"},
      {"t5", {2, 2, 3, 4}, "abab<unk></s>", "abab"},  // "<unk>" is a special added token
      {"xlm_roberta", {0, 5, 6, 9, 2}, "<s> Hello world!</s>", "Hello world!"},
      {"llama", {1, 15, 20, 21}, "<s> Hello world!", "Hello world!"},
  };
  for (const Row& row : rows) {
    auto tokenizer = makeTokenizer(Config::fromJsonObject(fixtureJson("tokenizer_config.json", row.fixture)),
                                   Config::fromJsonObject(fixtureJson("tokenizer.json", row.fixture)), true);
    EXPECT_EQ(tokenizer->decode(row.ids), row.decoded) << row.fixture;
    EXPECT_EQ(tokenizer->decode(row.ids, true), row.withoutSpecialTokens) << row.fixture;
  }
}

}  // namespace
}  // namespace brintholm
