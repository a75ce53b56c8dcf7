/*
 * Checks the Llama tokenizer on a committed fixture: its tokens, ids and decoded text, the
 * rewritten data, and the errors for flags without a token. Most cases build the tokenizer through
 * makeTokenizer with a few top-level members of the fixture changed, so they also depend on the
 * fixture's own flags. One test calls rewrittenData directly and compares the resulting
 * configuration member by member.
 */
#include "libs/brintholm_core/tokenizers/llama_tokenizer.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using korvello::Json;
using testing::fixtureJson;
using Tokens = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

const std::string M = "\u2581";

// Top-level members replaced, a null one removed.
Json llamaFixtureWith(const std::string& file, const Json& changes) {
  Json json = fixtureJson(file, "llama");
  for (const auto& [key, value] : changes.items()) {
    // A null can therefore only ask for absence. This is how the tests reach the defaults that the
    // code takes for a missing key.
    if (value.is_null()) {
      json.erase(key);
    } else {
      json[key] = value;
    }
  }
  return json;
}

// The committed Llama fixture, with members changed.
std::unique_ptr<Tokenizer> llama(const Json& configChanges = Json::object(), const Json& dataChanges = Json::object()) {
  return makeTokenizer(Config::fromJsonObject(llamaFixtureWith("tokenizer_config.json", configChanges)),
                       Config::fromJsonObject(llamaFixtureWith("tokenizer.json", dataChanges)), true);
}

TEST(LlamaTokenizer, WithoutLegacyTheTextStartsWithOneWordMark) {
  auto tokenizer = llama();
  // The cast also shows that makeTokenizer chose the Llama class for this fixture, not only that
  // it built some tokenizer.
  const auto* variant = dynamic_cast<const LlamaPreTrainedTokenizer*>(tokenizer.get());
  ASSERT_NE(variant, nullptr);
  EXPECT_FALSE(variant->isLegacy());
  EXPECT_NE(dynamic_cast<const BPETokenizer*>(&variant->model()), nullptr);

  struct Case {
    std::string text;
    Tokens expected;
  };
  // The exclamation mark comes out as a byte token, 0x21 being its ASCII code.
  const Case cases[] = {
      {"Hello world!", {M + "Hello", M + "world", "<0x21>"}},
      // A mark inside the text arrives as a space behind the one in front.
      {"Hello" + M + "world", {M + "Hello", M + "world"}},
      {M + "Hello", {M, M + "Hello"}},
      // No lone mark in front of a special token that opens the text.
      {"<s>Hello", {"<s>", "Hello"}},
      {"<s> Hello", {"<s>", M + "Hello"}},
      {"Hello<s>", {M + "Hello", "<s>"}},
      // The empty text takes the base pipeline, where it has no words.
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenizer->tokenize(c.text), c.expected) << c.text;
  // The generated template adds the begin token only ("add_eos_token" is false).
  EXPECT_EQ(tokenizer->encode("Hello world!"), (Ids{1, 15, 20, 21}));
  // Passing false leaves out what the template adds, here id 1, the begin token.
  EXPECT_EQ(tokenizer->encode("Hello world!", false), (Ids{15, 20, 21}));
  EXPECT_EQ(tokenizer->decode({1, 15, 20, 21}), "<s> Hello world!");
  // Skipping the special token also leaves no space in front of "Hello", unlike the line above.
  EXPECT_EQ(tokenizer->decode({1, 15, 20, 21}, true), "Hello world!");
}

TEST(LlamaTokenizer, IsLegacyUnlessTheConfigurationSaysOtherwise) {
  // The null removes "legacy" from the fixture, so the default of true decides.
  auto tokenizer = llama(Json{{"legacy", nullptr}});
  const auto* variant = dynamic_cast<const LlamaPreTrainedTokenizer*>(tokenizer.get());
  ASSERT_NE(variant, nullptr);
  EXPECT_TRUE(variant->isLegacy());
  // The data's normalizer stays (a mark in front, marks for spaces), and
  // there is no pre-tokenizer: the whole text is one word.
  EXPECT_EQ(tokenizer->tokenize("Hello world"), (Tokens{M + "Hello", M + "world"}));
  // Here the word after the special token gets a mark of its own, while the non-legacy test
  // expects a bare "Hello" for the same text.
  EXPECT_EQ(tokenizer->tokenize("<s>Hello"), (Tokens{"<s>", M + "Hello"}));
  // A string in place of the boolean still ends in legacy mode.
  EXPECT_EQ(llama(Json{{"legacy", "true"}})->tokenize("<s>Hello"), (Tokens{"<s>", M + "Hello"}));
}

