#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using testing::fixtureJson;

std::unique_ptr<Tokenizer> fixtureTokenizer() {
  return makeTokenizer(Config::fromJsonObject(fixtureJson("tokenizer_config.json")),
                       Config::fromJsonObject(fixtureJson("tokenizer.json")), /*strict=*/true);
}

const std::string kSample = "<|startoftranscript|><|en|><|transcribe|> Hello world's caf\u00E9 \u65E5\u672C \U0001F600<|endoftext|>";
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
  EXPECT_EQ(tokenizer->decode(kSampleIds, /*skipSpecialTokens=*/true), " Hello world's caf\u00E9 \u65E5\u672C \U0001F600");

  EXPECT_EQ(tokenizer->bosTokenId(), 50257);
  EXPECT_EQ(tokenizer->eosToken(), "<|endoftext|>");
  EXPECT_EQ(tokenizer->unknownTokenId(), 50257);
  EXPECT_EQ(tokenizer->convertTokenToId("<|0.00|>"), 50364);
  EXPECT_EQ(tokenizer->convertTokenToId("<|30.00|>"), 51864);
  EXPECT_EQ(tokenizer->convertTokenToId("no such token"), 50257);  // the unknown token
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
  std::vector<int> roundTripFailures(8, 0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        for (std::size_t round = 0; round < 40; ++round) {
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

}  // namespace
}  // namespace brintholm
