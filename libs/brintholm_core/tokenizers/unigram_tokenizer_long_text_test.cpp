// The Unigram lattice of a long text: each node of the best path holds its
// predecessor, so the chain is as long as the text. Run under the address
// sanitizer, whose larger frames make a recursive release overflow sooner.
#include <gtest/gtest.h>

#include "core/json.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/brintholm_core/tokenizers/unigram_tokenizer.h"

namespace brintholm {
namespace {

using korvello::Json;

TEST(UnigramLongText, TwoHundredThousandCharactersReleaseTheirChainWithoutDeepRecursion) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "single-threaded; the address sanitizer's larger frames test the depth";
#endif
  const Json data = Json{
      {"model", Json{{"type", "Unigram"},
                     {"unk_id", 1},
                     {"vocab", Json::array({Json::array({"a", -1.0}), Json::array({"<unk>", 0.0})})}}}};
  auto tokenizer = makeTokenizer(Config::fromJsonObject(Json{{"tokenizer_class", "T5Tokenizer"}}),
                                 Config::fromJsonObject(data), true);
  const std::string text(200'000, 'a');
  const std::vector<std::string> tokens = tokenizer->tokenize(text);
  ASSERT_EQ(tokens.size(), text.size());
  EXPECT_EQ(tokens.front(), "a");
  EXPECT_EQ(tokens.back(), "a");

  // An unknown character at every other position: a chain through both kinds.
  std::string mixed;
  for (int i = 0; i < 100'000; ++i) mixed += "a\u00E9";
  const std::vector<std::int64_t> ids = tokenizer->encode(mixed);
  ASSERT_EQ(ids.size(), 200'000u);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 1);
}

}  // namespace
}  // namespace brintholm