TEST(LlamaTokenizer, GeneratesTemplatesFromTheFlagsUnlessTheDataHasOne) {
  const Json bosEos = Json{{"add_bos_token", true}, {"add_eos_token", true}};
  struct Case {
    const char* name;
    Json config;
    Json data;
    Ids expected;
  };
  // Adds "</s>" only, which differs from what bosEos would generate. The ids {15, 2} instead of
  // {1, 15, 2} thus prove that the data's template was used.
  const Json existing = Json{{"type", "TemplateProcessing"},
                             {"single", Json::array({Json{{"Sequence", {{"id", "A"}}}},
                                                     Json{{"SpecialToken", {{"id", "</s>"}}}}})},
                             {"pair", Json::array()}};
  // Rows that leave out a flag take it from the fixture: "neither" turns off the begin token
  // alone, because the end flag is false there already.
  const Case cases[] = {
      {"begin and end", bosEos, Json::object(), {1, 15, 2}},
      {"neither", Json{{"add_bos_token", false}}, Json::object(), {15}},
      {"end alone", Json{{"add_bos_token", false}, {"add_eos_token", true}}, Json::object(), {15, 2}},
      {"another post-processor is replaced", bosEos, Json{{"post_processor", Json{{"type", "ByteLevel"}}}}, {1, 15, 2}},
      {"a template in the data is kept", bosEos, Json{{"post_processor", existing}}, {15, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(llama(c.config, c.data)->encode("Hello"), c.expected) << c.name;

  // Small hand-made data, so that each member of the result can be traced to the rewrite or to the
  // input.
  const Config rewritten = LlamaPreTrainedTokenizer::rewrittenData(
      Config::fromJsonObject(Json{{"add_bos_token", true}, {"bos_token", "<s>"}, {"legacy", false}}),
      Config::fromJsonObject(Json{{"normalizer", Json{{"type", "Lowercase"}}}, {"model", Json::object()}}));
  EXPECT_TRUE(rewritten.child("normalizer").isNull());
  EXPECT_EQ(rewritten.child("pre_tokenizer"),
            Config::fromJsonObject(Json{{"type", "Metaspace"}, {"replacement", M}, {"add_prefix_space", true},
                                        {"prepend_scheme", "first"}}));
  auto item = [](const char* kind, const std::string& id, int typeId) {
    return Json{{kind, {{"id", id}, {"type_id", typeId}}}};
  };
  // No end flag is given, so the end token is absent, and the pair holds the begin token twice,
  // under type ids 0 and 1.
  EXPECT_EQ(rewritten.child("post_processor"),
            Config::fromJsonObject(Json{
                {"type", "TemplateProcessing"},
                {"single", Json::array({item("SpecialToken", "<s>", 0), item("Sequence", "A", 0)})},
                {"pair", Json::array({item("SpecialToken", "<s>", 0), item("Sequence", "A", 0),
                                      item("SpecialToken", "<s>", 1), item("Sequence", "B", 1)})}}));
  // Members that the rewrite does not touch come through as they were.
  EXPECT_EQ(rewritten.child("model"), Config::fromJsonObject(Json::object()));
}

TEST(LlamaTokenizer, FlagsWithoutTheirTokensAreAMismatchBeginFirst) {
  struct Case {
    Json config;
    const char* message;
  };
  // The first rows remove only the begin token and rely on the fixture having "add_bos_token" set.
  // In the second row a token object without "content" counts as no token. With both tokens gone,
  // the begin token is the one reported.
  const Case cases[] = {
      {Json{{"bos_token", nullptr}}, "Tokenizer configuration mismatch: add_bos_token is True but bos_token is nil"},
      {Json{{"bos_token", Json{{"no", "content"}}}},
       "Tokenizer configuration mismatch: add_bos_token is True but bos_token is nil"},
      {Json{{"bos_token", nullptr}, {"eos_token", nullptr}, {"add_eos_token", true}},
       "Tokenizer configuration mismatch: add_bos_token is True but bos_token is nil"},
      {Json{{"eos_token", nullptr}, {"add_eos_token", true}},
       "Tokenizer configuration mismatch: add_eos_token is True but eos_token is nil"},
  };
  for (const Case& c : cases) {
    try {
      llama(c.config);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "built " << c.config.dump();
    } catch (const TokenizerError& e) {
      EXPECT_EQ(e.errorCode(), TokenizerError::Code::mismatchedConfig);
      EXPECT_EQ(e.localizedDescription(), c.message) << c.config.dump();
    }
  }
  // Without the flag a missing token is no mismatch.
  EXPECT_NO_THROW(llama(Json{{"bos_token", nullptr}, {"add_bos_token", false}}));
}

}  // namespace
}  // namespace brintholm
